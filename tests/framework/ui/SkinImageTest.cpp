/*
 * Tests skin image loading from a temporary folder made with SkinFolder. It covers fitting into a
 * [w,h] box, #AARRGGBB recolouring, the file search order, the skin's cache, missing images,
 * multi-part composites, and loads racing with changes to the active skin. ReferenceRecolour
 * recomputes the recolour in doubles so RecolourPixel can be compared bit for bit. Each recoloured
 * result is also required to stay premultiplied, with no colour channel above alpha.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

#include "framework/ui/skin/ActiveSkin.h"
#include "framework/ui/skin/Recolour.h"
#include "framework/ui/skin/SkinImage.h"
#include "platform/os/Thread.h"
#include "tests/framework/ui/SkinFixture.h"

using namespace zkf;
using uitest::Gradient;
using uitest::SkinFolder;

namespace {

// The recolour written out afresh from its definition, in straight floating point.
plat::Pixel ReferenceRecolour(plat::Pixel p, uint32_t argb) {
    // A stays on the 0 to 255 scale, while the target's R, G and B are scaled into 0 to 1.
    const double A = argb >> 24, R = ((argb >> 16) & 255) / 255.0, G = ((argb >> 8) & 255) / 255.0,
                 B = (argb & 255) / 255.0;
    const unsigned a = p >> 24;
    if (A == 0)
        return a << 24 | (a * ((argb >> 16) & 255) / 255) << 16 | (a * ((argb >> 8) & 255) / 255) << 8 |
               (a * (argb & 255) / 255);
    // The target is taken to HSV: V is its largest channel and S is its spread divided by V, with
    // 0 for black.
    const double V = std::max({R, G, B}), delta = V - std::min({R, G, B});
    const double S = V == 0 ? 0 : delta / V;
    double h = 0;
    if (S != 0) {
        const double r = (V - R) / delta, g = (V - G) / delta, b = (V - B) / delta;
        // The hue lands in 0 up to 6 by sector, and a value of exactly 6 wraps to 0 so int(h)
        // picks sector 0 below.
        h = R == V ? b - g : G == V ? 2 + r - b : 4 + g - r;
        if (h < 0) h += 6;
        if (h == 6) h = 0;
    }
    const double f = h - std::floor(h);
    // Each pixel channel is multiplied by the pixel's alpha over 255 and brought into 0 to 1.
    const double c[3] = {((p >> 16) & 255) * double(a) / 255 / 255, ((p >> 8) & 255) * double(a) / 255 / 255,
                         (p & 255) * double(a) / 255 / 255};
    const double m = std::max({c[0], c[1], c[2]});
    // The output saturation is the pixel's own saturation times the target's, and the brightness
    // is the target's V times the pixel's largest channel.
    const double s = (m == 0 ? 0 : (m - std::min({c[0], c[1], c[2]})) / m) * S;
    const double v = V * m;
    double out[3];
    if (s == 0) {
        out[0] = out[1] = out[2] = std::min(0.9, (c[0] + c[1] + c[2]) / 3 * V * 2);
    } else {
        const double P = v * (1 - s), Q = v * (1 - s * f), T = v * (1 - s * (1 - f));
        switch (int(h)) {
            case 0:
                out[0] = v, out[1] = T, out[2] = P;
                break;
            case 1:
                out[0] = Q, out[1] = v, out[2] = P;
                break;
            case 2:
                out[0] = P, out[1] = v, out[2] = T;
                break;
            case 3:
                out[0] = P, out[1] = Q, out[2] = v;
                break;
            case 4:
                out[0] = T, out[1] = P, out[2] = v;
                break;
            default:
                out[0] = v, out[1] = P, out[2] = Q;
                break;
        }
    }
    // The output alpha is the pixel alpha times A over 255. Each colour channel is scaled by A and
    // clamped to that alpha, which keeps the result premultiplied.
    const unsigned alpha = unsigned(a * A / 255);
    plat::Pixel result = alpha << 24;
    for (int i = 0; i < 3; ++i) result |= std::min(unsigned(out[i] * A), alpha) << (16 - 8 * i);
    return result;
}

}  // namespace

TEST(SkinImage, FitCentresTheImageInItsBox) {
    SkinFolder folder;
    folder.Put("Default", "Menu_play", plat::Bitmap(100, 100, plat::Rgb(200, 10, 10)));
    Skin skin(folder.Location());
    // The 100 x 100 image scales by 0.4 to 40 x 40 and is centred in 40 x 50, leaving transparent
    // rows 0 to 4 and 45 to 49.
    SkinBitmap fitted = LoadSkinImage(skin, "Menu_play[40,50]", false, false);
    ASSERT_TRUE(fitted);
    ASSERT_EQ(fitted->GetSize(), (plat::Size{40, 50}));
    for (int y = 0; y < 50; ++y) {
        const bool band = y < 5 || y >= 45;
        EXPECT_EQ(fitted->At(0, y) == 0, band) << y;
        EXPECT_EQ(fitted->At(39, y) == 0, band) << y;
    }
    EXPECT_EQ(fitted->At(20, 25), plat::Rgb(200, 10, 10));
    // A box of the image's own size is the image untouched.
    SkinBitmap same = LoadSkinImage(skin, "Menu_play[100,100]", false, false);
    EXPECT_EQ(same->At(99, 99), plat::Rgb(200, 10, 10));
}

TEST(SkinImage, RecolourFollowsTheFormulaAndStaysPremultiplied) {
    const uint32_t targets[] = {0xFFA0A0A0, 0xFF00EE00, 0xFFFF0000, 0x80808080, 0xFFFFFF00, 0xFF0000FF,
                                0xC0FF8040, 0xFFFFFFFF, 0x00FF0000, 0x0012AB34, 0xFF40C0FF, 0xFFFF00C0};
    std::vector<plat::Pixel> pixels;
    // Six alphas by seven colours give 42 pixels, run against each of the twelve targets,
    // including zero-alpha, half-alpha and grey modifiers.
    for (unsigned a : {0u, 1u, 64u, 128u, 200u, 255u})
        for (unsigned rgb : {0x000000u, 0xFFFFFFu, 0xFF0000u, 0x20C040u, 0x808080u, 0x3070F0u, 0xF0E0D0u})
            pixels.push_back(plat::Argb(uint8_t(a), uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)));
    for (uint32_t target : targets)
        for (plat::Pixel p : pixels) {
            const plat::Pixel got = RecolourPixel(p, target);
            EXPECT_EQ(got, ReferenceRecolour(p, target)) << std::hex << target << " " << p;
            const unsigned alpha = got >> 24;
            EXPECT_LE(plat::RedOf(got), alpha);
            EXPECT_LE(plat::GreenOf(got), alpha);
            EXPECT_LE(plat::BlueOf(got), alpha);
        }
    // The case that used to give channels above alpha: a white target on a translucent white pixel.
    const plat::Pixel white200 = plat::Argb(200, 255, 255, 255);
    EXPECT_EQ(RecolourPixel(white200, 0xFFFFFFFF) >> 24, 200u);
    EXPECT_EQ(plat::RedOf(RecolourPixel(white200, 0xFFFFFFFF)), 200u);
    // Alpha 0 in the modifier: a silhouette in the target colour premultiplied by each alpha.
    EXPECT_EQ(RecolourPixel(plat::Argb(128, 1, 2, 3), 0x00FF0000), 0x80800000u);
}

TEST(SkinImage, SearchOrder) {
    SkinFolder folder;
    Skin printer(folder.Location("Printer"));
    Skin embedded(folder.Location("Printer", true));
    const std::string root = folder.Root() + "/";
    // With nothing on disk the search returns an empty string.
    EXPECT_EQ(printer.FindFile("Img"), "");

    // The prefix folder is found when nothing else exists, but never on the embedded edition.
    folder.Touch("VA-Zudeduzov/Skins/Default/Img.tif");
    EXPECT_EQ(printer.FindFile("Img"), root + "VA-Zudeduzov/Skins/Default/Img.tif");
    EXPECT_EQ(embedded.FindFile("Img"), "") << "the development prefix is not searched on the embedded edition";
    folder.Touch("Skins/Default/Img.tif");
    // The steps that follow show the order: Skins/Default beats the prefix, .jpg beats .tif in the
    // same folder, and the skin's own folder beats Default. There, .png beats .tif. A name
    // containing .. is refused.
    EXPECT_EQ(printer.FindFile("Img"), root + "Skins/Default/Img.tif");
    folder.Touch("Skins/Default/Img.jpg");
    EXPECT_EQ(printer.FindFile("Img"), root + "Skins/Default/Img.jpg");
    folder.Touch("Skins/Printer/Img.tif");
    EXPECT_EQ(printer.FindFile("Img"), root + "Skins/Printer/Img.tif") << "the skin's folder beats the default";
    folder.Touch("Skins/Printer/Img.png");
    EXPECT_EQ(printer.FindFile("Img"), root + "Skins/Printer/Img.png");
    EXPECT_EQ(printer.FindFile("ZKF/../Img"), "");

    // A name with .. or an empty name falls back to Default, while a plain name with a space is
    // kept.
    EXPECT_EQ(Skin(folder.Location("../etc")).Name(), "Default");
    EXPECT_EQ(Skin(folder.Location("")).Name(), "Default");
    EXPECT_EQ(Skin(folder.Location("Printer 2")).Name(), "Printer 2");
}

TEST(SkinImage, CacheAndMissingImages) {
    SkinFolder folder;
    folder.Put("Default", "Base", Gradient(30, 20));
    Skin skin(folder.Location());

    SkinBitmap a = LoadSkinImage(skin, "Base[10,10]", true, false);
    SkinBitmap b = LoadSkinImage(skin, "Base[10,10]#FF00FF00", true, false);
    // The modifiers are part of the cache key, so the same base with and without a recolour gives
    // two entries.
    EXPECT_NE(a, b);
    EXPECT_EQ(skin.Cache().Size(), 2u);
    EXPECT_EQ(LoadSkinImage(skin, "Base[10,10]", true, false), a);
    // An uncached load returns a fresh bitmap and leaves the cache size unchanged.
    EXPECT_NE(LoadSkinImage(skin, "Base[10,10]", false, false), a) << "an uncached load is the caller's own";
    EXPECT_EQ(skin.Cache().Size(), 2u);

    // With the fourth argument true a missing image gives null. With it false, a sized name gives
    // a transparent bitmap of that size and an unsized one gives an empty bitmap. A .. name counts
    // as missing.
    EXPECT_EQ(LoadSkinImage(skin, "Nothing", true, true), nullptr);
    SkinBitmap empty = LoadSkinImage(skin, "Nothing[12,8]", true, false);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->GetSize(), (plat::Size{12, 8}));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 12; ++x) ASSERT_EQ(empty->At(x, y), 0u);
    EXPECT_TRUE(LoadSkinImage(skin, "Nothing", false, false)->Empty());
    EXPECT_TRUE(LoadSkinImage(skin, "../Base", false, false)->Empty());

    // Emptying the cache leaves bitmaps that are still held intact.
    skin.Cache().Clear();
    EXPECT_EQ(skin.Cache().Size(), 0u);
    EXPECT_EQ(a->GetSize(), (plat::Size{10, 10}));
}

TEST(SkinImage, CompositeDrawsEachPartAtItsPlaceAndIsCached) {
    SkinFolder folder;
    folder.Put("Default", "Base", plat::Bitmap(40, 40, plat::Rgb(0, 0, 255)));
    plat::Bitmap mark(5, 4, plat::Rgb(255, 0, 0));
    mark.Set(0, 0, 0);  // a transparent pixel keeps the ground
    folder.Put("Default", "Mark", mark);
    folder.Put("Default", "Dot", plat::Bitmap(4, 4, plat::Rgb(255, 0, 0)));
    Skin skin(folder.Location());

    SkinBitmap composite = LoadSkinImage(skin, "Base+Mark(10,20)", false, false);
    ASSERT_EQ(composite->GetSize(), (plat::Size{40, 40}));
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            const bool inMark = x >= 10 && x < 15 && y >= 20 && y < 24 && !(x == 10 && y == 20);
            ASSERT_EQ(composite->At(x, y), inMark ? plat::Rgb(255, 0, 0) : plat::Rgb(0, 0, 255)) << x << "," << y;
        }
    // The composite is cached even though this load passed false for the cache.
    EXPECT_EQ(skin.Cache().Find("Base+Mark(10,20)"), composite) << "cached whatever the caller asked";

    // Parts carry their own modifiers; a missing part or one off the ground draws nothing.
    SkinBitmap modified = LoadSkinImage(skin, "Base[20,20]+Dot[2,2]#00FFFFFF(-1,19)+Missing(3,3)", true, false);
    ASSERT_EQ(modified->GetSize(), (plat::Size{20, 20}));
    EXPECT_EQ(modified->At(0, 19), plat::Rgb(255, 255, 255));
    EXPECT_EQ(modified->At(1, 19), plat::Rgb(0, 0, 255));
}

TEST(SkinImage, ConcurrentLoadsWhileTheSkinChanges) {
    SkinFolder folder;
    folder.Put("Default", "Base", Gradient(64, 64));
    folder.Put("Default", "ZKF/Mark", plat::Bitmap(8, 8, plat::Rgb(1, 2, 3)));
    const auto original = ActiveSkin();
    const auto originalTheme = ActiveTheme();
    SetActiveSkin(std::make_shared<Skin>(folder.Location()), nullptr);

    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<plat::Thread> loaders;
    for (int t = 0; t < 3; ++t)
        loaders.emplace_back("ui20-loader", [&, t] {
            const char* names[] = {"Base[16,16]", "Base#FF00FF00", "Base+ZKF/Mark(3,3)", "ZKF/Mark[4,4]"};
            while (!stop.load()) {
                for (int i = 0; i < 4; ++i) {
                    // The one-argument load uses whichever skin is active at that moment.
                    SkinBitmap image = LoadSkinImage(names[(i + t) % 4]);
                    if (!image || image->Empty()) ++bad;
                    // Read every pixel: a bitmap freed under us shows up under the sanitizers.
                    uint32_t sum = 0;
                    for (int y = 0; y < image->Height(); ++y)
                        for (int x = 0; x < image->Width(); ++x) sum += image->At(x, y);
                    (void)sum;
                }
            }
        });
    // Fifty switches alternate between Default and Other. Each loads its theme first, then clears
    // the outgoing skin's cache while loaders may still hold bitmaps from it.
    for (int change = 0; change < 50; ++change) {
        auto skin = std::make_shared<Skin>(folder.Location(change % 2 ? "Other" : "Default"));
        auto theme = LoadSkinTheme(*skin);
        ActiveSkin()->Cache().Clear();
        SetActiveSkin(skin, theme);
    }
    // Loaders are stopped and joined before bad is read and the original skin is put back.
    stop = true;
    for (auto& t : loaders) t.Join();
    EXPECT_EQ(bad.load(), 0);
    SetActiveSkin(original, originalTheme);
}
