#pragma once
// The PID monitor: one controller's set point, input, error, output and parts, its gains, and a
// plot of up to eight of its signals over the last 350 samples of its history. Title buttons
// start and stop the recording and choose the scale and the sampling period.
#include <array>
#include <memory>

#include "framework/automation/monitors/MonitorWnd.h"
#include "framework/automation/pid/ZKFpid.h"
#include "platform/gfx/Bitmap.h"

namespace zkf {

struct PidView;

class ZKFpidMonitor : public MonitorWnd {
public:
    static constexpr int kWidth = 520;
    static constexpr int kHeight = 207;
    static constexpr int kPlotWidth = 370;
    static constexpr int kPlotHeight = 182;
    static constexpr int kPlotX = 140;
    static constexpr int kPlotY = 20;
    static constexpr int kTraces = 8;

    ZKFpidMonitor();
    ~ZKFpidMonitor() override;

    // Opens the registered controller's monitor, or closes it when open. The monitor reaches the
    // controller only while it stays registered, so one destroyed meanwhile is never read.
    void Open(int x, int y, const PidHandle& handle);
    void Open(int x, int y, ZKFpid* pid);

    bool Running() const { return running_; }
    int Scale() const { return scale_; }
    int SpanMs() const { return spanMs_; }
    bool TraceOn(int k) const { return k >= 0 && k < kTraces && traces_[size_t(k)]; }
    // Which controller is shown (for comparison only: it may be gone).
    ZKFpid* Controller() const { return handle_.pid; }
    // What a title button does and whether it is lit, by its index.
    bool ButtonLit(int index) const;
    const plat::Bitmap& Plot() const { return plot_; }

    void DrawFrame(plat::Canvas& dc) override;
    void DrawValues(plat::Canvas& dc) override;
    void OnBodyClick(uint32_t flags, plat::Point p) override;
    void OnTitleButton(int index, plat::Point p) override;
    void Close() override;

private:
    void DrawPlot(const PidView& view);

    PidHandle handle_;
    bool running_ = true;
    int scale_ = 25;
    int spanMs_ = 100;
    std::array<bool, kTraces> traces_{};
    plat::Bitmap background_;
    plat::Bitmap plot_;
    std::unique_ptr<PidView> view_;
};

}  // namespace zkf
