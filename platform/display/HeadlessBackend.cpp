/*
 * Keeps an in-memory screen and a time-ordered queue of injected input behind one mutex. Injecting
 * wakes a waiting loop. Pump hands over only events whose time the loop clock has reached, and
 * NextInputTime tells the loop when the next one falls due. Present copies damaged rectangles into
 * the bitmap that Snapshot returns, and counts each call.
 */
#include "platform/display/HeadlessBackend.h"

#include <chrono>
#include <cstring>

namespace plat {

HeadlessBackend::HeadlessBackend(Size screen) : size_(screen), screen_(screen.width, screen.height, Rgb(0, 0, 0)) {}

void HeadlessBackend::Pump(std::vector<Event>& out, int64_t now) {
    std::lock_guard lock(mutex_);
    // Injected events are kept in time order; later ones wait until the clock reaches them.
    while (!injected_.empty() && injected_.front().time <= now) {
        out.push_back(std::move(injected_.front()));
        injected_.pop_front();
    }
}

// One flag serves every wake. A Wake or Inject before Wait makes it return at once. Clearing the
// flag afterwards, whether woken or timed out, makes the next Wait block again. A negative timeout
// waits for a wake alone.
void HeadlessBackend::Wait(int timeoutMs) {
    std::unique_lock lock(mutex_);
    auto ready = [this] { return woken_; };
    if (timeoutMs < 0)
        cv_.wait(lock, ready);
    else
        cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    woken_ = false;
}

int64_t HeadlessBackend::NextInputTime() const {
    std::lock_guard lock(mutex_);
    // INT64_MAX stands for nothing pending, so the loop has no input time to wake for.
    return injected_.empty() ? INT64_MAX : injected_.front().time;
}

void HeadlessBackend::Wake() {
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    cv_.notify_all();
}

void HeadlessBackend::Present(const Bitmap& screen, const std::vector<Rect>& rects) {
    std::lock_guard lock(mutex_);
    for (const Rect& r : rects) {
        // Clipping to both bitmaps keeps every row copy inside each of them; an empty intersection
        // copies no rows.
        Rect c = r.Intersect(screen_.Bounds()).Intersect(screen.Bounds());
        for (int y = c.y; y < c.Bottom(); ++y)
            std::memcpy(screen_.Row(y) + c.x, screen.Row(y) + c.x, size_t(c.w) * sizeof(Pixel));
    }
    ++presents_;
}

void HeadlessBackend::Inject(Event e) {
    {
        std::lock_guard lock(mutex_);
        auto pos = injected_.end();
        while (pos != injected_.begin() && std::prev(pos)->time > e.time) --pos;
        injected_.insert(pos, std::move(e));
        woken_ = true;
    }
    cv_.notify_all();
}

void HeadlessBackend::InjectPointer(EventType type, int x, int y, int64_t timeMs) {
    Event e;
    e.type = type;
    e.pos = {x, y};
    e.time = timeMs;
    Inject(std::move(e));
}

void HeadlessBackend::InjectKey(Key key, int64_t timeMs, bool down, uint32_t modifiers) {
    Event e;
    e.type = down ? EventType::KeyDown : EventType::KeyUp;
    e.key = key;
    e.modifiers = modifiers;
    e.time = timeMs;
    Inject(std::move(e));
}

void HeadlessBackend::InjectText(const std::u32string& text, int64_t timeMs) {
    // Every character shares one time; since equal times keep their order, the text arrives as
    // typed.
    for (char32_t c : text) {
        Event e;
        e.type = EventType::Char;
        e.ch = c;
        e.time = timeMs;
        Inject(std::move(e));
    }
}

void HeadlessBackend::InjectDrop(std::vector<std::string> files, int x, int y, int64_t timeMs) {
    Event e;
    e.type = EventType::DropFiles;
    e.files = std::move(files);
    e.pos = {x, y};
    e.time = timeMs;
    Inject(std::move(e));
}

void HeadlessBackend::InjectQuit(int64_t timeMs) {
    Event e;
    e.type = EventType::Quit;
    e.time = timeMs;
    Inject(std::move(e));
}

Bitmap HeadlessBackend::Snapshot() const {
    std::lock_guard lock(mutex_);
    return screen_;
}

int HeadlessBackend::PresentCount() const {
    std::lock_guard lock(mutex_);
    return presents_;
}

}  // namespace plat
