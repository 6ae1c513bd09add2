#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/application/ZKFapp.h"
#include "framework/core/log/ZKFlog.h"
#include "framework/ui/logwnd/ZKFlogwnd.h"
#include "tests/framework/ui/panel_fixture.h"

using namespace zkf;

namespace {

// A panel with its own log (not the program's), so counts are exact, and the log window
// attached the way the program attaches it.
struct LogWindowFixture : uitest::PanelFixture {
    std::unique_ptr<ZKFlog> log;
    std::unique_ptr<ZKFlogwnd> wnd;
    std::vector<int> monitors;

    void SetUp() override {
        PanelFixture::SetUp();
        log = std::make_unique<ZKFlog>((std::filesystem::temp_directory_path() / "logwnd_test").string());
        wnd = std::make_unique<ZKFlogwnd>(*panel, *log);
        wnd->Attach();
        panel->hooks.toggleMonitor = [this](int n) { monitors.push_back(n); };
        panel->DockLogWindow();
        At(Now());
    }
    void TearDown() override {
        wnd.reset();
        PanelFixture::TearDown();
        log.reset();
    }
    // Fills the log up to `total` entries, numbered by their index.
    void LogUpTo(uint64_t total) {
        for (uint64_t i = log->TotalCount(); i < total; ++i) log->Write(0, "line %llu", (unsigned long long)i);
    }
    std::string TopText() const { return log->GetEntry(wnd->FirstLine()).text; }
    void Swipe(int fromX, int toX, int y) {
        int64_t t = Now() + 1000;
        Down(fromX, y, t);
        Move(toX, y, t + 20);
        Up(toX, y, t + 40);
    }
    plat::Point ButtonCentre(int slot) {
        plat::Rect r = wnd->Button(slot).Rect();
        plat::Rect w = wnd->PlatformWindow()->ScreenRect();
        return {w.x + r.x + r.w / 2, w.y + r.y + r.h / 2};
    }
    void Tap(plat::Point p) {
        int64_t t = Now() + 1000;
        Down(p.x, p.y, t);
        Up(p.x, p.y, t + 10);
    }
};

}  // namespace

TEST_F(LogWindowFixture, FollowsTheNewestEntriesAPageAtATime) {
    ASSERT_EQ(wnd->LinesPerPage(), 90);
    LogUpTo(100);
    EXPECT_EQ(wnd->FirstLine(), 10);
    EXPECT_EQ(TopText(), "line 10");
    LogUpTo(5000);
    EXPECT_EQ(wnd->FirstLine(), 5000 - 90);
    LogUpTo(9000);  // the ring holds the newest 8192
    EXPECT_EQ(wnd->FirstLine(), 8192 - 90);
    EXPECT_EQ(TopText(), "line 8910");
}

TEST_F(LogWindowFixture, StartsOffScreenAndSwipesInAndOut) {
    EXPECT_FALSE(wnd->Visible()) << "a screen as wide as the panel has no room for the docked log";
    EXPECT_EQ(wnd->PlatformWindow()->ScreenRect().x, 1920);
    Swipe(1500, 1000, 500);
    EXPECT_TRUE(wnd->Visible());
    EXPECT_EQ(wnd->PlatformWindow()->ScreenRect().x, 0);
    Swipe(300, 600, 500);  // rightward in the log window
    EXPECT_FALSE(wnd->Visible());
    EXPECT_EQ(wnd->PlatformWindow()->ScreenRect().x, 1920) << "sent back to its docked place, the panel uncovered";
}

TEST_F(LogWindowFixture, DragScrollsBackAndReleasingAtTheEndFollowsAgain) {
    LogUpTo(500);
    panel->ShowLogWindow();
    int following = wnd->FirstLine();
    int64_t t = Now() + 1000;
    Down(400, 300, t);
    Move(400, 420, t + 10);  // 120 px down: 10 lines back
    EXPECT_EQ(wnd->FirstLine(), following - 10);
    EXPECT_TRUE(wnd->ScrolledBack());
    LogUpTo(501);
    EXPECT_EQ(wnd->FirstLine(), following - 10) << "a scrolled-back view stays put while the ring is not full";
    Move(400, 288, t + 20);
    Up(400, 300, t + 30);
    EXPECT_FALSE(wnd->ScrolledBack());
    LogUpTo(700);
    EXPECT_EQ(wnd->FirstLine(), 700 - 90);
}

TEST_F(LogWindowFixture, ScrolledBackViewKeepsItsTextsWhileTheRingOverwrites) {
    LogUpTo(8192);
    panel->ShowLogWindow();
    int64_t t = Now() + 1000;
    Down(400, 300, t);
    Move(400, 300 + 12 * 300, t + 10);  // far back; clamped at the first line
    Up(400, 300 + 12 * 300, t + 20);
    ASSERT_TRUE(wnd->ScrolledBack());
    int first = wnd->FirstLine();
    std::string top = TopText();
    LogUpTo(8192 + uint64_t(first) - 1);
    EXPECT_EQ(TopText(), top);
    EXPECT_EQ(wnd->FirstLine(), 1);
    LogUpTo(8192 + uint64_t(first) + 100);
    EXPECT_EQ(wnd->FirstLine(), 0) << "stops at the oldest held entry";
}

TEST_F(LogWindowFixture, RepaintsAtMostEvery100MsAndTheTimerCatchesUp) {
    panel->ShowLogWindow();
    At(Now() + 200);
    int painted = wnd->PaintedCount();
    log->Write(0, "first");  // starts the throttle
    At(Now() + 100);
    for (int i = 0; i < 50; ++i) log->Write(0, "burst %d", i);  // one 100 ms slot
    int afterBurst = wnd->PaintedCount();
    EXPECT_GE(afterBurst, painted);
    EXPECT_LE(afterBurst, painted + 2) << "at most one repaint for the whole burst";
    At(Now() + 100);
    EXPECT_EQ(wnd->PaintedCount(), int(log->TotalCount()));
}

TEST_F(LogWindowFixture, ButtonsMarkTheLogToggleMonitorsAndDock) {
    panel->ShowLogWindow();
    Tap(ButtonCentre(5));
    LogEntry last = log->GetEntry(log->GetCount() - 1);
    EXPECT_EQ(std::string(last.text), std::string(ZKFlogwnd::kMarkerChars, '-'));
    EXPECT_FALSE(wnd->Button(4).Exists()) << "an empty label makes no button";
    for (int slot : {1, 2, 3}) Tap(ButtonCentre(slot));
    EXPECT_EQ(monitors, (std::vector<int>{1, 2, 3}));
    Tap(ButtonCentre(0));
    EXPECT_EQ(wnd->PlatformWindow()->ScreenRect().x, 1920);
}

// A release in the window's top-right corner sends it back and leaves the monitor and marker
// buttons to level 4 and up: a lower login's release locks them (they ignore presses), a release
// at level 4 or 5 unlocks them again. "Close log" always works.
TEST_F(LogWindowFixture, CornerReleaseLeavesTheServiceButtonsToLevel4AndUp) {
    ZKFapp app;
    const struct {
        const char* what;
        int level;
        bool enabled;
    } steps[] = {
        {"anonymous", 0, false},  {"a service login", 4, true}, {"an administrator", 3, false},
        {"a developer", 5, true}, {"a user", 1, false},
    };
    for (const auto& step : steps) {
        CurrentOperator op;
        op.accessLevel = uint8_t(step.level);
        op.loginTime = std::time(nullptr);  // not yet due for the idle logout of levels 3 and up
        app.SetCurrentOperator(op);
        panel->ShowLogWindow();
        Tap({1900, 42});  // in the corner, between the first two buttons
        EXPECT_EQ(wnd->PlatformWindow()->ScreenRect().x, 1920) << step.what;
        for (int slot : {1, 2, 3, 5}) EXPECT_EQ(wnd->Button(slot).enabled, step.enabled) << step.what << slot;
        EXPECT_TRUE(wnd->Button(0).enabled) << step.what;

        panel->ShowLogWindow();
        monitors.clear();
        const uint64_t entries = log->TotalCount();
        for (int slot : {1, 2, 3, 5}) Tap(ButtonCentre(slot));
        EXPECT_EQ(monitors.size(), step.enabled ? 3u : 0u) << step.what;
        EXPECT_EQ(log->TotalCount() - entries, step.enabled ? 1u : 0u) << step.what << ": the marker";
        Tap(ButtonCentre(0));
        EXPECT_EQ(wnd->PlatformWindow()->ScreenRect().x, 1920) << step.what << ": closed";
    }
}

// With "-xlog=640" the window over the panel is 640 px wide, and the corner that sends it back
// is its own top-right one (the panel's lies beyond the window).
struct NarrowLogWindow : LogWindowFixture {
    NarrowLogWindow() { commandLine = "jovarex -xlog=640 -showcursor"; }
};

TEST_F(NarrowLogWindow, AReleaseInItsOwnTopRightCornerSendsItBack) {
    const struct {
        plat::Point at;
        bool sentBack;
    } cases[] = {
        {{630, 42}, true},    // in the corner, between the first two buttons
        {{639, 2}, true},     // its very corner
        {{560, 42}, false},   // left of the corner
        {{630, 100}, false},  // below it
    };
    for (const auto& c : cases) {
        panel->ShowLogWindow();
        ASSERT_EQ(wnd->PlatformWindow()->ScreenRect(), (plat::Rect{0, 0, 640, 1080}));
        Tap(c.at);
        EXPECT_EQ(wnd->PlatformWindow()->ScreenRect().x, c.sentBack ? 1920 : 0) << c.at.x << "," << c.at.y;
    }
}

TEST_F(LogWindowFixture, FollowsThreadsLoggingWhileItPaintsAndIsDestroyedUnderThem) {
    panel->ShowLogWindow();
    std::atomic<bool> stop{false};
    // Each writer logs at least a screenful, however little time a loaded machine gives it
    // before the stop: the follow check needs more lines than the window shows.
    auto startWriters = [&] {
        std::vector<std::thread> writers;
        for (int k = 0; k < 4; ++k)
            writers.emplace_back([&, k] {
                for (int i = 0; !stop.load() || i < 100; ++i)
                    log->Write(0, "thread %d line %d with some text to copy", k, i);
            });
        return writers;
    };
    auto join = [&](std::vector<std::thread>& writers) {
        stop = true;
        for (std::thread& t : writers) t.join();
        stop = false;
    };
    std::vector<std::thread> writers = startWriters();
    for (int i = 0; i < 40; ++i) At(Now() + 50);
    join(writers);
    At(Now() + 100);
    int shown = int(std::min<uint64_t>(log->TotalCount(), 8192));
    EXPECT_EQ(wnd->PaintedCount(), shown);
    EXPECT_EQ(wnd->FirstLine(), shown - 90);

    writers = startWriters();
    At(Now() + 50);
    wnd.reset();  // while the threads still log
    At(Now() + 50);
    join(writers);
}
