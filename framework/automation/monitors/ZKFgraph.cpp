/*
 * Plots up to kTraces int32 variables as percentages of their ranges in a HUD window. A sampler
 * thread, or the caller when the graph was built without one, calls Sample each period, which
 * writes every automatic trace into the ring slot chosen by the shared counter_; manual traces
 * advance their own count through SampleTrace. DrawFrame paints the legend and the grid into
 * background_, and DrawValues copies that into plot_ and draws the traces by sample or by time.
 * Trace data is guarded by mutex_, and Close joins the sampler before the bitmaps go.
 */
#include "framework/automation/monitors/ZKFgraph.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "framework/core/log/ZKFlog.h"
#include "platform/display/EventLoop.h"
#include "platform/gfx/TextLayout.h"

namespace zkf {

namespace {

// ButtonLit and OnTitleButton depend on this order: 1 RUN, 2-5 the zooms of kZooms, 6-11 the
// periods of kPeriods, 12 time axis, 13 points, 14 double zoom.
const char* const kButtons[] = {"LOG", "RUN",  "x1",   "x2",    "x4",  "x8",    "1ms", "2ms",
                                "5ms", "10ms", "20ms", "100ms", "T/S", "Point", "Zx2"};
// perHundred = kPlotHeight * 100 / zoom, so at zoom 100 a value of 50 reaches the top row; zoom 50
// doubles the scale.
const int kZooms[] = {100, 50, 25, 12};
const int kPeriods[] = {1, 2, 5, 10, 20, 100};
// Indexed by trace number, in both the legend and the plot.
const plat::Pixel kColours[] = {plat::Rgb(255, 0, 0),   plat::Rgb(0, 0, 255),   plat::Rgb(0, 255, 0),
                                plat::Rgb(255, 0, 255), plat::Rgb(255, 128, 0), plat::Rgb(1, 1, 1),
                                plat::Rgb(255, 255, 0), plat::Rgb(0, 255, 255)};
const plat::Pixel kOff = plat::Rgb(55, 55, 55);
const plat::Pixel kGround = plat::Rgb(100, 100, 100);
const plat::Pixel kGrid = plat::Rgb(128, 128, 128);
const plat::Pixel kSecond = plat::Rgb(122, 122, 122);
const plat::Pixel kHalfSecond = plat::Rgb(110, 110, 110);
const plat::Pixel kGap = plat::Rgb(22, 22, 22);
const plat::Pixel kGridText = plat::Rgb(192, 192, 192);

}  // namespace

// With samplerThread false, Create starts no thread, and Sample must be called from elsewhere.
ZKFgraph::ZKFgraph(AutomationClock& clock, bool samplerThread) : clock_(&clock), ownSampler_(samplerThread) {
    SetButtonLabels(std::vector<std::string>(std::begin(kButtons), std::end(kButtons)));
}

ZKFgraph::~ZKFgraph() {
    StopSampler();
}

void ZKFgraph::Create(int x, int y) {
    if (IsOpen()) return;
    running_ = false;
    zoom_ = 100;
    background_ = plat::Bitmap(kPlotWidth, kPlotHeight, kGround);
    plot_ = plat::Bitmap(kPlotWidth, kPlotHeight, kGround);
    SetTextFormat(plat::TextFormat::Left);
    SetValuesPeriod(120);
    HUDwnd::Create(x, y, 720, 285, "Graph");
    // The thread is started only once the window is really open.
    if (IsOpen() && ownSampler_) StartSampler();
}

// The sampler is joined before anything it touches goes.
void ZKFgraph::Close() {
    StopSampler();
    HUDwnd::Close();
    background_ = plat::Bitmap();
    plot_ = plat::Bitmap();
}

// A null name clears every trace and the counters. A duplicate name, a full table, a null variable
// or a bad range return false.
bool ZKFgraph::AddTrace(const char* name, const int32_t* variable, int min, int max, bool manual) {
    {
        std::lock_guard lock(mutex_);
        if (!name) {
            for (Trace& t : traces_) t = Trace{};
            traceCount_ = 0;
            counter_ = 0;
            return true;
        }
        for (int k = 0; k < traceCount_; ++k)
            if (traces_[size_t(k)].name == name) return false;
        if (traceCount_ >= kTraces || !variable) return false;
        // The range divides every sample: an empty or inverted one is refused.
        if (max <= min) {
            TheLog().Write(0, "Graph: trace %s needs a maximum above its minimum", name);
            return false;
        }
        Trace& t = traces_[size_t(traceCount_++)];
        t = Trace{};
        // Names are stored cut to 31 characters.
        t.name = std::string(name).substr(0, 31);
        t.variable = variable;
        t.min = min;
        t.max = max;
        t.manual = manual;
    }
    // Drawing locks mutex_ itself, so Redraw runs only after the lock's scope has ended.
    if (IsOpen()) Redraw();
    return true;
}

// Callers hold mutex_. The value is stored as a percent of its range: min -100, max 100, v 0 gives
// 50.
void ZKFgraph::Record(Trace& t, uint64_t slot, int64_t now, uint64_t counter, int64_t previousMs, bool gapMarks) {
    const int32_t v = std::atomic_ref<int32_t>(*const_cast<int32_t*>(t.variable)).load(std::memory_order_relaxed);
    const double range = double(t.max) - double(t.min);
    t.values[slot] = int32_t((double(v) - double(t.min)) / range * 100.0);
    t.times[slot] = now;
    // Samples per second, at least 1: a 20 ms period gives 50, so every 50th counter value gets a
    // second mark.
    const uint64_t perSecond = uint64_t(std::max(1, 1000 / std::max(1, periodMs_.load())));
    t.marks[slot] = counter % perSecond == 0 ? kMarkSecond : 0;
    // A gap overrides the second mark: at 10 ms, a sample 25 ms after the previous one is marked.
    if (gapMarks && previousMs != 0 && now - previousMs > 2 * int64_t(periodMs_.load())) t.marks[slot] = kMarkGap;
    ++t.count;
}

void ZKFgraph::Sample() {
    if (!running_.load()) return;
    std::lock_guard lock(mutex_);
    const int64_t now = NowMs();
    // All automatic traces share one slot per round, so their samples line up in time.
    const uint64_t slot = counter_ % kRing;
    bool first = true;
    for (int k = 0; k < traceCount_; ++k) {
        Trace& t = traces_[size_t(k)];
        if (t.manual) continue;
        // Only the first automatic trace of a round gets gap marks.
        Record(t, slot, now, counter_, previousRoundMs_, first);
        first = false;
    }
    ++counter_;
    previousRoundMs_ = now;
}

// Manual traces use their own count for both slot and second marks, and their own previous time
// for gaps.
void ZKFgraph::SampleTrace(int trace) {
    if (!running_.load()) return;
    std::lock_guard lock(mutex_);
    if (trace < 0 || trace >= traceCount_ || !traces_[size_t(trace)].manual) return;
    Trace& t = traces_[size_t(trace)];
    const int64_t now = NowMs();
    Record(t, t.count % kRing, now, t.count, t.previousMs, true);
    t.previousMs = now;
}

// The last written slot: n 5 gives slot 4. Adding kRing keeps n 0 from wrapping below zero;
// callers check count first.
uint64_t ZKFgraph::NewestSlot(const Trace& t) const {
    const uint64_t n = t.manual ? t.count : counter_;
    return (n + kRing - 1) % kRing;
}

bool ZKFgraph::SampleAt(int trace, int fromNewest, Point& out) const {
    std::lock_guard lock(mutex_);
    if (trace < 0 || trace >= traceCount_ || fromNewest < 0) return false;
    const Trace& t = traces_[size_t(trace)];
    // Slots older than kRing samples have been overwritten.
    if (uint64_t(fromNewest) >= std::min<uint64_t>(t.count, kRing)) return false;
    const uint64_t slot = (NewestSlot(t) + kRing - uint64_t(fromNewest)) % kRing;
    out = {t.values[slot], t.times[slot], t.marks[slot]};
    return true;
}

uint64_t ZKFgraph::SampleCount(int trace) const {
    std::lock_guard lock(mutex_);
    return trace >= 0 && trace < traceCount_ ? traces_[size_t(trace)].count : 0;
}

int ZKFgraph::TraceCount() const {
    std::lock_guard lock(mutex_);
    return traceCount_;
}

bool ZKFgraph::Shown(int trace) const {
    std::lock_guard lock(mutex_);
    return trace >= 0 && trace < traceCount_ && traces_[size_t(trace)].shown;
}

// ---- sampler thread ----

void ZKFgraph::StartSampler() {
    if (sampler_.Joinable()) return;
    // The eventfd wakes the poll for a stop or a period change. Without it no thread starts.
    eventFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (eventFd_ < 0) return;
    stop_ = false;
    sampler_ = plat::Thread("graph", [this] { SamplerLoop(); });
}

void ZKFgraph::StopSampler() {
    if (!sampler_.Joinable()) return;
    stop_ = true;
    WakeSampler();
    // The descriptor is closed only after the join, so the thread never polls a closed one.
    sampler_.Join();
    sampler_ = plat::Thread();
    close(eventFd_);
    eventFd_ = -1;
}

void ZKFgraph::WakeSampler() {
    if (eventFd_ < 0) return;
    const uint64_t one = 1;
    ssize_t ignored = write(eventFd_, &one, sizeof one);
    (void)ignored;
}

// A timerfd ticks every periodMs_. Each pass drains the eventfd, checks for a stop, re-arms on a
// changed period and samples once per timer read.
void ZKFgraph::SamplerLoop() {
    const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (timer < 0) return;
    int armed = 0;
    auto arm = [&] {
        armed = periodMs_.load();
        itimerspec timing{};
        timing.it_interval.tv_sec = armed / 1000;
        // 20 ms gives 0 s and 20,000,000 ns.
        timing.it_interval.tv_nsec = long(armed % 1000) * 1000000L;
        // A zero it_value would leave the timer disarmed. 1 ns fires the first tick at once.
        timing.it_value.tv_nsec = 1;  // at once
        timerfd_settime(timer, 0, &timing, nullptr);
        arms_.fetch_add(1);
    };
    arm();
    while (!stop_.load()) {
        pollfd fds[2] = {{timer, POLLIN, 0}, {eventFd_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
        uint64_t count = 0;
        // Reading resets the eventfd's counter, so the next poll blocks again.
        if ((fds[1].revents & POLLIN) && read(eventFd_, &count, sizeof count) < 0) count = 0;
        if (stop_.load()) break;
        if (periodMs_.load() != armed) arm();
        // The read returns the number of expirations, but missed ticks still give a single sample.
        if ((fds[0].revents & POLLIN) && read(timer, &count, sizeof count) > 0) Sample();
    }
    close(timer);
}

// ---- window ----

bool ZKFgraph::ButtonLit(int index) const {
    if (index == 1) return running_.load();
    if (index >= 2 && index <= 5) return zoom_ == kZooms[index - 2];
    if (index >= 6 && index <= 11) return periodMs_.load() == kPeriods[index - 6];
    if (index == 12) return timeAxis_;
    if (index == 13) return points_;
    if (index == 14) return doubleZoom_;
    return false;
}

void ZKFgraph::OnTitleButton(int index, plat::Point) {
    if (index == 1) running_ = !running_.load();
    if (index >= 2 && index <= 5) zoom_ = kZooms[index - 2];
    if (index >= 6 && index <= 11) {
        periodMs_ = kPeriods[index - 6];
        WakeSampler();  // re-armed at the new period
    }
    if (index == 12) timeAxis_ = !timeAxis_;
    if (index == 13) points_ = !points_;
    if (index == 14) doubleZoom_ = !doubleZoom_;
    Redraw();
}

// Rows of the legend toggle their traces; the rest of the legend column acts as "RUN".
void ZKFgraph::OnBodyClick(uint32_t, plat::Point p) {
    // Only the legend column, left of x 130, reacts.
    if (p.x >= 130) return;
    const int row = RowAt(p.y);
    {
        std::lock_guard lock(mutex_);
        if (row >= 0 && row < traceCount_) {
            traces_[size_t(row)].shown = !traces_[size_t(row)].shown;
        } else {
            running_ = !running_.load();
        }
    }
    Redraw();
}

void ZKFgraph::DrawFrame(plat::Canvas& dc) {
    DrawTitleButtons(dc, [this](int index) { return ButtonLit(index); });
    {
        std::lock_guard lock(mutex_);
        for (int i = 0; i < traceCount_; ++i) {
            const int y = RowTop(i);
            DrawLabel(dc, plat::Rect::FromEdges(20, y, 85, y + kRowHeight), traces_[size_t(i)].name,
                      plat::TextFormat::Left);
            dc.FillRect({5, 22 + kRowHeight * i, 10, 10}, traces_[size_t(i)].shown ? kColours[i] : kOff);
        }
    }
    // background_ is empty while the window is closed.
    if (background_.Width() == 0) return;
    background_.Fill(kGround);
    plat::Canvas bg(background_);
    bg.SetFont(SmallFont());
    // Grid lines every 10 percent; those outside the plot are skipped. At zoom 100 only -50 to 50
    // show.
    const int middle = kPlotHeight / 2, perHundred = kPlotHeight * 100 / zoom_;
    for (int percent = 100; percent >= -100; percent -= 10) {
        const int y = middle - percent * perHundred / 100;
        if (y < 0 || y >= kPlotHeight) continue;
        bg.FillRect(plat::Rect::FromEdges(20, y, kPlotWidth, y + 1), kGrid);
        DrawLabel(bg, plat::Rect::FromEdges(0, y - 6, 17, y + 6), FormatText("%d", percent), plat::TextFormat::Right,
                  kGridText);
    }
}

void ZKFgraph::DrawValues(plat::Canvas& dc) {
    if (!IsOpen() || plot_.Width() == 0) return;
    std::lock_guard lock(mutex_);
    for (int i = 0; i < traceCount_; ++i) {
        const int32_t v = std::atomic_ref<int32_t>(*const_cast<int32_t*>(traces_[size_t(i)].variable))
                              .load(std::memory_order_relaxed);
        DrawCell(dc, plat::Rect::FromEdges(86, RowTop(i), 130, RowTop(i) + kRowHeight), FormatText("     %d", v),
                 plat::TextFormat::Right);
    }
    plat::Canvas pc(plot_);
    pc.Copy({0, 0}, background_);
    const int middle = kPlotHeight / 2, perHundred = kPlotHeight * 100 / zoom_;
    // Guards the division used for time positions.
    const int period = std::max(1, periodMs_.load());
    auto yOf = [&](int32_t value) {
        // The product is computed in 64 bits. Values off the plot are pinned just past its edge,
        // so lines still run out of view.
        return int(std::clamp<int64_t>(middle - int64_t(value) * perHundred / 100, -1, kPlotHeight));
    };
    for (int k = 0; k < traceCount_; ++k) {
        const Trace& t = traces_[size_t(k)];
        // At most the samples still in the ring and no more than kShown.
        const int available = int(std::min<uint64_t>({t.count, uint64_t(kRing), uint64_t(kShown)}));
        if (available < 1) continue;
        const uint64_t newest = NewestSlot(t);
        auto slotOf = [&](int back) { return (newest + kRing - uint64_t(back)) % kRing; };
        std::vector<plat::Point> points;
        if (!timeAxis_) {
            // By sample: the newest at the right edge.
            for (int back = available - 1; back >= 0; --back) {
                const uint64_t s = slotOf(back);
                // One pixel per sample, with the newest sample at kPlotWidth - 1.
                const int x = kPlotWidth - 1 - back;
                // Only trace 0's marks draw the grid lines, so they are drawn once.
                if (k == 0 && t.marks[s] == kMarkSecond) pc.FillRect({x, 0, 1, kPlotHeight}, kSecond);
                points.push_back({x, yOf(t.values[s])});
            }
        } else if (available >= 2) {
            const int64_t newestMs = t.times[newest];
            const int step = doubleZoom_ ? 2 : 1;
            for (int back = 0; back < available; ++back) {
                const uint64_t s = slotOf(back);
                // Age in periods: at 10 ms, a sample 35 ms older has d 3 and sits 3 pixels left of
                // the edge, or 6 with double zoom.
                const int64_t d = (newestMs - t.times[s]) / period;
                const int x = int(kPlotWidth - step * d);
                // The strip up to x 20 holds the grid labels.
                if (x <= 20) break;
                if (k == 0) {
                    if (t.marks[s] == kMarkSecond) {
                        pc.FillRect({x, 0, 1, kPlotHeight}, kSecond);
                        // The half-second line lies half a second's worth of pixels to the left:
                        // 50 at 10 ms with step 1.
                        const int half = x - step * (1000 / period) / 2;
                        if (half > 20) pc.FillRect({half, 0, 1, kPlotHeight}, kHalfSecond);
                    }
                    if (t.marks[s] == kMarkGap && back + 1 < available) {
                        const int64_t dPrev = (newestMs - t.times[slotOf(back + 1)]) / period;
                        const int xPrev = std::max(20, int(kPlotWidth - step * dPrev));
                        // A late sample darkens the span back to the sample before it.
                        pc.FillRect(plat::Rect::FromEdges(xPrev + 1, 0, x, kPlotHeight), kGap);
                    }
                }
                // Inserted at the front because the loop walks from newest to oldest, while the
                // polyline runs left to right.
                points.insert(points.begin(), {x, yOf(t.values[s])});
            }
        }
        if (!t.shown || points.empty()) continue;
        pc.SetPen({plat::PenStyle::Solid, 1, kColours[k]});
        // A single point is doubled so that Polyline still draws it.
        if (points.size() == 1) points.push_back(points.front());
        pc.Polyline(points);
        // Point marks appear only on the time axis: white ticks for each sample and a blue box on
        // the newest.
        if (points_ && timeAxis_) {
            for (size_t i = 0; i + 1 < points.size(); ++i)
                pc.FillRect({points[i].x, points[i].y - 1, 1, 3}, plat::Rgb(255, 255, 255));
            pc.FillRect({points.back().x - 3, points.back().y - 3, 6, 6}, plat::Rgb(0, 0, 255));
        }
    }
    DrawBitmap(dc, kPlotX, kPlotY, plot_);
}

}  // namespace zkf
