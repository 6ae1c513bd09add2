/*
 * Behaviour tests on the full panel: access-level gating with a password prompt and a lock mark,
 * login through operator accounts and the service password, scroll-bar presses, auto-repeat and
 * handle drags, reactivation posted from other threads, fonts files and skin fonts, and the end
 * code that pauses RunPanel. Test pages build their widgets in Build and push list state into pool
 * widgets in OnShow, which runs on each activation. Pointer events carry explicit times, and At
 * moves the loop to a given time, so repeat and drag timing is deterministic.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include "framework/core/accounts/OperatorAccounts.h"
#include "framework/core/log/ZKFlog.h"
#include "framework/ui/draw/FontSlots.h"
#include "framework/ui/page/ZKFpage.h"
#include "framework/ui/skin/ActiveSkin.h"
#include "framework/ui/skin/SkinTheme.h"
#include "framework/ui/widget/WidgetDialogs.h"
#include "framework/ui/widget/ZKFwidget.h"
#include "platform/gfx/FontRegistry.h"
#include "platform/os/Environment.h"
#include "platform/os/Thread.h"
#include "tests/framework/ui/panel_fixture.h"

using namespace zkf;
using uitest::PanelFixture;

namespace {

// Every coordinate below is written as kPx plus a pixel amount, and the tests tap and measure at
// those pixel amounts. For example, the bar at (100, 100) is pressed at x 120.
constexpr double kPx = 4096;

// Widgets gated by access level 2 (a tall button, a short one, a plain text) and an open one.
class LevelPage : public ZKFpage {
public:
    using ZKFpage::ZKFpage;
    // The three widgets carrying UiLevel(2) are 80, 30 and 60 high, which is enough to test the
    // lock's height rule. Widget 1904 is open.
    void Build() override {
        ClearWidgets();
        uint32_t button = UI_BUTTON | UI_CENTER | UI_FONT_MEDIUM;
        AddWidgetRow(1, 0, 0, kPx + 100, kPx + 100, kPx + 240, kPx + 80, nullptr, button | UiLevel(2), 1901, "Tall",
                     {"Tall", nullptr});
        AddWidgetRow(1, 0, 0, kPx + 400, kPx + 100, kPx + 240, kPx + 30, nullptr, button | UiLevel(2), 1902, "Short",
                     {"Short", nullptr});
        AddWidgetRow(1, 0, 0, kPx + 700, kPx + 100, kPx + 240, kPx + 60, nullptr,
                     UI_PLAIN | UI_LEFT | UI_FONT_MEDIUM | UiLevel(2), 1903, "Text", {"Text", nullptr});
        AddWidgetRow(1, 0, 0, kPx + 1000, kPx + 100, kPx + 240, kPx + 80, nullptr, button, 1904, "Open",
                     {"Open", nullptr});
    }
    // shown counts activations and shownOn records the thread. The login and reactivation tests
    // read both.
    void OnShow() override {
        ++shown;
        shownOn = std::this_thread::get_id();
    }
    int shown = 0;
    std::thread::id shownOn;
};

// One vertical scroll bar 40 x 440 at (100, 100): arrows 40 high, a track of 366 and, for 40
// items with 10 shown, a handle of 216 at 5 * first + 37.
class ScrollPage : public ZKFpage {
public:
    using ZKFpage::ZKFpage;
    void Build() override {
        ClearWidgets();
        AddWidgetRow(1, 0, 0, kPx + 100, kPx + 100, kPx + 40, kPx + 440, nullptr, UI_SCROLLBAR, 1910, "Bar",
                     {"", nullptr});
    }
    // The list state is copied into the pool widget on every activation. Tests therefore set first
    // or count before calling ActivatePage.
    void OnShow() override {
        ZKFwidget* bar = ZKFpanel::Instance()->Pool(1910);
        bar->listCount = count;
        bar->listShown = 10;
        bar->listFirst = first;
    }
    int count = 40, first = 0;
};

// Replaces the password dialog with a hook that records each prompt title and returns answer.
// Leaving answer empty means the prompt was cancelled. TearDown removes the hook before the
// fixture shuts down.
struct PanelWithApp : PanelFixture {
    ZKFapp app;
    std::vector<std::string> prompts;
    std::optional<std::string> answer;

    void SetUp() override {
        PanelFixture::SetUp();
        TheWidgetDialogs().password = [this](const std::string& title) {
            prompts.push_back(title);
            return answer;
        };
    }
    void TearDown() override {
        TheWidgetDialogs().password = nullptr;
        PanelFixture::TearDown();
    }
    // The access level takes effect through the app's current operator.
    void SetLevel(int level) {
        CurrentOperator op;
        op.accessLevel = uint8_t(level);
        app.SetCurrentOperator(op);
    }
    // A tap is a press 50 ms after now and a release 30 ms later.
    void Tap(int x, int y) {
        Down(x, y, Now() + 50);
        Up(x, y, Now() + 80);
    }
    // Counts exact log entries, for example "command1904".
    int Count(const std::string& entry) const { return int(std::count(panel->log.begin(), panel->log.end(), entry)); }
};

// Pixels of the drawing layer in r darker than the faces and grounds of the light skin.
int DarkPixels(ZKFwnd& window, plat::Rect r) {
    plat::Bitmap layer;
    window.CopyDrawingBuffer(layer);
    int n = 0;
    for (int y = r.y; y < r.Bottom(); ++y)
        for (int x = r.x; x < r.Right(); ++x) {
            plat::Pixel p = layer.At(x, y);
            // A pixel counts only when all three of its 8-bit channels are below 100.
            if (((p >> 16) & 255) < 100 && ((p >> 8) & 255) < 100 && (p & 255) < 100) ++n;
        }
    return n;
}

}  // namespace

// answer stays empty here, so at levels 0 and 1 every gated tap prompts and is cancelled. That
// gives three prompts and no gated commands. Levels 2 and 3 reach the gated widgets without
// prompting. The lock sits 7 pixels in from the top-right corner, clipped to the widget's height
// minus 7. Only the 80-high widget shows it when gated; the 30-high one never does.
TEST_F(PanelWithApp, LevelGateAndLockMark) {
    LevelPage page("LevelGate");
    std::shared_ptr<const SkinTheme> theme = ActiveTheme();
    ASSERT_TRUE(theme && theme->buttonLock);
    const int lockW = theme->buttonLock->Width(), lockH = theme->buttonLock->Height();
    auto lockArea = [&](uint32_t id) {
        plat::Rect b = panel->Pool(id)->Bounds();
        return plat::Rect{b.x + b.w - lockW - 7, b.y + 7, lockW, std::min(lockH, b.h - 7)};
    };
    struct Case {
        int level;
        bool gated;
    } cases[] = {{0, true}, {1, true}, {2, false}, {3, false}};
    for (const Case& c : cases) {
        SetLevel(c.level);
        panel->ActivatePage(&page);
        panel->log.clear();
        prompts.clear();
        for (uint32_t id : {1901, 1902, 1903, 1904}) {
            plat::Rect b = panel->Pool(id)->Bounds();
            Tap(b.x + b.w / 2, b.y + b.h / 2);
        }
        SCOPED_TRACE(c.level);
        EXPECT_EQ(prompts.size(), c.gated ? 3u : 0u);
        for (int id : {1901, 1902, 1903}) EXPECT_EQ(Count("command" + std::to_string(id)), c.gated ? 0 : 1) << id;
        EXPECT_EQ(Count("command1904"), 1);
        // The lock marks only a gated widget tall enough to carry it.
        EXPECT_EQ(DarkPixels(*panel, lockArea(1901)) > 20, c.gated);
        EXPECT_EQ(DarkPixels(*panel, lockArea(1902)), 0);
        EXPECT_EQ(DarkPixels(*panel, lockArea(1904)), 0);
    }
}

// The accounts files go into a per-process temporary directory, so runs do not share them. The
// user is deleted before being added, so a leftover account cannot block the add. The service
// password is derived from the current time and a secret read from the environment, with a
// default. A failed password still counts as a login and redraws the page: it drops to level 0
// with no name. A cancel keeps the operator and does not redraw.
TEST_F(PanelWithApp, LoginSetsTheOperatorAndNeverLogsTheEntry) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("ui_login_" + std::to_string(getpid()));
    fs::create_directories(dir);
    TheAccounts().LoadAccounts((dir / "admins.dat").string(), (dir / "users.dat").string());
    TheAccounts().DeleteUser("Ada");
    ASSERT_EQ(TheAccounts().AddUser(OperatorAccounts::kUsers, "Ada", "tulip-77", "tulip-77", 2),
              OperatorAccounts::kAdded);
    const std::string secret = plat::EnvironmentText("JX_SERVICE_SECRET", "jovarex-service");
    const std::string service = ServicePassword(time(nullptr), secret);
    LevelPage page("LoginPage");
    panel->ActivatePage(&page);

    struct Case {
        std::optional<std::string> typed;
        int level;
        std::string name;
    } cases[] = {
        {"tulip-77", 2, "Ada"},
        {"wrong-guess", 0, ""},
        {service, 3, "aNbqco"},
        {std::nullopt, 3, "aNbqco"},  // cancelled: whoever was logged in stays
    };
    uint64_t logFrom = TheLog().TotalCount();
    for (const Case& c : cases) {
        answer = c.typed;
        int shownBefore = page.shown;
        panel->Login(true);
        CurrentOperator op = app.GetCurrentOperator();
        SCOPED_TRACE(c.typed.value_or("(cancelled)"));
        EXPECT_EQ(op.accessLevel, c.level);
        EXPECT_EQ(std::string(op.name), c.name);
        EXPECT_EQ(op.webLogin, 0);
        // A login that happened redraws the page for the new level.
        EXPECT_EQ(page.shown, shownBefore + (c.typed ? 1 : 0));
    }
    // The service password depends on the current time. If it no longer matches, the remaining
    // checks would not be comparable, so the test is skipped.
    if (ServicePassword(time(nullptr), secret) != service) GTEST_SKIP() << "the date changed during the test";
    // Login(false) logs out: the level returns to 0 and the name is empty. Afterwards, no log
    // entry written since logFrom may contain any typed password.
    panel->Login(false);
    EXPECT_EQ(app.GetCurrentOperator().accessLevel, 0);
    EXPECT_EQ(app.GetCurrentOperator().name[0], '\0');
    for (const LogEntry& e : TheLog().Snapshot(logFrom))
        for (const std::string& typed : {std::string("tulip-77"), std::string("wrong-guess"), service})
            EXPECT_EQ(std::string(e.text).find(typed), std::string::npos) << e.text;
    fs::remove_all(dir);
}

// Bar coordinates start at 0. The arrows cover 0..40 and 400..440, and with first 5 the handle
// spans 62..278. An arrow moves one item and the track moves a page of 10, clamped to 0..30 (40
// items less 10 shown). With first 25 the handle spans 162..378, so y 390 steps 35, which is
// clamped to 30. A command is logged only when listFirst changes. The last two presses at y 520
// hit the lower arrow.
TEST_F(PanelFixture, ScrollBarPressesStepAndPage) {
    ScrollPage page("ScrollPresses");
    struct Case {
        int first, y, expected;
    } cases[] = {
        {5, 20, 4},     // upper arrow
        {5, 420, 6},    // lower arrow
        {5, 50, 0},     // track above the handle: a page back, not below 0
        {5, 350, 15},   // track below the handle: a page on
        {25, 390, 30},  // not past the last page
        {0, 20, 0},     // already at the top: nothing
        {30, 420, 30},  // already at the end: nothing
        {5, 150, 5},    // on the handle: a grab, no step
    };
    for (const Case& c : cases) {
        page.first = c.first;
        panel->ActivatePage(&page);
        panel->log.clear();
        Down(120, 100 + c.y, Now() + 50);
        Up(120, 100 + c.y, Now() + 60);
        ZKFwidget* bar = panel->Pool(1910);
        EXPECT_EQ(bar->listFirst, c.expected) << c.first << " at " << c.y;
        EXPECT_EQ(std::count(panel->log.begin(), panel->log.end(), "command1910"), c.expected != c.first ? 1 : 0);
    }
    // Nothing to scroll, or a disabled bar: presses do nothing.
    page.first = 0;
    page.count = 10;
    panel->ActivatePage(&page);
    Down(120, 520, Now() + 50);
    Up(120, 520, Now() + 60);
    EXPECT_EQ(panel->Pool(1910)->listFirst, 0);
    page.count = 40;
    panel->ActivatePage(&page);
    panel->Pool(1910)->SetEnabled(false);
    Down(120, 520, Now() + 50);
    Up(120, 520, Now() + 60);
    EXPECT_EQ(panel->Pool(1910)->listFirst, 0);
}

// The press steps once at once. The repeat waits 400 ms, then steps every 100 ms: at +400, +500,
// +600 and +700, giving 1 to 5. After the release at +750, nothing steps even at +2000.
TEST_F(PanelFixture, ScrollArrowRepeatsWhileHeld) {
    ScrollPage page("ScrollRepeat");
    panel->ActivatePage(&page);
    ZKFwidget* bar = panel->Pool(1910);
    int64_t t = Now() + 100;
    Down(120, 520, t);
    EXPECT_EQ(bar->listFirst, 1);
    At(t + 399);
    EXPECT_EQ(bar->listFirst, 1);
    At(t + 400);
    EXPECT_EQ(bar->listFirst, 2);
    for (int i = 1; i <= 3; ++i) At(t + 400 + 100 * i);
    EXPECT_EQ(bar->listFirst, 5);
    Up(120, 520, t + 750);
    At(t + 2000);
    EXPECT_EQ(bar->listFirst, 5);
}

// The track leaves 366 - 216 = 150 pixels of handle travel over 30 positions, which is 5 pixels an
// item. A drag of 2 stays at 0 and a drag of 3 reaches 1, so the result is rounded. Drags of -40
// and ±1000 clamp to 0..30. grabY presses 100 pixels into the handle, whose top is at 100 + 37. A
// drag that moved logs twice: once going out and once coming back.
TEST_F(PanelFixture, ScrollHandleDragFollowsTheFinger) {
    ScrollPage page("ScrollDrag");
    struct Case {
        int dy, expected;
    } cases[] = {{0, 0}, {2, 0}, {3, 1}, {50, 10}, {-40, 0}, {1000, 30}, {-1000, 0}};
    for (const Case& c : cases) {
        page.first = 0;
        panel->ActivatePage(&page);
        panel->log.clear();
        ZKFwidget* bar = panel->Pool(1910);
        ASSERT_EQ(bar->scroll.handlePos, 37);
        int grabY = 100 + 37 + 100;
        Down(120, grabY, Now() + 50);
        Move(120, grabY + c.dy, Now() + 60);
        EXPECT_EQ(bar->listFirst, c.expected) << c.dy;
        // The handle is drawn where the item puts it, and a move back returns to the start.
        EXPECT_EQ(bar->scroll.handlePos, 5 * c.expected + 37) << c.dy;
        Move(120, grabY, Now() + 70);
        Up(120, grabY, Now() + 80);
        EXPECT_EQ(bar->listFirst, 0) << c.dy;
        EXPECT_EQ(std::count(panel->log.begin(), panel->log.end(), "command1910"), c.expected ? 2 : 0) << c.dy;
    }
}

TEST_F(PanelFixture, ReactivationPostedFromAnotherThreadRunsOnTheLoop) {
    LevelPage page("Reactivate");
    panel->ActivatePage(&page);
    ASSERT_EQ(page.shown, 1);
    // Posting from another thread only queues the request. OnShow runs when the loop next runs on
    // the test thread.
    plat::Thread service("reactivate", [&] { panel->PostReactivatePage(); });
    service.Join();
    EXPECT_EQ(page.shown, 1);  // not on the poster's thread
    At(Now() + 1);
    EXPECT_EQ(page.shown, 2);
    EXPECT_EQ(page.shownOn, std::this_thread::get_id());
    EXPECT_EQ(panel->GetCurrentPage(), &page);
}

TEST_F(PanelFixture, ReactivationReachesTheWindowThatAsked) {
    class FloatingWindow : public ZKFwnd {
    public:
        // The window's command thread is stopped in the derived destructor, before the base part
        // is torn down.
        ~FloatingWindow() override { StopCommandThread(); }
        void OnCommand(uint32_t, uint64_t, bool) override {}
    };
    LevelPage panelPage("ReactivatePanel"), floatingPage("ReactivateFloating");
    panel->ActivatePage(&panelPage);
    FloatingWindow floating;
    floating.Create(*loop, {200, 200, 800, 400});
    floating.ActivatePage(&floatingPage);
    // A reactivation posted to the floating window reactivates only its own page, not the panel's.
    plat::Thread service("reactivate", [&] { floating.PostReactivatePage(); });
    service.Join();
    At(Now() + 1);
    EXPECT_EQ(floatingPage.shown, 2);
    EXPECT_EQ(panelPage.shown, 1);
}

// Slot numbers by name: DEFAULT 0, TINY 1, SMALL 2, MEDIUM 3, BIG 4, HUGE 5, BOOT 6. Fields are
// trimmed of spaces and tabs, CRLF is accepted, and a fourth field is ignored. A line missing a
// face or a numeric size is dropped. A final line without a newline still counts. The first BOOT
// line is exactly 63 characters when cut after "...,6", so its size is 6. The second is 4
// characters longer, loses its comma, and is dropped.
TEST(PanelFonts, FontsFileLinesTable) {
    struct Case {
        const char* text;
        std::vector<std::tuple<int, std::string, int>> lines;
    } cases[] = {
        {"DEFAULT,Carlito,24\nBIG,Carlito,32\n", {{0, "Carlito", 24}, {4, "Carlito", 32}}},
        {"SMALL , DejaVu Sans , 16\r\nHUGE,\tDejaVu Sans,40\r\n", {{2, "DejaVu Sans", 16}, {5, "DejaVu Sans", 40}}},
        {"MEDIUM,Carlito,26,extra\n", {{3, "Carlito", 26}}},
        {"LARGE,Carlito,26\nMEDIUM,Carlito\nMEDIUM,,26\nMEDIUM,Carlito,big\n\n", {}},
        {"TINY,Liberation Sans Narrow,16", {{1, "Liberation Sans Narrow", 16}}},
        // A line is cut at 63 characters: the size is what is left of it.
        {"BOOT,Face with a very long name that runs on and on and on...,64\n",
         {{6, "Face with a very long name that runs on and on and on...", 6}}},
        {"BOOT,Face with a very long name that runs on and on and on.......,64\n", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::tuple<int, std::string, int>> got;
        for (const FontLine& f : ParseFontsFile(c.text)) got.emplace_back(f.slot, f.face, f.size);
        EXPECT_EQ(got, c.lines) << c.text;
    }
}

// Fonts.txt resizes only BIG (slot 4) and ignores the unknown name. MEDIUM keeps the very same
// font object. Switching back to the Test skin restores BIG's height.
TEST_F(PanelFixture, SkinFontsFileFillsTheSlots) {
    namespace fs = std::filesystem;
    fs::path skin = fs::path(uitest::TestSkinRoot()) / "Skins" / "BigFonts";
    fs::create_directories(skin);
    std::ofstream(skin / "Fonts.txt") << "BIG,DejaVu Sans,50\r\nUNKNOWN,DejaVu Sans,9\n";
    plat::FontPtr mediumBefore = FontSlots::Current()->Slot(3);
    int bigBefore = FontSlots::Current()->Slot(4)->Height();
    panel->SetSkin("BigFonts");
    EXPECT_GT(FontSlots::Current()->Slot(4)->Height(), bigBefore);
    // Slots the file does not name keep their fonts.
    EXPECT_EQ(FontSlots::Current()->Slot(3), mediumBefore);
    panel->SetSkin("Test");
    EXPECT_EQ(FontSlots::Current()->Slot(4)->Height(), bigBefore);
    fs::remove_all(skin);
}

TEST_F(PanelFixture, ASkinChangeAddsTheSkinsPrivateFontsOnce) {
    namespace fs = std::filesystem;
    fs::path skin = fs::path(uitest::TestSkinRoot()) / "Skins" / "OwnFonts";
    fs::create_directories(skin / "Fonts");
    // Copies a system font file into the skin's Fonts folder. The test needs that file to exist on
    // the host.
    fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", skin / "Fonts" / "Own.ttf",
                  fs::copy_options::overwrite_existing);
    plat::FontRegistry& fonts = plat::FontRegistry::Instance();
    const int before = fonts.PrivateFaceCount();
    panel->SetSkin("OwnFonts");
    const int loaded = fonts.PrivateFaceCount();
    EXPECT_GT(loaded, before);
    panel->SetSkin("Test");
    panel->SetSkin("OwnFonts");
    panel->SetSkin("OwnFonts");
    // Loading the same skin again, with or without switching away first, registers no further
    // private faces.
    EXPECT_EQ(fonts.PrivateFaceCount(), loaded) << "the set does not grow";
    panel->SetSkin("Test");
    fs::remove_all(skin);
}

// OnStart asks the loop to end at once with the case's code. Only kEndRestored sleeps, once for
// kRestartPauseMs, through the injected sleeper. Close and update-stored return without sleeping.
// RunPanel returns the end code it received.
TEST(PanelRun, EndCodeSevenPausesThroughTheSleeper) {
    struct Case {
        int code;
        std::vector<int> sleeps;
    } cases[] = {{kEndRestored, {ZKFpanel::kRestartPauseMs}}, {kEndClose, {}}, {kEndUpdateStored, {}}};
    for (const Case& c : cases) {
        class EndingPanel : public uitest::RecordingPanel {
        public:
            void OnStart() override { Loop()->RequestEndLoop(PlatformWindow()->Id(), code); }
            int code = 0;
        };
        plat::EventLoop loop(std::make_unique<plat::HeadlessBackend>(plat::Size{1920, 1080}),
                             std::make_shared<plat::FakeClock>(1000));
        auto panel = std::make_unique<EndingPanel>();
        panel->code = c.code;
        panel->SetSize(1920, 1080, 24, 18);
        panel->SetProgramRoot(uitest::TestSkinRoot());
        panel->SetSkin("Test");
        std::vector<int> sleeps;
        panel->SetSleeper([&](int ms) { sleeps.push_back(ms); });
        CommandLine commandLine;
        commandLine.text = "jovarex -no_logs -xlog=0 -showcursor";
        EXPECT_EQ(panel->RunPanel(loop, commandLine), uint32_t(c.code));
        EXPECT_EQ(sleeps, c.sleeps) << c.code;
        panel.reset();
    }
    // The run started the log's error-index pass; the program ends with _exit, a test does not.
    TheLog().Stop();
}
