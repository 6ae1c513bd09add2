/*
 * Opening, running and closing shared by the modal windows. OpenOverPanel creates the window at
 * the parent's screen position and size and captures the screen below into the background layer. A
 * subclass then draws its content, Reveal shows it, and RunModalLoop blocks in the nested loop
 * until EndModalLoop or EndModalWindow ends it. The destructor hands the keyboard back and
 * repaints the parent.
 */
#include "framework/ui/modal/ModalWindow.h"

#include <mutex>

#include "framework/ui/panel/ZKFpanel.h"
#include "platform/display/EventLoop.h"

namespace zkf {

ModalWindow::ModalWindow(ZKFwnd& parent) : parent_(parent) {}

ModalWindow::~ModalWindow() {
    StopCommandThread();
    plat::EventLoop* loop = Loop();
    DestroyWindow();
    if (!loop) return;
    ZKFpanel* panel = ZKFpanel::Instance();
    // With no panel instance the focus returns to the parent, which is then invalidated so the
    // area the modal window covered is repainted.
    ZKFwnd* top = panel ? panel->TopWindow() : &parent_;
    if (top && top->PlatformWindow()) loop->SetKeyboardFocus(top->PlatformWindow());
    if (parent_.PlatformWindow()) parent_.PlatformWindow()->Invalidate();
}

plat::Point ModalWindow::PointerInPanel() const {
    plat::EventLoop* loop = const_cast<ModalWindow*>(this)->parent_.Loop();
    plat::Window* window = const_cast<ModalWindow*>(this)->parent_.PlatformWindow();
    if (!loop || !window) return {0, 0};
    plat::Point p = loop->PointerPosition();
    plat::Rect r = window->ScreenRect();
    // Converts screen to parent coordinates: a pointer at (300, 200) over a parent at (100, 50)
    // gives (200, 150). The result is (0, 0) when the parent has no loop or window.
    return {p.x - r.x, p.y - r.y};
}

void ModalWindow::OpenOverPanel() {
    plat::EventLoop* loop = parent_.Loop();
    plat::Window* below = parent_.PlatformWindow();
    if (!loop || !below) return;
    plat::Rect parentRect = below->ScreenRect();
    plat::Size size = parent_.LayerSize();
    plat::Rect rect{parentRect.x, parentRect.y, size.width, size.height};
    // The window is not ready until Reveal, so nothing is drawn while the subclass builds its
    // content. Without a loop or parent window no window is created, and callers see IsCreated
    // false.
    SetReady(false);
    // The parent's release is delivered now: once this window is up, the finger's release
    // reaches this window, and the parent's widget would stay pressed.
    if (parent_.ButtonDown()) parent_.OnLButtonUp(parent_.PressPoint());
    Create(*loop, rect, plat::ZClass::Normal);
    PlatformWindow()->RaiseToTop();
    loop->SetKeyboardFocus(PlatformWindow());
    plat::Bitmap shot = loop->GetCompositor().CaptureBelow(*PlatformWindow(), rect);
    std::lock_guard lock(Mutex());
    BackgroundBitmap() = std::move(shot);
    BackgroundDc().Attach(BackgroundBitmap());
}

void ModalWindow::Reveal() {
    {
        std::lock_guard lock(Mutex());
        RestoreBackground(0, 0, 0, 0);
    }
    SetReady(true);
    RedrawAll();
    Flush(0, 0, 0, 0);
}

int ModalWindow::RunModalLoop() {
    if (!Loop() || !PlatformWindow()) return plat::EventLoop::kNothingChosen;
    return Loop()->RunModal(*PlatformWindow());
}

void ModalWindow::EndModalLoop(int code) {
    EndModalWindow(*this, code);
}

void EndModalWindow(ZKFwnd& window, int code) {
    if (!window.Loop() || !window.PlatformWindow()) return;
    window.PlatformWindow()->Show(false);
    window.Loop()->EndModal(*window.PlatformWindow(), code);
}

}  // namespace zkf
