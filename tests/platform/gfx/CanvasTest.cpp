/*
 * Checks Canvas drawing into Bitmaps against results each test works out for itself: copies and
 * stretches are replayed pixel by pixel with their own mapping formulas, blends against
 * hand-worked channel values, and lines, dashes and clip modes against chosen probe pixels. Two
 * tests pass coordinates near a billion, and the row blend routine is checked against the
 * per-pixel rule.
 */
#include <gtest/gtest.h>

#include "platform/gfx/Canvas.h"
#include "platform/gfx/PixelOps.h"
#include "tests/platform/gfx/GoldenImage.h"

using namespace plat;

namespace {

// Gives every pixel a distinct opaque value, y*256+x+1, so a misplaced copy shows up; (2,3) gets
// 0xFF000303, and the +1 keeps (0,0) from matching a zeroed bitmap.
Bitmap Numbered(int w, int h) {
    Bitmap b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b.Set(x, y, 0xFF000000u | uint32_t(y * 256 + x + 1));
    return b;
}

}  // namespace

TEST(Canvas, CopyClipsSourceDestinationAndClipRegion) {
    struct Case {
        Point dst;
        Rect src;
        Rect clip;
    };
    const Case cases[] = {
        {{2, 2}, {0, 0, 8, 8}, {}},            // plain
        {{-3, -2}, {0, 0, 8, 8}, {}},          // destination off the top-left
        {{15, 17}, {0, 0, 8, 8}, {}},          // destination off the bottom-right
        {{4, 4}, {-2, -3, 12, 12}, {}},        // source rectangle larger than the source
        {{0, 0}, {6, 6, 10, 10}, {}},          // source partly past its end
        {{1, 1}, {0, 0, 8, 8}, {3, 3, 4, 2}},  // clip region
    };
    Bitmap src = Numbered(8, 8);
    for (const Case& c : cases) {
        Bitmap dst(20, 20, Rgb(1, 2, 3));
        Canvas canvas(dst);
        // An empty clip rect means no clipping; otherwise And must restrict writes to c.clip, as
        // the expected check assumes.
        if (!c.clip.Empty()) canvas.CombineClip(c.clip, RegionMode::And);
        canvas.Copy(c.dst, src, c.src);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) {
                // Maps each destination pixel back to its source: with dst (4,4) and src x -2,
                // pixel x=4 reads sx=-2, outside the 8x8 bitmap, so it must keep the background.
                int sx = c.src.x + (x - c.dst.x), sy = c.src.y + (y - c.dst.y);
                bool inside = sx >= 0 && sy >= 0 && sx < 8 && sy < 8 && c.src.Contains(Point{sx, sy}) &&
                              (c.clip.Empty() || c.clip.Contains(Point{x, y}));
                Pixel want = inside ? src.At(sx, sy) : Rgb(1, 2, 3);
                ASSERT_EQ(dst.At(x, y), want) << x << "," << y;
            }
    }
}

TEST(Canvas, BlendKnownPixels) {
    struct Case {
        Pixel dst;
        Pixel src;
        uint8_t constant;
        bool perPixel;
        Pixel want;
    };
    // First case: alpha 128 black over white leaves 255*(255-128)/255 = 127 per channel; second:
    // an opaque source scaled by constant 128 gives 200*128/255 = 100, then 50 and 25, with alpha
    // staying 255 over the opaque destination.
    const Case cases[] = {
        {Rgb(255, 255, 255), Argb(128, 0, 0, 0), 255, true, Rgb(127, 127, 127)},
        {Rgb(0, 0, 0), Rgb(200, 100, 50), 128, true, Argb(255, 100, 50, 25)},
        {Rgb(10, 20, 30), 0, 255, true, Rgb(10, 20, 30)},
        {Rgb(0, 0, 0), Argb(0, 0, 0, 0) | 0x00FF0000u, 255, false, Rgb(255, 0, 0)},  // alpha ignored
        // Not validly premultiplied (colour above alpha): saturates instead of carrying over.
        {Rgb(255, 255, 255), 0x80FF8080u, 255, true, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        Bitmap dst(1, 1, c.dst), src(1, 1, c.src);
        Canvas canvas(dst);
        canvas.Blend({0, 0}, src, src.Bounds(), c.constant, c.perPixel);
        Pixel got = dst.At(0, 0);
        for (int s = 0; s < 32; s += 8)
            EXPECT_NEAR(int((got >> s) & 0xFF), int((c.want >> s) & 0xFF), 1) << std::hex << got;
    }
}

TEST(Canvas, StretchUsesNearestPixelAndClips) {
    Bitmap src(2, 2);
    src.Set(0, 0, Rgb(255, 0, 0));
    src.Set(1, 0, Rgb(0, 255, 0));
    src.Set(0, 1, Rgb(0, 0, 255));
    src.Set(1, 1, Rgb(255, 255, 255));
    Bitmap dst(6, 6);
    Canvas canvas(dst);
    // The 2x2 source spreads over -1..4 on each axis, three pixels per source pixel, so (0,0) and
    // (1,1) fall in red's block, (2,0) in green's, and (5,5) lies outside.
    canvas.BlendStretched({-1, -1, 6, 6}, src, src.Bounds());
    EXPECT_EQ(dst.At(0, 0), Rgb(255, 0, 0));
    EXPECT_EQ(dst.At(1, 1), Rgb(255, 0, 0));
    EXPECT_EQ(dst.At(2, 0), Rgb(0, 255, 0));
    EXPECT_EQ(dst.At(4, 4), Rgb(255, 255, 255));
    EXPECT_EQ(dst.At(5, 5), 0u);  // outside the stretched rectangle
}

// Every destination pixel of an opaque stretch is the nearest source pixel, made opaque, whether
// its row is sampled anew or repeats the one above, and nothing outside the clip changes.
TEST(Canvas, OpaqueStretchMatchesNearestSampling) {
    struct Case {
        int srcW, srcH;
        Rect dst, clip;
    };
    const Case cases[] = {
        {3, 4, {2, 1, 17, 11}, {0, 0, 40, 40}},  // enlarged: rows repeat
        {9, 7, {0, 0, 4, 3}, {0, 0, 40, 40}},    // reduced
        {5, 5, {-3, 4, 30, 29}, {1, 6, 9, 20}},  // clipped and partly off the target
    };
    for (const Case& c : cases) {
        Bitmap src(c.srcW, c.srcH);
        for (int y = 0; y < c.srcH; ++y)
            for (int x = 0; x < c.srcW; ++x) src.Set(x, y, Argb(uint8_t(x * 40), uint8_t(y * 30), uint8_t(x + y), 7));
        const Pixel ground = Rgb(1, 2, 3);
        Bitmap dst(40, 40, ground);
        Canvas canvas(dst);
        // Copy sets the clip to c.clip alone, the only region the expected check intersects with.
        canvas.CombineClip(c.clip, RegionMode::Copy);
        canvas.BlendStretched(c.dst, src, src.Bounds(), 255, false);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x) {
                const bool inside = c.dst.Contains(Point{x, y}) && c.clip.Contains(Point{x, y});
                Pixel want = ground;
                if (inside) {
                    // Nearest sampling at pixel centres, in 64 bits: for the 3-wide source
                    // stretched to 17, offset 0 gives 1*3/34 = 0 and offset 16 gives 33*3/34 = 2.
                    const int sx = int((2LL * (x - c.dst.x) + 1) * c.srcW / (2LL * c.dst.w));
                    const int sy = int((2LL * (y - c.dst.y) + 1) * c.srcH / (2LL * c.dst.h));
                    want = src.At(sx, sy) | 0xFF000000u;
                }
                ASSERT_EQ(dst.At(x, y), want) << "at " << x << "," << y << " of " << c.dst.w << "x" << c.dst.h;
            }
    }
}

TEST(Canvas, ClipModesRestrictFills) {
    Bitmap dst(10, 10);
    Canvas canvas(dst);
    // Diff takes the square out of the clip; the unfilled (3,3) is expected to read 0, the value
    // of a Bitmap built without a colour.
    canvas.CombineClip({2, 2, 4, 4}, RegionMode::Diff);  // everything but that square
    canvas.FillRect({0, 0, 10, 10}, Rgb(9, 9, 9));
    EXPECT_EQ(dst.At(3, 3), 0u);
    EXPECT_EQ(dst.At(0, 0), Rgb(9, 9, 9));
    canvas.ClearClip();
    canvas.FillRect({3, 3, 1, 1}, Rgb(1, 1, 1));
    EXPECT_EQ(dst.At(3, 3), Rgb(1, 1, 1));
}

TEST(Canvas, LinesExcludeEndPointAndXorUndoesItself) {
    Bitmap dst(10, 10, Rgb(0, 0, 0));
    Canvas canvas(dst);
    canvas.SetPen({PenStyle::Solid, 1, Rgb(255, 255, 255)});
    canvas.MoveTo({1, 1});
    // The end point is left undrawn, yet becomes the current position for the next LineTo.
    canvas.LineTo({5, 1});
    EXPECT_EQ(dst.At(4, 1), Rgb(255, 255, 255));
    EXPECT_EQ(dst.At(5, 1), Rgb(0, 0, 0));
    EXPECT_EQ(canvas.CurrentPosition(), (Point{5, 1}));

    Bitmap before = dst;
    canvas.SetRasterOp(RasterOp::Xor);
    canvas.SetPen({PenStyle::Solid, 1, Rgb(0, 255, 0)});
    // Drawing the same line twice with Xor restores every pixel; the first pass turns black (1,8)
    // on the anti-diagonal green.
    for (int pass = 0; pass < 2; ++pass) {
        canvas.MoveTo({0, 9});
        canvas.LineTo({9, 0});
        if (pass == 0) {
            EXPECT_EQ(dst.At(1, 8), Rgb(0, 255, 0));
        }
    }
    EXPECT_TRUE(std::equal(before.Data(), before.Data() + 100, dst.Data()));
}

TEST(Canvas, DashedPenLeavesGaps) {
    Bitmap dst(40, 3);
    Canvas canvas(dst);
    // These probes fit a 24-pixel period with 18 lit, as in the guide test below: 17 lit, 18 dark,
    // 24 lit again.
    canvas.SetPen({PenStyle::Dash, 1, Rgb(255, 255, 255)});
    canvas.MoveTo({0, 1});
    canvas.LineTo({40, 1});
    EXPECT_EQ(dst.At(17, 1), Rgb(255, 255, 255));
    EXPECT_EQ(dst.At(18, 1), 0u);
    EXPECT_EQ(dst.At(24, 1), Rgb(255, 255, 255));
}

TEST(Canvas, ShapesMatchGolden) {
    Bitmap dst(96, 64, Rgb(240, 240, 240));
    Canvas canvas(dst);
    canvas.SetPen({PenStyle::Solid, 2, Rgb(0, 0, 160)});
    canvas.SetBrush({false, Rgb(255, 200, 0)});
    canvas.DrawRectangle({4, 4, 24, 16});
    canvas.DrawRoundRect({34, 4, 28, 18}, 10, 10);
    canvas.DrawEllipse({68, 4, 24, 24});
    canvas.SetPen({PenStyle::Solid, 1, Rgb(200, 0, 0)});
    canvas.SetBrush({true, 0});
    canvas.DrawEllipse({4, 28, 40, 20});
    canvas.SetPen({PenStyle::DashDot, 1, Rgb(0, 120, 0)});
    canvas.Polyline({{50, 30}, {90, 30}, {90, 58}, {50, 58}, {50, 30}});
    canvas.SetPen({PenStyle::Solid, 3, Rgb(80, 0, 80)});
    canvas.MoveTo({4, 60});
    canvas.LineTo({46, 50});
    canvas.FillBlend({60, 36, 24, 16}, Rgb(0, 0, 255), 96);
    EXPECT_TRUE(golden::MatchesGolden(dst, "canvas_shapes", 0));
}

TEST(Canvas, GuideFarLongerThanTheTargetKeepsItsDashPhase) {
    // Two billion steps, of which forty show; the dashes there continue from the far start.
    struct Case {
        Point from, to;
        bool horizontal;
    };
    const Case cases[] = {
        {{-999999997, 1}, {1000000000, 1}, true},
        {{1000000000, 1}, {-999999997, 1}, true},
        {{1, -999999995}, {1, 1000000000}, false},
        {{1, 1000000003}, {1, -1000000000}, false},
    };
    for (const Case& c : cases) {
        Bitmap dst(40, 40);
        Canvas canvas(dst);
        canvas.SetPen({PenStyle::Dash, 1, Rgb(255, 255, 255)});
        canvas.MoveTo(c.from);
        canvas.LineTo(c.to);
        for (int i = 0; i < 40; ++i) {
            // Phase counts from the far start: in the first case pixel 0 is 999999997 steps on,
            // and 999999997 % 24 = 13 < 18, so it is lit; long long holds lengths near two
            // billion, past int.
            long long step = c.horizontal ? std::llabs((long long)i - c.from.x) : std::llabs((long long)i - c.from.y);
            Pixel want = step % 24 < 18 ? Rgb(255, 255, 255) : 0u;
            ASSERT_EQ(c.horizontal ? dst.At(i, 1) : dst.At(1, i), want) << i;
        }
    }
}

TEST(Canvas, ShapeFarLargerThanTheTargetDrawsItsVisiblePart) {
    // A zoomed-in outline: a billion rows, of which twenty show, all inside the brush.
    Bitmap dst(20, 20);
    Canvas canvas(dst);
    canvas.SetPen({PenStyle::Solid, 1, Rgb(0, 0, 0)});
    canvas.SetBrush({false, Rgb(0, 200, 0)});
    // The ellipse is centred on (0,0) with radius 500 million, so the 20x20 target lies deep
    // inside it and only the brush colour shows.
    canvas.DrawEllipse({-500000000, -500000000, 1000000000, 1000000000});
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) ASSERT_EQ(dst.At(x, y), Rgb(0, 200, 0)) << x << "," << y;
}

TEST(Canvas, CopyWithinOneBitmapScrollsBothWays) {
    for (int dy : {3, -3}) {
        Bitmap b = Numbered(4, 10);
        Bitmap before = b;
        Canvas canvas(b);
        // Rows 3..6 move three rows down or up, overlapping the source in one row; expectations
        // come from the snapshot, so a copy in the wrong direction would read rows it had already
        // overwritten.
        canvas.Copy({0, 3 + dy}, b, {0, 3, 4, 4});
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                ASSERT_EQ(b.At(x, 3 + dy + y), before.At(x, 3 + y)) << dy << " " << x << "," << y;
    }
}

TEST(Canvas, RowBlendMatchesPixelBlend) {
    // The vector path must give exactly what the per-pixel rule gives, odd tails included.
    std::vector<Pixel> src, dst;
    // A fixed-seed linear congruential generator keeps the data reproducible; the shift drops its
    // low bits, which repeat with short periods.
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    // 67 is not a multiple of any power-of-two vector width, so a remainder is always left over.
    for (int i = 0; i < 67; ++i) {
        uint8_t a = uint8_t(next());
        // next() is below 2^24, so every ninth source pixel has alpha 0 with blue 255, colour
        // above alpha; destination pixels are all opaque.
        src.push_back(i % 9 == 0 ? (next() | 0xFFu) : Argb(a, uint8_t(next()), uint8_t(next()), uint8_t(next())));
        dst.push_back(next() | 0xFF000000u);
    }
    for (uint8_t constant : {uint8_t(255), uint8_t(77), uint8_t(0)})
        for (bool opaque : {false, true}) {
            std::vector<Pixel> row = dst;
            BlendRow(row.data(), src.data(), int(row.size()), constant, opaque);
            for (size_t i = 0; i < row.size(); ++i) {
                // The reference: force alpha 255 when opaque, scale by the constant, then
                // composite over the untouched destination pixel.
                Pixel p = opaque ? (src[i] | 0xFF000000u) : src[i];
                ASSERT_EQ(row[i], BlendOver(dst[i], ScalePixel(p, constant))) << i << " " << int(constant) << opaque;
            }
        }
}
