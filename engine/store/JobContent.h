#pragma once
// What a stored job's files hold, recorded at its commit on every member as
// "data/<job>.content", beside the files it describes. The rules the store keeps by it:
// - The record holds, per member index, the size and XXH3-64 checksum of that member's data and
//   index files (computed as they were written, the missing member's too), and the info file's
//   size and checksum (the info file is the same on every member). A member whose sums the
//   writer could not compute (a parity member away while the job arrived) is marked unknown.
// - A record proves itself by its own check. Every member is given the same record; the first
//   sound copy found is believed, and a damaged copy is written again from it.
// - A file is a member's own only when its size and checksum are the record's for that index.
//   Sizes are compared at start (cheap); checksums whenever a file is read whole.
// - Which member a disk is, when its identity cannot be vouched for, is the index whose
//   recorded checksums its files match; a disk whose files match no index is no member.
// - A job without a sound record (stored by an earlier version, or every copy damaged) is
//   judged as before: by its index, its data files' lengths and the parity; an earlier
//   version's job is given its record once its parity checks.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/store/JobStripes.h"

namespace jx {

#pragma pack(push, 1)
struct JobContentFile {
    uint64_t size = 0;
    uint64_t sum = 0;
};

struct JobContentRecord {
    static constexpr int kMaxMembers = 8;
    static constexpr uint32_t kMagic = 0x5243584A;  // "JXCR"
    static constexpr uint16_t kVersion = 1;

    uint32_t magic = kMagic;
    uint16_t version = kVersion;
    uint8_t members = 0;
    uint8_t known = 0;  // bit m: member m's data and index sums are recorded
    JobContentFile data[kMaxMembers];
    JobContentFile index[kMaxMembers];
    JobContentFile info;
    uint64_t check = 0;  // XXH3-64 of every byte before it

    bool Knows(int member) const { return member >= 0 && member < members && (known >> member) & 1; }
};
#pragma pack(pop)

static_assert(sizeof(JobContentFile) == 16);
static_assert(sizeof(JobContentRecord) == 288);
static_assert(offsetof(JobContentRecord, data) == 8);
static_assert(offsetof(JobContentRecord, info) == 264);
static_assert(offsetof(JobContentRecord, check) == 280);

// A running XXH3-64 over bytes given piece by piece.
class ContentSum {
public:
    ContentSum();
    ~ContentSum();
    ContentSum(const ContentSum&) = delete;
    ContentSum& operator=(const ContentSum&) = delete;
    void Reset();
    void Add(const void* data, size_t size);
    uint64_t Digest() const;
    static uint64_t Of(const void* data, size_t size);

private:
    void* state_;
};

enum class FileMatch { kMatch, kMissing, kShort, kLong, kDiffers, kUnreadable };
const char* FileMatchText(FileMatch match);

class JobContent {
public:
    enum class Kind { kData, kIndex, kInfo };

    JobContent() = default;
    // The first sound copy of the job's record on the members with a disk, the read-from
    // member's first; skip (a member being rebuilt) is not asked.
    static JobContent Load(const DiskArray& array, const std::string& name, int skip = -1);
    static bool ReadRecord(const std::string& path, JobContentRecord* record);
    // Seals the record (its check) and writes it durably to the path.
    static bool WriteRecord(const std::string& path, JobContentRecord record);

    explicit JobContent(const JobContentRecord& record) : record_(record), sound_(true) {}
    bool Sound() const { return sound_; }
    const JobContentRecord& Record() const { return record_; }
    // What the record says a member's file of this kind holds; null when it does not know.
    const JobContentFile* Expected(int member, Kind kind) const;

    // By size only; kMatch when the record does not know the file.
    FileMatch CheckSize(const std::string& path, int member, Kind kind) const;
    // Size and checksum; kMatch when the record does not know the file.
    FileMatch CheckWhole(const std::string& path, int member, Kind kind) const;
    // The member index whose recorded data and index files these are (both present and
    // matching, or the index file alone on a job whose data file the member lacks is no
    // proof); -1 when they match no index or the record knows none.
    int MemberOfFiles(const std::string& dataPath, const std::string& indexPath) const;
    // Every index (bit m) whose recorded data and index files these are: more than one when
    // members' files are alike (a blank job), none when a file is missing or unreadable.
    uint32_t MembersOfFiles(const std::string& dataPath, const std::string& indexPath) const;

    static std::string Path(const DiskArray& array, int member, const std::string& name);
    // Gives every member with a disk whose copy is missing or damaged the sound record (a
    // rebuilt member, one whose copy a fault spoiled); false when there is none to give.
    bool Spread(const DiskArray& array, const std::string& name) const;

private:
    JobContentRecord record_;
    bool sound_ = false;
};

// The size and checksum of a whole file; false when it cannot be read.
bool SumFile(const std::string& path, JobContentFile* file);

}  // namespace jx
