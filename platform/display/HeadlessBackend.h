#pragma once
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/display/DisplayBackend.h"

namespace plat {

// A display in memory: tests and machines without a screen. Input is injected with explicit
// times and becomes visible to the loop once its clock reaches that time.
class HeadlessBackend final : public DisplayBackend {
public:
    explicit HeadlessBackend(Size screen = {1920, 1080});

    const char* Name() const override { return "headless"; }
    Size ScreenSize() const override { return size_; }
    void Pump(std::vector<Event>& out, int64_t now) override;
    void Wait(int timeoutMs) override;
    void Wake() override;
    int64_t NextInputTime() const override;
    void Present(const Bitmap& screen, const std::vector<Rect>& rects) override;
    void SetCursor(CursorShape shape) override { cursor_ = shape; }
    void ShowCursor(bool show) override { cursorShown_ = show; }

    // Thread-safe injection.
    void InjectPointer(EventType type, int x, int y, int64_t timeMs);
    void InjectKey(Key key, int64_t timeMs, bool down = true, uint32_t modifiers = 0);
    void InjectText(const std::u32string& text, int64_t timeMs);
    void InjectDrop(std::vector<std::string> files, int x, int y, int64_t timeMs);
    void InjectQuit(int64_t timeMs);

    // The screen as last presented.
    Bitmap Snapshot() const;
    int PresentCount() const;
    CursorShape Cursor() const { return cursor_; }
    bool CursorShown() const { return cursorShown_; }

private:
    void Inject(Event e);

    Size size_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Event> injected_;
    bool woken_ = false;
    Bitmap screen_;
    int presents_ = 0;
    CursorShape cursor_ = CursorShape::Arrow;
    bool cursorShown_ = true;
};

}  // namespace plat
