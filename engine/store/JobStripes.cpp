#include "engine/store/JobStripes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "engine/store/DiskArray.h"
#include "engine/store/LineCodec.h"

namespace jx {

StripeGeometry StripeGeometry::Of(const DiskArray& array) {
    StripeGeometry g;
    g.configured = std::clamp(array.ConfiguredDisks(), 0, DiskArray::kMaxDisks);
    g.dataDisks = std::min<uint32_t>(array.DataDisks(), static_cast<uint32_t>(g.configured));
    g.parityMember = array.HasParity() ? array.ParityIndex() : -1;
    g.readFrom = array.ReadFromIndex();
    const int8_t health = array.Health();
    g.missing =
        (health == DiskArray::kDataDiskMissing || health == DiskArray::kParityDiskMissing) ? array.MissingIndex() : -1;
    return g;
}

uint32_t BlockBufferSize(uint32_t bytesPerLine) {
    // The packer can grow a line by a third.
    const uint64_t worst = 8 * uint64_t{RleMaxPackedSize(bytesPerLine + 1)};
    return static_cast<uint32_t>(RoundUp8(std::max<uint64_t>(8 * uint64_t{bytesPerLine} + 10000, worst)));
}

int64_t JobFileSize(const std::string& path) {
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return st.st_size;
}

std::string JobFilePath(const DiskArray& array, int member, const char* sub, const char* name, const char* extension) {
    return array.MemberPath(member, sub, std::string(name) + extension);
}

void DeleteJobFileSet(const DiskArray& array, int members, const char* name, JobFileSet set) {
    if (!name || !*name) return;
    static constexpr std::pair<const char*, const char*> kReceiving[] = {{"receiving", ".data"},
                                                                         {"receiving", ".image"}};
    // The index's temporary is left by a cut inside its durable write.
    static constexpr std::pair<const char*, const char*> kStored[] = {
        {"data", ".data"}, {"data", ".index"}, {"data", ".index.tmp"}, {"source", ".image"}};
    for (int m = 0; m < members; ++m) {
        if (set != JobFileSet::kStored)
            for (const auto& [sub, extension] : kReceiving) {
                const std::string path = JobFilePath(array, m, sub, name, extension);
                if (!path.empty()) unlink(path.c_str());
            }
        if (set != JobFileSet::kReceiving)
            for (const auto& [sub, extension] : kStored) {
                const std::string path = JobFilePath(array, m, sub, name, extension);
                if (!path.empty()) unlink(path.c_str());
            }
    }
}

}  // namespace jx
