/*
 * Tests text handling from bytes to pixels. DecodeText turns stored strings into code points,
 * FontRegistry creates DejaVu fonts whose size, weight and private-file rules are checked,
 * TextLayout places lines in a box, and Canvas draws them with clipping into a bitmap that is
 * compared with a golden image. One test draws from four threads that share a single font, so they
 * meet in its glyph cache.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/gfx/Canvas.h"
#include "platform/gfx/FontRegistry.h"
#include "platform/gfx/TextCodec.h"
#include "platform/gfx/TextLayout.h"
#include "tests/platform/gfx/GoldenImage.h"

using namespace plat;

namespace {

// EXPECT rather than ASSERT, because gtest allows ASSERT only in functions returning void; a null
// font is reported here and then returned.
FontPtr Dejavu(int height, int width = 0, int weight = 400) {
    FontPtr f = FontRegistry::Instance().CreateFont({"DejaVu Sans", height, width, weight, false});
    EXPECT_TRUE(f);
    return f;
}

// Sums the glyph's coverage bytes as a measure of how much ink it puts down.
long long Ink(Font& font, char32_t c) {
    const Glyph& g = font.GetGlyph(c);
    long long sum = 0;
    for (uint8_t v : g.coverage) sum += v;
    return sum;
}

}  // namespace

// Each byte of invalid UTF-8 is decoded alone through Windows-1252, so a cut, overlong or
// surrogate sequence turns into several characters; for example ED A0 80 gives U+00ED, U+00A0 and
// U+20AC.
TEST(TextCodec, DecodesUtf8AndFallsBackToWindows1252) {
    struct Case {
        std::string in;
        std::u32string want;
    };
    const Case cases[] = {
        {"abc", U"abc"},
        {"caf\xC3\xA9", U"caf\u00E9"},  // valid UTF-8
        {"caf\xE9", U"caf\u00E9"},      // Windows-1252 byte
        {"\x95 item", U"\u2022 item"},  // the 1252 bullet
        {"\x80", U"\u20AC"},
        {"\xC3", U"\u00C3"},                      // sequence cut short
        {"\xC0\xAF", U"\u00C0\u00AF"},            // overlong form
        {"\xED\xA0\x80", U"\u00ED\u00A0\u20AC"},  // surrogate
        {"\xF0\x9F\x98\x80", U"\U0001F600"},
    };
    for (const Case& c : cases) EXPECT_EQ(DecodeText(c.in), c.want) << c.in;
    // EncodeUtf8 goes the other way, using a four-byte sequence for a code point above U+FFFF.
    EXPECT_EQ(EncodeUtf8(U"caf\u00E9 \U0001F600"), "caf\xC3\xA9 \xF0\x9F\x98\x80");
}

TEST(Font, SizeRules) {
    FontPtr cell = Dejavu(20);
    EXPECT_EQ(cell->Height(), 20);  // positive height is the cell height
    FontPtr em = Dejavu(-20);
    EXPECT_GT(em->Height(), 20);  // negative height is the em, the cell is taller
    FontPtr narrow = Dejavu(20, 5);
    FontPtr wide = Dejavu(20, 15);
    // A width sets the average character width exactly, and it narrows or widens whole strings
    // compared with width 0.
    EXPECT_EQ(narrow->AverageCharWidth(), 5);
    EXPECT_EQ(wide->AverageCharWidth(), 15);
    EXPECT_LT(narrow->TextWidth(U"abcdefgh"), cell->TextWidth(U"abcdefgh"));
    EXPECT_GT(wide->TextWidth(U"abcdefgh"), cell->TextWidth(U"abcdefgh"));

    // Sizes read from skin files are limited, so a stray digit cannot cache glyphs of gigabytes.
    for (auto [height, width] : {std::pair{20000, 0}, std::pair{-200000, 0}, std::pair{40, 1000000}}) {
        // Each case passes a limit (cell height 20000, em -200000, width 1000000): the cell must
        // stay within 2600, glyphs within 4096 and the average width within 2048, while Request
        // still reports the number asked for.
        FontPtr huge = Dejavu(height, width);
        EXPECT_LE(huge->Height(), 2600) << height;
        const Glyph& g = huge->GetGlyph(U'W');
        EXPECT_LE(huge->AverageCharWidth(), 2048) << width;
        EXPECT_LE(g.width, 4096) << height << " " << width;
        EXPECT_LE(g.height, 4096) << height;
        EXPECT_EQ(huge->Request().height, height);
    }
}

TEST(Font, BoldUsesRealFaceOrSynthesises) {
    FontPtr bold = Dejavu(24, 0, 700);
    // A file name containing "Bold" shows that a real bold face was chosen.
    EXPECT_NE(bold->File().find("Bold"), std::string::npos);
    // This family has only an extra-light face, so weight 700 is made by emboldening.
    FontPtr light = FontRegistry::Instance().CreateFont({"DejaVu Sans Light", 24, 0, 400, false});
    FontPtr heavy = FontRegistry::Instance().CreateFont({"DejaVu Sans Light", 24, 0, 700, false});
    ASSERT_TRUE(light && heavy);
    // The same file for both weights shows that no heavier face was found, and more than 30% extra
    // ink (13/10 in integers) shows the glyphs were emboldened.
    EXPECT_EQ(light->File(), heavy->File());
    EXPECT_GT(Ink(*heavy, U'H'), Ink(*light, U'H') * 13 / 10);
}

TEST(Font, PrivateFontFiles) {
    // A real font file is accepted; the bogus one holds only the text "nothing" and must be
    // refused.
    EXPECT_TRUE(FontRegistry::Instance().AddPrivateFontFile("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"));
    std::string bogus = std::string(JX_BINARY_DIR) + "/not_a_font.ttf";
    FILE* f = std::fopen(bogus.c_str(), "w");
    std::fputs("nothing", f);
    std::fclose(f);
    EXPECT_FALSE(FontRegistry::Instance().AddPrivateFontFile(bogus));
}

TEST(TextLayout, AlignmentEllipsisAndBlocks) {
    FontPtr font = Dejavu(16);
    // The box spans x 10 to 209 and y 20 to 119; each line's top is found as its baseline minus
    // the ascent.
    const Rect box{10, 20, 200, 100};
    int width = font->TextWidth(U"Hello");
    struct Case {
        uint32_t format;
        int x;
        int top;
    };
    // With the 16-pixel cell: right-aligned x is 210 - width, VCenter top is 20 + (100 - 16) / 2 =
    // 62, and Bottom top is 120 - 16 = 104.
    const Case cases[] = {
        {TextFormat::SingleLine, 10, 20},
        {TextFormat::SingleLine | TextFormat::Center, 10 + (200 - width) / 2, 20},
        {TextFormat::SingleLine | TextFormat::Right, 210 - width, 20},
        {TextFormat::SingleLine | TextFormat::VCenter, 10, 20 + (100 - 16) / 2},
        {TextFormat::SingleLine | TextFormat::Bottom, 10, 120 - 16},
    };
    for (const Case& c : cases) {
        TextLayoutResult r = TextLayout::Compute(*font, U"Hello", box, c.format);
        ASSERT_EQ(r.lines.size(), 1u);
        EXPECT_EQ(r.lines[0].x, c.x) << c.format;
        EXPECT_EQ(r.lines[0].baseline - font->Ascent(), c.top) << c.format;
    }

    TextLayoutResult cut = TextLayout::Compute(*font, U"A rather long caption that cannot fit", {0, 0, 80, 20},
                                               TextFormat::SingleLine | TextFormat::EndEllipsis);
    ASSERT_EQ(cut.lines.size(), 1u);
    EXPECT_LE(cut.lines[0].width, 80);
    // The ellipsis is three full stops, not U+2026, and the shortened line must still fit in 80
    // pixels.
    EXPECT_EQ(cut.lines[0].text.substr(cut.lines[0].text.size() - 3), U"...");

    // Two lines centred as a block.
    TextLayoutResult block =
        TextLayout::Compute(*font, U"First\nSecond", box, TextFormat::Center | TextFormat::VCenter);
    ASSERT_EQ(block.lines.size(), 2u);
    // Two 16-pixel lines make a 32-pixel block, so its top is at 20 + (100 - 32) / 2 = 54, and the
    // second baseline lies 16 below the first.
    EXPECT_EQ(block.lines[0].baseline - font->Ascent(), 20 + (100 - 32) / 2);
    EXPECT_EQ(block.lines[1].baseline - block.lines[0].baseline, 16);

    TextLayoutResult wrapped =
        TextLayout::Compute(*font, U"one two three four five six", {0, 0, 70, 200}, TextFormat::WordBreak);
    EXPECT_GT(wrapped.lines.size(), 2u);
    // 70 pixels cannot hold the whole phrase, so it must wrap into three or more lines, none wider
    // than the box.
    for (const auto& line : wrapped.lines) EXPECT_LE(line.width, 70);
}

TEST(Canvas, TextIsClippedMeasuredAndMatchesGolden) {
    Bitmap dst(160, 64, Rgb(255, 255, 255));
    Canvas canvas(dst);
    canvas.SetFont(Dejavu(14));
    canvas.SetTextColor(Rgb(0, 0, 0));
    Rect measured{0, 0, 1000, 0};
    // CalcRect only measures, setting measured's width and a height of 14, the font's cell height;
    // the extent of code point 0x95 must then equal this width.
    canvas.DrawText(U"Ready \u2022 20 m/min", measured, TextFormat::SingleLine | TextFormat::CalcRect);
    EXPECT_EQ(measured.h, 14);
    EXPECT_EQ(canvas.TextExtent(U"Ready \x95 20 m/min").width, measured.w);  // 149 drawn as U+2022

    canvas.DrawText(U"Ready \x95 20 m/min", Rect{4, 2, 152, 16}, TextFormat::SingleLine);
    canvas.SetTextColor(Rgb(200, 0, 0));
    canvas.SetFont(Dejavu(16, 0, 700));
    canvas.DrawText(U"Print queue", Rect{4, 20, 152, 20},
                    TextFormat::SingleLine | TextFormat::Center | TextFormat::VCenter);
    canvas.SetFont(Dejavu(12));
    // The opaque background fills pale yellow behind the text, so the clip must hold for the fill
    // as well as the glyphs.
    canvas.SetBackgroundMode(BackgroundMode::Opaque);
    canvas.SetBackgroundColor(Rgb(255, 255, 160));
    canvas.SetTextColor(Rgb(0, 0, 128));
    // Clipped to a 10-pixel-high box: nothing may land below it.
    canvas.DrawText(U"Clipped text block", Rect{4, 44, 100, 10}, TextFormat::SingleLine);
    // Rows 54 to 63 lie below the box, which covers y 44 to 53, and must still be white.
    for (int y = 54; y < 64; ++y)
        for (int x = 0; x < 160; ++x) ASSERT_EQ(dst.At(x, y), Rgb(255, 255, 255)) << x << "," << y;
    // A tolerance of 24 per channel with up to 20 pixels beyond it absorbs rasteriser differences.
    EXPECT_TRUE(golden::MatchesGolden(dst, "canvas_text", 24, 20));
}

TEST(Font, GlyphCacheIsSafeAcrossThreads) {
    FontPtr font = Dejavu(18);
    std::vector<std::thread> threads;
    std::atomic<int> total{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            Bitmap b(200, 30);
            Canvas c(b);
            c.SetFont(font);
            for (int i = 0; i < 50; ++i) {
                std::u32string text = U"Thread ";
                text.push_back(char32_t(U'A' + (i + t * 7) % 26));
                // 0x400 + i gives each iteration a new code point from 0x400 to 0x431, so the
                // threads all reach the same uncached glyphs at about the same time.
                text.push_back(char32_t(0x400 + i));  // Cyrillic, rendered on first use
                c.DrawText(text, Rect{0, 0, 200, 30}, TextFormat::SingleLine);
            }
            total += c.TextExtent(U"done").width;
        });
    for (auto& th : threads) th.join();
    // Every thread measures the same string, so the sum must be four times one width.
    EXPECT_EQ(total.load(), 4 * font->TextWidth(U"done"));
}
