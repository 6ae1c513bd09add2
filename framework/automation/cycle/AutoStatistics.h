/*
 * Keeps the automation loop's counters and timings in two parallel shapes. AutoStatistics holds
 * the atomics, which only the loop writes. AutoStatisticsSnapshot is a plain struct with the same
 * fields, filled by Snapshot so that readers can use many fields without loading each atomic
 * again. The two field lists and Snapshot must change together: a field added to only one of them
 * is never passed on.
 */
#pragma once
// The automation loop's statistics. The loop is the one writer; the monitors and the web read
// them from other threads, so every field is an atomic and readers take a Snapshot.
#include <atomic>
#include <cstdint>

namespace zkf {

struct AutoStatisticsSnapshot {
    // Slots per direction in both per-drive arrays.
    static constexpr int kDrives = 64;
    uint32_t cycles = 0;
    uint32_t slowCycles = 0;
    uint32_t slowPercent = 0;
    uint32_t slowThresholdMs = 0;
    uint32_t sleepOverruns = 0;
    uint32_t fastCycles = 0;
    uint32_t fastPercent = 0;
    int64_t lastCycleTicks = 0;
    int64_t maxCycleTicks = 0;
    float averageMs = 0;
    float maxAverageMs = 0;
    uint32_t sdoWritesTotal = 0;
    uint32_t sdoWriteBytesTotal = 0;
    uint32_t sdoWritesWindow = 0;
    uint32_t sdoReadsTotal = 0;
    uint32_t sdoReadBytesTotal = 0;
    uint32_t sdoReadsWindow = 0;
    uint32_t txPdosWindow = 0;
    uint32_t txPdosPerDrive[kDrives] = {};
    uint32_t rxPdosWindow = 0;
    uint32_t rxPdosPerDrive[kDrives] = {};
};

struct AutoStatistics {
    // Taken from the snapshot so that Snapshot's per-drive loop fits both arrays.
    static constexpr int kDrives = AutoStatisticsSnapshot::kDrives;
    template <typename T>
    using A = std::atomic<T>;

    A<uint32_t> cycles{0};
    A<uint32_t> slowCycles{0};
    A<uint32_t> slowPercent{0};
    A<uint32_t> slowThresholdMs{0};
    A<uint32_t> sleepOverruns{0};
    A<uint32_t> fastCycles{0};
    A<uint32_t> fastPercent{0};
    A<int64_t> lastCycleTicks{0};
    A<int64_t> maxCycleTicks{0};
    A<float> averageMs{0};
    A<float> maxAverageMs{0};
    A<uint32_t> sdoWritesTotal{0};
    A<uint32_t> sdoWriteBytesTotal{0};
    A<uint32_t> sdoWritesWindow{0};
    A<uint32_t> sdoReadsTotal{0};
    A<uint32_t> sdoReadBytesTotal{0};
    A<uint32_t> sdoReadsWindow{0};
    A<uint32_t> txPdosWindow{0};
    // "= {}" starts every per-drive atomic at 0.
    A<uint32_t> txPdosPerDrive[kDrives] = {};
    A<uint32_t> rxPdosWindow{0};
    A<uint32_t> rxPdosPerDrive[kDrives] = {};

    AutoStatisticsSnapshot Snapshot() const;
};

}  // namespace zkf
