#pragma once
#include <mutex>
#include <vector>

#include "platform/display/Window.h"
#include "platform/gfx/Region.h"

namespace plat {

// Keeps the window stack and composes the front buffers of the windows into the screen.
// Damage may be added from any thread; composing happens on the user-interface thread.
class Compositor {
public:
    explicit Compositor(Size screen);

    Size ScreenSize() const { return screen_.GetSize(); }
    const Bitmap& Screen() const { return screen_; }

    void AddWindow(Window* w);
    void RemoveWindow(Window* w);
    void Raise(Window* w);
    // Bottom to top; topmost windows always above normal ones.
    const std::vector<Window*>& Stack() const { return stack_; }
    Window* WindowAt(Point screenPoint) const;

    void AddDamage(const Rect& screenRect);
    bool HasDamage() const;
    // Composes the damaged area into the screen; returns the rectangles that changed.
    std::vector<Rect> ComposeDamage();
    // What the screen shows below `window` in rect, without topmost windows.
    Bitmap CaptureBelow(const Window& window, const Rect& screenRect) const;

private:
    void ComposeRect(const Rect& r, Bitmap& out, Point outOrigin, size_t endIndex, bool topmost) const;
    static void DrawWindow(const Window& w, const Rect& r, Bitmap& out, Point outOrigin);

    Bitmap screen_;
    std::vector<Window*> stack_;
    mutable std::mutex damageMutex_;
    Region damage_;
};

}  // namespace plat
