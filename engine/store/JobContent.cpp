/*
 * Computes and checks what a stored job's files hold. ContentSum wraps a streaming XXH3-64 state,
 * and SumFile runs a whole file through it. JobContent holds one sealed JobContentRecord. Load
 * tries the members starting at the array's read-from index and keeps the first copy that passes
 * ReadRecord; Spread writes that copy to each member whose file differs. CheckSize and CheckWhole
 * compare one file with the record's entry for a member and kind, and MembersOfFiles and
 * MemberOfFiles find the member indexes whose recorded data and index files match a pair. A
 * default-built JobContent is not sound: Expected gives null, so checks fall back to presence
 * alone and MembersOfFiles finds nothing.
 */
#include "engine/store/JobContent.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <cstring>
#include <new>
#include <vector>

#include "engine/store/DiskArray.h"
#include "platform/os/FileOps.h"

namespace jx {

// Throws bad_alloc when XXH3 cannot allocate its state, then resets it so Add can be called at
// once.
ContentSum::ContentSum() : state_(XXH3_createState()) {
    if (!state_) throw std::bad_alloc();
    Reset();
}

ContentSum::~ContentSum() {
    XXH3_freeState(static_cast<XXH3_state_t*>(state_));
}

void ContentSum::Reset() {
    XXH3_64bits_reset(static_cast<XXH3_state_t*>(state_));
}

void ContentSum::Add(const void* data, size_t size) {
    // A zero-length piece is skipped, so data may be null when size is 0.
    if (size > 0) XXH3_64bits_update(static_cast<XXH3_state_t*>(state_), data, size);
}

uint64_t ContentSum::Digest() const {
    return XXH3_64bits_digest(static_cast<const XXH3_state_t*>(state_));
}

// One call over a whole buffer; it gives the same value as Reset, Add over the same bytes in any
// pieces, then Digest.
uint64_t ContentSum::Of(const void* data, size_t size) {
    return XXH3_64bits(data, size);
}

// Texts meant to follow a file's description in a log line, e.g. "data file" + " is short".
const char* FileMatchText(FileMatch match) {
    switch (match) {
        case FileMatch::kMatch:
            return "is whole";
        case FileMatch::kMissing:
            return "is missing";
        case FileMatch::kShort:
            return "is short";
        case FileMatch::kLong:
            return "is too long";
        case FileMatch::kDiffers:
            return "does not hold what was stored";
        case FileMatch::kUnreadable:
            return "cannot be read";
    }
    // Only reached for a value outside the enum.
    return "";
}

// Reads in 1 MiB pieces and retries on EINTR. A 2.5 MiB file takes reads of 1, 1 and 0.5 MiB, and
// a read of 0 ends the loop. On a read error the size and sum of the bytes read so far are still
// stored, but false is returned. An empty or unopenable path returns false and leaves file
// untouched.
bool SumFile(const std::string& path, JobContentFile* file) {
    const int fd = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ContentSum sum;
    std::vector<uint8_t> buffer(1 << 20);
    uint64_t size = 0;
    bool ok = true;
    for (;;) {
        const ssize_t got = read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) ok = false;
        if (got <= 0) break;
        sum.Add(buffer.data(), static_cast<size_t>(got));
        size += static_cast<uint64_t>(got);
    }
    close(fd);
    file->size = size;
    file->sum = sum.Digest();
    return ok;
}

// The record sits in the member's "data" folder as "<name>.content".
std::string JobContent::Path(const DiskArray& array, int member, const std::string& name) {
    return array.MemberPath(member, "data", name + ".content");
}

// Accepts only a file of exactly sizeof(JobContentRecord) bytes whose magic, version and member
// count (at most kMaxMembers) are right, and whose check equals XXH3-64 of every byte before it.
// On false, record may already hold the file's bytes.
bool JobContent::ReadRecord(const std::string& path, JobContentRecord* record) {
    const int fd = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && st.st_size == static_cast<off_t>(sizeof(JobContentRecord)) &&
              plat::ReadAll(fd, record, sizeof *record);
    close(fd);
    return ok && record->magic == JobContentRecord::kMagic && record->version == JobContentRecord::kVersion &&
           record->members <= JobContentRecord::kMaxMembers &&
           record->check == ContentSum::Of(record, offsetof(JobContentRecord, check));
}

// Taken by value, so sealing does not change the caller's copy.
bool JobContent::WriteRecord(const std::string& path, JobContentRecord record) {
    record.check = ContentSum::Of(&record, offsetof(JobContentRecord, check));
    return !path.empty() && plat::WriteFileDurably(path, &record, sizeof record);
}

JobContent JobContent::Load(const DiskArray& array, const std::string& name, int skip) {
    // Example: with 4 members and read-from index 2, the members are tried as 2, 3, 0, 1.
    const int members = std::min(array.ConfiguredDisks(), DiskArray::kMaxDisks);
    const int first = array.ReadFromIndex();
    for (int i = 0; i < members; ++i) {
        const int m = (first + i) % members;
        JobContentRecord record;
        if (m != skip && ReadRecord(Path(array, m, name), &record)) return JobContent(record);
    }
    // No member gave a sound copy: a default JobContent, not sound.
    return {};
}

bool JobContent::Spread(const DiskArray& array, const std::string& name) const {
    if (!sound_) return false;
    bool ok = true;
    const int members = std::min(array.ConfiguredDisks(), DiskArray::kMaxDisks);
    for (int m = 0; m < members; ++m) {
        const std::string path = Path(array, m, name);
        JobContentRecord found;
        // A member is skipped when it has no path, or when its copy already equals record_ byte
        // for byte, check included.
        if (path.empty() || (ReadRecord(path, &found) && std::memcmp(&found, &record_, sizeof found) == 0)) continue;
        // Writing before "&& ok" keeps trying the remaining members after a failure.
        ok = WriteRecord(path, record_) && ok;
    }
    return ok;
}

const JobContentFile* JobContent::Expected(int member, Kind kind) const {
    if (!sound_) return nullptr;
    // The info file is the same on every member, so member is not consulted.
    if (kind == Kind::kInfo) return &record_.info;
    if (!record_.Knows(member)) return nullptr;
    return kind == Kind::kData ? &record_.data[member] : &record_.index[member];
}

FileMatch JobContent::CheckSize(const std::string& path, int member, Kind kind) const {
    const JobContentFile* expected = Expected(member, kind);
    const int64_t size = JobFileSize(path);
    // Missing is decided before the record is asked, so an unknown file still reports kMissing.
    if (size < 0) return FileMatch::kMissing;
    if (!expected) return FileMatch::kMatch;
    if (static_cast<uint64_t>(size) < expected->size) return FileMatch::kShort;
    if (static_cast<uint64_t>(size) > expected->size) return FileMatch::kLong;
    return FileMatch::kMatch;
}

// The full read and checksum only happen once the size already matches. The size is checked again
// from the bytes actually read, because the file can change between the two.
FileMatch JobContent::CheckWhole(const std::string& path, int member, Kind kind) const {
    const FileMatch bySize = CheckSize(path, member, kind);
    const JobContentFile* expected = Expected(member, kind);
    if (bySize != FileMatch::kMatch || !expected) return bySize;
    JobContentFile found;
    if (!SumFile(path, &found)) return FileMatch::kUnreadable;
    if (found.size != expected->size) return found.size < expected->size ? FileMatch::kShort : FileMatch::kLong;
    return found.sum == expected->sum ? FileMatch::kMatch : FileMatch::kDiffers;
}

int JobContent::MemberOfFiles(const std::string& dataPath, const std::string& indexPath) const {
    const uint32_t members = MembersOfFiles(dataPath, indexPath);
    // Two indexes with the same files (an empty job) tell nothing apart.
    if (members == 0 || (members & (members - 1)) != 0) return -1;
    int found = 0;
    while (((members >> found) & 1u) == 0) ++found;
    return found;
}

// Both files are read whole. A member counts only when the record knows it and all four values
// match. Bit m fits in 32 bits because members is at most kMaxMembers.
uint32_t JobContent::MembersOfFiles(const std::string& dataPath, const std::string& indexPath) const {
    if (!sound_) return 0;
    JobContentFile data, index;
    const bool haveData = JobFileSize(dataPath) >= 0 && SumFile(dataPath, &data);
    const bool haveIndex = JobFileSize(indexPath) >= 0 && SumFile(indexPath, &index);
    if (!haveData || !haveIndex) return 0;
    uint32_t found = 0;
    for (int m = 0; m < record_.members; ++m)
        if (record_.Knows(m) && record_.data[m].size == data.size && record_.data[m].sum == data.sum &&
            record_.index[m].size == index.size && record_.index[m].sum == index.sum)
            found |= 1u << m;
    return found;
}

}  // namespace jx
