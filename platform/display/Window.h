#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

#include "platform/display/Event.h"
#include "platform/gfx/Bitmap.h"

namespace plat {

class EventLoop;

enum class ZClass { Normal, Topmost };

// What a window hands to its owner. Pointer events carry window-local positions.
struct WindowCallbacks {
    std::function<void(const Event&)> onPointer;
    std::function<void(const Event&)> onKey;  // KeyDown, KeyUp and Char
    std::function<void(int id)> onTimer;
    std::function<void()> onPaint;
    std::function<void(Event&)> onPosted;  // posted messages (the main window)
    std::function<void(const Event&)> onDrop;
};

// A rectangle of the screen with a retained front buffer. The compositor only reads the front
// buffer, so a window whose drawing buffer is being rebuilt keeps showing its old content.
// Created, moved and destroyed on the user-interface thread, and destroyed before its loop;
// Flush and Invalidate may be called from any thread while the window lives.
class Window {
public:
    Window(EventLoop& loop, const Rect& screenRect, ZClass zclass = ZClass::Normal);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    WindowId Id() const { return id_; }
    ZClass GetZClass() const { return zclass_; }
    Rect ScreenRect() const;
    void SetScreenRect(const Rect& r);
    bool Visible() const { return visible_; }
    void Show(bool visible);
    // Topmost windows may be translucent and treat one colour as transparent.
    void SetOpacity(uint8_t opacity);
    void SetColorKey(std::optional<Pixel> key);
    uint8_t Opacity() const { return opacity_; }
    std::optional<Pixel> ColorKey() const { return colorKey_; }
    bool IsOpaque() const { return opacity_ == 255 && !colorKey_; }

    // Copies localRect of source (window coordinates) into the front buffer and schedules it
    // for presenting.
    void Flush(const Bitmap& source, const Rect& localRect);
    // Asks for onPaint on the next loop pass.
    void Invalidate();
    void RaiseToTop();

    WindowCallbacks callbacks;

private:
    friend class Compositor;
    friend class EventLoop;

    EventLoop& loop_;
    const WindowId id_;
    const ZClass zclass_;
    std::atomic<bool> visible_{false};
    uint8_t opacity_ = 255;
    std::optional<Pixel> colorKey_;
    std::atomic<bool> needsPaint_{false};
    mutable std::mutex frontMutex_;  // guards rect_ and front_
    Rect rect_;
    Bitmap front_;
};

}  // namespace plat
