/*
 * Shared helpers for job storage: the geometry a job takes from the array's current state, the
 * size of one line's block buffer, the size and path of a job file, a check that an index places
 * every block right after the one before it on its file, and the deletion of a job's files on
 * every member. The functions keep no state between calls.
 */
#include "engine/store/JobStripes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/store/DiskArray.h"
#include "engine/store/JobIndexEntry.h"
#include "engine/store/LineCodec.h"
#include "platform/os/FileOps.h"

namespace jx {

StripeGeometry StripeGeometry::Of(const DiskArray& array) {
    StripeGeometry g;
    // configured is clamped to 0..kMaxDisks, and dataDisks can never exceed configured. missing is
    // set only when the array's health says a data or a parity disk is missing; any other health
    // leaves -1.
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
    // The result is the larger of eight worst-case packed channels and 8 × bytesPerLine + 10000,
    // rounded up to a multiple of 8. For example, bytesPerLine 1000 gives at least 18000.
    return static_cast<uint32_t>(RoundUp8(std::max<uint64_t>(8 * uint64_t{bytesPerLine} + 10000, worst)));
}

int64_t JobFileSize(const std::string& path) {
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return st.st_size;
}

// Entry number at belongs to (*ends)[at % stride]. With stride 3, entries 0, 3 and 6 must follow
// one another on the first file. An entry of size 0 has no block, so its offset is not checked.
bool DataEndsFromIndex(const std::string& indexPath, uint32_t stride, std::vector<uint64_t>* ends) {
    static_assert(sizeof(LineIndexEntry) == sizeof(ParityIndexEntry));
    constexpr size_t kChunkEntries = 4096;
    const int64_t bytes = JobFileSize(indexPath);
    // A stride of 0 would make the modulo below divide by zero.
    if (stride == 0 || bytes < 0 || bytes % sizeof(LineIndexEntry) != 0) return false;
    const int fd = open(indexPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // ends is reset before reading, so after a false return it may hold partial ends.
    ends->assign(stride, 0);
    std::vector<LineIndexEntry> chunk(kChunkEntries);
    uint64_t left = static_cast<uint64_t>(bytes) / sizeof(LineIndexEntry);
    uint64_t at = 0;
    bool ok = true;
    while (ok && left > 0) {
        const size_t count = static_cast<size_t>(std::min<uint64_t>(left, kChunkEntries));
        ok = plat::ReadAll(fd, chunk.data(), count * sizeof(LineIndexEntry));
        for (size_t i = 0; ok && i < count; ++i, ++at) {
            const LineIndexEntry& e = chunk[i];
            uint64_t& end = (*ends)[at % stride];
            // Blocks were written one after another: an entry out of that order is damage.
            if (e.size != 0 && e.offset != end) ok = false;
            end += e.size;
        }
        left -= count;
    }
    close(fd);
    return ok;
}

std::string JobFilePath(const DiskArray& array, int member, const char* sub, const char* name, const char* extension) {
    return array.MemberPath(member, sub, std::string(name) + extension);
}

void DeleteJobFileSet(const DiskArray& array, int members, const char* name, JobFileSet set) {
    if (!name || !*name) return;
    static constexpr std::pair<const char*, const char*> kReceiving[] = {{"receiving", ".data"},
                                                                         {"receiving", ".image"}};
    // The index's temporary is left by a cut inside its durable write.
    static constexpr std::pair<const char*, const char*> kStored[] = {{"data", ".data"},        {"data", ".index"},
                                                                      {"data", ".index.tmp"},   {"data", ".content"},
                                                                      {"data", ".content.tmp"}, {"source", ".image"}};
    for (int m = 0; m < members; ++m) {
        // Failures to unlink are ignored, so files that are already gone are not an error. A
        // member without a disk gives an empty path and is skipped.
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
