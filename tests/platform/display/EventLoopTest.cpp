/*
 * Tests the event loop's dispatch order, timers, input timing, posts from other threads, nested
 * modal loops, pointer capture, key routing, paint batching and the main post queue. Most tests
 * use a fixture that steps a shared clock and runs the loop until idle. Some turn on auto-advance
 * so that a modal loop can wait for its timers, and two use the loop's default clock with a real
 * thread. Nested-loop tests check the end codes and that ModalDepth() is back to 0.
 */
#include <gtest/gtest.h>

#include <memory>

#include <thread>

#include "platform/display/EventLoop.h"
#include "platform/display/FakeClock.h"
#include "platform/display/HeadlessBackend.h"

using namespace plat;

namespace {

struct LoopFixture : ::testing::Test {
    // Starts at 1000 ms and moves only through Advance or auto-advance.
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(1000);
    HeadlessBackend* headless = nullptr;
    std::unique_ptr<EventLoop> loop;

    void SetUp() override {
        auto backend = std::make_unique<HeadlessBackend>(Size{200, 100});
        headless = backend.get();
        loop = std::make_unique<EventLoop>(std::move(backend), clock);
    }
    // Moves time, then serves everything that fell due.
    void Advance(int ms) {
        clock->Advance(ms);
        loop->RunUntilIdle();
    }
};

// Counts its own destruction through a shared atomic, so a test can see that every posted payload
// was freed.
struct CountingPayload : EventPayload {
    std::atomic<int>* freed;
    explicit CountingPayload(std::atomic<int>* f) : freed(f) {}
    ~CountingPayload() override { ++*freed; }
};

}  // namespace

TEST_F(LoopFixture, TimersFireOnceWhenLateAndRestartResetsThePeriod) {
    Window w(*loop, {0, 0, 10, 10});
    std::vector<int> fired;
    w.callbacks.onTimer = [&](int id) { fired.push_back(id); };
    loop->SetTimer(w, 1, 100);
    Advance(99);
    EXPECT_TRUE(fired.empty());
    // 1099 ms have passed, ten periods beyond the first, but the timer fires only once.
    Advance(1000);  // ten periods late: one firing, no backlog
    EXPECT_EQ(fired, std::vector<int>{1});
    Advance(100);
    EXPECT_EQ(fired.size(), 2u);

    loop->SetTimer(w, 2, 100);
    Advance(60);
    // Restarting at 60 ms resets the period: 60 ms later it is not due, while 40 ms after that,
    // 100 ms since the restart, it fires once.
    loop->SetTimer(w, 2, 100);  // restart
    Advance(60);
    EXPECT_EQ(std::count(fired.begin(), fired.end(), 2), 0);
    Advance(40);
    EXPECT_EQ(std::count(fired.begin(), fired.end(), 2), 1);

    loop->SetTimer(w, 3, 50);
    clock->Advance(50);
    // Killed after falling due but before the loop ran, so it must not fire.
    loop->KillTimer(w, 3);  // due but stopped: never fires
    loop->RunUntilIdle();
    EXPECT_EQ(std::count(fired.begin(), fired.end(), 3), 0);
}

TEST_F(LoopFixture, InputAndPostsComeBeforeTimers) {
    Window w(*loop, {0, 0, 200, 100});
    w.Show(true);
    loop->SetMainWindow(&w);
    std::vector<std::string> order;
    w.callbacks.onTimer = [&](int) { order.push_back("timer"); };
    w.callbacks.onPointer = [&](const Event&) { order.push_back("press"); };
    w.callbacks.onPosted = [&](Event&) { order.push_back("post"); };
    loop->SetTimer(w, 1, 10);
    clock->Advance(10);
    headless->InjectPointer(EventType::PointerDown, 5, 5, clock->NowMs());
    loop->PostMessage(0x8040, 1, 2);
    loop->RunUntilIdle();
    // The post was queued before the pump picked up the press: arrival order, then the timer.
    EXPECT_EQ(order, (std::vector<std::string>{"post", "press", "timer"}));
}

TEST_F(LoopFixture, InjectedInputKeepsItsTimeAndWaitsForTheClock) {
    Window w(*loop, {0, 0, 200, 100});
    w.Show(true);
    std::vector<int64_t> stamps;
    w.callbacks.onPointer = [&](const Event& e) { stamps.push_back(e.time); };
    // The clock is at 1000 ms, so the event stamped 900 is delivered with its own time while the
    // one stamped 1500 waits.
    headless->InjectPointer(EventType::PointerDown, 5, 5, 900);  // pressed while a command ran
    headless->InjectPointer(EventType::PointerUp, 5, 5, 1500);   // not yet
    loop->RunUntilIdle();
    EXPECT_EQ(stamps, std::vector<int64_t>{900});
    Advance(500);
    EXPECT_EQ(stamps, (std::vector<int64_t>{900, 1500}));

    // A waiting loop with nothing else to do reaches input injected for later, as it reaches timers.
    w.callbacks.onPointer = [&](const Event& e) {
        stamps.push_back(e.time);
        loop->EndModal(w, 5);
    };
    clock->SetAutoAdvance(true);
    // Injected at 1500 + 250 ms; the modal loop moves the clock to 1750 to deliver it and ends
    // with 5.
    headless->InjectPointer(EventType::PointerDown, 5, 5, clock->NowMs() + 250);
    EXPECT_EQ(loop->RunModal(w), 5);
    EXPECT_EQ(stamps.back(), 1750);
    EXPECT_EQ(clock->NowMs(), 1750);
}

TEST_F(LoopFixture, PostsFromManyThreadsArriveInOrderAndPayloadsAreFreed) {
    Window w(*loop, {0, 0, 10, 10});
    loop->SetMainWindow(&w);
    constexpr int kThreads = 4, kEach = 500;
    std::vector<std::vector<intptr_t>> seen(kThreads);
    std::atomic<int> freed{0};
    int received = 0;
    w.callbacks.onPosted = [&](Event& e) {
        // wParam is the thread's index and lParam the sequence number within that thread, so each
        // thread's list must come out sorted.
        seen[e.wParam].push_back(e.lParam);
        // The loop ends only once all 2000 posts have arrived.
        if (++received == kThreads * kEach) loop->EndModal(w, 3);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                loop->PostMessage(0x8040, uintptr_t(t), i, std::make_unique<CountingPayload>(&freed));
        });
    EXPECT_EQ(loop->RunModal(w), 3);
    for (auto& th : threads) th.join();
    for (const auto& s : seen) {
        ASSERT_EQ(s.size(), size_t(kEach));
        EXPECT_TRUE(std::is_sorted(s.begin(), s.end()));
    }
    EXPECT_EQ(freed.load(), kThreads * kEach);
    // Without a receiver the record is still freed.
    loop->SetMainWindow(nullptr);
    loop->PostMessage(0x8041, 0, 0, std::make_unique<CountingPayload>(&freed));
    loop->RunUntilIdle();
    EXPECT_EQ(freed.load(), kThreads * kEach + 1);
}

TEST(EventLoop, EndLoopRequestFromAnotherThreadWithRealClock) {
    // This loop runs on its default clock, so the request from the other thread must wake a real
    // wait.
    EventLoop loop(std::make_unique<HeadlessBackend>(Size{50, 50}));
    Window w(loop, {0, 0, 50, 50});
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        loop.RequestEndLoop(w.Id(), 7);
    });
    EXPECT_EQ(loop.RunModal(w), 7);
    other.join();
}

// A close asked while a box is open must not wait for the box to be answered.
TEST_F(LoopFixture, EndingAnOuterLoopEndsTheLoopsNestedInIt) {
    clock->SetAutoAdvance(true);
    Window panel(*loop, {0, 0, 200, 100});
    Window box(*loop, {50, 25, 100, 50});
    int boxResult = -1;
    panel.callbacks.onTimer = [&](int) {
        loop->KillTimer(panel, 1);
        // The panel's timer opens the box's loop inside itself; 100 ms later the box's timer ends
        // the outer loop.
        loop->SetTimer(box, 9, 100);
        boxResult = loop->RunModal(box);
    };
    box.callbacks.onTimer = [&](int) { loop->EndModal(panel, 42); };
    loop->SetTimer(panel, 1, 30);
    EXPECT_EQ(loop->RunModal(panel), 42);
    // Ending the panel's loop also ended the box's nested loop, without an answer.
    EXPECT_EQ(boxResult, EventLoop::kNothingChosen);
    EXPECT_EQ(loop->ModalDepth(), 0);
}

// A box whose window goes away under its loop was answered by nobody; its loop ends with that.
TEST_F(LoopFixture, ALoopWhoseWindowIsDestroyedEndsWithNothingChosen) {
    clock->SetAutoAdvance(true);
    Window panel(*loop, {0, 0, 200, 100});
    auto box = std::make_unique<Window>(*loop, Rect{50, 25, 100, 50});
    panel.callbacks.onTimer = [&](int) {
        loop->KillTimer(panel, 1);
        // The box is destroyed from inside its own loop; RunModal must then return without an
        // answer.
        box.reset();
    };
    loop->SetTimer(panel, 1, 30);
    EXPECT_EQ(loop->RunModal(*box), EventLoop::kNothingChosen);
    EXPECT_EQ(loop->ModalDepth(), 0);
}

// Boxes asked for by events still queued behind the close (errors arriving every second while
// the program stops) return at once instead of holding the end up, one inside the other.
TEST_F(LoopFixture, NoLoopRunsInsideOneThatIsEnding) {
    Window panel(*loop, {0, 0, 200, 100});
    Window box(*loop, {50, 25, 100, 50});
    std::vector<int> boxResults;
    loop->SetMainWindow(&panel);
    panel.callbacks.onPosted = [&](Event& e) {
        if (e.message == 0x8050) loop->EndModal(panel, 5);
        // These three posts are handled after the panel's loop was told to end, so each RunModal
        // returns at once.
        if (e.message == 0x8051) boxResults.push_back(loop->RunModal(box));
    };
    loop->PostMessage(0x8050, 0, 0);
    for (int i = 0; i < 3; ++i) loop->PostMessage(0x8051, 0, 0);
    EXPECT_EQ(loop->RunModal(panel), 5);
    EXPECT_EQ(boxResults, std::vector<int>(3, EventLoop::kNothingChosen));
    EXPECT_EQ(loop->ModalDepth(), 0);
}

TEST_F(LoopFixture, NestedModalLoopsServeEveryWindow) {
    clock->SetAutoAdvance(true);
    Window panel(*loop, {0, 0, 200, 100});
    Window box(*loop, {50, 25, 100, 50});
    int panelTicks = 0, boxTicks = 0, boxResult = -1;
    panel.callbacks.onTimer = [&](int) {
        ++panelTicks;
        // The box runs for five 100 ms ticks, about 500 ms, during which the 30 ms panel timer
        // fires around 16 times.
        if (panelTicks == 1) {
            loop->SetTimer(box, 9, 100);
            boxResult = loop->RunModal(box);  // nested inside the panel's timer callback
            loop->EndModal(panel, 42);
        }
    };
    box.callbacks.onTimer = [&](int) {
        if (++boxTicks == 5) loop->EndModal(box, 2);
    };
    loop->SetTimer(panel, 1, 30);
    EXPECT_EQ(loop->RunModal(panel), 42);
    EXPECT_EQ(boxResult, 2);
    EXPECT_EQ(boxTicks, 5);
    EXPECT_GE(panelTicks, 15);  // the panel's timer kept running under the box
    EXPECT_EQ(loop->ModalDepth(), 0);
}

TEST_F(LoopFixture, PointerCaptureAndRouting) {
    Window a(*loop, {0, 0, 100, 100}), b(*loop, {100, 0, 100, 100});
    a.Show(true);
    b.Show(true);
    std::vector<std::string> log;
    auto record = [&](const char* name) {
        return [&, name](const Event& e) {
            // Logs the window name, the event type as a number and x in window coordinates: b
            // starts at x = 100, so screen 170 logs as 70.
            log.push_back(std::string(name) + std::to_string(int(e.type)) + "@" + std::to_string(e.pos.x));
        };
    };
    a.callbacks.onPointer = record("a");
    b.callbacks.onPointer = record("b");
    int64_t t = clock->NowMs();
    headless->InjectPointer(EventType::PointerDown, 10, 10, t);
    headless->InjectPointer(EventType::PointerMove, 150, 10, t);  // dragged over b
    headless->InjectPointer(EventType::PointerUp, 160, 10, t);
    headless->InjectPointer(EventType::PointerMove, 170, 10, t);  // no press: the window below
    loop->RunUntilIdle();
    // The press captures the pointer to a, so the drag and release over b still go to a in a's
    // coordinates. The later move has no press and reaches b.
    EXPECT_EQ(log, (std::vector<std::string>{"a0@10", "a1@150", "a2@160", "b1@70"}));
    EXPECT_EQ(loop->PointerPosition(), (Point{170, 10}));

    // A modal loop opened by a press ends the capture: the release reaches the window below.
    log.clear();
    a.callbacks.onPointer = [&](const Event& e) {
        log.push_back("a" + std::to_string(int(e.type)));
        if (e.type == EventType::PointerDown) {
            headless->InjectPointer(EventType::PointerUp, 150, 10, clock->NowMs());
            // The end request and the release are queued before the nested loop starts. Opening
            // that loop drops a's capture, so the release reaches b at 150 - 100 = 50.
            loop->RequestEndLoop(b.Id(), 0);
            loop->RunModal(b);
        }
    };
    headless->InjectPointer(EventType::PointerDown, 10, 10, t);
    loop->RunUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"a0", "b2@50"}));
}

TEST_F(LoopFixture, KeysGoToFocusThenModalThenMainAndTrackModifiers) {
    Window panel(*loop, {0, 0, 200, 100}), box(*loop, {0, 0, 50, 50}), hud(*loop, {0, 0, 20, 20}, ZClass::Topmost);
    loop->SetMainWindow(&panel);
    std::string got;
    panel.callbacks.onKey = [&](const Event& e) { got += "p" + std::to_string(int(e.key)); };
    box.callbacks.onKey = [&](const Event& e) { got += "b" + std::to_string(int(e.key)); };
    hud.callbacks.onKey = [&](const Event& e) {
        got += e.type == EventType::Char ? "h" + std::string(1, char(e.ch)) : "h";
    };
    headless->InjectKey(Key::F1, clock->NowMs());
    // With no focus and no modal loop, the key goes to the main window.
    loop->RunUntilIdle();
    EXPECT_EQ(got, "p1");

    got.clear();
    box.callbacks.onTimer = [&](int) {
        headless->InjectKey(Key::F2, clock->NowMs());
        headless->InjectKey(Key::Shift, clock->NowMs());
        loop->RequestEndLoop(box.Id(), 0);
        loop->KillTimer(box, 1);
    };
    loop->SetTimer(box, 1, 1);
    clock->SetAutoAdvance(true);
    loop->RunModal(box);
    // While the box's loop runs, both keys go to the box rather than the main window.
    EXPECT_EQ(got, "b2b26");
    // Shift was pressed and not released, so the loop reports it as down.
    EXPECT_TRUE(loop->ShiftDown());

    got.clear();
    hud.Show(true);
    // The focused window receives the typed character before any modal or main window.
    loop->SetKeyboardFocus(&hud);
    headless->InjectText(U"x", clock->NowMs());
    loop->RunUntilIdle();
    EXPECT_EQ(got, "hx");
}

TEST_F(LoopFixture, PaintOncePerPassAndFlushesPresentOnce) {
    Window w(*loop, {0, 0, 200, 100});
    w.Show(true);
    Bitmap drawing(200, 100, Rgb(0, 128, 0));
    int paints = 0;
    w.callbacks.onPaint = [&] {
        ++paints;
        // One hundred partial flushes during a single paint must still lead to a single present.
        for (int i = 0; i < 100; ++i) w.Flush(drawing, {i, 0, 2, 100});
    };
    loop->RunUntilIdle();
    int presents = headless->PresentCount();
    // Five invalidations before the loop runs are merged into one paint.
    for (int i = 0; i < 5; ++i) w.Invalidate();
    loop->RunUntilIdle();
    EXPECT_EQ(paints, 1);
    EXPECT_EQ(headless->PresentCount(), presents + 1);
    EXPECT_EQ(headless->Snapshot().At(50, 50), Rgb(0, 128, 0));
}

TEST_F(LoopFixture, MainPostQueueLandsInTheLoopAndLeftoversAreHandedBack) {
    auto owned = std::make_unique<Window>(*loop, Rect{0, 0, 10, 10});
    Window& w = *owned;
    loop->SetMainWindow(&w);
    std::vector<intptr_t> received, undelivered;
    w.callbacks.onPosted = [&](Event& e) {
        received.push_back(e.lParam);
        if (e.message == WM_ZKF_ERROR) loop->EndModal(w, 1);
    };
    loop->SetUndeliveredHandler([&](Event& e) { undelivered.push_back(e.lParam); });
    // Posting fails while no loop has attached the queue.
    EXPECT_FALSE(MainPostQueue().Post({WM_ZKF_COMMAND, 52, 0}));  // closed until a loop owns it
    loop->AttachPostQueue(MainPostQueue());
    std::thread poster([] {
        for (int i = 1; i <= 100; ++i) MainPostQueue().Post({WM_ZKF_COMMAND, 54, i});
        // The error post comes last and ends the modal loop, so all 100 commands arrive first and
        // in order.
        MainPostQueue().Post({WM_ZKF_ERROR, kErrorTag, 101});
    });
    clock->SetAutoAdvance(true);
    EXPECT_EQ(loop->RunModal(w), 1);
    poster.join();
    ASSERT_EQ(received.size(), 101u);
    EXPECT_TRUE(std::is_sorted(received.begin(), received.end()));

    MainPostQueue().Post({WM_ZKF_ERROR, kErrorTag, 555});  // never dispatched
    // The window is destroyed before the loop, which still dispatches its leftover post to the
    // undelivered handler when it goes away.
    owned.reset();
    loop.reset();
    EXPECT_EQ(undelivered, std::vector<intptr_t>{555});
    // Destroying the loop closes the main queue again.
    EXPECT_FALSE(MainPostQueue().IsOpen());
}

TEST(EventLoop, TimerStartedFromAnotherThreadWakesTheLoop) {
    EventLoop loop(std::make_unique<HeadlessBackend>(Size{50, 50}));
    Window w(loop, {0, 0, 50, 50});
    w.callbacks.onTimer = [&](int id) {
        loop.KillTimer(w, id);
        loop.EndModal(w, id);
    };
    std::thread command([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The timer is set from another thread 10 ms after the loop started waiting, and must wake
        // it; its id, 672, is used as the end code.
        loop.SetTimer(w, 672, 5);
    });
    EXPECT_EQ(loop.RunModal(w), 672);
    command.join();
}
