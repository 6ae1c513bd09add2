#pragma once
// The crash screen: the lines of a crash in white on red over the panel's area, ended by a
// double-click. It is shown by a fresh copy of the program, so nothing the crashed process
// held (locks, the window mutex, a half-drawn panel) can stop it.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/display/DisplayBackendFactory.h"
#include "platform/display/EventLoop.h"
#include "platform/display/Window.h"
#include "platform/gfx/Bitmap.h"
#include "platform/gfx/Font.h"

namespace zkf {

class ZKFsod {
public:
    static constexpr int kBandHeight = 18;
    static constexpr plat::Pixel kFill = plat::Rgb(160, 0, 0);
    static constexpr plat::Pixel kTextColor = plat::Rgb(255, 255, 255);
    static constexpr const char* kRestartText = "DOUBLE-CLICK TO RESTART! ";
    // Two presses this close in time and place make a double-click.
    static constexpr int64_t kDoubleClickMs = 500;
    static constexpr int kDoubleClickReach = 8;

    // "Arial" resolves to its metric-compatible face through fontconfig.
    static plat::FontPtr CreateFont(const char* face = "Arial");
    static void Paint(plat::Bitmap& target, const std::vector<std::string>& lines, const plat::FontPtr& font);

    // A window over the panel's area of the screen (the whole screen when the area is not
    // given or lies off it); Run() returns 3 after a double-click, or after autoEndMs when that
    // is not negative (a screen nobody can touch).
    ZKFsod(plat::EventLoop& loop, std::vector<std::string> lines, plat::FontPtr font,
           std::optional<plat::Rect> panelArea = std::nullopt);
    int Run(int64_t autoEndMs);
    // Where it shows on the screen.
    plat::Rect Area() const { return window_->ScreenRect(); }

private:
    void OnPointer(const plat::Event& e);

    plat::EventLoop& loop_;
    std::vector<std::string> lines_;
    plat::FontPtr font_;
    plat::Bitmap drawing_;
    std::unique_ptr<plat::Window> window_;
    int64_t lastDownTime_ = INT64_MIN / 2;
    plat::Point lastDown_;
};

// "x,y,w,h" of the crash-area option; nothing for a text that is not four numbers with a size.
std::optional<plat::Rect> ParseCrashArea(const std::string& text);

// The crash-screen mode of the program (argv[1] is the crash-screen option, the panel's area
// and the lines follow): shows the screen on the display the options choose (the panel's; full
// screen, a window over the panel's area only), or headless when asked or when none opens, and
// returns 3. Headless, nobody can double-click: the screen ends by itself
// after JX_CRASH_SCREEN_SECONDS (default 60). A quit request (SIGTERM through the display, the
// window's close) ends it as well. For tests, headless only: JX_CRASH_SCREEN_SNAPSHOT saves the
// screen as a PNG at that path and JX_CRASH_SCREEN_DOUBLE_CLICK=1 double-clicks it.
int RunCrashScreen(int argc, char** argv, const plat::DisplayOptions& options);

}  // namespace zkf
