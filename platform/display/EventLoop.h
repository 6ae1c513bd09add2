#pragma once
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/display/Clock.h"
#include "platform/display/Compositor.h"
#include "platform/display/DisplayBackend.h"
#include "platform/display/Event.h"
#include "platform/display/Window.h"
#include "platform/os/PostQueue.h"

namespace plat {

// The one user-interface loop: input from the back end, messages posted from any thread,
// timers, painting and presenting. Each pass dispatches the events queued at its start;
// timers fire only on passes that found no event (input and posts come first), and each due
// timer fires once however late it is. Invalidated windows are painted once per pass and the
// damaged screen is presented once after that.
class EventLoop {
public:
    explicit EventLoop(std::unique_ptr<DisplayBackend> backend, std::shared_ptr<Clock> clock = nullptr);
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    DisplayBackend& Backend() { return *backend_; }
    Compositor& GetCompositor() { return compositor_; }
    Clock& GetClock() { return *clock_; }
    int64_t Now() const { return clock_->NowMs(); }

    // Thread-safe.
    void Post(Event e);
    void PostMessage(uint32_t message, uintptr_t wParam, intptr_t lParam,
                     std::unique_ptr<EventPayload> payload = nullptr);
    void RequestEndLoop(WindowId window, int code);
    void Wake() { backend_->Wake(); }

    // Opens a process-wide post queue (the main window's) and drains it into this loop until
    // the loop ends; what is still queued then goes to the undelivered handler.
    void AttachPostQueue(PostQueue& queue);
    // Receives posted messages that no window took (no main window, or left over when the loop
    // ends), so the poster's owned data (an error record in lParam) can be freed.
    void SetUndeliveredHandler(std::function<void(Event&)> handler) { onUndelivered_ = std::move(handler); }

    // User-interface thread only.
    void SetMainWindow(Window* w) { mainWindow_ = w ? w->Id() : 0; }
    void SetKeyboardFocus(Window* w) { focusWindow_ = w ? w->Id() : 0; }
    void SetQuitHandler(std::function<void()> handler) { onQuit_ = std::move(handler); }
    // Runs passes until EndModal(window) (or RequestEndLoop); returns its code. Nested loops
    // serve every window.
    int RunModal(Window& window);
    // Ends the window's loop and every loop nested in it; those, any loop asked for before the
    // ended one has returned, and the loop of a window destroyed under it return kNothingChosen.
    void EndModal(Window& window, int code);
    void EndModal(WindowId window, int code);
    // No window ends its own loop with this code: a question ended this way was answered by nobody.
    static constexpr int kNothingChosen = -1;
    int ModalDepth() const { return int(modal_.size()); }
    // Runs passes without waiting until nothing is left to do now.
    void RunUntilIdle();
    // Moves the back end's pending input into the queue. The toolkit pumps before it takes a
    // dispatch stamp, so input that a back end can stamp only when it reads it is older still.
    void PumpInput();

    // Timers may be started and stopped from any thread (commands run off the UI thread);
    // they fire on the UI thread.
    void SetTimer(Window& window, int id, uint32_t periodMs);
    void KillTimer(Window& window, int id);
    bool HasTimer(const Window& window, int id) const;

    Point PointerPosition() const { return pointer_; }
    bool ShiftDown() const { return modifiers_ & Modifier::Shift; }
    bool ControlDown() const { return modifiers_ & Modifier::Control; }
    Window* FindWindow(WindowId id) const;
    Window* Capture() const { return FindWindow(capture_); }

    // Called by Window.
    void RegisterWindow(Window* w);
    void UnregisterWindow(Window* w);

private:
    struct TimerKey {
        WindowId window;
        int id;
        auto operator<=>(const TimerKey&) const = default;
    };
    struct Timer {
        uint32_t period;
        int64_t due;
    };
    struct ModalFrame {
        WindowId window;
        bool ended = false;
        int code = 0;
    };

    // One pass; returns whether it did anything.
    bool RunPass(bool mayWait);
    bool DispatchQueued();
    bool FireDueTimers();
    bool PaintWindows();
    bool PresentDamage();
    void WaitForWork();
    void Dispatch(Event& e);
    void RoutePointer(Event& e);
    void RouteKey(Event& e);
    Window* KeyTarget() const;
    static void WakeFromClock(void* self);
    void DrainPostQueue();
    void DetachPostQueue();
    void Undelivered(Event& e);

    // Lets a poster that still holds the queue's wake-up call it safely after the loop is gone.
    struct WakeTarget {
        std::mutex mutex;
        DisplayBackend* backend = nullptr;
    };

    std::unique_ptr<DisplayBackend> backend_;
    std::shared_ptr<Clock> clock_;
    Compositor compositor_;

    std::mutex queueMutex_;
    std::deque<Event> queue_;
    std::vector<Event> pumped_;

    std::unordered_map<WindowId, Window*> windows_;
    mutable std::mutex timerMutex_;
    std::map<TimerKey, Timer> timers_;
    std::vector<std::unique_ptr<ModalFrame>> modal_;
    WindowId mainWindow_ = 0;
    WindowId focusWindow_ = 0;
    WindowId capture_ = 0;
    Point pointer_;
    uint32_t modifiers_ = 0;
    std::function<void()> onQuit_;
    std::function<void(Event&)> onUndelivered_;
    PostQueue* postQueue_ = nullptr;
    std::shared_ptr<WakeTarget> wakeTarget_;
};

}  // namespace plat
