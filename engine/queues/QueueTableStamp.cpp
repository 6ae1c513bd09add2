/*
 * Builds and checks the two stamp forms that record which save of a queue table a copy holds. Make
 * fills the magic and the count fields, then sets check last, as a CRC-32 over every byte before
 * it. Valid accepts a stamp only when its magic, a nonzero generation and that CRC all agree. The
 * older form can also be tested against the record count of the file it was read from.
 */
#include "engine/queues/QueueTableStamp.h"

#include <cstring>

#include "framework/core/util/Crc32.h"

namespace jx {

namespace {

template <typename Stamp>
uint32_t CheckOf(const Stamp& stamp) {
    return zkf::Crc32(&stamp, offsetof(Stamp, check));
}

template <typename Stamp>
bool Sound(const Stamp& stamp) {
    // A generation of 0 is refused, because saves are counted from 1, so a stamp naming no save
    // never passes.
    return std::memcmp(stamp.magic, Stamp::kMagic, sizeof stamp.magic) == 0 && stamp.generation != 0 &&
           stamp.check == CheckOf(stamp);
}

}  // namespace

QueueTableStamp QueueTableStamp::Make(uint64_t generation, uint32_t recordCount, uint32_t recordsCheck) {
    QueueTableStamp stamp;
    std::memcpy(stamp.magic, kMagic, sizeof stamp.magic);
    stamp.generation = generation;
    stamp.recordCount = recordCount;
    stamp.recordsCheck = recordsCheck;
    stamp.check = CheckOf(stamp);
    return stamp;
}

bool QueueTableStamp::Valid() const {
    return Sound(*this);
}

QueueTableStampV1 QueueTableStampV1::Make(uint64_t generation, uint32_t recordCount) {
    QueueTableStampV1 stamp;
    std::memcpy(stamp.magic, kMagic, sizeof stamp.magic);
    stamp.generation = generation;
    stamp.recordCount = recordCount;
    stamp.check = CheckOf(stamp);
    return stamp;
}

bool QueueTableStampV1::Valid() const {
    return Sound(*this);
}

bool QueueTableStampV1::ValidFor(uint64_t records) const {
    return Valid() && recordCount == records;
}

}  // namespace jx
