// The default skin's theme loaded from a cold cache, and a full-panel blur, each printed next to
// a plain 1920 x 1080 copy measured in the same run.
#include <chrono>
#include <cstdio>
#include <string>

#include "framework/ui/draw/Blur.h"
#include "framework/ui/skin/SkinTheme.h"
#include "platform/gfx/Canvas.h"

using Steady = std::chrono::steady_clock;

namespace {

template <typename F>
double BestMs(int runs, F&& f) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Steady::now();
        f();
        best = std::min(best, std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
    }
    return best;
}

}  // namespace

int main() {
    plat::Bitmap screen(1920, 1080);
    for (int y = 0; y < 1080; ++y)
        for (int x = 0; x < 1920; ++x) screen.Set(x, y, plat::Rgb(uint8_t(x * 7), uint8_t(y * 3), uint8_t(x ^ y)));
    plat::Bitmap copy(1920, 1080);
    const double copyMs = BestMs(20, [&] { plat::Canvas(copy).Copy({0, 0}, screen); });

    const double themeMs = BestMs(5, [] {
        zkf::Skin skin(zkf::SkinLocation{std::string(JX_SOURCE_DIR) + "/data", "Default", true});
        auto theme = zkf::LoadSkinTheme(skin);
        if (!theme->missing.empty()) std::fprintf(stderr, "missing %s\n", theme->missing.front().c_str());
    });
    const double blurMs = BestMs(10, [&] {
        plat::Bitmap layer = screen;
        zkf::BlurBackground(layer, nullptr, 10, 0, 0, 0, 0, {1920, 1080});
    });
    std::printf("1920x1080 copy        %8.2f ms (baseline)\n", copyMs);
    std::printf("theme load, cold      %8.2f ms  %6.1f x copy  (goal 300 ms)\n", themeMs, themeMs / copyMs);
    std::printf("full-panel blur s=10  %8.2f ms  %6.1f x copy  (goal 15 ms)\n", blurMs, blurMs / copyMs);
    return 0;
}
