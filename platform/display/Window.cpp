/*
 * A screen rectangle with its own front buffer that registers with its event loop when constructed
 * and unregisters when destroyed. Changes to geometry and the front buffer happen under
 * frontMutex_. The changed screen area is then reported to the loop's compositor as damage,
 * outside the lock. Visibility and paint requests are atomics, so Flush and Invalidate can run on
 * any thread and wake the loop.
 */
#include "platform/display/Window.h"

#include <algorithm>
#include <cstring>

#include "platform/display/EventLoop.h"

namespace plat {
namespace {

// An atomic counter starting at 1 gives each window a distinct id even when windows are built on
// several threads.
WindowId NextWindowId() {
    static std::atomic<WindowId> next{1};
    return next++;
}

}  // namespace

Window::Window(EventLoop& loop, const Rect& screenRect, ZClass zclass)
    : loop_(loop),
      id_(NextWindowId()),
      zclass_(zclass),
      rect_(screenRect),
      front_(screenRect.w, screenRect.h, Rgb(0, 0, 0)) {
    // Registering inside the constructor means the loop knows the window before any caller can
    // show or flush it.
    loop_.RegisterWindow(this);
}

Window::~Window() {
    loop_.UnregisterWindow(this);
}

Rect Window::ScreenRect() const {
    std::lock_guard lock(frontMutex_);
    return rect_;
}

void Window::SetScreenRect(const Rect& r) {
    Rect old;
    {
        std::lock_guard lock(frontMutex_);
        old = rect_;
        // Only a size change reallocates the buffer; a pure move keeps the pixels as they are.
        if (r.w != rect_.w || r.h != rect_.h) {
            // Keep what is still inside the new size.
            Bitmap resized(r.w, r.h, Rgb(0, 0, 0));
            Rect keep = resized.Bounds().Intersect(front_.Bounds());
            // Copies the top-left overlap row by row; growing 100x50 to 120x40 keeps 100x40 and
            // leaves the new columns black.
            for (int y = 0; y < keep.h; ++y) std::memcpy(resized.Row(y), front_.Row(y), size_t(keep.w) * sizeof(Pixel));
            front_ = std::move(resized);
        }
        rect_ = r;
    }
    // Both the old and the new area are damaged, so the uncovered part is repainted and the new
    // position is drawn.
    if (visible_) {
        loop_.GetCompositor().AddDamage(old);
        loop_.GetCompositor().AddDamage(r);
    }
}

void Window::Show(bool visible) {
    // exchange returns the previous state, so damage is added only when visibility really changes,
    // in either direction.
    if (visible_.exchange(visible) != visible) loop_.GetCompositor().AddDamage(ScreenRect());
}

void Window::SetOpacity(uint8_t opacity) {
    opacity_ = opacity;
    loop_.GetCompositor().AddDamage(ScreenRect());
}

void Window::SetColorKey(std::optional<Pixel> key) {
    colorKey_ = key;
    loop_.GetCompositor().AddDamage(ScreenRect());
}

void Window::Flush(const Bitmap& source, const Rect& localRect) {
    Rect screen;
    {
        std::lock_guard lock(frontMutex_);
        // Clipped to both buffers, so a small source or a rect beyond the window's edge copies
        // only the overlap.
        Rect c = localRect.Intersect(front_.Bounds()).Intersect(source.Bounds());
        if (c.Empty()) return;
        for (int y = c.y; y < c.Bottom(); ++y)
            std::memcpy(front_.Row(y) + c.x, source.Row(y) + c.x, size_t(c.w) * sizeof(Pixel));
        // Converts the copied area from window-local to screen coordinates for the compositor.
        screen = c.Offset(rect_.x, rect_.y);
    }
    if (visible_) {
        loop_.GetCompositor().AddDamage(screen);
        loop_.Wake();
    }
}

void Window::Invalidate() {
    // Wake lets a loop that is waiting for input notice the request.
    needsPaint_ = true;
    loop_.Wake();
}

void Window::RaiseToTop() {
    loop_.GetCompositor().Raise(this);
}

}  // namespace plat
