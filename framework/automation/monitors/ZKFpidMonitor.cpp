/*
 * Shows one registered PID controller: its signals and gains beside a plot of up to eight signals
 * from its history ring. The monitor reaches the controller only through its PidHandle and
 * ZKFpid::WithRegistered, so reads stop once the controller unregisters. DrawFrame hands the
 * chosen period to the controller and redraws the grid into background_. DrawValues copies a
 * PidView, and DrawPlot paints the traces over a copy of that grid into plot_. Title buttons and
 * legend clicks only change local settings and redraw.
 */
#include "framework/automation/monitors/ZKFpidMonitor.h"

#include <algorithm>

#include "framework/automation/pid/ZKFpid.h"
#include "platform/gfx/TextLayout.h"

namespace zkf {

namespace {

// Button 0 is LOG and 1 is RUN. Buttons 2 to 5 pick a scale from kScales, and 6 to 11 pick a
// sampling period in ms from kSpans, in the same order.
const char* const kButtons[] = {"LOG", "RUN", "x1", "x2", "x4", "x8", "10ms", "50ms", "100ms", "200ms", "500ms", "1s"};
// Each scale is the percent range over the plot's height: a plot spans kPlotHeight * 100 / scale
// pixels per 100 %, so x1 puts +100 % at the top edge.
const int kScales[] = {100, 50, 25, 12};
const int kSpans[] = {10, 50, 100, 200, 500, 1000};
const char* const kLegend[] = {"SET:", "IN:", "FFREF:", "ERR:", "OUT:", "P:", "I:", "D:", "FF:", "Kp:", "Ki:", "Kd:"};
// Traces 0-7 are the legend rows "IN:" to "FF:".
const plat::Pixel kTraceColours[] = {plat::Rgb(170, 130, 74), plat::Rgb(255, 128, 0), plat::Rgb(255, 0, 0),
                                     plat::Rgb(0, 0, 255),    plat::Rgb(0, 255, 0),   plat::Rgb(255, 255, 0),
                                     plat::Rgb(255, 0, 255),  plat::Rgb(0, 255, 255)};
const plat::Pixel kOff = plat::Rgb(55, 55, 55);
const plat::Pixel kPlotGround = plat::Rgb(100, 100, 100);
const plat::Pixel kGrid = plat::Rgb(128, 128, 128);
const plat::Pixel kGridText = plat::Rgb(192, 192, 192);

double TraceValue(const PidSample& s, int k) {
    const double v[] = {s.input, s.feedForwardInput, s.error, s.output, s.p, s.i, s.d, s.ff};
    return v[k];
}

}  // namespace

ZKFpidMonitor::ZKFpidMonitor() : view_(std::make_unique<PidView>()) {
    std::vector<std::string> labels(std::begin(kButtons), std::end(kButtons));
    SetButtonLabels(std::move(labels));
}

ZKFpidMonitor::~ZKFpidMonitor() = default;

// An unregistered controller closes an open window and leaves a closed one closed. A registered
// one goes through the handle overload, which closes an open window whichever controller it
// showed.
void ZKFpidMonitor::Open(int x, int y, ZKFpid* pid) {
    for (const PidHandle& handle : ZKFpid::RegisteredHandles()) {
        if (handle.pid == pid) return Open(x, y, handle);
    }
    if (IsOpen()) Close();
}

void ZKFpidMonitor::Open(int x, int y, const PidHandle& handle) {
    if (IsOpen()) {
        Close();
        return;
    }
    if (!handle.pid) return;
    // Every opening starts over: running, x4, 100 ms, with only ERR and OUT shown.
    handle_ = handle;
    running_ = true;
    scale_ = 25;
    spanMs_ = 100;
    traces_.fill(false);
    traces_[2] = traces_[3] = true;  // "ERR:" and "OUT:"
    background_ = plat::Bitmap(kPlotWidth, kPlotHeight, kPlotGround);
    plot_ = plat::Bitmap(kPlotWidth, kPlotHeight, kPlotGround);
    SetTextFormat(plat::TextFormat::Left);
    SetValuesPeriod(100);
    Create(x, y, kWidth, kHeight, FormatText("%s PID Monitor", handle.name.c_str()).c_str());
}

void ZKFpidMonitor::Close() {
    if (!IsOpen()) return;
    // The recording stops with its monitor.
    ZKFpid::WithRegistered(handle_, [](ZKFpid& pid) { pid.SetHistoryPeriod(0); });
    HUDwnd::Close();
    // Empty bitmaps have width 0, which DrawFrame and DrawPlot check before drawing.
    background_ = plat::Bitmap();
    plot_ = plat::Bitmap();
}

bool ZKFpidMonitor::ButtonLit(int index) const {
    if (index == 1) return running_;
    if (index >= 2 && index <= 5) return scale_ == kScales[index - 2];
    if (index >= 6 && index <= 11) return spanMs_ == kSpans[index - 6];
    return false;  // "LOG" does nothing
}

void ZKFpidMonitor::OnTitleButton(int index, plat::Point) {
    if (index == 1) running_ = !running_;
    if (index >= 2 && index <= 5) scale_ = kScales[index - 2];
    if (index >= 6 && index <= 11) spanMs_ = kSpans[index - 6];
    Redraw();
}

void ZKFpidMonitor::OnBodyClick(uint32_t, plat::Point p) {
    const int row = RowAt(p.y);
    // Only clicks left of x 50 in rows 1 to 8 toggle a trace; row 0 (SET:) and the gain rows have
    // none.
    if (p.x >= 50 || row < 1 || row > kTraces) return;
    traces_[size_t(row - 1)] = !traces_[size_t(row - 1)];
    Redraw();
}

void ZKFpidMonitor::DrawFrame(plat::Canvas& dc) {
    // A period of 0 makes the controller's SampleHistory record nothing, so turning RUN off
    // freezes the plot while the values keep updating.
    const int32_t period = running_ ? spanMs_ : 0;
    ZKFpid::WithRegistered(handle_, [period](ZKFpid& pid) { pid.SetHistoryPeriod(period); });
    DrawTitleButtons(dc, [this](int index) { return ButtonLit(index); });
    dc.SetFont(SmallFont());  // "FFREF:" fits the legend's 35 pixels only in the small font
    for (int i = 0; i < int(std::size(kLegend)); ++i) {
        const int y = RowTop(i);
        DrawLabel(dc, plat::Rect::FromEdges(20, y, 55, y + kRowHeight), kLegend[i], plat::TextFormat::Right);
        if (i < 9) {
            const bool on = i > 0 && traces_[size_t(i - 1)];
            dc.FillRect({5, 22 + kRowHeight * i, 10, 10}, on ? kTraceColours[i - 1] : kOff);
        }
    }
    dc.SetFont(TitleFont());
    // The plot's ground with its grid every 10 % about the middle.
    if (background_.Width() == 0) return;
    background_.Fill(kPlotGround);
    plat::Canvas bg(background_);
    bg.SetFont(SmallFont());
    const int middle = kPlotHeight / 2;
    // Example at x4 (scale 25): perHundred is 182 * 100 / 25 = 728, so the 10 % line sits 36
    // pixels above the middle, at y 55. Only the lines from -20 % to +20 % land on the plot; the
    // rest are skipped.
    const int perHundred = kPlotHeight * 100 / scale_;
    for (int percent = 100; percent >= -100; percent -= 10) {
        const int y = middle - perHundred * percent / 200;
        if (y < 0 || y >= kPlotHeight) continue;
        bg.FillRect(plat::Rect::FromEdges(20, y, kPlotWidth, y + 1), kGrid);
        DrawLabel(bg, plat::Rect::FromEdges(0, y - 6, 17, y + 6), FormatText("%d", percent), plat::TextFormat::Right,
                  kGridText);
    }
}

void ZKFpidMonitor::DrawValues(plat::Canvas& dc) {
    if (!IsOpen()) return;
    // The view is copied while the registry lock keeps the controller listed; an unregistered
    // controller draws nothing.
    if (!ZKFpid::WithRegistered(handle_, [this](ZKFpid& pid) { pid.View(*view_); })) return;
    const PidView& v = *view_;
    const double percents[] = {v.setPoint, v.input, v.feedForwardInput, v.error, v.output, v.p, v.i, v.d, v.ff};
    // Rows 9 to 12 take kp, ki, kd and the setting.
    const double gains[] = {v.kp, v.ki, v.kd, double(v.setting)};
    auto cell = [&](int row, const std::string& text) {
        DrawCell(dc, plat::Rect::FromEdges(55, RowTop(row), 130, RowTop(row) + kRowHeight), text,
                 plat::TextFormat::Right);
    };
    for (int i = 0; i < 9; ++i) cell(i, FormatText("     %.3lf %%", percents[i]));
    for (int i = 0; i < 4; ++i) cell(9 + i, FormatText("     %.5f", gains[i]));
    DrawPlot(v);
    DrawBitmap(dc, kPlotX, kPlotY, plot_);
}

void ZKFpidMonitor::DrawPlot(const PidView& v) {
    if (plot_.Width() == 0) return;
    plat::Canvas pc(plot_);
    pc.Copy({0, 0}, background_);
    const int middle = kPlotHeight / 2;
    const int perHundred = kPlotHeight * 100 / scale_;
    const int count = int(std::min<uint64_t>(v.historyIndex, ZKFpid::kHistorySize));
    // With fewer samples than the ring holds the trace starts further right, ending at the edge.
    const int firstX = 20 + (ZKFpid::kHistorySize - count);
    // first is the absolute index of the oldest kept sample, and slots are that index modulo
    // kHistorySize, as SampleHistory writes them. Example: historyIndex 40, below kHistorySize,
    // gives count 40 and first 0, and the trace starts kHistorySize - 40 pixels right of x 20.
    const uint64_t first = v.historyIndex - uint64_t(count);
    for (int i = 0; i < count; ++i)
        if (v.marks[(first + uint64_t(i)) % ZKFpid::kHistorySize]) pc.FillRect({firstX + i, 0, 1, kPlotHeight}, kGrid);
    auto yOf = [&](double value) {
        const double y = middle - perHundred * value / 200.0;
        // Clamping to -1 and kPlotHeight draws values far off scale just outside the edge and
        // keeps the double within int range.
        return int(std::clamp(y, -1.0, double(kPlotHeight)));
    };
    for (int k = 0; k < kTraces; ++k) {
        if (!traces_[size_t(k)] || count < 1) continue;
        std::vector<plat::Point> points;
        for (int i = 0; i < count; ++i)
            points.push_back({firstX + i, yOf(TraceValue(v.history[(first + uint64_t(i)) % ZKFpid::kHistorySize], k))});
        pc.SetPen({plat::PenStyle::Solid, 1, kTraceColours[k]});
        // A lone sample is doubled so the polyline gets two points.
        if (points.size() == 1) points.push_back(points.front());
        pc.Polyline(points);
    }
}

}  // namespace zkf
