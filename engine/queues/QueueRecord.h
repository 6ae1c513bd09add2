#pragma once
// One record of a queue table (".db" files hold them back to back). The 512 bytes at 40032
// are the stored job's header in the source tables and the layout's figures in the job tables.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "engine/printer/PrintModeRecord.h"
#include "engine/store/JobHeader.h"

namespace jx {

static_assert(std::endian::native == std::endian::little, "disk records are little-endian");

#pragma pack(push, 1)
// The job tables' part of a record.
struct QueueJobFields {
    static constexpr size_t kTitleSize = 256;
    static constexpr size_t kTextSize = 128;

    char title[kTitleSize] = {};
    char text[kTextSize] = {};
    uint8_t state = 0;  // QueueJobState
    uint8_t unused417 = 0;
    int16_t copiesWanted = 0;
    float widthMm = 0;
    float lengthMm = 0;
    uint16_t copiesPrinted = 0;
    uint16_t imageCount = 0;
    float metresPrinted = 0;
    uint8_t unused436[108] = {};
};

struct QueueRecord {
    static constexpr size_t kNameSize = 24;
    static constexpr int kThumbnailSide = 100;
    static constexpr size_t kThumbnailBytes = kThumbnailSide * kThumbnailSide * 4;
    static constexpr size_t kRunTimeBytes = 335;
    static constexpr size_t kScratchBytes = 6;

    char name[kNameSize] = {};
    uint8_t thumbnail[kThumbnailBytes] = {};  // B, G, R, A; rows top-down
    uint32_t timeAdded = 0;                   // printed table: printing started
    uint32_t timeEnded = 0;                   // printed table
    union Variant {
        JobHeader source;
        QueueJobFields job;
        Variant() : job() {}
    } variant;
    PrintModeRecord printMode;
    float sizeMB = 0;
    uint8_t invalid = 0;  // the stored files are not all there

    // Run-time bytes: meaningful only while the program runs.
    uint8_t runTime[kRunTimeBytes] = {};
    uint64_t liveJob = 0;                 // receiving table: handle of the live job (QueueDatabase::AttachJob)
    uint8_t scratch[kScratchBytes] = {};  // the panel's row drag offset and action codes
    uint8_t busy = 0;
    uint8_t selected = 0;
    // Where a move brought the record from: the source table's lock rank and that table's save
    // count when the record left it. The source's next save drops the record; a later start that
    // finds the source's copy of that save or older still listing it knows the move was cut.
    // Zero when the record was never moved. Kept across starts, unlike the run-time bytes.
    uint8_t movedFrom = 0;
    uint8_t unused40953[3] = {};
    uint32_t movedAtSave = 0;

    JobHeader& Source() { return variant.source; }
    const JobHeader& Source() const { return variant.source; }
    QueueJobFields& Job() { return variant.job; }
    const QueueJobFields& Job() const { return variant.job; }

    std::string_view Name() const {
        const void* end = std::memchr(name, 0, kNameSize);
        return {name, end ? static_cast<size_t>(static_cast<const char*>(end) - name) : kNameSize};
    }
    void SetName(std::string_view text) {
        std::memset(name, 0, kNameSize);
        std::memcpy(name, text.data(), text.size() < kNameSize ? text.size() : kNameSize - 1);
    }
    // Clears the bytes a record must not carry into another table: the live job, the panel's
    // scratch, busy and selected.
    void ClearLiveBytes() {
        liveJob = 0;
        std::memset(scratch, 0, kScratchBytes);
        busy = 0;
        selected = 0;
    }
    // Clears every run-time byte, as a table opened with clearing does.
    void ClearRunTime() {
        std::memset(runTime, 0, kRunTimeBytes);
        ClearLiveBytes();
    }
};
#pragma pack(pop)

enum QueueJobState : uint8_t {
    kJobArchived = 0,
    kJobReady = 1,
    kJobPaused = 2,
    kJobSkipped = 3,
    kJobStopped = 4,
    kJobPrinted = 7,
    kJobAborted = 8,
};

static_assert(sizeof(QueueJobFields) == 512);
static_assert(offsetof(QueueJobFields, state) == 384);
static_assert(offsetof(QueueJobFields, copiesWanted) == 386);
static_assert(offsetof(QueueJobFields, widthMm) == 388);
static_assert(offsetof(QueueJobFields, copiesPrinted) == 396);
static_assert(offsetof(QueueJobFields, imageCount) == 398);
static_assert(offsetof(QueueJobFields, metresPrinted) == 400);

static_assert(sizeof(QueueRecord) == 40960);
static_assert(std::is_trivially_copyable_v<QueueRecord>);
static_assert(offsetof(QueueRecord, thumbnail) == 24);
static_assert(offsetof(QueueRecord, timeAdded) == 40024);
static_assert(offsetof(QueueRecord, timeEnded) == 40028);
static_assert(offsetof(QueueRecord, variant) == 40032);
static_assert(offsetof(QueueRecord, printMode) == 40544);
static_assert(offsetof(QueueRecord, sizeMB) == 40596);
static_assert(offsetof(QueueRecord, invalid) == 40600);
static_assert(offsetof(QueueRecord, runTime) == 40601);
static_assert(offsetof(QueueRecord, liveJob) == 40936);
static_assert(offsetof(QueueRecord, scratch) == 40944);
static_assert(offsetof(QueueRecord, busy) == 40950);
static_assert(offsetof(QueueRecord, selected) == 40951);
static_assert(offsetof(QueueRecord, movedFrom) == 40952);
static_assert(offsetof(QueueRecord, movedAtSave) == 40956);

}  // namespace jx
