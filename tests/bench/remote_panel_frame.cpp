// Remote-panel full frame at 1920 x 1080: the capture (a copy of the drawing buffer) plus the
// JPEG compression the viewer receives, printed next to a plain copy of the same frame measured
// in the same run. Goal: 30 full frames per second or more on one core.
#include <chrono>
#include <cstdio>
#include <string>

#include "framework/ui/remote/RemoteFrameEncoder.h"
#include "framework/ui/remote/RemotePanelProtocol.h"
#include "platform/gfx/Canvas.h"
#include "platform/gfx/FontRegistry.h"
#include "platform/gfx/TextLayout.h"

using Steady = std::chrono::steady_clock;

namespace {

// A page-like frame: a light ground, button faces, lamps and text.
plat::Bitmap PanelLikeFrame(int w, int h) {
    plat::Bitmap b(w, h, plat::Rgb(0xE9, 0xEC, 0xEF));
    plat::Canvas c(b);
    plat::FontPtr font = plat::FontRegistry::Instance().CreateFont({"DejaVu Sans", 20, 0, 400, false});
    c.SetFont(font);
    for (int row = 0; row < 16; ++row)
        for (int col = 0; col < 12; ++col) {
            plat::Rect r{20 + col * 158, 20 + row * 66, 148, 56};
            c.FillRect(r, (row + col) % 5 ? plat::Rgb(0xF8, 0xF9, 0xFA) : plat::Rgb(0x3D, 0x8B, 0xFD));
            c.FillRect({r.x + 6, r.y + 6, 12, 12},
                       (row * col) % 3 ? plat::Rgb(0x2F, 0xB3, 0x44) : plat::Rgb(0xE0, 0x31, 0x31));
            if (font)
                c.DrawText(U"Job 1042 / 3", r,
                           plat::TextFormat::Center | plat::TextFormat::VCenter | plat::TextFormat::SingleLine);
        }
    return b;
}

template <typename F>
double MsPerRun(int runs, F body) {
    body();  // warm
    auto start = Steady::now();
    for (int i = 0; i < runs; ++i) body();
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count() / runs;
}

}  // namespace

int main() {
    const int w = 1920, h = 1080, runs = 60;
    plat::Bitmap drawing = PanelLikeFrame(w, h);
    plat::Bitmap capture;
    zkf::RemoteFrameEncoder encoder(w, h, sizeof(zkf::RemoteMessageHeader));
    if (!encoder.Ready()) {
        std::fprintf(stderr, "no compressor\n");
        return 1;
    }
    size_t bytes = 0;
    double copy = MsPerRun(runs, [&] { capture = drawing; });
    double frame = MsPerRun(runs, [&] {
        capture = drawing;
        bytes = encoder.Compress(capture, capture.Bounds());
    });
    std::printf("remote panel full frame %dx%d: plain copy %.2f ms, capture + JPEG %.2f ms (%zu bytes)\n", w, h, copy,
                frame, bytes);
    std::printf("frame / copy ratio %.1f; %.1f full frames per second on one core (goal >= 30)\n", frame / copy,
                1000.0 / frame);
    return 0;
}
