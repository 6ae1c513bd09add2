#pragma once
// A diagnostic plot of up to eight integer variables of the program, sampled every 1 to 100 ms
// on the graph's own thread and drawn by sample or against time.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "framework/automation/cycle/AutomationClock.h"
#include "framework/automation/monitors/MonitorWnd.h"
#include "platform/gfx/Bitmap.h"
#include "platform/os/Thread.h"

namespace zkf {

class ZKFgraph : public MonitorWnd {
public:
    static constexpr int kTraces = 8;
    static constexpr int kRing = 1000;
    static constexpr int kShown = 550;
    static constexpr int kPlotWidth = 570;
    static constexpr int kPlotHeight = 260;
    static constexpr int kPlotX = 140;
    static constexpr int kPlotY = 20;
    static constexpr int kRedrawTimer = 0x52445257;
    static constexpr uint8_t kMarkSecond = 1;
    static constexpr uint8_t kMarkGap = 2;

    // samplerThread false: nothing samples but Sample and SampleTrace calls (tests).
    explicit ZKFgraph(AutomationClock& clock = SystemAutomationClock(), bool samplerThread = true);
    ~ZKFgraph() override;

    void Create(int x, int y);
    // A null name clears every trace. A duplicate name, a ninth trace or max <= min (no range
    // to scale by) is refused.
    bool AddTrace(const char* name, const int32_t* variable, int min, int max, bool manual);
    // One round over the non-manual traces (the sampler's timer); only while running.
    void Sample() override;
    // One sample of a manual trace now; only while running.
    void SampleTrace(int trace);

    struct Point {
        int32_t value = 0;  // percent of the trace's range
        int64_t timeMs = 0;
        uint8_t mark = 0;
    };
    // Sample k of a trace counted from its newest (0), if there is one.
    bool SampleAt(int trace, int fromNewest, Point& out) const;
    uint64_t SampleCount(int trace) const;
    int TraceCount() const;
    bool Shown(int trace) const;
    bool RunningFlag() const { return running_.load(); }
    int PeriodMs() const { return periodMs_.load(); }
    int Zoom() const { return zoom_; }
    bool TimeAxis() const { return timeAxis_; }
    bool PointMode() const { return points_; }
    bool DoubleZoom() const { return doubleZoom_; }
    bool ButtonLit(int index) const;
    // Times the sampler armed its timer (for the period change).
    int Arms() const { return arms_.load(); }

    void DrawFrame(plat::Canvas& dc) override;
    void DrawValues(plat::Canvas& dc) override;
    void OnBodyClick(uint32_t flags, plat::Point p) override;
    void OnTitleButton(int index, plat::Point p) override;
    void Close() override;

private:
    struct Trace {
        std::string name;
        const int32_t* variable = nullptr;
        int32_t min = 0, max = 0;
        bool shown = true;
        bool manual = false;
        uint64_t count = 0;
        int64_t previousMs = 0;
        std::array<int32_t, kRing> values{};
        std::array<int64_t, kRing> times{};
        std::array<uint8_t, kRing> marks{};
    };
    void Record(Trace& t, uint64_t slot, int64_t now, uint64_t counter, int64_t previousMs, bool gapMarks);
    uint64_t NewestSlot(const Trace& t) const;
    void StartSampler();
    void StopSampler();
    void SamplerLoop();
    void WakeSampler();
    int64_t NowMs() const { return clock_->Now() / kAutoTicksPerMs; }

    AutomationClock* clock_;
    bool ownSampler_;
    mutable std::mutex mutex_;  // the traces, between the sampler and the drawing
    std::array<Trace, kTraces> traces_{};
    int traceCount_ = 0;
    uint64_t counter_ = 0;
    int64_t previousRoundMs_ = 0;
    std::atomic<bool> running_{false};
    std::atomic<int> periodMs_{20};
    bool timeAxis_ = true, points_ = false, doubleZoom_ = false;
    int zoom_ = 100;
    plat::Bitmap background_, plot_;
    std::atomic<bool> stop_{false};
    std::atomic<int> arms_{0};
    int eventFd_ = -1;
    plat::Thread sampler_;
};

}  // namespace zkf
