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

bool QueueTableStamp::Valid() const {
    return std::memcmp(magic, kMagic, sizeof magic) == 0 && generation != 0 && check == CheckOf(*this);
}

bool QueueTableStamp::ValidFor(uint64_t records) const {
    return Valid() && recordCount == records;
}

}  // namespace jx
