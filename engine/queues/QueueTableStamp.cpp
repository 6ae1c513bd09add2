#include "engine/queues/QueueTableStamp.h"

#include <cstring>

#include "framework/core/util/Crc32.h"

namespace jx {

namespace {

uint32_t CheckOf(const QueueTableStamp& stamp) {
    return zkf::Crc32(&stamp, offsetof(QueueTableStamp, check));
}

}  // namespace

QueueTableStamp QueueTableStamp::Make(uint64_t generation, uint32_t recordCount) {
    QueueTableStamp stamp;
    std::memcpy(stamp.magic, kMagic, sizeof stamp.magic);
    stamp.generation = generation;
    stamp.recordCount = recordCount;
    stamp.check = CheckOf(stamp);
    return stamp;
}

bool QueueTableStamp::ValidFor(uint64_t records) const {
    return std::memcmp(magic, kMagic, sizeof magic) == 0 && recordCount == records && generation != 0 &&
           check == CheckOf(*this);
}

}  // namespace jx
