// The panel's service tools on the real program in a window on a private X server: the window's
// title, the log window that a leftward swipe brings over the panel and "Close log" sends back,
// the layout editor that F4 opens, whose selected widget has a yellow frame and moves with the
// arrow keys, and whose saved layout the next start applies. Full screen on a screen wider than
// the panel, the log window fills the area right of it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/gfx/Bitmap.h"
#include "platform/gfx/ImageCodecs.h"
#include "tests/e2e/panel_program.h"
#include "tests/e2e/rip_print_support.h"
#include "tests/e2e/x_pointer.h"
#include "tests/engine/printer_sim_harness.h"
#include "tests/platform/display/XScreenGrab.h"
#include "tests/platform/display/XvfbServer.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace paneltest;
using ripprint::WaitUntil;

namespace {

constexpr unsigned long kKeyF4 = 0xFFC1, kKeyLeft = 0xFF51;
constexpr int kMoves = 20;
// The log window's buttons and the editor's lines, in screen pixels of a 1920-wide panel.
constexpr int kButtonX = 1840, kMarkerY = 181, kCloseLogY = 1057;
constexpr int kEditorX = 1750, kEditorTop = 10 + 20, kEditorLine = 14, kSaveLine = 25;
// The settings button in the main page's tool bar, and a row through it.
constexpr int kSettingsX = 1000, kToolRowY = 1040;

uint32_t Rgb(const plat::Bitmap& screen, int x, int y) {
    return screen.At(x, y) & 0xFFFFFF;
}

// The log window's grey "Insert marker" and "Close log" buttons at its right edge.
bool ShowsLogWindow(const plat::Bitmap& screen, int right) {
    return Rgb(screen, right - 150, kMarkerY - 12) == 0x808080 && Rgb(screen, right - 150, kCloseLogY - 12) == 0x808080;
}

// A row of the log window drawn nearly solid light by the marker's dashes.
bool ShowsMarkerLine(const plat::Bitmap& screen) {
    for (int y = 0; y < screen.Height(); ++y) {
        int lit = 0;
        for (int x = 300; x < 600; ++x) lit += (screen.At(x, y) & 0xFF) > 0x60;
        if (lit > 200) return true;
    }
    return false;
}

// The leftmost x of the layout editor's yellow frame on the tool row, or -1.
int YellowFrameLeft(const plat::Bitmap& screen) {
    for (int x = 700; x < 1200; ++x)
        if (Rgb(screen, x, kToolRowY) == 0xFFFF00) return x;
    return -1;
}

bool AnyYellow(const plat::Bitmap& screen) {
    for (int y = 0; y < screen.Height(); y += 2)
        for (int x = 0; x < screen.Width(); ++x)
            if (Rgb(screen, x, y) == 0xFFFF00) return true;
    return false;
}

// The names of the X server's top-level windows, through libX11 loaded at run time.
std::vector<std::string> WindowNames(const std::string& display) {
    std::vector<std::string> names;
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!x11) return names;
    using OpenFn = void* (*)(const char*);
    using CloseFn = int (*)(void*);
    using RootFn = unsigned long (*)(void*);
    using TreeFn = int (*)(void*, unsigned long, unsigned long*, unsigned long*, unsigned long**, unsigned*);
    using NameFn = int (*)(void*, unsigned long, char**);
    using FreeFn = int (*)(void*);
    auto open = reinterpret_cast<OpenFn>(dlsym(x11, "XOpenDisplay"));
    auto close = reinterpret_cast<CloseFn>(dlsym(x11, "XCloseDisplay"));
    auto root = reinterpret_cast<RootFn>(dlsym(x11, "XDefaultRootWindow"));
    auto tree = reinterpret_cast<TreeFn>(dlsym(x11, "XQueryTree"));
    auto fetch = reinterpret_cast<NameFn>(dlsym(x11, "XFetchName"));
    auto release = reinterpret_cast<FreeFn>(dlsym(x11, "XFree"));
    void* d = open && close && root && tree && fetch && release ? open(display.c_str()) : nullptr;
    if (!d) return names;
    unsigned long rootReturn = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (tree(d, root(d), &rootReturn, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) {
            char* name = nullptr;
            if (fetch(d, children[i], &name) && name) {
                names.emplace_back(name);
                release(name);
            }
        }
        if (children) release(children);
    }
    close(d);
    return names;
}

// A private X server of the given width with a pointer on it (whose connection also keeps the
// server, which ends with its last client, up between grabs), the simulated printer and the
// staged program; members end in reverse order, the program first.
struct Session {
    xtest::XvfbServer server;
    std::optional<xinput::Pointer> finger;
    plat::Bitmap screen{kWidth, kHeight};
    SimPrinter sim;
    PanelProgram program;

    bool OpenScreen(int width) {
        screen = plat::Bitmap(width, kHeight);
        if (!server.Start({width, kHeight})) return false;
        finger.emplace(server.Display());
        return finger->Ok();
    }
    bool Grab() { return GrabXScreen(server.Display(), screen.Width(), screen.Height(), screen.Data()); }
    void Save(const char* name) { plat::SavePng(screen, std::string(JX_BINARY_DIR) + "/" + name + ".png"); }
    bool Await(const std::function<bool(const plat::Bitmap&)>& shows) {
        return WaitUntil([&] { return Grab() && shows(screen); }, 20s);
    }
};

constexpr const char* kNoX = "Xvfb or libXtst is not installed (scripts/setup installs xvfb, which brings both)";

std::vector<std::string> ProgramEnvironment(const Session& s, const std::string& display) {
    return {"DISPLAY=" + s.server.Display(), "JX_DISPLAY=" + display, "SDL_VIDEODRIVER=x11",
            "JX_LISTEN_ADDRESS=" + ListenAddress(), "JX_HTTP_PORT=8080"};
}

// The saved layout files under the program's skins.
std::vector<fs::path> LayoutFiles(const PanelProgram& program) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(program / "Skins", ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".pld") files.push_back(it->path());
    return files;
}

}  // namespace

TEST(PanelToolsEndToEnd, LogWindowByASwipeAndTheLayoutEditorWhoseSavedLayoutTheNextStartApplies) {
    Session s;
    if (!s.OpenScreen(kWidth)) GTEST_SKIP() << kNoX;
    ASSERT_TRUE(s.sim.Ready());
    ASSERT_TRUE(s.program.Staged());
    PanelProgram& program = s.program;
    xinput::Pointer& finger = *s.finger;
    const std::vector<std::string> args = {"-ip:" + s.sim.Host()};
    program.Start(args, ProgramEnvironment(s, "window"));
    ASSERT_TRUE(s.Await(IsMainPage)) << "the main page did not show\n" << program.Log();
    const plat::Bitmap before = s.screen;
    const std::vector<std::string> names = WindowNames(s.server.Display());
    EXPECT_NE(std::find(names.begin(), names.end(), "VYTfw"), names.end()) << "the window's title";

    // A leftward swipe over the panel brings the log window; it follows the log and carries the
    // marker and monitor buttons; "Close log" sends it back.
    finger.Swipe(1500, 900, 500);
    ASSERT_TRUE(s.Await([](const plat::Bitmap& b) { return ShowsLogWindow(b, kWidth); }))
        << "the swipe did not bring the log window";
    s.Save("panel_tools_log_window");
    EXPECT_FALSE(ShowsMarkerLine(s.screen));
    finger.Tap(kButtonX, kMarkerY);
    EXPECT_TRUE(WaitUntil([&] { return program.Log().find(std::string(119, '-')) != std::string::npos; }, 10s))
        << "Insert marker wrote no marker line";
    EXPECT_TRUE(s.Await(ShowsMarkerLine)) << "the log window does not follow the log";
    finger.Tap(kButtonX, kCloseLogY);
    ASSERT_TRUE(s.Await(IsMainPage)) << "Close log did not uncover the panel";

    // F4 opens the editor; a press selects the settings button (framed yellow) instead of
    // operating it, the left arrow moves it, and SAVE_LAYOUT writes the page's layout.
    finger.Key(kKeyF4);
    finger.Tap(kSettingsX, kToolRowY);
    int left = -1;
    ASSERT_TRUE(s.Await([&](const plat::Bitmap& b) { return (left = YellowFrameLeft(b)) >= 0; }))
        << "no yellow frame round the selected widget";
    s.Save("panel_tools_editor");
    // One key at a time, each once its move shows: a key pressed while the panel is still busy
    // with the one before is dropped, as a press on a busy panel is.
    for (int i = 1; i <= kMoves; ++i) {
        finger.Key(kKeyLeft);
        ASSERT_TRUE(s.Await([&](const plat::Bitmap& b) { return YellowFrameLeft(b) == left - i; }))
            << "the arrow key did not move the widget from " << left - i + 1 << " (now " << YellowFrameLeft(s.screen)
            << ")";
    }
    EXPECT_TRUE(LayoutFiles(program).empty());
    finger.Tap(kEditorX, kEditorTop + kEditorLine * kSaveLine + 7);
    ASSERT_TRUE(WaitUntil([&] { return !LayoutFiles(program).empty(); }, 10s)) << "SAVE_LAYOUT wrote nothing";
    finger.Key(kKeyF4);
    ASSERT_TRUE(s.Await([](const plat::Bitmap& b) { return !AnyYellow(b); })) << "closing left the frames";
    EXPECT_EQ(program.Stop(), 0);

    // The next start shows the settings button where the editor left it, without frames.
    program.Start(args, ProgramEnvironment(s, "window"));
    ASSERT_TRUE(s.Await([&](const plat::Bitmap& b) {
        if (!IsMainPage(b)) return false;
        for (int x = left + 5; x < left + 60; ++x)
            if (Rgb(b, x - kMoves, kToolRowY) != Rgb(before, x, kToolRowY)) return false;
        return true;
    })) << "the saved layout was not applied";
    s.Save("panel_tools_restarted");
    EXPECT_FALSE(AnyYellow(s.screen));
    EXPECT_EQ(program.Stop(), 0);
}

TEST(PanelToolsEndToEnd, FullScreenTheAreaRightOfThePanelShowsTheLogWindow) {
    constexpr int kLogWidth = 400;
    Session s;
    if (!s.OpenScreen(kWidth + kLogWidth)) GTEST_SKIP() << kNoX;
    ASSERT_TRUE(s.sim.Ready());
    ASSERT_TRUE(s.program.Staged());
    PanelProgram& program = s.program;
    program.Start({"-ip:" + s.sim.Host(), "-xlog=" + std::to_string(kLogWidth)}, ProgramEnvironment(s, "fullscreen"));
    ASSERT_TRUE(s.Await(IsMainPage)) << program.Log();
    ASSERT_TRUE(s.Await([](const plat::Bitmap& b) {
        if (!ShowsLogWindow(b, kWidth + kLogWidth)) return false;
        // Log lines: light grey text near the top of the docked area.
        for (int y = 0; y < 60; ++y)
            for (int x = kWidth; x < kWidth + 200; ++x)
                if ((b.At(x, y) & 0xFF) > 0x80) return true;
        return false;
    })) << "the docked area does not show the log window\n"
        << program.Log();
    s.Save("panel_tools_docked_log");
    EXPECT_EQ(program.Stop(), 0);
}
