/*
 * Shows the newest entries of the log ring in a window beside the panel and keeps them current
 * while other threads write. Logging threads reach the window only through a process-wide relay
 * guarded by a mutex: FollowLog moves firstLine_ and asks for a repaint at most once per
 * kFollowMs, and the follow timer repaints whenever the held count has changed since the last
 * paint. Painting happens on the user-interface thread into an off-screen bitmap, from a snapshot
 * of the entries, and is then flushed to the window. Pointer handlers drag the view through
 * history, send it back to the dock and dispatch the buttons. Dock, Show and Place call Create
 * first, and Create needs the panel's loop.
 */
#include "framework/ui/logwnd/ZKFlogwnd.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>

#include "framework/core/util/TimeText.h"
#include "framework/ui/panel/ZKFpanel.h"
#include "framework/ui/widget/WidgetDialogs.h"
#include "platform/display/EventLoop.h"
#include "platform/gfx/FontRegistry.h"
#include "platform/gfx/TextCodec.h"
#include "platform/gfx/TextLayout.h"

namespace zkf {

namespace {

// FollowLog reads this value as "never repainted" and only records the time on its first call.
constexpr int64_t kNever = INT64_MIN;
constexpr int kColumnGap = 64;
// A drag that ends more than this many pixels right of the press sends the window back to the
// dock.
constexpr int kSwipeAwayPx = 200;
constexpr int kCornerPx = 64;
// Compared against the difference of two press times from the events.
constexpr int64_t kDoubleClickMs = 200;
// Operator level at or above which a corner release enables the monitor and marker buttons.
constexpr int kServiceLevel = 4;

struct Label {
    uint32_t id;
    const char* text;
};
// An id is both the button slot and its row: id n stands at y = 5 + 40 * (n - 1), so id 5 is at
// 165; the empty text leaves slot 4 unbuilt, a gap in the column.
constexpr Label kLabels[] = {
    {1, "ZKFauto Monitor"}, {2, "ZKFphase Monitor"}, {3, "GWX310 Monitor"}, {4, ""}, {5, "Insert marker"},
};
constexpr uint32_t kMarkerId = 5;

// The log calls its observer outside its own lock, so removing the observer alone does not stop
// a call already under way. Calls go through this relay, which outlives every window; the
// window's destructor empties it under the same lock the calls hold.
struct ObserverRelay {
    std::mutex mutex;
    ZKFlogwnd* target = nullptr;
};

ObserverRelay& Relay() {
    static ObserverRelay* relay = new ObserverRelay;  // never destroyed: logging threads may outlive statics
    return *relay;
}

// The relay mutex is held while FollowLog runs, so the destructor's reset of the target waits for
// a call already under way.
void OnLogWritten(void* argument) {
    auto* relay = static_cast<ObserverRelay*>(argument);
    std::lock_guard lock(relay->mutex);
    if (relay->target) relay->target->FollowLog();
}

plat::Pixel Ground(bool inverted) {
    return inverted ? plat::Rgb(0xf0, 0xf0, 0xf0) : plat::Rgb(0, 0, 0);
}

}  // namespace

// The log observer is registered before any window exists; until Create sets the relay's target,
// OnLogWritten finds it null and does nothing.
ZKFlogwnd::ZKFlogwnd(ZKFpanel& panel, ZKFlog& log) : panel_(panel), log_(log), lastRepaint_(kNever) {
    logicalW_ = panel.LogicalWidth();
    logicalH_ = panel.LogicalHeight();
    // For example, a logical height of 480 gives 480 / 12 = 40 lines.
    linesPerPage_ = logicalH_ / kLineHeight;
    log_.SetObserver(&OnLogWritten, &Relay());
}

// Observing stops first, then the target is cleared under the relay lock; the panel hooks are
// emptied so the panel no longer calls into this object.
ZKFlogwnd::~ZKFlogwnd() {
    log_.SetObserver(nullptr, nullptr);
    {
        std::lock_guard lock(Relay().mutex);
        if (Relay().target == this) Relay().target = nullptr;
    }
    panel_.hooks.showLogWindow = nullptr;
    panel_.hooks.dockLogWindow = nullptr;
}

void ZKFlogwnd::Attach() {
    // Both lambdas capture this; the destructor empties the hooks again.
    panel_.hooks.showLogWindow = [this] { Show(); };
    panel_.hooks.dockLogWindow = [this] { Dock(); };
}

const char* ZKFlogwnd::LogTimeText(int format, int64_t seconds, int milliseconds, bool utc) {
    return FormatTime(format, seconds, milliseconds, utc);
}

plat::Point ZKFlogwnd::PanelOrigin() const {
    plat::Rect r = panel_.WindowRect();
    return {r.x, r.y};
}

void ZKFlogwnd::Create() {
    plat::EventLoop* loop = panel_.Loop();
    // A second call does nothing once the window exists, and nothing is made while the panel has
    // no loop.
    if (window_ || !loop) return;
    logicalW_ = panel_.LogicalWidth();
    logicalH_ = panel_.LogicalHeight();
    linesPerPage_ = logicalH_ / kLineHeight;
    // A log width of zero or less means the full panel width.
    int logWidth = panel_.LogWidth() > 0 ? panel_.LogWidth() : logicalW_;
    plat::Point origin = PanelOrigin();
    // Visible only when the screen has room for a panel width right of the panel; otherwise Paint
    // draws nothing until Show or Place.
    visible_ = loop->Backend().ScreenSize().width - origin.x > logicalW_;
    surface_ = plat::Bitmap(logWidth, logicalH_, Ground(inverted_));
    font_ = plat::FontRegistry::Instance().CreateFont({"Arial", 12, 0, 700, false});
    // The buttons stand at the window's own right edge, so a log area narrower than the panel
    // ("-xlog=") still shows them.
    const int buttonX = std::min(logicalW_, logWidth) - 155;
    // Slot 0 is the close button at the bottom; for a panel 800 wide with a log width of 400,
    // buttonX is 400 - 155 = 245.
    buttons_[0] = LOGbutton(0, "Close log", {buttonX, logicalH_ - 40, 150, 35});
    for (const Label& label : kLabels)
        if (label.text[0])
            buttons_[label.id] = LOGbutton(label.id, label.text, {buttonX, 5 + 40 * int(label.id - 1), 150, 35});
    // The window starts right of the panel, level with its top.
    window_ = std::make_unique<plat::Window>(*loop, plat::Rect{origin.x + logicalW_, origin.y, logWidth, logicalH_});
    window_->callbacks.onPointer = [this](const plat::Event& e) { OnPointer(e); };
    window_->callbacks.onTimer = [this](int id) { OnTimer(id); };
    window_->callbacks.onPaint = [this] { Paint(); };
    window_->Show(true);
    loop->SetTimer(*window_, kFollowTimer, kFollowMs);
    {
        // Logging threads see the window only once it exists.
        std::lock_guard lock(Relay().mutex);
        Relay().target = this;
    }
    Paint();
}

void ZKFlogwnd::MoveTo(int x, int y, int w, int h) {
    if (!window_) return;
    // The bitmap is only replaced when the size changes; its content is redrawn by the caller's
    // Paint.
    if (w != surface_.Width() || h != surface_.Height()) surface_ = plat::Bitmap(w, h, Ground(inverted_));
    window_->SetScreenRect({x, y, w, h});
    window_->RaiseToTop();
}

// Docking restores the dark palette and following, whatever Show or Place set.
void ZKFlogwnd::Dock() {
    Create();
    if (!window_) return;
    plat::Point origin = PanelOrigin();
    int logWidth = panel_.LogWidth() > 0 ? panel_.LogWidth() : logicalW_;
    visible_ = panel_.Loop()->Backend().ScreenSize().width > logicalW_;
    scrolledBack_ = false;
    inverted_ = false;
    linesPerPage_ = logicalH_ / kLineHeight;
    MoveTo(origin.x + logicalW_, origin.y, logWidth, logicalH_);
    FollowLog();
    Paint();
}

void ZKFlogwnd::Show() {
    Create();
    if (!window_) return;
    plat::Point origin = PanelOrigin();
    visible_ = true;
    // Keeps the current size and moves to the panel's origin, covering it.
    MoveTo(origin.x, origin.y, surface_.Width(), surface_.Height());
    Paint();
}

void ZKFlogwnd::Place(int x, int y, int w, int h) {
    Create();
    if (!window_) return;
    inverted_ = true;
    visible_ = true;
    // Sizes are raised to at least 1 so the bitmap and window are never empty.
    MoveTo(x, y, std::max(1, w), std::max(1, h));
    Paint();
}

// Both the rightward swipe and the corner release leave the panel uncovered by docking the
// window again, instead of parking a window that no longer paints over the panel's right part.
void ZKFlogwnd::SendAway() {
    dragging_ = false;
    Dock();
}

// The count of entries the ring holds: 10 after ten writes, kRingLines once the ring has wrapped.
int ZKFlogwnd::Shown() const {
    return int(std::min<uint64_t>(log_.TotalCount(), uint64_t(kRingLines)));
}

// --- following ----------------------------------------------------------------------------

void ZKFlogwnd::FollowLog() {
    uint64_t total = log_.TotalCount();
    if (scrolledBack_) {
        // Only an entry that overwrote the oldest one moves the held lines up.
        if (total <= uint64_t(kRingLines)) return;
        int first = firstLine_.load();
        // Once the ring has wrapped, each new entry moves every held line one place toward the
        // oldest, so firstLine_ is decremented to keep the same lines on screen. The
        // compare-exchange loop makes the decrement atomic against a concurrent store, and it
        // stops at 0.
        while (first > 0 && !firstLine_.compare_exchange_weak(first, first - 1)) {}
        if (first <= 0) RequestPaint();
        return;
    }
    int shown = int(std::min<uint64_t>(total, uint64_t(kRingLines)));
    int lines = linesPerPage_.load();
    // Following keeps the newest line on the last row: with 100 shown, 40 lines per page and first
    // at 50, first becomes 60.
    if (firstLine_.load() + lines < shown) firstLine_ = shown - lines;

    plat::EventLoop* loop = panel_.Loop();
    if (!loop) return;
    int64_t now = loop->Now();
    int64_t last = lastRepaint_.load();
    // The first call only records the time, so it requests no repaint.
    if (last == kNever) {
        lastRepaint_.compare_exchange_strong(last, now);
        return;
    }
    // The compare-exchange lets only one of several writing threads claim each interval and
    // request the repaint.
    if (now - last >= kFollowMs && lastRepaint_.compare_exchange_strong(last, now)) RequestPaint();
}

void ZKFlogwnd::RequestPaint() {
    // Invalidation is a thread-safe request; the painting happens on the user-interface thread.
    if (window_) window_->Invalidate();
}

void ZKFlogwnd::OnTimer(int id) {
    // The timer picks up entries that the throttle in FollowLog skipped; it stays idle while
    // scrolled back.
    if (id != kFollowTimer || scrolledBack_) return;
    if (paintedCount_.load() != Shown()) Paint();
}

// --- painting -----------------------------------------------------------------------------

void ZKFlogwnd::Paint() {
    // Hidden or uncreated windows skip painting, and the bitmap keeps its last content.
    if (!window_ || !visible_) return;
    plat::Canvas canvas(surface_);
    canvas.FillRect(plat::Rect{0, 0, logicalW_, logicalH_}, Ground(inverted_));
    PaintLines(canvas);
    // The buttons draw with font_, set again after PaintLines.
    canvas.SetFont(nullptr);
    if (font_) canvas.SetFont(font_);
    for (const LOGbutton& b : buttons_) b.Draw(canvas);
    window_->Flush(surface_, surface_.Bounds());
}

// NamesChanged is decremented by one per paint with a compare-exchange loop; only a nonzero count
// remeasures, and the column only ever widens, to the widest name plus 10 pixels.
void ZKFlogwnd::WidenSourceColumn() {
    std::atomic<uint32_t>& changed = log_.NamesChanged();
    uint32_t n = changed.load();
    while (n > 0 && !changed.compare_exchange_weak(n, n - 1)) {}
    if (n == 0 || !font_) return;
    // Source 0 is not measured.
    for (int id = 1; id < ZKFlog::kSourceCount; ++id) {
        std::string name = log_.SourceName(LogSourceId(id));
        if (!name.empty()) sourceColumn_ = std::max(sourceColumn_, font_->TextWidth(plat::DecodeText(name)) + 10);
    }
}

void ZKFlogwnd::PaintLines(plat::Canvas& canvas) {
    if (font_) canvas.SetFont(font_);
    canvas.SetBackgroundMode(plat::BackgroundMode::Transparent);
    canvas.SetTextColor(inverted_ ? plat::Rgb(0, 0, 0) : plat::Rgb(0xc0, 0xc0, 0xc0));
    WidenSourceColumn();

    // Each entry is copied under the log's lock; the oldest held entry has index total - held.
    uint64_t total = log_.TotalCount();
    int shown = int(std::min<uint64_t>(total, uint64_t(kRingLines)));
    paintedCount_ = shown;
    // With 1500 written, a 1000-line ring and first at 20, from is 1500 - 1000 + 20 = 520.
    int first = std::clamp(firstLine_.load(), 0, std::max(0, shown));
    int lines = linesPerPage_.load();
    uint64_t from = total - uint64_t(shown) + uint64_t(first);
    uint64_t got = from;
    // got receives the index of the first entry actually returned; rows whose index falls outside
    // the returned range stay blank.
    std::vector<LogEntry> entries = log_.Snapshot(from, &got);

    const uint32_t centred = plat::TextFormat::VCenter | plat::TextFormat::SingleLine;
    int textLeft = 70 + sourceColumn_;
    for (int i = 0; i < lines; ++i) {
        int y = kLineHeight * i;
        // Each row is cleared before drawing, up to kColumnGap pixels short of the right edge.
        canvas.FillRect({0, y, logicalW_ - kColumnGap, kLineHeight}, Ground(inverted_));
        uint64_t index = from + uint64_t(i);
        if (first + i >= shown || index < got || index - got >= entries.size()) continue;
        const LogEntry& e = entries[size_t(index - got)];
        // The first 70 pixels hold the clock time with milliseconds, then the source column, then
        // the text.
        const char* time = FormatTime(kTimeClock | kTimeMilliseconds, e.time, e.milliseconds, false);
        canvas.DrawText(plat::DecodeText(time), plat::Rect::FromEdges(0, y, 70, y + kLineHeight), centred);
        canvas.DrawText(plat::DecodeText(log_.SourceName(e.source)),
                        plat::Rect::FromEdges(70, y, textLeft, y + kLineHeight), centred);
        // The text is bounded by its buffer size, so a full buffer without a terminator is still
        // read safely.
        std::string_view text(e.text, strnlen(e.text, sizeof e.text));
        canvas.DrawText(plat::DecodeText(text), plat::Rect::FromEdges(textLeft, y, logicalW_, y + kLineHeight),
                        centred);
    }
    PaintIndicators(canvas, shown);
}

void ZKFlogwnd::PaintIndicators(plat::Canvas& canvas, int shown) {
    int first = firstLine_.load();
    // The top strip is drawn while the first row is within 20 lines of the oldest entry, darkening
    // as it moves away: (255, 128, 0) at 0 and (128, 64, 0) at 10.
    if (first < 20)
        canvas.FillRect({0, 0, logicalW_, 2},
                        plat::Rgb(uint8_t(255 - first * 255 / 20), uint8_t(128 - first * 128 / 20), 0));
    // The bottom strip is drawn while the last row is within 19 lines of the newest entry.
    int d = std::min(20, first + linesPerPage_.load() - shown + 20);
    if (d >= 1)
        canvas.FillRect({0, logicalH_ - 2, logicalW_, 2},
                        plat::Rgb(uint8_t((d - 20) * 255 / 20 - 1), uint8_t((d - 20) * 128 / 20 + 128), 0));
}

// --- pointer ------------------------------------------------------------------------------

void ZKFlogwnd::OnPointer(const plat::Event& e) {
    switch (e.type) {
        case plat::EventType::PointerDown:
            OnDown(e.pos, e.time);
            break;
        case plat::EventType::PointerMove:
            OnMove(e.pos);
            break;
        case plat::EventType::PointerUp:
            OnUp(e.pos);
            break;
        default:
            break;
    }
}

void ZKFlogwnd::OnDown(plat::Point p, int64_t time) {
    // Buttons take the press first, and a button press starts neither a drag nor a double-click.
    for (const LOGbutton& b : buttons_)
        if (b.Takes(p)) {
            buttonHeld_ = true;
            PressButton(b);
            return;
        }
    // A second press within kDoubleClickMs counts as a double-click; hadDown_ is reset so that a
    // third press starts over.
    if (hadDown_ && time - lastDown_ < kDoubleClickMs) {
        hadDown_ = false;
        OnDoubleClick();
        return;
    }
    hadDown_ = true;
    lastDown_ = time;
    dragging_ = true;
    press_ = p;
    dragStartLine_ = firstLine_.load();
}

void ZKFlogwnd::OnMove(plat::Point p) {
    if (!dragging_) return;
    int shown = Shown();
    // Dragging up moves toward newer lines: a press at y 300 moved to 180 adds 120 / 12 = 10
    // lines, clamped between 0 and shown - 10.
    int first = std::max(0, std::min(dragStartLine_ + (press_.y - p.y) / kLineHeight, shown - 10));
    // Only a real change holds the view and repaints.
    if (first != firstLine_.exchange(first)) {
        scrolledBack_ = true;
        Paint();
    }
    if (p.x - press_.x > kSwipeAwayPx) {
        visible_ = false;
        SendAway();
    }
}

void ZKFlogwnd::OnUp(plat::Point p) {
    // Releasing a button press ends here, with no drag or corner handling.
    if (buttonHeld_) {
        buttonHeld_ = false;
        return;
    }
    dragging_ = false;
    // The corner is the window's own: a log area narrower than the panel ("-xlog=") has it
    // at its own right edge.
    if (p.x > surface_.Width() - kCornerPx && p.y < kCornerPx && !inverted_) {
        bool service = CurrentOperatorLevel() >= kServiceLevel;
        for (size_t i = 1; i < buttons_.size(); ++i) buttons_[i].enabled = service;
        SendAway();
    }
    // Reaching the newest lines resumes following.
    if (firstLine_.load() + linesPerPage_.load() >= Shown()) scrolledBack_ = false;
}

// The first double-click jumps to the oldest entry and holds the view; the next one jumps toward
// the newest when it is not already there; atTop_ flips each time.
void ZKFlogwnd::OnDoubleClick() {
    int shown = Shown();
    int lines = linesPerPage_.load();
    if (!atTop_) {
        firstLine_ = 0;
        scrolledBack_ = true;
    } else if (firstLine_.load() < shown - lines) {
        firstLine_ = shown - lines + 5;
    }
    atTop_ = !atTop_;
    Paint();
}

void ZKFlogwnd::PressButton(const LOGbutton& button) {
    if (button.id == 0) {
        panel_.DockLogWindow();
    } else if (button.id == kMarkerId) {
        // The marker fills a whole log line with dashes.
        std::string marker(size_t(kMarkerChars), '-');
        log_.Write(0, "%s", marker.c_str());
    } else if (panel_.hooks.toggleMonitor) {
        // Buttons 1-3 toggle the same monitors as the keys F1-F3.
        panel_.hooks.toggleMonitor(int(button.id));
    }
}

}  // namespace zkf
