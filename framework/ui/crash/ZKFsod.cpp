/*
 * Builds and runs the crash screen. The constructor paints the lines once into a bitmap the size
 * of the shown area. It then opens a topmost window whose paint callback only copies that bitmap.
 * Run holds a modal loop that a double-click, a quit request or the auto-end timer ends with
 * kCrashExitCode. RunCrashScreen turns the arguments into an optional area and the lines, and on a
 * headless backend drives the screen from environment settings.
 */
#include "framework/ui/crash/ZKFsod.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/core/application/CrashHandler.h"
#include "platform/display/HeadlessBackend.h"
#include "platform/gfx/Canvas.h"
#include "platform/gfx/FontRegistry.h"
#include "platform/gfx/ImageCodecs.h"
#include "platform/gfx/TextCodec.h"
#include "platform/gfx/TextLayout.h"
#include "platform/os/Environment.h"

namespace zkf {

namespace {

constexpr int kAutoEndTimer = 1;
constexpr int64_t kDefaultHeadlessSeconds = 60;

}  // namespace

plat::FontPtr ZKFsod::CreateFont(const char* face) {
    return plat::FontRegistry::Instance().CreateFont({face, kBandHeight, 0, 700, false});
}

void ZKFsod::Paint(plat::Bitmap& target, const std::vector<std::string>& lines, const plat::FontPtr& font) {
    plat::Canvas canvas(target);
    canvas.FillRect(target.Bounds(), kFill);
    // Without a font only the red fill shows: no lines and no restart text.
    if (!font) return;
    canvas.SetFont(font);
    canvas.SetTextColor(kTextColor);
    canvas.SetBackgroundMode(plat::BackgroundMode::Transparent);
    const uint32_t band = plat::TextFormat::SingleLine | plat::TextFormat::VCenter;
    const int width = target.Width();
    for (size_t i = 0; i < lines.size(); ++i) {
        const int top = kBandHeight * static_cast<int>(i);
        // Line i takes the band starting at 18 i, and once a band would start below the bitmap the
        // rest are dropped. A height of 100 therefore shows six lines, tops 0 to 90.
        if (top >= target.Height()) break;
        canvas.DrawText(plat::DecodeText(lines[i]), plat::Rect{0, top, width, kBandHeight},
                        band | plat::TextFormat::Left);
    }
    // The restart text takes the bottom band, right-aligned, and is drawn over any line that falls
    // there.
    canvas.DrawText(plat::DecodeText(kRestartText), plat::Rect{0, target.Height() - kBandHeight, width, kBandHeight},
                    band | plat::TextFormat::Right);
}

ZKFsod::ZKFsod(plat::EventLoop& loop, std::vector<std::string> lines, plat::FontPtr font,
               std::optional<plat::Rect> panelArea)
    : loop_(loop), lines_(std::move(lines)), font_(std::move(font)) {
    const plat::Size size = loop_.Backend().ScreenSize();
    const plat::Rect screen{0, 0, size.width, size.height};
    // On a screen wider than the panel the texts stay on the panel, not at the screen's edge.
    plat::Rect area = panelArea ? panelArea->Intersect(screen) : screen;
    if (area.Empty()) area = screen;
    drawing_ = plat::Bitmap(area.w, area.h);
    // Painted once, before the window exists; painting later only copies this bitmap.
    Paint(drawing_, lines_, font_);
    window_ = std::make_unique<plat::Window>(loop_, area, plat::ZClass::Topmost);
    window_->callbacks.onPaint = [this] { window_->Flush(drawing_, drawing_.Bounds()); };
    window_->callbacks.onPointer = [this](const plat::Event& e) { OnPointer(e); };
    window_->callbacks.onTimer = [this](int id) {
        if (id == kAutoEndTimer) loop_.EndModal(*window_, kCrashExitCode);
    };
    // SDL turns SIGTERM into a quit request; a crash screen must still end on it.
    loop_.SetQuitHandler([this] { loop_.EndModal(*window_, kCrashExitCode); });
    window_->Show(true);
    window_->Flush(drawing_, drawing_.Bounds());
}

int ZKFsod::Run(int64_t autoEndMs) {
    // 0 returns at once without a loop; a negative value sets no timer, so only a double-click or
    // a quit request ends it.
    if (autoEndMs == 0) return kCrashExitCode;
    if (autoEndMs > 0) loop_.SetTimer(*window_, kAutoEndTimer, static_cast<uint32_t>(autoEndMs));
    return loop_.RunModal(*window_);
}

void ZKFsod::OnPointer(const plat::Event& e) {
    if (e.type != plat::EventType::PointerDown) return;
    const bool close =
        std::abs(e.pos.x - lastDown_.x) <= kDoubleClickReach && std::abs(e.pos.y - lastDown_.y) <= kDoubleClickReach;
    // The first press is measured against a time far in the past and never counts. Presses at
    // (100, 100) at 1000 ms and (105, 96) at 1400 ms fall within 8 pixels and 500 ms and end the
    // screen.
    if (close && e.time - lastDownTime_ <= kDoubleClickMs) {
        loop_.EndModal(*window_, kCrashExitCode);
        return;
    }
    lastDownTime_ = e.time;
    lastDown_ = e.pos;
}

std::optional<plat::Rect> ParseCrashArea(const std::string& text) {
    plat::Rect r;
    char end = 0;
    // The %c after the four numbers makes a trailing character return 5, so 10,20,800,480 is
    // accepted but 10,20,800,480x is not, nor is a zero or negative size.
    if (std::sscanf(text.c_str(), "%d,%d,%d,%d%c", &r.x, &r.y, &r.w, &r.h, &end) != 4 || r.w <= 0 || r.h <= 0)
        return std::nullopt;
    return r;
}

int RunCrashScreen(int argc, char** argv, const plat::DisplayOptions& options) {
    int first = 2;
    std::optional<plat::Rect> area;
    const size_t prefix = std::strlen(kCrashAreaOption);
    if (argc > first && std::strncmp(argv[first], kCrashAreaOption, prefix) == 0)
        area = ParseCrashArea(argv[first++] + prefix);
    std::vector<std::string> lines;
    for (int i = first; i < argc; ++i) lines.emplace_back(argv[i]);
    // Full screen, the copy's display is the panel's area alone where the display can give it:
    // on a screen wider than the panel the crashed program's docked log stays in view beside it,
    // with its crash lines.
    plat::DisplayOptions display = options;
    if (!options.headless && !options.windowed && area) display.area = *area;
    plat::EventLoop loop(plat::CreateDisplayBackend(display));
    auto* headless = dynamic_cast<plat::HeadlessBackend*>(&loop.Backend());
    if (auto* sdl = dynamic_cast<plat::SdlBackend*>(&loop.Backend()); sdl && area)
        *area = area->Offset(-sdl->ScreenOrigin().x, -sdl->ScreenOrigin().y);
    ZKFsod screen(loop, std::move(lines), ZKFsod::CreateFont(), area);
    if (!headless) return screen.Run(-1);

    loop.RunUntilIdle();
    const std::string snapshot = plat::EnvironmentText("JX_CRASH_SCREEN_SNAPSHOT", "");
    if (!snapshot.empty()) plat::SavePng(headless->Snapshot(), snapshot);
    if (plat::EnvironmentFlag("JX_CRASH_SCREEN_DOUBLE_CLICK", false)) {
        const plat::Rect shown = screen.Area();
        const int64_t now = loop.Now();
        for (plat::EventType type : {plat::EventType::PointerDown, plat::EventType::PointerUp,
                                     plat::EventType::PointerDown, plat::EventType::PointerUp})
            headless->InjectPointer(type, shown.x + shown.w / 2, shown.y + shown.h / 2, now);
        return screen.Run(-1);
    }
    // Clamped to 0 .. 86400 seconds; 0 makes Run return without a loop.
    const int64_t seconds = plat::EnvironmentNumber("JX_CRASH_SCREEN_SECONDS", kDefaultHeadlessSeconds, 0, 24 * 3600);
    return screen.Run(seconds * 1000);
}

}  // namespace zkf
