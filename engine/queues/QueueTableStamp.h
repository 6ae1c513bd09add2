#pragma once
// Which save of a queue table a copy holds, so the copies on two members are ordered by what was
// saved, never by file times (the program sets the system clock). The table file itself is only
// its records; the stamp lives in a small file beside it ("Source.db.gen"), written after the
// records on each member, so a stamp never names a save its table file does not yet hold.
// Tables written by the version before kept the stamp after their records; they still load.
#include <bit>
#include <cstddef>
#include <cstdint>

namespace jx {

static_assert(std::endian::native == std::endian::little, "disk records are little-endian");

#pragma pack(push, 1)
struct QueueTableStamp {
    static constexpr char kMagic[8] = {'J', 'X', 'T', 'A', 'B', 'L', 'E', 'S'};
    static constexpr const char* kFileSuffix = ".gen";

    char magic[8] = {};
    uint64_t generation = 0;  // the table's saves, counted from 1
    uint32_t recordCount = 0;
    uint32_t check = 0;  // CRC-32 of the bytes above

    static QueueTableStamp Make(uint64_t generation, uint32_t recordCount);
    // A stamp whose bytes are as they were written.
    bool Valid() const;
    // Whether the bytes read from the end of a file holding recordCount records are its stamp
    // (the earlier format).
    bool ValidFor(uint64_t recordCount) const;
};
#pragma pack(pop)

static_assert(sizeof(QueueTableStamp) == 24);
static_assert(offsetof(QueueTableStamp, generation) == 8);
static_assert(offsetof(QueueTableStamp, recordCount) == 16);
static_assert(offsetof(QueueTableStamp, check) == 20);

}  // namespace jx
