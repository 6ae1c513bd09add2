/*
 * Runs the user interface on one thread in passes: each pass moves posted messages and backend
 * input into one queue, dispatches what was queued, fires due timers only if nothing was
 * dispatched, paints windows marked for paint, composes and presents damage, and waits when
 * nothing happened. Windows are known by id; pointer events go to the captured window or the
 * window under the pointer, and keys go to the focus, modal or main window. Modal loops nest as
 * frames in modal_, each running passes until its frame ends. Posted messages that reach no
 * handler, including those left when the loop is destroyed, go to onUndelivered_.
 */
#include "platform/display/EventLoop.h"

#include <algorithm>

namespace plat {

EventLoop::EventLoop(std::unique_ptr<DisplayBackend> backend, std::shared_ptr<Clock> clock)
    : backend_(std::move(backend)),
      clock_(clock ? std::move(clock) : std::make_shared<RealClock>()),
      compositor_(backend_->ScreenSize()) {
    // The loop registers itself with the clock so that a manual clock moving wakes a waiting pass.
    clock_->SetWakeup(&EventLoop::WakeFromClock, this);
}

EventLoop::~EventLoop() {
    // The wakeup is removed first because the clock is shared and may outlive the loop.
    clock_->SetWakeup(nullptr, nullptr);
    DetachPostQueue();
    std::deque<Event> left;
    {
        std::lock_guard lock(queueMutex_);
        left.swap(queue_);
    }
    for (Event& e : left)
        if (e.type == EventType::Posted) Undelivered(e);
}

void EventLoop::AttachPostQueue(PostQueue& queue) {
    DetachPostQueue();
    postQueue_ = &queue;
    // The wake target is shared with the queue's callback; detaching clears its backend under its
    // mutex, so a callback that runs afterwards does nothing.
    wakeTarget_ = std::make_shared<WakeTarget>();
    wakeTarget_->backend = backend_.get();
    queue.SetWakeup([target = wakeTarget_] {
        std::lock_guard lock(target->mutex);
        if (target->backend) target->backend->Wake();
    });
    // Messages posted through the queue are stamped with the loop's clock.
    queue.SetClock([clock = clock_] { return clock->NowMs(); });
    queue.Open();
}

void EventLoop::DetachPostQueue() {
    if (!postQueue_) return;
    postQueue_->SetWakeup(nullptr);
    postQueue_->SetClock(nullptr);
    {
        std::lock_guard lock(wakeTarget_->mutex);
        wakeTarget_->backend = nullptr;
    }
    // Messages still in the post queue are moved into the loop's queue first; only what Close
    // hands back is reported as undelivered here.
    DrainPostQueue();
    for (const PostedMessage& m : postQueue_->Close()) {
        Event e;
        e.message = m.message;
        e.wParam = uintptr_t(m.wParam);
        e.lParam = m.lParam;
        Undelivered(e);
    }
    postQueue_ = nullptr;
}

void EventLoop::DrainPostQueue() {
    if (!postQueue_) return;
    PostedMessage m;
    int64_t now = Now();
    std::lock_guard lock(queueMutex_);
    while (postQueue_->TryPop(m)) {
        Event e;
        e.type = EventType::Posted;
        // A message time of 0 means unstamped and takes the time of this drain.
        e.time = m.time ? m.time : now;
        e.message = m.message;
        e.wParam = uintptr_t(m.wParam);
        e.lParam = m.lParam;
        queue_.push_back(std::move(e));
    }
}

void EventLoop::Undelivered(Event& e) {
    if (onUndelivered_) onUndelivered_(e);
}

void EventLoop::WakeFromClock(void* self) {
    static_cast<EventLoop*>(self)->Wake();
}

void EventLoop::Post(Event e) {
    if (e.time == 0) e.time = Now();
    {
        std::lock_guard lock(queueMutex_);
        queue_.push_back(std::move(e));
    }
    // Wake returns a waiting pass so that it can dispatch the event.
    backend_->Wake();
}

void EventLoop::PostMessage(uint32_t message, uintptr_t wParam, intptr_t lParam,
                            std::unique_ptr<EventPayload> payload) {
    Event e;
    e.type = EventType::Posted;
    e.message = message;
    e.wParam = wParam;
    e.lParam = lParam;
    e.payload = std::move(payload);
    Post(std::move(e));
}

void EventLoop::RequestEndLoop(WindowId window, int code) {
    Event e;
    e.type = EventType::EndLoop;
    e.window = window;
    e.code = code;
    Post(std::move(e));
}

void EventLoop::RegisterWindow(Window* w) {
    windows_[w->Id()] = w;
    compositor_.AddWindow(w);
}

void EventLoop::UnregisterWindow(Window* w) {
    windows_.erase(w->Id());
    compositor_.RemoveWindow(w);
    {
        std::lock_guard lock(timerMutex_);
        for (auto it = timers_.begin(); it != timers_.end();)
            it = it->first.window == w->Id() ? timers_.erase(it) : std::next(it);
    }
    // A loop whose window is gone could never be ended by a press.
    EndModal(w->Id(), kNothingChosen);
    if (capture_ == w->Id()) capture_ = 0;
    if (focusWindow_ == w->Id()) focusWindow_ = 0;
    if (mainWindow_ == w->Id()) mainWindow_ = 0;
}

Window* EventLoop::FindWindow(WindowId id) const {
    auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : it->second;
}

void EventLoop::SetTimer(Window& window, int id, uint32_t periodMs) {
    // A zero period becomes 1 ms.
    uint32_t period = std::max<uint32_t>(periodMs, 1);
    {
        // Starting a running timer again restarts its period.
        std::lock_guard lock(timerMutex_);
        // Example: at Now() = 1000 with a period of 250, the first firing is due at 1250.
        timers_[{window.Id(), id}] = Timer{period, Now() + period};
    }
    backend_->Wake();  // a waiting loop recomputes its time-out
}

void EventLoop::KillTimer(Window& window, int id) {
    std::lock_guard lock(timerMutex_);
    timers_.erase({window.Id(), id});
}

bool EventLoop::HasTimer(const Window& window, int id) const {
    std::lock_guard lock(timerMutex_);
    return timers_.count({window.Id(), id}) != 0;
}

int EventLoop::RunModal(Window& window) {
    // A loop opened while an outer one is ending (a box for an error that arrived after the
    // close) would hold that end up until answered, and the next such box would nest in it.
    for (const auto& frame : modal_)
        if (frame->ended) return kNothingChosen;
    modal_.push_back(std::make_unique<ModalFrame>(ModalFrame{window.Id()}));
    // Frames are held by unique_ptr, so this pointer stays valid while nested loops push frames of
    // their own.
    ModalFrame* frame = modal_.back().get();
    // A press that opened the modal window ends here; its release goes to the window under it.
    capture_ = 0;
    while (!frame->ended) RunPass(true);
    int code = frame->code;
    modal_.pop_back();
    return code;
}

void EventLoop::EndModal(Window& window, int code) {
    EndModal(window.Id(), code);
}

void EventLoop::EndModal(WindowId window, int code) {
    for (auto it = modal_.rbegin(); it != modal_.rend(); ++it) {
        // The search runs from the innermost frame, and only the first frame of the window that
        // has not yet ended is ended.
        if ((*it)->window != window || (*it)->ended) continue;
        (*it)->ended = true;
        (*it)->code = code;
        // The loops nested in it end too, with nothing chosen: an outer loop can only return
        // once they have, so a close asked while a box is open would otherwise wait for a press.
        for (auto inner = modal_.rbegin(); inner != it; ++inner) {
            if ((*inner)->ended) continue;
            (*inner)->ended = true;
            (*inner)->code = kNothingChosen;
        }
        // Wakes a waiting pass so that the loop whose frame ended can return.
        backend_->Wake();
        return;
    }
}

void EventLoop::RunUntilIdle() {
    // Never waits; it stops at the first pass that did nothing. Because presenting returns false,
    // presenting alone does not keep it looping.
    while (RunPass(false)) {}
}

void EventLoop::PumpInput() {
    pumped_.clear();
    backend_->Pump(pumped_, Now());
    if (pumped_.empty()) return;
    std::lock_guard lock(queueMutex_);
    for (Event& e : pumped_) queue_.push_back(std::move(e));
    pumped_.clear();
}

bool EventLoop::RunPass(bool mayWait) {
    DrainPostQueue();
    PumpInput();
    bool did = DispatchQueued();
    // Timers fire only on a pass that dispatched nothing, while painting and presenting happen on
    // every pass.
    if (!did) did = FireDueTimers();
    did |= PaintWindows();
    did |= PresentDamage();
    if (!did && mayWait) WaitForWork();
    return did;
}

bool EventLoop::DispatchQueued() {
    size_t count;
    {
        std::lock_guard lock(queueMutex_);
        count = queue_.size();
    }
    // Only what was queued at the start of the pass, so a handler that keeps posting cannot
    // starve painting.
    for (size_t i = 0; i < count; ++i) {
        Event e;
        {
            std::lock_guard lock(queueMutex_);
            if (queue_.empty()) break;
            e = std::move(queue_.front());
            queue_.pop_front();
        }
        Dispatch(e);
    }
    // True when anything was queued at the start, even if another drain emptied the queue first.
    return count > 0;
}

bool EventLoop::FireDueTimers() {
    int64_t now = Now();
    std::vector<TimerKey> due;
    {
        std::lock_guard lock(timerMutex_);
        for (const auto& [key, timer] : timers_)
            if (timer.due <= now) due.push_back(key);
    }
    for (const TimerKey& key : due) {
        {
            // An earlier callback may have stopped or restarted this timer, or closed its window.
            std::lock_guard lock(timerMutex_);
            auto it = timers_.find(key);
            if (it == timers_.end() || it->second.due > now) continue;
            // Example: a period of 100, due at 1000 and fired at 1350 runs once, and its next
            // firing is due at 1450.
            it->second.due = now + it->second.period;  // no backlog: one firing however late
        }
        Window* w = FindWindow(key.window);
        if (w && w->callbacks.onTimer) w->callbacks.onTimer(key.id);
    }
    return !due.empty();
}

bool EventLoop::PaintWindows() {
    bool painted = false;
    // By id: a paint handler may close another window.
    std::vector<WindowId> ids;
    // Paints go from bottom to top of the stack.
    for (Window* w : compositor_.Stack()) ids.push_back(w->Id());
    for (WindowId id : ids) {
        Window* w = FindWindow(id);
        // The flag is cleared before onPaint, so an invalidation made during the paint is kept for
        // the next pass.
        if (!w || !w->needsPaint_.exchange(false)) continue;
        if (w->callbacks.onPaint) w->callbacks.onPaint();
        painted = true;
    }
    return painted;
}

bool EventLoop::PresentDamage() {
    if (!compositor_.HasDamage()) return false;
    std::vector<Rect> rects = compositor_.ComposeDamage();
    if (!rects.empty()) backend_->Present(compositor_.Screen(), rects);
    return false;  // presenting creates no further work
}

void EventLoop::WaitForWork() {
    {
        std::lock_guard lock(queueMutex_);
        if (!queue_.empty()) return;
    }
    // Messages waiting in the post queue also cancel the wait.
    if (postQueue_ && postQueue_->Size() > 0) return;
    // Input injected for a later time is due then, like a timer.
    int64_t nextDue = backend_->NextInputTime();
    {
        std::lock_guard lock(timerMutex_);
        for (const auto& [key, timer] : timers_) nextDue = std::min(nextDue, timer.due);
    }
    if (clock_->IsManual()) {
        // A manual clock jumps to the next due time if it can; otherwise the wait has no limit,
        // and only a Wake ends it.
        if (nextDue != INT64_MAX && clock_->AdvanceWhenIdle(nextDue)) return;
        backend_->Wait(-1);
        return;
    }
    int timeout = -1;
    // Example: due at 1250 with Now() = 1200 waits 50 ms; an overdue timer waits 0, and the wait
    // is capped at 1000000 ms.
    if (nextDue != INT64_MAX) timeout = int(std::clamp<int64_t>(nextDue - Now(), 0, 1000000));
    backend_->Wait(timeout);
}

void EventLoop::Dispatch(Event& e) {
    switch (e.type) {
        case EventType::PointerDown:
        case EventType::PointerMove:
        case EventType::PointerUp:
            RoutePointer(e);
            break;
        case EventType::KeyDown:
        case EventType::KeyUp:
        case EventType::Char:
            RouteKey(e);
            break;
        case EventType::DropFiles: {
            Window* w = compositor_.WindowAt(e.pos);
            // Files dropped outside every window go to the main window.
            if (!w) w = FindWindow(mainWindow_);
            if (w && w->callbacks.onDrop) w->callbacks.onDrop(e);
            break;
        }
        case EventType::Posted: {
            // The target is the event's window, or the main window when it names none; with no
            // handler the message is reported as undelivered.
            Window* w = FindWindow(e.window ? e.window : mainWindow_);
            if (w && w->callbacks.onPosted)
                w->callbacks.onPosted(e);
            else
                Undelivered(e);
            break;
        }
        case EventType::Invalidate:
            // Only marks the window; the painting itself happens in PaintWindows.
            if (Window* w = FindWindow(e.window)) w->needsPaint_ = true;
            break;
        case EventType::Present:
            compositor_.AddDamage({0, 0, compositor_.ScreenSize().width, compositor_.ScreenSize().height});
            break;
        case EventType::EndLoop:
            EndModal(e.window, e.code);
            break;
        case EventType::Quit:
            if (onQuit_) onQuit_();
            break;
    }
}

void EventLoop::RoutePointer(Event& e) {
    pointer_ = e.pos;
    Window* target = nullptr;
    if (e.type == EventType::PointerDown) {
        target = compositor_.WindowAt(e.pos);
        // The window pressed receives the following moves and the release, even outside its
        // bounds, until the release clears the capture.
        capture_ = target ? target->Id() : 0;  // implicit capture until the release
    } else {
        target = capture_ ? FindWindow(capture_) : compositor_.WindowAt(e.pos);
        if (e.type == EventType::PointerUp) capture_ = 0;
    }
    if (!target || !target->callbacks.onPointer) return;
    Rect r = target->ScreenRect();
    // Only the type, time, window-local position and the loop's modifier state are passed on.
    Event local;
    local.type = e.type;
    local.time = e.time;
    local.pos = {e.pos.x - r.x, e.pos.y - r.y};
    local.modifiers = modifiers_;
    target->callbacks.onPointer(local);
}

Window* EventLoop::KeyTarget() const {
    // Keys go to a visible focus window, else to the innermost modal window still registered, else
    // to the main window.
    if (Window* w = FindWindow(focusWindow_); w && w->Visible()) return w;
    for (auto it = modal_.rbegin(); it != modal_.rend(); ++it)
        if (Window* w = FindWindow((*it)->window)) return w;
    return FindWindow(mainWindow_);
}

void EventLoop::RouteKey(Event& e) {
    // Shift and Control are tracked from their own key events, other key events take the modifiers
    // they carry, and Char events keep the current state.
    uint32_t bit = e.key == Key::Shift ? Modifier::Shift : e.key == Key::Control ? Modifier::Control : 0;
    if (bit && e.type == EventType::KeyDown)
        modifiers_ |= bit;
    else if (bit && e.type == EventType::KeyUp)
        modifiers_ &= ~bit;
    else if (e.type != EventType::Char)
        modifiers_ = e.modifiers;
    e.modifiers = modifiers_;
    Window* target = KeyTarget();
    if (target && target->callbacks.onKey) target->callbacks.onKey(e);
}

}  // namespace plat
