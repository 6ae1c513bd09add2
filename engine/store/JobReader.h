#pragma once
// The read side of a stored job: the data files are mapped and lines are unpacked on demand
// into a line cache, a missing member's lines being rebuilt from parity; the missing member's
// files can be rewritten from the others.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/store/JobContent.h"
#include "engine/store/JobHeader.h"
#include "engine/store/JobIndexEntry.h"
#include "engine/store/JobStripes.h"

namespace jx {

class DiskArray;

// The eight channel lines of a fetched line: each points at a flag byte followed, when the
// flag is 1, by bytes-per-line packed pixels. ok is false for a line that could not be read.
struct FetchedLine {
    std::array<const uint8_t*, kJobChannels> channels{};
    bool ok = false;
};

class JobReader {
public:
    static constexpr int kCacheSlots = 64;
    static constexpr uint32_t kMaxCopyColumns = 64;

    explicit JobReader(const DiskArray& array) : array_(array) {}
    ~JobReader() { Close(); }
    JobReader(const JobReader&) = delete;
    JobReader& operator=(const JobReader&) = delete;

    // Reads the index and maps the data files of the job called name. A data member that cannot
    // be read becomes the job's missing member (geometry.missing) when parity can stand in for it.
    // repeatWidth (0: none) sets how many copies a line of the cache holds side by side. Null
    // when the job is open, else the operator's text of what failed; Close releases what was
    // opened either way.
    const char* Open(const char* name, const JobHeader& header, StripeGeometry& geometry, uint32_t repeatWidth,
                     uint64_t* bytesMapped);
    void Close();
    bool IsOpen() const { return open_; }
    // Open with every data member but without the parity that would stand in for one of them.
    bool RedundancyLost() const { return redundancyLost_; }
    // A member present whose data file is whole by its index but not what the job's content
    // record says it holds: read through the parity instead; -1 when none.
    int MismatchedMember() const { return mismatched_; }
    // The data members present (the array's missing one aside) whose index file is there but
    // not what the record says, and how; the index read was another member's.
    const std::vector<std::pair<int, FileMatch>>& MismatchedIndexes() const { return mismatchedIndexes_; }
    // Writes the index read over the member's copy, durably; false when the record does not say
    // the member holds that index.
    bool RestoreIndexFile(int member) const;
    // Every member read and every stripe's parity block the XOR of its data blocks.
    bool ParityChecks() const;

    // From any thread, each its own slot.
    FetchedLine FetchLine(uint32_t line, uint32_t copyColumn, uint32_t slot);
    uint32_t CopyCount() const { return copyCount_; }
    uint32_t BufferSize() const { return blockBufferSize_; }

    // Rewrites the missing member's data file (and, for the parity member, its index) from
    // the others; progress gets the lines done.
    bool RestoreMissingMember(const std::function<void(int32_t)>& progress);

private:
    struct Member {
        const uint8_t* map = nullptr;
        uint64_t mapSize = 0;
    };

    const char* Load(const JobHeader& header, uint32_t repeatWidth, uint64_t* bytesMapped);
    std::string Path(int member, const char* sub, const char* extension) const;
    bool MapDataFile(int member);
    void UnmapDataFile(int member);
    bool ReadIndexFile(int member, void* entries, uint64_t bytes);
    bool IndexInOrder() const;
    bool DataFileWhole(int member) const;
    // The mapped file's size and checksum are the record's (true when the record does not know).
    bool MatchesRecord(int member) const;
    bool IndexMatchesRecord(int member, const void* entries, uint64_t bytes) const;
    bool ParityFileWhole() const;
    void LogUnreadable(int member, const char* state, const char* outcome) const;
    bool CheckIndexBounds() const;
    const uint8_t* BlockOf(uint32_t line) const;
    void RebuildStripeBlock(uint32_t stripe, int member, uint8_t* out) const;
    uint32_t ParityOfStripe(uint32_t stripe, uint8_t* out) const;
    bool UnpackBlock(const uint8_t* block, const LineIndexEntry& entry, uint8_t* out, FetchedLine* result) const;

    const DiskArray& array_;
    std::string name_;
    StripeGeometry geometry_;
    uint32_t lines_ = 0;
    uint32_t bpl_ = 0;
    uint32_t blockBufferSize_ = 0;
    bool open_ = false;
    bool redundancyLost_ = false;
    int mismatched_ = -1;
    std::vector<std::pair<int, FileMatch>> mismatchedIndexes_;
    JobContent content_;
    std::array<Member, 8> members_{};
    std::vector<LineIndexEntry> lineIndex_;
    std::vector<ParityIndexEntry> parityIndex_;

    // Line cache: kCacheSlots x copy columns buffers of blockBufferSize + 100 bytes.
    std::unique_ptr<uint8_t[]> cache_;
    uint32_t cacheColumns_ = 0;
    uint32_t copyCount_ = 1;

    // The rebuilt block of the missing member's line in the last stripe rebuilt.
    mutable std::mutex rebuildMutex_;
    std::vector<uint64_t> rebuilt_;
    int64_t rebuiltStripe_ = -1;
};

}  // namespace jx
