#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "framework/ui/draw/Blur.h"
#include "framework/ui/draw/ZKFdc.h"
#include "tests/framework/ui/GoldenImage.h"

using namespace zkf;

namespace {

plat::Bitmap Noise(int w, int h, uint32_t seed) {
    plat::Bitmap b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            b.Set(x, y, seed | 0xFF000000u);
        }
    return b;
}

// One channel as a plain array, for sums and symmetry checks.
std::vector<int> Channel(const plat::Bitmap& b, int channel) {
    std::vector<int> out;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) out.push_back(int((b.At(x, y) >> (8 * channel)) & 255));
    return out;
}

}  // namespace

TEST(Blur, BoxWidthsForSigma) {
    // From the box-size formula by hand; sigma 2: sqrt(17) -> 4 -> 3, m = round(-24 / -16) = 2.
    const std::array<int, 3> expected[] = {{1, 1, 1},    {1, 1, 3},    {3, 3, 5},    {5, 5, 7},
                                           {7, 7, 9},    {9, 9, 11},   {11, 11, 13}, {13, 13, 15},
                                           {15, 15, 17}, {17, 17, 19}, {19, 19, 21}};
    for (int sigma = 0; sigma <= 10; ++sigma) EXPECT_EQ(BoxWidthsForSigma(sigma), expected[sigma]) << sigma;
    EXPECT_EQ(BoxWidthsForSigma(-3), expected[0]);
}

TEST(Blur, GaussianIsThreeBoxBlursAndKeepsInvariants) {
    struct Case {
        int w, h;
        plat::Rect rect;
        int sigma;
    };
    const Case cases[] = {
        {32, 24, {0, 0, 32, 24}, 2}, {32, 24, {5, 3, 20, 10}, 3}, {16, 16, {2, 2, 4, 3}, 9},
        {9, 40, {0, 0, 9, 40}, 12},  {40, 9, {1, 1, 1, 7}, 5},    {7, 7, {0, 0, 7, 7}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " sigma " << c.sigma);
        const plat::Bitmap input = Noise(c.w, c.h, 17);
        plat::Bitmap src = input, work(c.w, c.h);
        GaussianBlur(src.Bytes() + 1, work.Bytes() + 1, c.rect.x, c.rect.y, c.rect.w, c.rect.h, c.sigma, c.w);

        plat::Bitmap a = input, b(c.w, c.h);
        const std::array<int, 3> widths = BoxWidthsForSigma(c.sigma);
        BoxBlur(a.Bytes() + 1, b.Bytes() + 1, c.rect.x, c.rect.y, c.rect.w, c.rect.h, (widths[0] - 1) / 2, c.w);
        BoxBlur(b.Bytes() + 1, a.Bytes() + 1, c.rect.x, c.rect.y, c.rect.w, c.rect.h, (widths[1] - 1) / 2, c.w);
        BoxBlur(a.Bytes() + 1, b.Bytes() + 1, c.rect.x, c.rect.y, c.rect.w, c.rect.h, (widths[2] - 1) / 2, c.w);
        EXPECT_EQ(Channel(work, 1), Channel(b, 1));
        // Rows after the rectangle are not touched.
        for (int y = c.rect.Bottom(); y < c.h; ++y) EXPECT_EQ(work.At(0, y), 0u);
    }

    // A constant stays constant; an impulse spreads symmetrically and keeps its sum within rounding.
    plat::Bitmap flat(21, 21, plat::Rgb(90, 90, 90)), work(21, 21);
    GaussianBlur(flat.Bytes(), work.Bytes(), 0, 0, 21, 21, 4, 0);
    for (int v : Channel(work, 0)) ASSERT_EQ(v, 90);

    // Scaled up so rounding does not swallow the tails.
    plat::Bitmap spike(21, 21), out(21, 21);
    spike.Set(10, 10, 250);
    GaussianBlur(spike.Bytes(), out.Bytes(), 0, 0, 21, 21, 1, 0);
    const std::vector<int> v = Channel(out, 0);
    EXPECT_NEAR(std::accumulate(v.begin(), v.end(), 0), 250, 21);
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 21; ++x) {
            EXPECT_EQ(v[size_t(y * 21 + x)], v[size_t(y * 21 + (20 - x))]);
            EXPECT_EQ(v[size_t(y * 21 + x)], v[size_t(x * 21 + y)]);
        }
}

TEST(Blur, BackgroundThreadsGiveTheSameBytesAsOneThread) {
    const plat::Bitmap screen = Noise(1100, 40, 5);
    plat::Bitmap overlay(4, 4, plat::Argb(128, 255, 0, 0));

    plat::Bitmap threaded = screen;
    BlurBackground(threaded, nullptr, 6, 10, 5, 1000, 30, {1100, 40});
    plat::Bitmap single = screen;
    // The same blur on one thread: each channel in turn, then alpha made opaque.
    plat::Bitmap work = single;
    for (int channel : {2, 1, 0})
        GaussianBlur(single.Bytes() + channel, work.Bytes() + channel, 10, 5, 1000, 30, 6, 1100);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 1100; ++x) work.Set(x, y, work.At(x, y) | 0xFF000000u);
    EXPECT_EQ(Channel(threaded, 0), Channel(work, 0));
    EXPECT_EQ(Channel(threaded, 1), Channel(work, 1));
    EXPECT_EQ(Channel(threaded, 2), Channel(work, 2));

    // Sigma 0 copies what the screen showed and still applies the overlay; w = 0 means the panel.
    plat::Bitmap unblurred = screen;
    BlurBackground(unblurred, &overlay, 0, 3, 2, 0, 0, {1100, 40});
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 1100; ++x) {
            const bool under = x >= 3 && x < 7 && y >= 2 && y < 6;
            ASSERT_EQ(unblurred.At(x, y) == screen.At(x, y), !under) << x << "," << y;
        }
    // A rectangle past the panel is clipped to it (a small panel takes the one-thread path).
    plat::Bitmap clipped = Noise(50, 50, 9);
    BlurBackground(clipped, nullptr, 30, -20, 40, 500, 500, {50, 50});
    EXPECT_EQ(clipped.At(0, 0) >> 24, 255u);
}

TEST(Blur, ShadowGeometryAndGolden) {
    plat::Bitmap image(100, 40, plat::Rgb(255, 255, 255));
    const plat::Bitmap shadow = CreateShadowBitmap(image, 5, 192, 0);
    EXPECT_EQ(shadow.GetSize(), (plat::Size{130, 70}));
    EXPECT_TRUE(CreateShadowBitmap(image, 5, 192, 7).GetSize() == (plat::Size{130, 70}));
    EXPECT_EQ(CreateShadowBitmap(image, 5, 192, 7).At(65, 35), 0u);
    EXPECT_EQ(CreateShadowBitmap(plat::Bitmap(), 5, 192, 0).GetSize(), (plat::Size{}));

    // Where each shadow lands: its darkest pixel sits under the image's centre, shifted by r.
    for (int offset : {-1, 0}) {
        plat::Bitmap target(300, 200, plat::Rgb(255, 255, 255));
        ZKFdc dc(target);
        dc.DrawImageShadow(100, 80, &image, 5, offset, 0);
        const int shift = offset >= 0 ? 5 : 0;
        EXPECT_EQ(target.At(100 - 15 + shift - 1, 120), plat::Rgb(255, 255, 255));
        EXPECT_NE(target.At(150 + shift, 100 + shift), plat::Rgb(255, 255, 255));
    }

    // A sheet to look at: an image shadow (alpha and brightness modes), a rectangle shadow, a blur.
    plat::Bitmap sheet(240, 120, plat::Rgb(233, 236, 239));
    ZKFdc dc(sheet);
    plat::Bitmap disc(30, 30);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x)
            if ((x - 15) * (x - 15) + (y - 15) * (y - 15) < 196) disc.Set(x, y, plat::Rgb(61, 139, 253));
    dc.DrawImageShadow(20, 20, &disc, 4, 0, 0);
    dc.DrawImage(20, 20, &disc, 255);
    dc.DrawImageShadow(70, 20, &disc, 3, -1, 1);
    dc.DrawRectShadow(130, 20, 80, 30, 5, 0, 128);
    dc.Canvas().FillRect({130, 20, 80, 30}, plat::Rgb(255, 255, 255));
    plat::Bitmap stripes(100, 40);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 100; ++x)
            stripes.Set(x, y, (x / 5 + y / 10) % 2 ? plat::Rgb(33, 37, 41) : plat::Rgb(245, 159, 0));
    BlurBackground(stripes, nullptr, 2, 50, 0, 50, 40, {100, 40});
    dc.DrawImage(20, 70, &stripes, -1);
    EXPECT_TRUE(uitest::MatchesGolden(sheet, "blur_shadows"));
}
