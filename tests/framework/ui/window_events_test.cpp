/*
 * Drives a headless panel through PanelFixture by injecting pointer, text and posted messages,
 * advancing the fake clock with At or clock->Advance, and comparing the panel's log of hook calls
 * with expected strings. The tests cover background press and double-press timing, long presses,
 * user timers, widget dispatch, hold widgets, the asynchronous command thread and its busy state,
 * and posted commands and keys. They also cover grid arithmetic, skin name checks and the pool's
 * id range. ButtonsPage records every command id it is handed, so tests can tell which widget
 * presses reached the page.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "framework/ui/page/ZKFpage.h"
#include "framework/ui/panel/PanelGrid.h"
#include "framework/ui/widget/ZKFwidget.h"
#include "platform/os/PostQueue.h"
#include "tests/framework/ui/panel_fixture.h"

using namespace zkf;
using uitest::PanelFixture;

namespace {

// Coordinates above 4096 are pixels, as GridToPixel shows below, so Go covers x 100..300 and Hold
// x 400..600, both at y 100..180; taps at 150,140 and 450,140 land inside them.
class ButtonsPage : public ZKFpage {
public:
    using ZKFpage::ZKFpage;
    void Build() override {
        ClearWidgets();
        AddWidgetRow(1, 0, 0, 4096 + 100, 4096 + 100, 4096 + 200, 4096 + 80, nullptr, UI_BUTTON | UI_CENTER, 1500, "Go",
                     {"Go", nullptr});
        AddWidgetRow(1, 0, 0, 4096 + 400, 4096 + 100, 4096 + 200, 4096 + 80, nullptr,
                     UI_BUTTON | UI_CENTER | UI_HOLD_ON, 1501, "Hold", {"Hold", nullptr});
    }
    // Records every command that reaches the page, in order, for the tests to compare.
    bool OnCommand(uint32_t id, bool async) override {
        seen.push_back(id);
        return false;
    }
    std::vector<uint32_t> seen;
};

}  // namespace

// Taps 150 ms apart log a double press, while 200 ms apart log two presses; a third tap 150 ms
// after a double is a plain press again.
TEST_F(PanelFixture, BackgroundPressTiming) {
    struct Case {
        std::vector<int> at;
        std::vector<std::string> hooks;
    } cases[] = {
        {{0, 150}, {"press bg 10,10", "double bg 10,10"}},
        {{0, 150, 300}, {"press bg 10,10", "double bg 10,10", "press bg 10,10"}},
        {{0, 200}, {"press bg 10,10", "press bg 10,10"}},
    };
    for (const Case& c : cases) {
        // Starting each case 1000 ms later keeps its first tap from pairing with the previous
        // case's last one.
        int64_t base = Now() + 1000;
        panel->log.clear();
        for (int t : c.at) {
            Down(10, 10, base + t);
            Up(10, 10, base + t + 1);
        }
        std::vector<std::string> hooks;
        for (const std::string& s : panel->log)
            if (s.rfind("release", 0) != 0) hooks.push_back(s);
        EXPECT_EQ(hooks, c.hooks);
    }
}

// The same taps read in one batch after the panel stalled for 600 ms: each press keeps the time
// it happened, so taps 100 ms apart are a double press and taps 400 ms apart are not.
TEST_F(PanelFixture, PressesReadAfterAStallAreTimedWhenTheyHappened) {
    for (const auto& [apart, hooks] :
         {std::pair<int, std::vector<std::string>>{100, {"press bg 10,10", "double bg 10,10"}},
          {400, {"press bg 10,10", "press bg 10,10"}}}) {
        const int64_t t = Now() + 1000;
        // The clock stands just before the taps, which are injected but not read until
        // RunUntilIdle after the 600 ms advance.
        At(t - 1);
        panel->log.clear();
        for (int64_t at : {t, t + apart}) {
            headless->InjectPointer(plat::EventType::PointerDown, 10, 10, at);
            headless->InjectPointer(plat::EventType::PointerUp, 10, 10, at + 1);
        }
        clock->Advance(600);  // nothing runs meanwhile
        loop->RunUntilIdle();
        std::vector<std::string> got;
        for (const std::string& line : panel->log)
            if (line.rfind("release", 0) != 0) got.push_back(line);
        EXPECT_EQ(got, hooks) << apart << " ms apart";
    }
}

// Clicks of the web's remote display keep the time they arrived, however late the panel reads
// them: 100 ms apart they are a double press, 400 ms apart two presses.
TEST_F(PanelFixture, RemoteClicksKeepTheTimeTheyArrived) {
    // Without the attached queue, RunUntilIdle would not read the posted button messages.
    loop->AttachPostQueue(plat::MainPostQueue());  // as the panel's run does
    for (const auto& [apart, hooks] :
         {std::pair<int, std::vector<std::string>>{100, {"press bg 10,10", "double bg 10,10"}},
          {400, {"press bg 10,10", "press bg 10,10"}}}) {
        At(Now() + 1000);
        panel->log.clear();
        for (int i = 0; i < 2; ++i) {
            plat::MainPostQueue().Post({WM_ZKF_LBUTTONDOWN, 10, 10});
            plat::MainPostQueue().Post({WM_ZKF_LBUTTONUP, 10, 10});
            // The clock moves by the gap after the first click, then by 600 ms after the second,
            // before anything is read.
            clock->Advance(i == 0 ? apart : 600);  // the panel reads nothing meanwhile
        }
        loop->RunUntilIdle();
        std::vector<std::string> got;
        for (const std::string& line : panel->log)
            if (line.rfind("release", 0) != 0) got.push_back(line);
        EXPECT_EQ(got, hooks) << apart << " ms apart";
    }
}

TEST_F(PanelFixture, LongPressFiresOnlyWhenHeldStill) {
    struct Case {
        int dx, dy;
        bool fires;
    } cases[] = {{0, 0, true}, {9, 9, true}, {10, 0, false}, {0, 10, false}};
    for (const Case& c : cases) {
        int64_t t = Now() + 1000;
        panel->log.clear();
        Down(500, 500, t);
        panel->StartTimer(kTimerLongPress, 0);  // as the application's press hook does
        Move(500 + c.dx, 500 + c.dy, t + 100);
        At(t + 2000);
        bool fired = std::find(panel->log.begin(), panel->log.end(), "long bg 500,500") != panel->log.end();
        EXPECT_EQ(fired, c.fires) << c.dx << "," << c.dy;
        // Releasing the button leaves nothing held down for the next case.
        Up(500, 500, t + 2100);
    }
}

TEST_F(PanelFixture, UserTimerFiresItsRepeatsThenStops) {
    auto run = [&](int steps) {
        for (int i = 0; i < steps; ++i) At(Now() + 100);
    };
    // Three repeats at 100 ms; ten 100 ms steps are enough for all three, and the count shows no
    // fourth.
    panel->StartTimer(680, 100, 3);
    run(10);
    EXPECT_EQ(std::count(panel->log.begin(), panel->log.end(), "timer680"), 3);
    panel->StartTimer(681, 100, 0);  // 0 wraps: keeps firing
    run(10);
    EXPECT_GE(std::count(panel->log.begin(), panel->log.end(), "timer681"), 9);
    // The remaining count is a uint16_t that started at 0 and drops by one per firing, so after 10
    // firings it reads 65536 - 10 = 65526.
    EXPECT_EQ(panel->UserTimerCount(681),
              uint16_t(65536 - std::count(panel->log.begin(), panel->log.end(), "timer681")));
    // Stopping it keeps the endless timer from firing into the rest of the fixture's life.
    panel->StopTimer(681);
}

TEST_F(PanelFixture, WidgetPressDispatchesAndDropsPressesQueuedMeanwhile) {
    ButtonsPage page("EventsButtons");
    panel->ActivatePage(&page);
    int64_t t = Now() + 100;
    // The second press is stamped before the end of the first press's dispatch.
    headless->InjectPointer(plat::EventType::PointerDown, 150, 140, t);
    headless->InjectPointer(plat::EventType::PointerUp, 150, 140, t);
    headless->InjectPointer(plat::EventType::PointerDown, 150, 140, t + 1);
    headless->InjectPointer(plat::EventType::PointerUp, 150, 140, t + 1);
    // Each dispatch advances the clock 5 ms, so the first ends at t + 5, after the second press
    // stamped t + 1, and that second press is dropped.
    panel->onCommand = [&](uint32_t, bool) { clock->Advance(5); };  // the command takes time
    At(t + 1);
    EXPECT_EQ(page.seen, std::vector<uint32_t>{1500});
    EXPECT_EQ(std::count(panel->log.begin(), panel->log.end(), "command1500"), 1);
    // Neither press is left held once both were handled.
    EXPECT_FALSE(panel->ButtonDown());
    // A point on the border misses.
    panel->log.clear();
    // x 100 is the left edge of Go, and it counts as the background.
    Down(100, 140, Now() + 10);
    Up(100, 140, Now() + 11);
    EXPECT_EQ(panel->log.front(), "press bg 100,140");
}

TEST_F(PanelFixture, HoldWidgetNeedsThreeSeconds) {
    ButtonsPage page("EventsHold");
    panel->ActivatePage(&page);
    int64_t t = Now() + 100;
    Down(450, 140, t);
    // Held 2999 ms, one short of three seconds, so no command is sent.
    At(t + 2999);
    Up(450, 140, t + 2999);
    EXPECT_TRUE(page.seen.empty());
    Down(450, 140, t + 5000);
    // Held from t + 5000 to t + 8000, exactly 3000 ms, the command fires while the finger is still
    // down.
    At(t + 8000);
    EXPECT_EQ(page.seen, std::vector<uint32_t>{1501});
    EXPECT_FALSE(panel->Pool(1501)->pressed);
    Up(450, 140, t + 8100);
    // The later release sends no second command.
    EXPECT_EQ(page.seen.size(), 1u);
}

TEST_F(PanelFixture, CommandThreadMarksBusyAndRefusesASecondCommand) {
    ButtonsPage page("EventsAsync");
    panel->ActivatePage(&page);
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> ran{0};
    // The asynchronous run blocks until release is set, keeping command 1500 running for the rest
    // of the checks.
    panel->onCommand = [&](uint32_t id, bool async) {
        if (!async) return;
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return release; });
        ++ran;
    };
    // Zero means accepted; a refused command gets the running command's id back, as 1500 below.
    EXPECT_EQ(panel->ExecuteAsync(1500, true), 0u);
    EXPECT_TRUE(panel->BusyLock());
    EXPECT_EQ(panel->BusyWidget(), panel->Pool(1500));
    // Each 150 ms step advances the busy widget's phase by one.
    At(Now() + 150);
    EXPECT_EQ(panel->Pool(1500)->busyPhase, 1u);
    At(Now() + 150);
    EXPECT_EQ(panel->Pool(1500)->busyPhase, 2u);
    // Busy: no widget can be hit.
    panel->log.clear();
    Down(150, 140, Now() + 10);
    Up(150, 140, Now() + 11);
    EXPECT_EQ(panel->log.front(), "press bg 150,140");
    // Still held after the wait: the new command is dropped.
    EXPECT_EQ(panel->ExecuteAsync(1501, false), 1500u);
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    while (panel->GetAsyncCommand() != 0) std::this_thread::yield();
    // Only 1500 ran; the refused 1501 never reached the hook.
    EXPECT_EQ(ran.load(), 1);
    // Once the command returns, its widget's phase and the busy lock are cleared.
    EXPECT_EQ(panel->Pool(1500)->busyPhase, 0u);
    EXPECT_FALSE(panel->BusyLock());
}

TEST_F(PanelFixture, DestroyingTheWindowJoinsARunningCommand) {
    std::atomic<bool> started{false}, finished{false};
    panel->onCommand = [&](uint32_t, bool async) {
        if (!async) return;
        started = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        finished = true;
    };
    panel->ExecuteAsync(7, false);
    while (!started) std::this_thread::yield();
    panel.reset();
    // finished is already true, so destroying the panel waited for the command thread.
    EXPECT_TRUE(finished.load());
}

TEST_F(PanelFixture, PostedCommandsAndKeys) {
    plat::MainPostQueue();
    // The log shows the id taken from the last argument when the first is uintptr_t(-1) (17, 5000)
    // and from the first otherwise (45).
    loop->PostMessage(plat::WM_ZKF_COMMAND, uintptr_t(-1), 17);
    loop->PostMessage(plat::WM_ZKF_COMMAND, 45, 3);
    loop->PostMessage(plat::WM_ZKF_COMMAND, uintptr_t(-1), 5000);  // outside the pool: only the hook
    loop->PostMessage(plat::WM_ZKF_ERROR, 1234, 0);                // wrong tag: ignored
    At(Now() + 1);
    EXPECT_EQ(panel->log, (std::vector<std::string>{"command17", "command45", "command5000"}));

    // With 27, the Esc code, claimed, Esc does not end the modal loop, and RunModal returns the 99
    // requested just before.
    panel->claimed = 27;
    headless->InjectText(U"\x1b", Now());
    At(Now());
    loop->RequestEndLoop(panel->PlatformWindow()->Id(), 99);
    EXPECT_EQ(loop->RunModal(*panel->PlatformWindow()), 99);  // Esc was claimed
    panel->claimed = 0;
    headless->InjectText(U"h", Now());
    headless->InjectText(U"\x1b", Now());
    // Unclaimed, Esc ends the loop with kEndClose, and the h typed before it does not.
    EXPECT_EQ(loop->RunModal(*panel->PlatformWindow()), kEndClose);
    EXPECT_FALSE(headless->CursorShown());
}

// Cells are one pixel short of an even split and the margin is half the rest: 1920 / 24 = 80 gives
// 79, 24 * 79 = 1896, (1920 - 1896) / 2 = 12; zero columns or rows give no grid.
TEST(PanelGrid, ComputeGridTable) {
    struct Case {
        int w, h, cols, rows;
        bool ok;
        int cw, ch, mx, my;
    } cases[] = {
        {1920, 1080, 24, 18, true, 79, 59, 12, 9},
        {1024, 768, 16, 12, true, 63, 63, 8, 6},
        {1920, 1080, 0, 18, false, 0, 0, 0, 0},
        {1920, 1080, 24, 0, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        auto g = ComputeGrid(c.w, c.h, c.cols, c.rows, c.w, c.h);
        ASSERT_EQ(g.has_value(), c.ok);
        if (!g) continue;
        EXPECT_EQ(g->cellWidth, c.cw);
        EXPECT_EQ(g->cellHeight, c.ch);
        EXPECT_EQ(g->marginX, c.mx);
        EXPECT_EQ(g->marginY, c.my);
    }
}

TEST_F(PanelFixture, GridRulesAndWindowWidth) {
    uint32_t px = 0, py = 0;
    panel->SetFlow(333, 444);
    // Negative coordinates take the flow position set just before.
    panel->GridToPixel(-1, -1, px, py);
    EXPECT_EQ(px, 333u);
    EXPECT_EQ(py, 444u);
    panel->GridToPixel(4096 + 100, 2.5, px, py);
    EXPECT_EQ(px, 100u);
    // Rows use the fixture's 1920 x 1080 grid: 2.5 * 59 + 9 = 156.5, cut to 156.
    EXPECT_EQ(py, uint32_t(2.5 * 59 + 9));
    panel->GridToPixel(2.5, 0, px, py);
    // Columns: 2.5 * 79 + 12 = 209.5, cut to 209.
    EXPECT_EQ(px, 209u);
    EXPECT_EQ(ReadPanelOptions("jovarex -xlog=400").logWidth, 400);
    // Without the -xlog option, no log width is set.
    EXPECT_FALSE(ReadPanelOptions("jovarex").logWidth.has_value());
    EXPECT_EQ(panel->WindowRect().w, 1920);  // -xlog=0
}

TEST_F(PanelFixture, SkinNamesFromOutsideAreChecked) {
    // Names with a slash, a parent reference, a line break, or no text at all, and a 200-character
    // name, leave the skin at Default; Test is taken.
    for (const char* bad : {"../x", "a/b", "..", "", "name\nline"}) {
        panel->SetSkin(bad);
        EXPECT_EQ(panel->SkinName(), "Default") << bad;
    }
    panel->SetSkin(std::string(200, 'a').c_str());
    EXPECT_EQ(panel->SkinName(), "Default");
    panel->SetSkin("Test");
    EXPECT_EQ(panel->SkinName(), "Test");
}

TEST_F(PanelFixture, PoolRefusesIdsOutsideIt) {
    // Ids 1 to 2047 have widgets, while 0 and 2048 return null.
    EXPECT_EQ(panel->Pool(0), nullptr);
    EXPECT_EQ(panel->Pool(2048), nullptr);
    EXPECT_NE(panel->Pool(2047), nullptr);
}
