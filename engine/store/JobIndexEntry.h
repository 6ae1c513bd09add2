#pragma once
// Entries of a job's ".index" files: one per line on the data members, one per stripe on
// the parity member (the file has as many entries as the job has lines).
#include <bit>
#include <cstddef>
#include <cstdint>

namespace jx {

static_assert(std::endian::native == std::endian::little, "disk records are little-endian");

#pragma pack(push, 1)
struct LineIndexEntry {
    uint64_t offset = 0;      // of the line's block in its member's data file
    uint32_t size = 0;        // block size; 0 when every channel is absent
    uint8_t channelMask = 0;  // bit c set = channel c present in the block
    uint8_t zero[3] = {};
};

struct ParityIndexEntry {
    uint64_t offset = 0;  // of the stripe's parity block in the parity data file
    uint32_t size = 0;    // a multiple of 8
    uint8_t zero[4] = {};
};
#pragma pack(pop)

static_assert(sizeof(LineIndexEntry) == 16);
static_assert(offsetof(LineIndexEntry, size) == 8);
static_assert(offsetof(LineIndexEntry, channelMask) == 12);
static_assert(sizeof(ParityIndexEntry) == 16);
static_assert(offsetof(ParityIndexEntry, size) == 8);

}  // namespace jx
