// Time to draw, compose and present a full 1920 x 1080 main-page-like frame on the headless
// display: a background blit, 50 alpha-blended images and 150 text items. Prints ms per frame.
#include <chrono>
#include <cstdio>
#include <string>

#include "platform/display/EventLoop.h"
#include "platform/display/FakeClock.h"
#include "platform/display/HeadlessBackend.h"
#include "platform/gfx/Canvas.h"
#include "platform/gfx/FontRegistry.h"
#include "platform/gfx/TextLayout.h"

using namespace plat;
using Steady = std::chrono::steady_clock;

namespace {

// Red rises with x and green with y, while blue stays at 90. For example, x = 960 of w = 1920
// gives 960 * 255 / 1920 = 127.
Bitmap Background(int w, int h) {
    Bitmap b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b.Set(x, y, Rgb(uint8_t(x * 255 / w), uint8_t(y * 255 / h), 90));
    return b;
}

Bitmap Image(int w, int h, int seed) {
    Bitmap b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // edge is the distance to the nearest border.
            int edge = std::min(std::min(x, w - 1 - x), std::min(y, h - 1 - y));
            // Alpha starts at 40 on the border and gains 30 per pixel inward, capped at 255: edge
            // 7 gives 250 and edge 8 gives 255. So only an outer frame 8 pixels wide is
            // translucent.
            b.Set(x, y, Argb(uint8_t(std::min(255, 40 + edge * 30)), uint8_t(seed * 37), uint8_t(x), uint8_t(y)));
        }
    return b;
}

double Ms(Steady::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main() {
    const Size screen{1920, 1080};
    auto backend = std::make_unique<HeadlessBackend>(screen);
    EventLoop loop(std::move(backend), std::make_shared<FakeClock>());
    Window panel(loop, {0, 0, screen.width, screen.height});
    panel.Show(true);

    Bitmap drawing(screen.width, screen.height);
    Bitmap background = Background(screen.width, screen.height);
    std::vector<Bitmap> images;
    for (int i = 0; i < 50; ++i) images.push_back(Image(160, 120, i));
    FontPtr font = FontRegistry::Instance().CreateFont({"DejaVu Sans", 20, 0, 400, false});
    // Without the font, the text step cannot be measured, so the run ends with 1.
    if (!font) {
        std::fprintf(stderr, "no font\n");
        return 1;
    }
    std::vector<std::u32string> texts;
    for (int i = 0; i < 150; ++i)
        texts.push_back(U"Job " + std::u32string(1, char32_t(U'A' + i % 26)) + U" 1042 layout 3 copies");

    Canvas canvas(drawing);
    canvas.SetFont(font);
    canvas.SetTextColor(Rgb(255, 255, 255));
    Steady::duration tBlit{}, tImages{}, tText{}, tPresent{};
    // The first kWarm frames are drawn but not added to the totals, so each average divides by
    // kFrames alone.
    constexpr int kWarm = 5, kFrames = 60;
    for (int frame = 0; frame < kWarm + kFrames; ++frame) {
        auto t0 = Steady::now();
        canvas.Copy({0, 0}, background);
        auto t1 = Steady::now();
        for (int i = 0; i < 50; ++i)
            canvas.Blend({(i % 10) * 190 + 10, (i / 10) * 140 + 100}, images[size_t(i)], images[size_t(i)].Bounds());
        auto t2 = Steady::now();
        for (int i = 0; i < 150; ++i)
            canvas.DrawText(texts[size_t(i)], Rect{(i % 5) * 380 + 10, 800 + (i / 5) * 9, 360, 24},
                            TextFormat::SingleLine | TextFormat::VCenter | TextFormat::EndEllipsis);
        auto t3 = Steady::now();
        panel.Flush(drawing, drawing.Bounds());
        // Running the loop until idle after Flush is what brings the compose and present into the
        // t3 to t4 span.
        loop.RunUntilIdle();
        auto t4 = Steady::now();
        if (frame >= kWarm) {
            tBlit += t1 - t0;
            tImages += t2 - t1;
            tText += t3 - t2;
            tPresent += t4 - t3;
        }
    }
    // The sum of the four phase totals averaged over the counted frames.
    double total = Ms(tBlit + tImages + tText + tPresent) / kFrames;
    std::printf(
        "gfx_frame: %.2f ms per frame (background %.2f, 50 images %.2f, 150 texts %.2f, flush+compose+present %.2f); "
        "goal 8 ms\n",
        total, Ms(tBlit) / kFrames, Ms(tImages) / kFrames, Ms(tText) / kFrames, Ms(tPresent) / kFrames);
    return 0;
}
