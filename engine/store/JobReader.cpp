/*
 * Opens a stored job striped line by line over the array's data members, with an optional parity
 * member, and serves its lines unpacked. Open loads the content record, then Load picks one sound
 * index copy and maps each data file. Load checks every file against the index and the record. One
 * missing or damaged data member is then read through parity, while a second loss fails the open.
 * FetchLine unpacks lines into a cache of slots by copy columns, rebuilding the missing member's
 * blocks stripe by stripe under rebuildMutex_. ParityChecks recomputes parity from the data, and
 * RestoreMissingMember writes the missing member's file back from the others.
 */
#include "engine/store/JobReader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/store/DiskArray.h"
#include "engine/store/LineCodec.h"
#include "engine/store/StoreLog.h"
#include "platform/os/FileOps.h"

namespace jx {

namespace {

// Failure texts handed back to Open's caller; nullptr means the job opened.
constexpr const char* kCannotReadIndex = "<Cannot read index file!>";
constexpr const char* kCannotOpenData = "<Cannot open data file>";
constexpr const char* kCannotOpenParity = "<Cannot open parity file>";

// Extra bytes given to each cache region beyond blockBufferSize_.
constexpr uint32_t kCacheSlack = 100;
// A one-byte zero line handed out for each channel a fetched line does not hold.
const uint8_t kAbsentChannel[1] = {0};

// Works eight bytes at a time through memcpy, so neither pointer needs alignment, then does the
// tail byte by byte. Example: size 21 takes two words and five single bytes.
void XorInto(uint8_t* out, const uint8_t* in, size_t size) {
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t a, b;
        std::memcpy(&a, out + i, 8);
        std::memcpy(&b, in + i, 8);
        a ^= b;
        std::memcpy(out + i, &a, 8);
    }
    for (; i < size; ++i) out[i] ^= in[i];
}

}  // namespace

std::string JobReader::Path(int member, const char* sub, const char* extension) const {
    return JobFilePath(array_, member, sub, name_.c_str(), extension);
}

// Unmaps any earlier mapping first, so calling it again does not leak. Anything but a regular file
// is refused.
bool JobReader::MapDataFile(int member) {
    UnmapDataFile(member);
    Member& m = members_[member];
    const std::string path = Path(member, "data", ".data");
    const int fd = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    m.mapSize = static_cast<uint64_t>(st.st_size);
    if (m.mapSize == 0) {
        // A member may hold no line of a job; an empty file is present but not mapped.
        close(fd);
        return true;
    }
    // The descriptor can be closed at once; the mapping stays valid until munmap.
    void* view = mmap(nullptr, m.mapSize, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (view == MAP_FAILED) {
        m.mapSize = 0;
        return false;
    }
    // Asks the kernel to read the file ahead, since its blocks are read soon.
    madvise(view, m.mapSize, MADV_WILLNEED);
    m.map = static_cast<const uint8_t*>(view);
    return true;
}

void JobReader::UnmapDataFile(int member) {
    Member& m = members_[member];
    if (m.map) munmap(const_cast<uint8_t*>(m.map), m.mapSize);
    m.map = nullptr;
    m.mapSize = 0;
}

// The file must be exactly bytes long (lines times 16) before it is read into entries.
bool JobReader::ReadIndexFile(int member, void* entries, uint64_t bytes) {
    const std::string path = Path(member, "data", ".index");
    if (JobFileSize(path) != static_cast<int64_t>(bytes)) return false;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = plat::ReadAll(fd, static_cast<uint8_t*>(entries), bytes);
    close(fd);
    return ok;
}

// geometry is updated with the member Load found missing, even when the open fails.
const char* JobReader::Open(const char* name, const JobHeader& header, StripeGeometry& geometry, uint32_t repeatWidth,
                            uint64_t* bytesMapped) {
    Close();
    name_ = name;
    geometry_ = geometry;
    // Loaded before Load, because each index and data check there asks the record.
    content_ = JobContent::Load(array_, name_);
    const char* failure = Load(header, repeatWidth, bytesMapped);
    geometry.missing = geometry_.missing;
    return failure;
}

// Each step either succeeds or names what failed; the stored files are not trusted.
const char* JobReader::Load(const JobHeader& header, uint32_t repeatWidth, uint64_t* bytesMapped) {
    lines_ = header.lines;
    bpl_ = header.BytesPerLine();
    // Rejects a header with no lines or width, or beyond the limits, before anything is allocated.
    if (geometry_.dataDisks == 0 || header.width == 0 || lines_ == 0 || lines_ > kMaxJobLines ||
        bpl_ > kMaxJobBytesPerLine)
        return kCannotReadIndex;
    // Example: 1000 lines give 16000 bytes. Parity indexes are the same size, with one 16-byte
    // entry per line.
    const uint64_t indexBytes = uint64_t{lines_} * sizeof(LineIndexEntry);
    blockBufferSize_ = BlockBufferSize(bpl_);
    try {
        lineIndex_.assign(lines_, LineIndexEntry{});
    } catch (const std::bad_alloc&) {
        return kCannotReadIndex;
    }
    // The index is the same on every data member: the read-from member first.
    const int arrayMissing = geometry_.missing;
    int indexFrom = -1;
    // Each try overwrites lineIndex_. The loop stops at the first copy that reads, is in order and
    // matches the record, so that copy is the one kept.
    for (uint32_t i = 0; i < geometry_.dataDisks && indexFrom < 0; ++i) {
        const int m = static_cast<int>((geometry_.readFrom + i) % geometry_.dataDisks);
        if (m != geometry_.missing && ReadIndexFile(m, lineIndex_.data(), indexBytes) && IndexInOrder() &&
            IndexMatchesRecord(m, lineIndex_.data(), indexBytes))
            indexFrom = m;
    }
    if (indexFrom < 0) return kCannotReadIndex;
    // Another data member's copy that is there but not the record's is noted for the heal.
    for (uint32_t m = 0; m < geometry_.dataDisks; ++m) {
        const int member = static_cast<int>(m);
        const std::string path = Path(member, "data", ".index");
        if (member == indexFrom || member == arrayMissing || path.empty() || JobFileSize(path) < 0) continue;
        const FileMatch match = content_.CheckWhole(path, member, JobContent::Kind::kIndex);
        if (match != FileMatch::kMatch) mismatchedIndexes_.emplace_back(member, match);
    }
    // A data file that is absent, short, or whole but not the record's becomes the missing member,
    // to be read through parity. mismatched_ keeps the member whose whole file differs, for the
    // heal.
    for (uint32_t m = 0; m < geometry_.dataDisks; ++m) {
        const int member = static_cast<int>(m);
        if (member == geometry_.missing) continue;
        const bool mapped = MapDataFile(member);
        const bool whole = mapped && DataFileWhole(member);
        if (whole && MatchesRecord(member)) continue;
        if (whole) mismatched_ = member;
        UnmapDataFile(member);
        const char* state = whole ? "does not hold what was stored" : mapped ? "is short" : "is missing or unreadable";
        // Parity can stand in for only one member: a second loss, or no parity at all, fails the
        // open.
        if (geometry_.missing >= 0 || geometry_.parityMember < 0) {
            LogUnreadable(member, state, "and no parity stands in for it");
            return kCannotOpenData;
        }
        LogUnreadable(member, state, "read through the parity");
        geometry_.missing = member;
    }
    const int parity = geometry_.parityMember;
    const bool dataMissing = geometry_.missing >= 0 && geometry_.missing != parity;
    // Parity is read only when it exists and is not itself the missing member.
    if (parity >= 0 && geometry_.missing != parity) {
        bool parityRead = false;
        const char* failure = kCannotReadIndex;
        const char* state = "has no index that can be read";
        try {
            parityIndex_.assign(lines_, ParityIndexEntry{});
            parityRead = ReadIndexFile(parity, parityIndex_.data(), indexBytes);
        } catch (const std::bad_alloc&) {}
        if (parityRead && !IndexMatchesRecord(parity, parityIndex_.data(), indexBytes)) {
            parityRead = false;
            state = "has an index that does not hold what was stored";
            // Rewritten with the parity file from the others, as a parity file that does not match.
            if (!dataMissing) mismatched_ = parity;
        }
        const bool parityMapped = parityRead && MapDataFile(parity);
        const bool parityWhole = parityMapped && ParityFileWhole();
        const bool parityMatches = parityWhole && MatchesRecord(parity);
        if (parityWhole && !parityMatches && !dataMissing) mismatched_ = parity;
        if (parityRead && !parityMatches) {
            UnmapDataFile(parity);
            parityRead = false;
            failure = kCannotOpenParity;
            state = parityWhole    ? "does not hold what was stored"
                    : parityMapped ? "is short"
                                   : "is missing or unreadable";
        }
        // Without usable parity the job still opens when every data member reads. The parity is
        // then treated as missing and redundancyLost_ is set.
        if (!parityRead) {
            if (dataMissing) {
                LogUnreadable(parity, state, "and a data file is not read either");
                return failure;
            }
            if (mismatched_ == parity) LogUnreadable(parity, state, "not used");
            // Nothing needs the parity while every data member reads.
            zkf::TheLog().Write(JovarexLogSource(), "OpenForRead: %s without parity", name_.c_str());
            parityIndex_ = {};
            geometry_.missing = parity;
            redundancyLost_ = true;
        }
    }
    // Bounds are checked only after the missing member is settled, because its lines are checked
    // against parity blocks instead of a mapping.
    if (!CheckIndexBounds()) return kCannotReadIndex;
    // Copies of the image needed to cover repeatWidth, rounded up. Example: 5000 over width 2000
    // gives 3; a repeatWidth of 0 gives 1.
    copyCount_ = repeatWidth ? static_cast<uint32_t>((uint64_t{repeatWidth} + header.width - 1) / header.width) : 1;
    cacheColumns_ = std::clamp<uint32_t>(copyCount_, 1, kMaxCopyColumns);
    const uint64_t cacheBytes = uint64_t{kCacheSlots} * cacheColumns_ * (blockBufferSize_ + kCacheSlack);
    try {
        cache_.reset(new uint8_t[cacheBytes]);
        // The rebuild buffer is made of 64-bit words, so its blocks are 8-byte aligned. It is only
        // needed when a data member is read through parity.
        if (dataMissing) rebuilt_.assign(blockBufferSize_ / 8, 0);
    } catch (const std::bad_alloc&) {
        return kCannotOpenData;
    }
    rebuiltStripe_ = -1;
    open_ = true;
    if (bytesMapped) {
        // Reports the cache, the rebuild buffer and every mapped file together.
        uint64_t bytes = cacheBytes + rebuilt_.size() * 8;
        for (const Member& m : members_) bytes += m.mapSize;
        *bytesMapped = bytes;
    }
    return nullptr;
}

// Must run before the reader is reused; Open calls it first.
void JobReader::Close() {
    for (int m = 0; m < static_cast<int>(members_.size()); ++m) UnmapDataFile(m);
    open_ = false;
    redundancyLost_ = false;
    mismatched_ = -1;
    mismatchedIndexes_.clear();
    content_ = {};
    lineIndex_ = {};
    parityIndex_ = {};
    cache_.reset();
    cacheColumns_ = 0;
    copyCount_ = 1;
    // The lock covers only the rebuild state that FetchLine shares between threads.
    std::lock_guard lock(rebuildMutex_);
    rebuilt_ = {};
    rebuiltStripe_ = -1;
}

// The writer places each member's blocks one after another: an index out of that order is
// damaged, and another member's copy is read instead.
bool JobReader::IndexInOrder() const {
    // Tracks, per data member, where its next block must start. Zero-size entries carry no offset
    // to check. Example: a member's lines of sizes 10, 0, 7 must sit at offsets 0 and 10.
    std::vector<uint64_t> next(geometry_.dataDisks, 0);
    for (uint32_t line = 0; line < lines_; ++line) {
        const LineIndexEntry& e = lineIndex_[line];
        uint64_t& end = next[geometry_.DataMemberOf(line)];
        if (e.size != 0 && e.offset != end) return false;
        end += e.size;
    }
    return true;
}

// A file cut short (a disk that failed while it was written, a copy broken off) ends before the
// last block its index places in it.
bool JobReader::DataFileWhole(int member) const {
    // Sums the blocks of the lines this member holds, every dataDisks-th line from its own index.
    // Only the end is compared with the mapped size, so trailing bytes beyond it are allowed here.
    uint64_t end = 0;
    for (uint32_t line = static_cast<uint32_t>(member); line < lines_; line += geometry_.dataDisks)
        end += lineIndex_[line].size;
    return end <= members_[member].mapSize;
}

// A member the record does not know is accepted. Otherwise the whole mapped file is hashed.
bool JobReader::MatchesRecord(int member) const {
    const JobContentFile* expected = content_.Expected(member, JobContent::Kind::kData);
    if (!expected) return true;
    const Member& m = members_[member];
    return m.mapSize == expected->size && ContentSum::Of(m.map, m.mapSize) == expected->sum;
}

bool JobReader::IndexMatchesRecord(int member, const void* entries, uint64_t bytes) const {
    const JobContentFile* expected = content_.Expected(member, JobContent::Kind::kIndex);
    return !expected || (expected->size == bytes && expected->sum == ContentSum::Of(entries, bytes));
}

// Holds parity to the same layout rule as the data: one entry per stripe, with blocks back to
// back.
bool JobReader::ParityFileWhole() const {
    uint64_t end = 0;
    for (uint32_t s = 0; s < geometry_.StripeCount(lines_); ++s) {
        const ParityIndexEntry& p = parityIndex_[s];
        if (p.size != 0 && p.offset != end) return false;
        end += p.size;
    }
    return end <= members_[geometry_.parityMember].mapSize;
}

void JobReader::LogUnreadable(int member, const char* state, const char* outcome) const {
    // A member with no letter is shown as '?'.
    const char letter = array_.Letter(member);
    zkf::TheLog().Write(JovarexLogSource(), "OpenForRead: %s: its %s file on disk [%c] %s, %s", name_.c_str(),
                        member == geometry_.parityMember ? "parity" : "data", letter ? letter : '?', state, outcome);
}

// Rewrites a member's index from the copy in use, which is only allowed where the record says that
// member holds exactly these bytes.
bool JobReader::RestoreIndexFile(int member) const {
    const uint64_t bytes = lineIndex_.size() * sizeof(LineIndexEntry);
    // Only where the record says that member holds the very index read.
    if (!open_ || !IndexMatchesRecord(member, lineIndex_.data(), bytes)) return false;
    const std::string path = Path(member, "data", ".index");
    return !path.empty() && plat::WriteFileDurably(path, lineIndex_.data(), bytes);
}

// Every block read later lies inside its mapped file and fits the buffers; stored files are
// not trusted.
bool JobReader::CheckIndexBounds() const {
    const int missing = geometry_.missing;
    const int parity = geometry_.parityMember;
    const bool dataMissing = missing >= 0 && missing != parity;
    for (uint32_t line = 0; line < lines_; ++line) {
        const LineIndexEntry& e = lineIndex_[line];
        if (e.size > blockBufferSize_) return false;
        const uint32_t m = geometry_.DataMemberOf(line);
        if (static_cast<int>(m) != missing) {
            const uint64_t mapped = members_[m].mapSize;
            if (e.size != 0 && (e.offset > mapped || e.size > mapped - e.offset)) return false;
        } else if (e.size > parityIndex_[line / geometry_.dataDisks].size) {
            return false;
        }
    }
    // Parity blocks are read only when a data member is rebuilt from them, so only then are they
    // bounded.
    if (!dataMissing) return true;
    const uint64_t mapped = members_[parity].mapSize;
    for (uint32_t s = 0; s < geometry_.StripeCount(lines_); ++s) {
        const ParityIndexEntry& p = parityIndex_[s];
        if (p.size > blockBufferSize_ || p.size % 8 != 0) return false;
        if (p.size != 0 && (p.offset > mapped || p.size > mapped - p.offset)) return false;
    }
    return true;
}

// Null when the line's member is not mapped, as for an empty data file. Callers read only nonzero
// blocks.
const uint8_t* JobReader::BlockOf(uint32_t line) const {
    const Member& m = members_[geometry_.DataMemberOf(line)];
    return m.map ? m.map + lineIndex_[line].offset : nullptr;
}

void JobReader::RebuildStripeBlock(uint32_t stripe, int member, uint8_t* out) const {
    const ParityIndexEntry& p = parityIndex_[stripe];
    if (p.size) std::memcpy(out, members_[geometry_.parityMember].map + p.offset, p.size);
    for (uint32_t k = 0; k < geometry_.dataDisks; ++k) {
        const uint32_t line = stripe * geometry_.dataDisks + k;
        if (static_cast<int>(k) == member || line >= lines_) continue;
        const uint32_t size = std::min(lineIndex_[line].size, p.size);
        if (size) XorInto(out, BlockOf(line), size);
    }
}

// XORs every line of the stripe into a zeroed buffer padded to a multiple of 8, and returns that
// padded size. Example: lines of 13, 5 and 9 bytes give 16.
uint32_t JobReader::ParityOfStripe(uint32_t stripe, uint8_t* out) const {
    uint32_t largest = 0;
    for (uint32_t k = 0; k < geometry_.dataDisks; ++k) {
        const uint32_t line = stripe * geometry_.dataDisks + k;
        if (line < lines_) largest = std::max(largest, lineIndex_[line].size);
    }
    const uint32_t padded = static_cast<uint32_t>(RoundUp8(largest));
    std::memset(out, 0, padded);
    for (uint32_t k = 0; k < geometry_.dataDisks; ++k) {
        const uint32_t line = stripe * geometry_.dataDisks + k;
        if (line < lines_ && lineIndex_[line].size) XorInto(out, BlockOf(line), lineIndex_[line].size);
    }
    return padded;
}

// Only meaningful with all members present and the parity read. Every stripe's recomputed parity
// must equal the stored one in size, place and bytes.
bool JobReader::ParityChecks() const {
    const int parity = geometry_.parityMember;
    if (!open_ || parity < 0 || geometry_.missing >= 0 || parityIndex_.empty()) return false;
    // Built from 64-bit words so the buffer is 8-byte aligned.
    std::vector<uint64_t> buffer(blockBufferSize_ / 8);
    uint8_t* bytes = reinterpret_cast<uint8_t*>(buffer.data());
    const Member& stored = members_[parity];
    for (uint32_t s = 0; s < geometry_.StripeCount(lines_); ++s) {
        const uint32_t size = ParityOfStripe(s, bytes);
        const ParityIndexEntry& entry = parityIndex_[s];
        if (entry.size != size || entry.offset + size > stored.mapSize ||
            std::memcmp(stored.map + entry.offset, bytes, size) != 0)
            return false;
    }
    return true;
}

// The present channels, in mask order, are packed back to back in the block, each run-length coded
// to bpl_ + 1 bytes. They unpack into consecutive rows of out; mask 0b0101 puts channel 0 in row 0
// and channel 2 in row 1. A short channel is zero-filled and makes the result false.
bool JobReader::UnpackBlock(const uint8_t* block, const LineIndexEntry& entry, uint8_t* out,
                            FetchedLine* result) const {
    const size_t lineBytes = size_t{bpl_} + 1;
    size_t position = 0;
    size_t slot = 0;
    bool ok = true;
    for (int c = 0; c < kJobChannels; ++c) {
        if (!(entry.channelMask & (1u << c))) continue;
        uint8_t* target = out + slot++ * lineBytes;
        size_t used = 0;
        const size_t produced = RleUnpack(block + position, entry.size - position, target, lineBytes, &used);
        if (produced < lineBytes) {
            std::memset(target + produced, 0, lineBytes - produced);
            ok = false;
        }
        position += used;
        result->channels[c] = target;
    }
    return ok;
}

// slot and copyColumn select one cache region. The returned pointers refer into it, so they last
// only until that slot and column are fetched again. Out-of-range arguments return every channel
// absent.
FetchedLine JobReader::FetchLine(uint32_t line, uint32_t copyColumn, uint32_t slot) {
    FetchedLine result;
    result.channels.fill(kAbsentChannel);
    if (!open_ || line >= lines_ || copyColumn >= cacheColumns_ || slot >= kCacheSlots) return result;
    uint8_t* out = cache_.get() + (size_t{slot} * cacheColumns_ + copyColumn) * (blockBufferSize_ + kCacheSlack);
    const LineIndexEntry& entry = lineIndex_[line];
    // A line with no channel present is a complete line.
    if (entry.size == 0) {
        result.ok = true;
        return result;
    }
    if (static_cast<int>(geometry_.DataMemberOf(line)) == geometry_.missing) {
        // The prefetch threads share the rebuilt block of the stripe.
        std::lock_guard lock(rebuildMutex_);
        const uint32_t stripe = line / geometry_.dataDisks;
        uint8_t* rebuilt = reinterpret_cast<uint8_t*>(rebuilt_.data());
        // One buffer holds the last rebuilt stripe, so fetching the same line again for other
        // columns or slots rebuilds it only once.
        if (rebuiltStripe_ != stripe) {
            RebuildStripeBlock(stripe, geometry_.missing, rebuilt);
            rebuiltStripe_ = stripe;
        }
        result.ok = UnpackBlock(rebuilt, entry, out, &result);
        return result;
    }
    result.ok = UnpackBlock(BlockOf(line), entry, out, &result);
    return result;
}

// Builds the missing member's file under the "receiving" folder, one stripe at a time. For parity
// it recomputes each block and a new index; for data it rebuilds the member's own line of each
// stripe. The file is checksummed as it is written and must match the record before it replaces
// the file in "data". A member with no letter has no disk to write to.
bool JobReader::RestoreMissingMember(const std::function<void(int32_t)>& progress) {
    const int missing = geometry_.missing;
    if (!open_ || missing < 0 || array_.Letter(missing) == 0) return false;
    const bool parity = missing == geometry_.parityMember;
    // The data file is written in pieces: under the receiving name, synced, then renamed.
    const std::string temporary = Path(missing, "receiving", ".data");
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = true;
    std::vector<ParityIndexEntry> newParityIndex;
    std::vector<uint64_t> buffer(blockBufferSize_ / 8);
    uint8_t* bytes = reinterpret_cast<uint8_t*>(buffer.data());
    uint64_t written = 0;
    ContentSum sum;
    try {
        if (parity) newParityIndex.assign(lines_, ParityIndexEntry{});
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    for (uint32_t s = 0; ok && s < geometry_.StripeCount(lines_); ++s) {
        if (parity) {
            const uint32_t size = ParityOfStripe(s, bytes);
            newParityIndex[s].offset = written;
            newParityIndex[s].size = size;
            sum.Add(bytes, size);
            ok = plat::WriteAll(fd, bytes, size);
            written += size;
        } else {
            const uint32_t line = s * geometry_.dataDisks + static_cast<uint32_t>(missing);
            // The last stripe can end before the missing member's line.
            if (line >= lines_) break;
            const LineIndexEntry& e = lineIndex_[line];
            // The entries were written for exactly this file: blocks one after another.
            if (e.size != 0 && e.offset != written) {
                zkf::TheLog().Write(JovarexLogSource(), "RestoreMissingDisk: %s line %u out of place", name_.c_str(),
                                    line);
                ok = false;
                break;
            }
            {
                std::lock_guard lock(rebuildMutex_);
                RebuildStripeBlock(s, missing, bytes);
            }
            sum.Add(bytes, e.size);
            ok = plat::WriteAll(fd, bytes, e.size);
            written += e.size;
        }
        // Progress is given in lines: one stripe's worth per step.
        if (progress) progress(static_cast<int32_t>(geometry_.dataDisks));
    }
    ok = ok && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    const std::string data = Path(missing, "data", ".data");
    // Made from members that are not what the record says (a disk taken for another): the
    // file would be wrong, and the one there stays as it is.
    const JobContentFile* expected = content_.Expected(missing, JobContent::Kind::kData);
    const uint64_t indexBytes = newParityIndex.size() * sizeof(ParityIndexEntry);
    if (ok && expected &&
        (expected->size != written || expected->sum != sum.Digest() ||
         (parity && !IndexMatchesRecord(missing, newParityIndex.data(), indexBytes)))) {
        zkf::TheLog().Write(JovarexLogSource(),
                            "RestoreMissingDisk: %s: what the other members give is not what was stored on disk [%c]",
                            name_.c_str(), array_.Letter(missing));
        ok = false;
    }
    // The parity index is written before the data file is moved in.
    if (ok && parity)
        ok = plat::WriteFileDurably(Path(missing, "data", ".index"), newParityIndex.data(),
                                    newParityIndex.size() * sizeof(ParityIndexEntry));
    ok = ok && plat::MoveFileDurably(temporary, data);
    if (!ok) {
        // Any failure leaves the earlier data file in place and removes the partial one.
        unlink(temporary.c_str());
        zkf::TheLog().Write(JovarexLogSource(), "RestoreMissingDisk: %s failed", name_.c_str());
    }
    return ok;
}

}  // namespace jx
