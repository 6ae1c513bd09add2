/*
 * Copies every statistic into a plain AutoStatisticsSnapshot. Each field is loaded on its own with
 * relaxed order, so a snapshot taken while the loop writes can mix values from two cycles. For
 * example, slowCycles may come from one cycle and cycles from the next.
 */
#include "framework/automation/cycle/AutoStatistics.h"

namespace zkf {

AutoStatisticsSnapshot AutoStatistics::Snapshot() const {
    // Relaxed loads order nothing between fields; each value is only whole on its own.
    constexpr auto r = std::memory_order_relaxed;
    AutoStatisticsSnapshot s;
    s.cycles = cycles.load(r);
    s.slowCycles = slowCycles.load(r);
    s.slowPercent = slowPercent.load(r);
    s.slowThresholdMs = slowThresholdMs.load(r);
    s.sleepOverruns = sleepOverruns.load(r);
    s.fastCycles = fastCycles.load(r);
    s.fastPercent = fastPercent.load(r);
    s.lastCycleTicks = lastCycleTicks.load(r);
    s.maxCycleTicks = maxCycleTicks.load(r);
    s.averageMs = averageMs.load(r);
    s.maxAverageMs = maxAverageMs.load(r);
    s.sdoWritesTotal = sdoWritesTotal.load(r);
    s.sdoWriteBytesTotal = sdoWriteBytesTotal.load(r);
    s.sdoWritesWindow = sdoWritesWindow.load(r);
    s.sdoReadsTotal = sdoReadsTotal.load(r);
    s.sdoReadBytesTotal = sdoReadBytesTotal.load(r);
    s.sdoReadsWindow = sdoReadsWindow.load(r);
    s.txPdosWindow = txPdosWindow.load(r);
    s.rxPdosWindow = rxPdosWindow.load(r);
    // Both per-drive arrays are copied in full, kDrives (64) entries each.
    for (int i = 0; i < kDrives; ++i) {
        s.txPdosPerDrive[i] = txPdosPerDrive[i].load(r);
        s.rxPdosPerDrive[i] = rxPdosPerDrive[i].load(r);
    }
    return s;
}

}  // namespace zkf
