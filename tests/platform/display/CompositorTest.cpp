/*
 * Tests how the compositor stacks, blends and captures windows. Scene owns a headless backend and
 * an event loop with its own clock. Windows hand over finished bitmaps through Flush, RunUntilIdle
 * composes them, and the backend's snapshot shows the screen. The tests cover topmost windows with
 * opacity and a colour key, capturing what lies below a window, a front buffer that keeps only
 * flushed content, and flushes made from another thread.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/display/EventLoop.h"
#include "platform/display/FakeClock.h"
#include "platform/display/HeadlessBackend.h"
#include "platform/gfx/Canvas.h"

using namespace plat;

namespace {

struct Scene {
    // Raw pointer kept for Snapshot(); the loop owns the backend. The member is declared before
    // the loop, so it is set before the loop takes ownership.
    HeadlessBackend* headless;
    EventLoop loop;
    explicit Scene(Size s)
        : headless(new HeadlessBackend(s)),
          loop(std::unique_ptr<DisplayBackend>(headless), std::make_shared<FakeClock>()) {}
};

// An empty rect flushes the whole window-sized bitmap.
void FillAndFlush(Window& w, Pixel color, Rect r = {}) {
    Rect wr = w.ScreenRect();
    Bitmap drawing(wr.w, wr.h, color);
    w.Flush(drawing, r.Empty() ? drawing.Bounds() : r);
}

}  // namespace

TEST(Compositor, TopmostWindowBlendsWithOpacityAndColourKey) {
    Scene s({100, 60});
    Window panel(s.loop, {0, 0, 100, 60});
    Window hud(s.loop, {20, 10, 40, 30}, ZClass::Topmost);
    Window later(s.loop, {0, 0, 10, 10});  // created after, still below the topmost window
    panel.Show(true);
    hud.Show(true);
    hud.SetOpacity(240);
    hud.SetColorKey(Rgb(0, 0, 0));
    FillAndFlush(panel, Rgb(200, 0, 0));
    Bitmap hudDrawing(40, 30, Rgb(0, 0, 0));
    Canvas(hudDrawing).FillRect({0, 0, 20, 30}, Rgb(0, 0, 255));
    hud.Flush(hudDrawing, hudDrawing.Bounds());
    s.loop.RunUntilIdle();
    Bitmap shot = s.headless->Snapshot();
    EXPECT_EQ(shot.At(5, 5), Rgb(200, 0, 0));
    Pixel blended = shot.At(25, 15);
    // Over A's blue half at opacity 240, 15/255 of the red below shows through: 200 * 15 / 255 is
    // about 12. The blue is 255 * 240 / 255 = 240.
    EXPECT_NEAR(RedOf(blended), 200 * 15 / 255, 1);
    EXPECT_NEAR(BlueOf(blended), 240, 1);
    // x = 50 falls in hud columns 20 to 39, which were left black, so the colour key shows the
    // panel there.
    EXPECT_EQ(shot.At(50, 15), Rgb(200, 0, 0));  // black is transparent
    // The hud is last in the stack even though `later` was created after it, because of its
    // topmost class.
    EXPECT_EQ(s.loop.GetCompositor().Stack().back(), &hud);
    (void)later;
}

TEST(Compositor, CaptureBelowLeavesOutTheWindowAndEverythingAbove) {
    Scene s({60, 40});
    Window panel(s.loop, {0, 0, 60, 40});
    Window popup(s.loop, {10, 10, 20, 20});
    Window hud(s.loop, {0, 0, 60, 40}, ZClass::Topmost);
    for (Window* w : {&panel, &popup, &hud}) w->Show(true);
    FillAndFlush(panel, Rgb(10, 20, 30));
    FillAndFlush(popup, Rgb(255, 255, 255));
    FillAndFlush(hud, Rgb(9, 9, 9));
    s.loop.RunUntilIdle();
    // Only the panel lies below the popup, so the capture leaves out both the popup's white and
    // the hud's grey.
    Bitmap below = s.loop.GetCompositor().CaptureBelow(popup, {5, 5, 30, 30});
    ASSERT_EQ(below.GetSize(), (Size{30, 30}));
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) ASSERT_EQ(below.At(x, y), Rgb(10, 20, 30));
    // Off-screen parts of the request are black.
    Bitmap edge = s.loop.GetCompositor().CaptureBelow(popup, {50, 30, 20, 20});
    EXPECT_EQ(edge.At(0, 0), Rgb(10, 20, 30));
    EXPECT_EQ(edge.At(15, 15), Rgb(0, 0, 0));
}

TEST(Compositor, FrontBufferKeepsOldContentUntilFlushed) {
    Scene s({40, 40});
    Window w(s.loop, {0, 0, 40, 40});
    w.Show(true);
    s.loop.RunUntilIdle();
    EXPECT_EQ(s.headless->Snapshot().At(1, 1), Rgb(0, 0, 0));  // never flushed: nothing of its own
    Bitmap drawing(40, 40, Rgb(1, 2, 3));
    w.Flush(drawing, drawing.Bounds());
    // The bitmap changes but is not flushed, so a repaint must still show the last flushed colour.
    drawing.Fill(Rgb(99, 99, 99));  // half-built page, not flushed
    w.Invalidate();
    s.loop.RunUntilIdle();
    EXPECT_EQ(s.headless->Snapshot().At(1, 1), Rgb(1, 2, 3));
    // Once hidden, the window's content leaves the composed screen.
    w.Show(false);
    s.loop.RunUntilIdle();
    EXPECT_EQ(s.headless->Snapshot().At(1, 1), Rgb(0, 0, 0));
}

TEST(Compositor, FlushFromAnotherThreadWhileTheLoopPresents) {
    Scene s({64, 64});
    Window w(s.loop, {0, 0, 64, 64});
    w.Show(true);
    std::atomic<bool> done{false};
    // Flushes 300 frames while the main thread keeps presenting, then one final blue frame.
    std::thread painter([&] {
        Bitmap drawing(64, 64);
        for (int i = 0; i < 300; ++i) {
            drawing.Fill(Rgb(uint8_t(i), 0, 0));
            w.Flush(drawing, {0, 0, 64, 64});
        }
        drawing.Fill(Rgb(0, 0, 77));
        w.Flush(drawing, {0, 0, 64, 64});
        done = true;
    });
    while (!done) s.loop.RunUntilIdle();
    painter.join();
    // One more pass after join presents the last flush if it came after the final pass of the wait
    // loop.
    s.loop.RunUntilIdle();
    Bitmap shot = s.headless->Snapshot();
    // Sampled every 7 px; any torn or stale frame would show another colour.
    for (int y = 0; y < 64; y += 7)
        for (int x = 0; x < 64; x += 7) ASSERT_EQ(shot.At(x, y), Rgb(0, 0, 77));
}
