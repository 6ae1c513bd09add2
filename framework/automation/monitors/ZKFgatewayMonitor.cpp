#include "framework/automation/monitors/ZKFgatewayMonitor.h"

#include <algorithm>
#include <cstring>

#include "framework/automation/cycle/ZKFauto.h"
#include "framework/automation/fieldbus/ACC_FIELDBUS.h"
#include "framework/ui/panel/ZKFpanel.h"
#include "platform/display/EventLoop.h"
#include "platform/gfx/TextLayout.h"

namespace zkf {

namespace {

const plat::Pixel kSeparator = plat::Rgb(128, 128, 128);

struct GatewayRow {
    int row;  // y = 20 + 14 row
    const char* label;
};
// The blank rows group the loop, PDO and the two CAN lines' figures.
const GatewayRow kRows[] = {
    {1, "Temperature:"},
    {2, "Instant.Loop Time:"},
    {3, "Max Loop Time:"},
    {5, "Max PDO sent/cycle:"},
    {6, "Max PDO recv/cycle:"},
    {8, "Can0 Average Rate:"},
    {9, "Can0 Counter High:"},
    {10, "Can0 Max Average Rate:"},
    {11, "Can0 Max Instant.Rate:"},
    {13, "Can1 Average Rate:"},
    {14, "Can1 Counter High:"},
    {15, "Can1 Max Average Rate:"},
    {16, "Can1 Max Instant.Rate:"},
};

uint32_t Value(const GatewayCpuStatistics& s, int k) {
    constexpr auto r = std::memory_order_relaxed;
    switch (k) {
        case 0:
            return s.temperature.load(r);
        case 1:
            return s.instantLoop.load(r);
        case 2:
            return s.maxLoop.load(r);
        case 3:
            return s.maxTxPerSend.load(r);
        case 4:
            return s.maxRxPerPacket.load(r);
        default: {
            const auto& line = s.line[(k - 5) / 4];
            switch ((k - 5) % 4) {
                case 0:
                    return line.averageRate.load(r);
                case 1:
                    return line.counterHigh.load(r);
                case 2:
                    return line.maxAverageRate.load(r);
                default:
                    return line.maxInstantRate.load(r);
            }
        }
    }
}

}  // namespace

void ZKFgatewayMonitor::SetSource(ACC_FIELDBUS* bus) {
    sourceSet_ = true;
    bus_ = bus;
}

ACC_FIELDBUS* ZKFgatewayMonitor::Bus() const {
    if (sourceSet_) return bus_;
    // The manager outlives the automation object that names it.
    AutoHold automation;
    return automation ? &automation->Bus() : nullptr;
}

int ZKFgatewayMonitor::RowsFor(int screenHeight) {
    return std::clamp((screenHeight - 50) / kRowHeight, 1, kMaxRows);
}

// Every record that a device named, CPUs 1-32: a fixed table of 16 would hide the upper half.
std::vector<int> ZKFgatewayMonitor::ShownCpus() const {
    std::vector<int> cpus;
    const ACC_FIELDBUS* bus = Bus();
    for (int cpu = 1; bus && cpu < ACC_FIELDBUS::kCpus; ++cpu) {
        const GatewayCpuRecord* record = bus->Cpu(cpu);
        if (record && record->cpuNumber.load() != 0) cpus.push_back(cpu);
    }
    return cpus;
}

void ZKFgatewayMonitor::Toggle() {
    if (IsOpen()) {
        Close();
        return;
    }
    plat::EventLoop* loop = ZKFpanel::Instance() ? ZKFpanel::Instance()->Loop() : Loop();
    rows_ = RowsFor(loop ? loop->Backend().ScreenSize().height : 1080);
    columns_ = ShownCpus();
    SetValuesPeriod(250);
    // At least one column, so that without a CPU the title and the close mark still show.
    const int columns = std::max<int>(1, int(columns_.size()));
    Create(100, 100, kColumnWidth * columns, 25 + kRowHeight * rows_, "ZKFgateway Monitor");
}

plat::Rect ZKFgatewayMonitor::LabelRect(int column, int row) {
    const int x = 10 + kColumnWidth * column;
    return plat::Rect::FromEdges(x, RowTop(row), x + 130, RowTop(row) + kRowHeight);
}

plat::Rect ZKFgatewayMonitor::ValueRect(int column, int row) {
    const int x = kColumnWidth * column;
    return plat::Rect::FromEdges(x + 120, RowTop(row), x + 190, RowTop(row) + kRowHeight);
}

void ZKFgatewayMonitor::DrawRowLabel(plat::Canvas& dc, int column, int row, const char* label) {
    // The longest labels fit the 130-pixel label column only in the small font.
    dc.SetFont(SmallFont());
    DrawLabel(dc, LabelRect(column, row), label, plat::TextFormat::Right);
    dc.SetFont(TitleFont());
}

void ZKFgatewayMonitor::DrawFrame(plat::Canvas& dc) {
    const ACC_FIELDBUS* bus = Bus();
    const int height = ClientRect().h;
    for (size_t k = 0; k < columns_.size(); ++k) {
        const int column = int(k);
        if (k > 0) VerticalLine(dc, kColumnWidth * column, 22, height - 6, kSeparator);
        std::string name = bus ? bus->CpuName(columns_[k]) : "";
        if (name.empty()) name = FormatText("CPU %d", columns_[k]);
        DrawLabel(dc, LabelRect(column, 0), name, plat::TextFormat::Right);
        for (const GatewayRow& r : kRows) {
            if (r.row >= rows_) break;
            DrawRowLabel(dc, column, r.row, r.label);
        }
    }
}

// A value's cell reaches 20 pixels into its label's: the label's end is drawn again on the
// cleared cell, so a value that shrinks leaves nothing behind and the label stays whole.
void ZKFgatewayMonitor::DrawValues(plat::Canvas& dc) {
    if (!IsOpen()) return;
    const ACC_FIELDBUS* bus = Bus();
    for (size_t k = 0; k < columns_.size(); ++k) {
        const int column = int(k);
        const GatewayCpuRecord* record = bus ? bus->Cpu(columns_[k]) : nullptr;
        for (int v = 0; v < int(std::size(kRows)); ++v) {
            const GatewayRow& r = kRows[v];
            if (r.row >= rows_) break;
            const uint32_t value = record ? Value(record->statistics, v) : 0;
            const plat::Rect cell = ValueRect(column, r.row);
            dc.FillRect(cell, kBody);
            dc.SetClip(plat::Region(cell));
            DrawRowLabel(dc, column, r.row, r.label);
            dc.ClearClip();
            DrawLabel(dc, cell, FormatText("     %d", int(value)), plat::TextFormat::Right);
        }
    }
}

void ZKFgatewayMonitor::OnBodyClick(uint32_t flags, plat::Point p) {
    const int row = RowAt(p.y), column = p.x / kColumnWidth;
    if ((row != kMaxSentRow && row != kMaxReceivedRow) || column < 0 || column >= int(columns_.size())) return;
    ACC_FIELDBUS* bus = Bus();
    GatewayCpuRecord* record = bus ? bus->Cpu(columns_[size_t(column)]) : nullptr;
    if (!record) return;
    // The clicked column's CPU, not always the first one.
    (row == kMaxSentRow ? record->statistics.maxTxPerSend : record->statistics.maxRxPerPacket).store(0);
    RepaintValues();
}

}  // namespace zkf
