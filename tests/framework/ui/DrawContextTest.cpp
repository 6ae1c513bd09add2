/*
 * Exercises ZKFdc drawing on small bitmaps: nine-slice frames keep 10-pixel corners and fill edges
 * and centre only from the matching source bands. Tiny, empty, negative-sized or null images
 * either stay inside their box or draw nothing. Translucent fills, stretch modes and clip
 * combination modes are checked at single sample pixels. Font slots and formatted text choose a
 * font and cut long output on a whole-character boundary. Targets made without a colour start at
 * zero, so a nonzero pixel outside the expected area means a stray write.
 */
#include <gtest/gtest.h>

#include <string>

#include "framework/ui/draw/FontSlots.h"
#include "framework/ui/draw/ZKFdc.h"
#include "platform/gfx/FontRegistry.h"
#include "platform/gfx/PixelOps.h"

using namespace zkf;

namespace {

// Every pixel different, so a misplaced copy shows.
plat::Bitmap Numbered(int w, int h) {
    // y * 256 + x + 1 puts x + 1 in the low byte and y in the next byte, so no pixel is zero. For
    // example, (3, 2) gives 0xFF000204. Widths up to 255 keep x in its byte.
    plat::Bitmap b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b.Set(x, y, 0xFF000000u | uint32_t(y * 256 + x + 1));
    return b;
}

}  // namespace

TEST(ZKFdc, NineSliceKeepsCornersAndStretchesEdges) {
    const plat::Bitmap frame = Numbered(40, 40);
    plat::Bitmap target(260, 100);
    ZKFdc dc(target);
    // A 40 x 40 source framed into a 200 x 60 box at (30, 20).
    dc.DrawSkinFrame(30, 20, 200, 60, &frame, -1);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            // Corners are copied unscaled: the right corners start at 30 + 200 - 10 = 220 and the
            // bottom ones at 20 + 60 - 10 = 70. Their source corners start at 40 - 10 = 30.
            ASSERT_EQ(target.At(30 + x, 20 + y), frame.At(x, y));
            ASSERT_EQ(target.At(220 + x, 20 + y), frame.At(30 + x, y));
            ASSERT_EQ(target.At(30 + x, 70 + y), frame.At(x, 30 + y));
            ASSERT_EQ(target.At(220 + x, 70 + y), frame.At(30 + x, 30 + y));
        }
    // Edges come only from the source's edge bands, the centre only from its centre.
    for (int x = 40; x < 220; ++x) {
        const plat::Pixel top = target.At(x, 20);
        // A low byte between 11 and 30 means source column 10 to 29, and a second byte of 0 means
        // source row 0, which is the top edge band only.
        ASSERT_TRUE((top & 0xFF) > 10 && (top & 0xFF) <= 30 && ((top >> 8) & 0xFF) == 0) << x;
    }
    const plat::Pixel centre = target.At(130, 50);
    // The centre's low byte and row byte both fall in 10 to 29, the source's inner band.
    EXPECT_TRUE((centre & 0xFF) > 10 && (centre & 0xFF) <= 30 && ((centre >> 8) & 0xFF) >= 10 &&
                ((centre >> 8) & 0xFF) < 30);
    // (29, 20) is one column left of the box and (230, 79) one column right of its last column,
    // 229, so both must stay untouched.
    EXPECT_EQ(target.At(29, 20), 0u);
    EXPECT_EQ(target.At(230, 79), 0u);

    // The image's own size with alpha -1 is a byte copy, also of translucent pixels.
    plat::Bitmap translucent(40, 40, plat::Argb(100, 50, 60, 70));
    plat::Bitmap copyTarget(40, 40, plat::Rgb(255, 255, 255));
    ZKFdc copy(copyTarget);
    // A width and height of 0 mean the image's own size. Alpha -1 copies bytes, so the translucent
    // pixel replaces white instead of blending with it.
    copy.DrawSkinFrame(0, 0, 0, 0, &translucent, -1);
    EXPECT_EQ(copyTarget.At(5, 5), translucent.At(5, 5));
}

TEST(ZKFdc, NineSliceOfTinyMissingOrNullImagesStaysInside) {
    struct Case {
        int bw, bh, w, h;
    };
    // The cases cover an empty image, a 1 x 1 image, a thin image, boxes smaller than the corners,
    // a zero box that falls back to the image size, and a negative width.
    const Case cases[] = {{0, 0, 50, 50},   {1, 1, 50, 50}, {5, 30, 50, 50}, {21, 21, 5, 5},
                          {40, 40, 19, 80}, {40, 40, 1, 1}, {3, 3, 0, 0},    {40, 40, -5, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bw << "x" << c.bh << " at " << c.w << "x" << c.h);
        const plat::Bitmap image(c.bw, c.bh, plat::Rgb(1, 2, 3));
        plat::Bitmap target(100, 100);
        ZKFdc dc(target);
        dc.DrawSkinFrame(20, 20, c.w, c.h, &image, 255);
        // For example, {3, 3, 0, 0} expects a 3 x 3 block at (20, 20). With width -5, x < 15 never
        // holds for x >= 20, so nothing may be drawn.
        const int w = c.w == 0 ? c.bw : c.w, h = c.h == 0 ? c.bh : c.h;
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x) {
                const bool inside = x >= 20 && x < 20 + w && y >= 20 && y < 20 + h && c.bw > 0 && c.bh > 0;
                ASSERT_EQ(target.At(x, y), inside ? plat::Rgb(1, 2, 3) : 0u) << x << "," << y;
            }
    }
    plat::Bitmap target(10, 10);
    ZKFdc dc(target);
    // Null images and an unattached context must return without drawing. The test only checks that
    // execution reaches SUCCEED.
    dc.DrawSkinFrame(0, 0, 5, 5, nullptr, 255);
    dc.DrawImage(0, 0, nullptr, -1);
    dc.DrawImageStretched(0, 0, 5, 5, nullptr, 255, 0);
    ZKFdc unattached;
    unattached.DrawImage(0, 0, &target, -1);
    SUCCEED();
}

TEST(ZKFdc, ImagesTranslucentFillsAndClipModes) {
    plat::Bitmap target(20, 20, plat::Rgb(0, 0, 200));
    ZKFdc dc(target);
    dc.FillTranslucent(2, 2, 5, 5, 255, 0, 0, 128);
    // The expected colour is red scaled to alpha 128 and then blended over the blue ground. (7, 7)
    // lies just past the 5 x 5 fill, which covers 2 to 6.
    EXPECT_EQ(target.At(3, 3), plat::BlendOver(plat::Rgb(0, 0, 200), plat::ScalePixel(plat::Rgb(255, 0, 0), 128)));
    EXPECT_EQ(target.At(7, 7), plat::Rgb(0, 0, 200));

    const plat::Bitmap square(4, 4, plat::Rgb(9, 9, 9));
    // Mode 1 leaves the target as it was; mode 0 then stretches the 4 x 4 square to 8 x 2, and
    // (17, 11) is its last pixel.
    dc.DrawImageStretched(10, 10, 8, 2, &square, -1, 1);  // only mode 0 draws
    EXPECT_EQ(target.At(10, 10), plat::Rgb(0, 0, 200));
    dc.DrawImageStretched(10, 10, 8, 2, &square, -1, 0);
    EXPECT_EQ(target.At(17, 11), plat::Rgb(9, 9, 9));

    struct Case {
        int mode;
        bool in1, in2, both;  // drawn in the first rect only, the second only, their overlap
    };
    // The first rectangle covers x 0 to 9 and the second x 5 to 14. The samples at 2, 12 and 7
    // fall in the first only, the second only and their overlap. The table makes mode 1 intersect,
    // 2 unite, 3 take either but not both, 4 subtract, and 5 and 9 keep only the second.
    const Case cases[] = {{1, false, false, true}, {2, true, true, true},  {3, true, true, false},
                          {4, true, false, false}, {5, false, true, true}, {9, false, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        plat::Bitmap t(20, 10);
        ZKFdc clip(t);
        // Mode 5 keeps only the rectangle given, so this call sets the first rectangle alone
        // whatever clip was there before.
        clip.SetClip(0, 0, 10, 10, 5);
        clip.SetClip(5, 0, 10, 10, c.mode);
        clip.Canvas().FillRect({0, 0, 20, 10}, plat::Rgb(1, 1, 1));
        EXPECT_EQ(t.At(2, 5) != 0, c.in1);
        EXPECT_EQ(t.At(12, 5) != 0, c.in2);
        EXPECT_EQ(t.At(7, 5) != 0, c.both);
        // Width or height 0 removes the clip whatever the rest says.
        clip.SetClip(100, 100, 0, 5, 1);
        clip.Canvas().FillRect({0, 0, 20, 10}, plat::Rgb(2, 2, 2));
        EXPECT_EQ(t.At(19, 9), plat::Rgb(2, 2, 2));
    }
}

TEST(ZKFdc, FontSlotsAndTextF) {
    // ASSERT stops the test when the font cannot be created on this machine.
    plat::FontPtr font = plat::FontRegistry::Instance().CreateFont({"DejaVu Sans", 16, 0, 400, false});
    ASSERT_TRUE(font);
    auto slots = std::make_shared<FontSlots>();
    slots->SetSlot(4, font);
    FontSlots::SetCurrent(slots);

    plat::Bitmap target(8000, 40);
    ZKFdc dc(target);
    dc.SelectFont(0x20);  // UI_FONT_BIG: slot 4
    EXPECT_EQ(dc.Canvas().GetFont(), font);
    // An empty slot leaves the selected font unchanged instead of clearing it.
    dc.SelectFont(0x10);  // an empty slot keeps the font
    EXPECT_EQ(dc.Canvas().GetFont(), font);

    // 600 characters of output: the first 511 are drawn, cut on a character boundary.
    const std::string x600(600, 'x');
    // The formatted string is 600 bytes long, more than the 511 that are drawn.
    dc.DrawTextF(0, 0, 8000, 40, "%s", x600.c_str());
    int right = 0;
    for (int x = 0; x < 8000; ++x)
        for (int y = 0; y < 40; ++y)
            if (target.At(x, y) != 0) right = x;
    // The right-most inked column must fall within the 511th character, past the end of the first
    // 510.
    const int width511 = dc.GetTextExtentA(x600.c_str(), 511).width;
    EXPECT_GT(right, width511 - dc.GetTextExtentA("x", 1).width);
    EXPECT_LE(right, width511);

    // 508 'a' bytes plus two two-byte characters make 512 bytes: the first accent is bytes 508-509
    // and the second 510-511. Cutting at 511 bytes would keep only the lead byte 510, so that byte
    // is dropped and 510 bytes are drawn.
    std::string accents(508, 'a');
    accents += "\xC3\xA9\xC3\xA9";  // two-byte characters across the 511th byte
    plat::Bitmap t2(8000, 40);
    ZKFdc dc2(t2);
    dc2.SelectFont(0x20);
    dc2.DrawTextF(0, 0, 8000, 40, "%s", accents.c_str());
    int inkRight = 0;
    for (int x = 0; x < 8000; ++x)
        for (int y = 0; y < 40; ++y)
            if (t2.At(x, y) != 0) inkRight = x;
    // The 511-byte cut would split the second accent; the whole first one is drawn, no stray byte.
    EXPECT_GT(inkRight, dc2.GetTextExtentA(accents.c_str(), 508).width);
    EXPECT_LE(inkRight, dc2.GetTextExtentA(accents.c_str(), 510).width);
    FontSlots::SetCurrent(nullptr);
}
