#pragma once
// The stamp saved after the records of a queue table: which save of the table a file holds, so
// the copies on two members are ordered by what was saved, never by file times (the program
// sets the system clock). A table saved before the stamp existed ends with its last record.
#include <bit>
#include <cstddef>
#include <cstdint>

namespace jx {

static_assert(std::endian::native == std::endian::little, "disk records are little-endian");

#pragma pack(push, 1)
struct QueueTableStamp {
    static constexpr char kMagic[8] = {'J', 'X', 'T', 'A', 'B', 'L', 'E', 'S'};

    char magic[8] = {};
    uint64_t generation = 0;  // the table's saves, counted from 1
    uint32_t recordCount = 0;
    uint32_t check = 0;  // CRC-32 of the bytes above

    static QueueTableStamp Make(uint64_t generation, uint32_t recordCount);
    // Whether the bytes read from the end of a file holding recordCount records are its stamp.
    bool ValidFor(uint64_t recordCount) const;
};
#pragma pack(pop)

static_assert(sizeof(QueueTableStamp) == 24);
static_assert(offsetof(QueueTableStamp, generation) == 8);
static_assert(offsetof(QueueTableStamp, recordCount) == 16);
static_assert(offsetof(QueueTableStamp, check) == 20);

}  // namespace jx
