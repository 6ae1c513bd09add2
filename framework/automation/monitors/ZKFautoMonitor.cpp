/*
 * Builds one Layout from the registered PID controllers and the drives that have a device. The
 * same Layout positions the window's labels (DrawFrame), places each value in its row
 * (DrawValues), fills the click map rowMap_ and numbers the web page's cells and feed. Toggle
 * takes the layout once per opening, so controllers or drives added later appear only after the
 * window is reopened. The web methods build a fresh layout for each request. Clicks reset maxima
 * or open PID and drive monitors, which are created on first use and kept.
 */
#include "framework/automation/monitors/ZKFautoMonitor.h"

#include "framework/automation/cycle/ZKFauto.h"
#include "framework/automation/drives/ZKFdrv.h"
#include "framework/automation/monitors/ZKFdrvMonitor.h"
#include "framework/automation/monitors/ZKFpidMonitor.h"
#include "framework/automation/pid/ZKFpid.h"
#include "framework/core/util/Stopwatch.h"
#include "framework/http/page/HttpEscape.h"
#include "framework/http/resources/ZKFhttpresource.h"
#include "platform/gfx/TextLayout.h"

namespace zkf {

namespace {

constexpr int kWidth = 250;
const char* const kStatisticLabels[] = {
    "Slow Counter Threshold:", "Slow Cycles Counter:",    "Fast Cycles Counter:",
    "Average Cycle Time:",     "Max Average Cycle Time:", "Max Absolute Cycle Time:"};
const char* const kPidTitle = "------------------------------- PID monitor -------------------------------";
const char* const kPdoTitle =
    "------------------------------ PDO/SDO monitor ( Tx / Rx ) ------------------------------";
constexpr int kPidTitleRow = 7;
constexpr int kFirstPidRow = 8;

// Counts as running only once the automation has counted at least one cycle.
bool Running(ZKFauto* automation) {
    return automation && automation->Statistics().cycles.load(std::memory_order_relaxed) != 0;
}

}  // namespace

ZKFautoMonitor::ZKFautoMonitor() = default;
ZKFautoMonitor::~ZKFautoMonitor() = default;

int ZKFautoMonitor::Layout::Rows() const {
    // Worked example: with 2 PIDs and 3 drives this gives 2 + 12 + 3 = 17 rows, so Toggle makes
    // the window 25 + 14 * 17 = 263 pixels tall.
    return (pids.empty() ? 10 : int(pids.size()) + 12) + int(drives.size());
}

ZKFautoMonitor::Layout ZKFautoMonitor::MakeLayout(ZKFauto* automation) {
    Layout layout;
    layout.pids = ZKFpid::RegisteredHandles();
    if (automation) {
        for (int i = 0; i < automation->DriveCount(); ++i) {
            const DriveHold drive = automation->HoldDrive(i);
            if (drive && drive->HoldDevice()) layout.drives.push_back(i);
        }
    }
    const int pids = int(layout.pids.size());
    // With PIDs, the PID title sits at row 7, the controllers at rows 8 onward and a blank row
    // after them. Without PIDs, the PDO title follows the six statistics at row 6.
    layout.pdoTitleRow = pids ? kFirstPidRow + pids + 1 : 6;
    // The web rows put the totals two ids after the last PID's; the feed follows them.
    layout.sdoId = pids ? layout.firstPidId + pids + 1 : 8;
    // Worked example with 2 PIDs: the PID ids are 8 and 9, Total SDO is id 11, Total PDO is 12 and
    // the drives start at id 13. Without PIDs, Total SDO is id 8.
    return layout;
}

std::vector<FeedValue> ZKFautoMonitor::Values(ZKFauto* automation, const Layout& layout) {
    std::vector<FeedValue> values;
    // Returns nothing before the first cycle, so a window that opens early shows blank cells.
    if (!Running(automation)) return values;
    const AutoStatisticsSnapshot s = automation->Statistics().Snapshot();
    // One view is reused for every controller.
    auto view = std::make_unique<PidView>();
    values.push_back({0, FormatText("%d ms", int(s.slowThresholdMs))});
    values.push_back({1, FormatText("%d (%d%%)", int(s.slowCycles), int(s.slowPercent))});
    values.push_back({2, FormatText("%d (%d%%)", int(s.fastCycles), int(s.fastPercent))});
    values.push_back({3, FormatText("   %.2f ms", double(s.averageMs))});
    values.push_back({4, FormatText("   %.2f ms", double(s.maxAverageMs))});
    // The absolute maximum is held in ticks and converted to milliseconds here.
    values.push_back({5, FormatText("   %.2lf ms", double(s.maxCycleTicks) / kAutoTicksPerMs)});
    for (size_t k = 0; k < layout.pids.size(); ++k) {
        // A controller destroyed since the layout shows no period.
        if (!ZKFpid::WithRegistered(layout.pids[k], [&view](ZKFpid& pid) { pid.View(*view); })) continue;
        // Converts the period from stopwatch ticks to milliseconds.
        const double ms = double(view->periodTicks) * 1000.0 / double(kStopwatchFrequency);
        values.push_back({layout.firstPidId + int(k), FormatText("   %.2lf ms", ms)});
    }
    values.push_back({layout.sdoId, FormatText("     %d / %d", int(s.sdoWritesTotal), int(s.sdoReadsTotal))});
    const ACC_FIELDBUS& bus = automation->Bus();
    values.push_back(
        {layout.sdoId + 1, FormatText("     %d / %d", int(bus.txPdosQueued.load(std::memory_order_relaxed)),
                                      int(bus.rxPdosReceived.load(std::memory_order_relaxed)))});
    for (size_t k = 0; k < layout.drives.size(); ++k) {
        const int d = layout.drives[k];
        // Drives whose index lies beyond the snapshot's per-drive arrays show 0 / 0 instead of
        // reading outside them.
        const bool counted = d < AutoStatisticsSnapshot::kDrives;
        values.push_back({layout.sdoId + 2 + int(k), FormatText("     %d / %d", counted ? int(s.txPdosPerDrive[d]) : 0,
                                                                counted ? int(s.rxPdosPerDrive[d]) : 0)});
    }
    return values;
}

ZKFpidMonitor* ZKFautoMonitor::PidMonitor(int n) {
    // Returns null outside 0..kPidMonitors-1. A monitor is made on first request and lives as long
    // as this monitor.
    if (n < 0 || n >= kPidMonitors) return nullptr;
    if (!pidMonitors_[size_t(n)]) pidMonitors_[size_t(n)] = std::make_unique<ZKFpidMonitor>();
    return pidMonitors_[size_t(n)].get();
}

ZKFdrvMonitor* ZKFautoMonitor::DriveMonitor(int n) {
    if (n < 0 || n >= kDriveMonitors) return nullptr;
    if (!driveMonitors_[size_t(n)]) driveMonitors_[size_t(n)] = std::make_unique<ZKFdrvMonitor>();
    return driveMonitors_[size_t(n)].get();
}

void ZKFautoMonitor::Toggle() {
    if (IsOpen()) {
        Close();
        return;
    }
    // Clears the click map; DrawFrame fills it again for the new layout.
    rowMap_.fill(0);
    AutoHold automation;
    layout_ = MakeLayout(automation.get());
    Create(-10, 10, kWidth, 25 + kRowHeight * layout_.Rows(), "ZKFauto Monitor");
}

void ZKFautoMonitor::Close() {
    HUDwnd::Close();
}

void ZKFautoMonitor::DrawFrame(plat::Canvas& dc) {
    using plat::Rect;
    const int width = ClientRect().w;
    const uint32_t right = plat::TextFormat::Right;
    auto label = [&](int row, const std::string& text) {
        DrawLabel(dc, Rect::FromEdges(5, RowTop(row), width - 80, RowTop(row) + kRowHeight), text, right);
    };
    auto title = [&](int row, const char* text) {
        DrawLabel(dc, Rect::FromEdges(5, RowTop(row), width - 5, RowTop(row) + kRowHeight), text,
                  plat::TextFormat::Center);
    };
    // Rows beyond the 64-entry map get no click action.
    auto map = [&](int row, uint16_t entry) {
        if (row >= 0 && row < kRowMapSize) rowMap_[size_t(row)] = entry;
    };
    for (int row = 0; row < 6; ++row) label(row, kStatisticLabels[row]);
    // Clicking the two maximum rows resets them.
    map(4, kResetMaxAverage);
    map(5, kResetMaxCycle);
    if (!layout_.pids.empty()) {
        title(kPidTitleRow, kPidTitle);
        for (size_t k = 0; k < layout_.pids.size(); ++k) {
            const int row = kFirstPidRow + int(k);
            label(row, FormatText("%s PID:", layout_.pids[k].name.c_str()));
            // The entry carries the flag bit plus the controller's position in the layout.
            map(row, uint16_t(kPidEntry + k));
        }
    }
    title(layout_.pdoTitleRow, kPdoTitle);
    label(layout_.SdoRow(), "Total SDO:");
    label(layout_.SdoRow() + 1, "Total PDO:");
    AutoHold automation;
    for (size_t k = 0; k < layout_.drives.size(); ++k) {
        const int row = layout_.FirstDriveRow() + int(k);
        // A drive that no longer exists is labelled with an empty name.
        const DriveHold drive = automation ? automation->HoldDrive(layout_.drives[k]) : DriveHold();
        label(row, FormatText("%s:", drive ? drive->Name() : ""));
        // Drive entries carry the drive's index in the automation object's list, not its position
        // in the layout.
        map(row, uint16_t(kDriveEntry + layout_.drives[k]));
    }
}

void ZKFautoMonitor::DrawValues(plat::Canvas& dc) {
    if (!IsOpen()) return;
    AutoHold automation;
    const std::vector<FeedValue> values = Values(automation.get(), layout_);
    for (const FeedValue& v : values) {
        int row = v.id;
        // Worked example with 2 PIDs: id 9 stays row 9, sdoId 11 maps to SdoRow 12 (title row 11 +
        // 1), and id 13 maps to row 14, which is FirstDriveRow. Without PIDs, sdoId equals
        // firstPidId, so this first branch takes every id from 8 up.
        if (v.id >= layout_.sdoId) {
            row = layout_.SdoRow() + (v.id - layout_.sdoId);
        } else if (v.id >= layout_.firstPidId) {
            row = kFirstPidRow + (v.id - layout_.firstPidId);
        }
        DrawRowCell(dc, row, v.text);
    }
}

void ZKFautoMonitor::OnBodyClick(uint32_t flags, plat::Point p) {
    const int row = RowAt(p.y);
    const uint16_t entry = RowEntry(row);
    AutoHold automation;
    if (entry == kResetMaxAverage && automation) {
        automation->ClearMaxAverage();
    } else if (entry == kResetMaxCycle && automation) {
        automation->ClearMaxCycle();
    } else if (entry & kPidEntry) {
        const int n = entry - kPidEntry;
        ZKFpidMonitor* monitor = PidMonitor(n);
        // An index beyond the layout's controllers opens nothing.
        if (monitor && n < int(layout_.pids.size()))
            monitor->Open(20 * row - 100, 20 * row - 100, layout_.pids[size_t(n)]);
    } else if (entry & kDriveEntry) {
        const int n = entry - kDriveEntry;
        ZKFdrvMonitor* monitor = DriveMonitor(n);
        // The drive is looked up again at click time; if it is gone, no monitor opens. Opening a
        // drive monitor that is already open closes it instead.
        const DriveHold drive = automation ? automation->HoldDrive(n) : DriveHold();
        const int at = 20 * (row - int(layout_.pids.size())) - 140;
        if (monitor && drive) monitor->Open(at, at, drive.get());
    }
    // Repaints at once, so a reset maximum shows without waiting for the next refresh.
    RepaintValues();
}

void ZKFautoMonitor::WriteHtml(ZKFhttpresource& page) {
    AutoHold automation;
    // The layout is built per request, so the cell ids match the feed only as long as the
    // controllers and drives stay unchanged between page load and poll.
    const Layout layout = MakeLayout(automation.get());
    const char* row = "<tr><td style='width:150px;'>%s</td><td style='width:90px;' id='l%d'></td></tr>\r\n";
    const char* blank = "<tr><td colspan=2>&nbsp;</td></tr>\r\n";
    page.Printf("<table><tbody>\r\n");
    for (int id = 0; id < 6; ++id) page.Printf(row, kStatisticLabels[id], id);
    if (!layout.pids.empty()) {
        page.Printf("%s", blank);
        page.Printf(
            "<tr><td class='title' colspan=2>-------------------------- PID monitor "
            "-----------------------------</td></tr>\r\n");
        for (size_t k = 0; k < layout.pids.size(); ++k)
            page.Printf("<tr><td style='width:150px;'>%s:</td><td style='width:90px;' id='l%d'></td></tr>\r\n",
                        HtmlEscape(layout.pids[k].name).c_str(), layout.firstPidId + int(k));
    }
    page.Printf("%s", blank);
    page.Printf(
        "<tr><td class='title' colspan=2>---------------- PDO/SDO monitor ( Tx / Rx ) "
        "---------------------</td></tr>\r\n");
    page.Printf(row, "Total SDO:", layout.sdoId);
    page.Printf(row, "Total PDO:", layout.sdoId + 1);
    for (size_t k = 0; k < layout.drives.size(); ++k) {
        const DriveHold drive = automation ? automation->HoldDrive(layout.drives[k]) : DriveHold();
        page.Printf("<tr><td style='width:150px;'>%s:</td><td style='width:90px;' id='l%d'></td></tr>\r\n",
                    HtmlEscape(drive ? drive->Name() : "").c_str(), layout.sdoId + 2 + int(k));
    }
    page.Printf("</tbody></table>\r\n");
}

// Without values the feed still parses: the page's poll would otherwise fail on an empty body.
void ZKFautoMonitor::WriteJson(ZKFhttpresource& page) {
    AutoHold automation;
    if (!Running(automation.get())) {
        // Writes only the closing element, with id 0.
        WriteMonitorFeed(page, {}, 0);
        return;
    }
    const Layout layout = MakeLayout(automation.get());
    // The closing id is one past the last drive's id.
    WriteMonitorFeed(page, Values(automation.get(), layout), layout.sdoId + 2 + int(layout.drives.size()));
}

}  // namespace zkf
