// The program full screen on a private X server wider than the panel, its log docked beside the
// panel: a fault brings up the crash screen over the panel's area only, and the docked log stays
// in view beside it with the crash lines.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "framework/ui/crash/ZKFsod.h"
#include "platform/gfx/Bitmap.h"
#include "platform/gfx/ImageCodecs.h"
#include "tests/e2e/panel_program.h"
#include "tests/e2e/rip_print_support.h"
#include "tests/platform/display/XScreenGrab.h"
#include "tests/platform/display/XvfbServer.h"

using namespace std::chrono_literals;
using ripprint::ThreadNamed;
using ripprint::WaitUntil;

namespace {

constexpr int kScreenWidth = 2560;  // the panel's 1920 and a 640-pixel log area
constexpr plat::Pixel kCrashRed = zkf::ZKFsod::kFill;

bool IsCrashRed(plat::Pixel p) {
    return (p & 0xFFFFFF) == (kCrashRed & 0xFFFFFF);
}

// Pixels of the log's light text in a part of the screen.
int LogTextIn(const plat::Bitmap& screen, int x0, int x1, int y0, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) n += (screen.At(x, y) & 0xFF) > 0x80;
    return n;
}

}  // namespace

TEST(CrashScreenFullScreen, OnAWiderScreenItCoversThePanelAndLeavesTheDockedLogInView) {
    xtest::XvfbServer server;
    if (!server.Start({kScreenWidth, paneltest::kHeight})) GTEST_SKIP() << "Xvfb is not installed";
    paneltest::PanelProgram program;
    ASSERT_TRUE(program.Staged());
    std::vector<std::string> env = {"DISPLAY=" + server.Display(), "JX_DISPLAY=fullscreen", "SDL_VIDEODRIVER=x11",
                                    "JX_LISTEN_ADDRESS=" + paneltest::ListenAddress(), "JX_HTTP_PORT=8080"};
#if defined(__SANITIZE_THREAD__)
    // A crashed program ends with _exit and joins no thread; the sanitizer would count the
    // finished ones as leaks and replace the exit code.
    const char* options = std::getenv("TSAN_OPTIONS");
    env.push_back(std::string("TSAN_OPTIONS=") + (options ? options : "") + ":report_thread_leaks=0");
#endif
    program.Start({"-no_printer", "-xlog=640"}, env);
    plat::Bitmap screen(kScreenWidth, paneltest::kHeight);
    auto grab = [&] { return GrabXScreen(server.Display(), kScreenWidth, paneltest::kHeight, screen.Data()); };
    auto save = [&](const char* name) { plat::SavePng(screen, std::string(JX_BINARY_DIR) + "/" + name + ".png"); };

    // The X server ends with its last client: the screen is read once the program holds it.
    ASSERT_TRUE(
        WaitUntil([&] { return program.Terminal().find("operator panel full screen") != std::string::npos; }, 30s))
        << program.Terminal();
    ASSERT_TRUE(WaitUntil(
        [&] { return grab() && (screen.At(960, 540) & 0xFFFFFF) != 0 && LogTextIn(screen, 1920, 2560, 0, 120) > 0; },
        30s))
        << "the panel and its docked log did not show\n"
        << program.Log();
    save("crash_fullscreen_before");
    const plat::Bitmap before = screen;
    // The last row of log text before the fault.
    int lastRow = 0;
    for (int y = 0; y < paneltest::kHeight; ++y)
        if (LogTextIn(before, 1920, 2400, y, y + 1) > 0) lastRow = y;

    // A fault on a thread other than the panel's, which goes on drawing the log.
    const pid_t saver = ThreadNamed(program.Pid(), "jx-parm-saver");
    ASSERT_GT(saver, 0);
    ASSERT_EQ(syscall(SYS_tgkill, program.Pid(), saver, SIGSEGV), 0);
    ASSERT_TRUE(WaitUntil([&] { return grab() && IsCrashRed(screen.At(960, 540)); }, 60s)) << "no crash screen\n"
                                                                                           << program.Log();
    // The crash lines follow in the docked log, below what it showed before.
    EXPECT_TRUE(WaitUntil([&] { return grab() && LogTextIn(screen, 1920, 2400, lastRow + 1, lastRow + 60) > 0; }, 10s))
        << "the docked log shows no crash lines";
    save("crash_fullscreen");
    for (int y : {0, 540, 1079}) {
        EXPECT_TRUE(IsCrashRed(screen.At(1919, y))) << "the crash screen stops short of the panel's edge at " << y;
        EXPECT_FALSE(IsCrashRed(screen.At(1920, y))) << "the crash screen runs past the panel at " << y;
    }
    EXPECT_GT(LogTextIn(screen, 0, 600, 0, 18), 0) << "no first crash line at the panel's left";
    EXPECT_GT(LogTextIn(screen, 1600, 1920, 1062, 1080), 0) << "no restart text at the panel's bottom right";
    EXPECT_NE(program.Log().find("FATAL ERROR: "), std::string::npos);
    EXPECT_EQ(program.Stop(), 3);
}
