#pragma once
// Which save of a queue table a copy holds, so the copies on two members are ordered by what was
// saved, never by file times (the program sets the system clock). The table file itself is only
// its records; the stamp lives in a small file beside it ("Source.db.gen"), written after the
// records on each member, and holds what that save wrote: its count, its number of records and
// their checksum. A copy whose records are not those is not the save it names (damaged, or cut
// between its two files), and is never believed over one that is.
// Stamps written by the versions before held no checksum (the same fields, 24 bytes); the first
// of them kept the stamp after the records. Both still load.
#include <bit>
#include <cstddef>
#include <cstdint>

namespace jx {

static_assert(std::endian::native == std::endian::little, "disk records are little-endian");

#pragma pack(push, 1)
struct QueueTableStamp {
    static constexpr char kMagic[8] = {'J', 'X', 'T', 'A', 'B', 'S', 'U', 'M'};
    static constexpr const char* kFileSuffix = ".gen";

    char magic[8] = {};
    uint64_t generation = 0;  // the table's saves, counted from 1
    uint32_t recordCount = 0;
    uint32_t recordsCheck = 0;  // CRC-32 of the records, back to back
    uint32_t check = 0;         // CRC-32 of the bytes above

    static QueueTableStamp Make(uint64_t generation, uint32_t recordCount, uint32_t recordsCheck);
    // A stamp whose bytes are as they were written.
    bool Valid() const;
};

// The stamp as the versions before wrote it: no checksum of the records.
struct QueueTableStampV1 {
    static constexpr char kMagic[8] = {'J', 'X', 'T', 'A', 'B', 'L', 'E', 'S'};

    char magic[8] = {};
    uint64_t generation = 0;
    uint32_t recordCount = 0;
    uint32_t check = 0;  // CRC-32 of the bytes above

    static QueueTableStampV1 Make(uint64_t generation, uint32_t recordCount);
    bool Valid() const;
    // Whether the bytes read from the end of a file holding recordCount records are its stamp.
    bool ValidFor(uint64_t recordCount) const;
};
#pragma pack(pop)

static_assert(sizeof(QueueTableStamp) == 28);
static_assert(offsetof(QueueTableStamp, generation) == 8);
static_assert(offsetof(QueueTableStamp, recordCount) == 16);
static_assert(offsetof(QueueTableStamp, recordsCheck) == 20);
static_assert(offsetof(QueueTableStamp, check) == 24);
static_assert(sizeof(QueueTableStampV1) == 24);
static_assert(offsetof(QueueTableStampV1, generation) == 8);
static_assert(offsetof(QueueTableStampV1, recordCount) == 16);
static_assert(offsetof(QueueTableStampV1, check) == 20);

}  // namespace jx
