#pragma once
// Which of the disks found are the array's members: decided by what their identity records
// agree on, never by one record alone. Reading never changes the array's shape; only the
// array's creation sets its disk count.
// - The array's identifier is the one most sound records carry, or when none carries one, the
//   one every record carries under a check that alone fails. A record whose check holds and
//   that carries another identifier is another array's; so is one without an identifier while
//   the members carry it, unless its first copy shows the identifier's write was cut.
// - The disk count is the one most sound records (one per index) carry; damaged records vote
//   only when none is sound. A sound record with another count, or any record whose index lies
//   beyond it, is neither member nor spare.
// - Of several disks with one index, the member is the one whose membership the others share,
//   then, among one array's disks, the newer generation; when nothing tells them apart, neither.
// - A record that cannot be vouched for (damaged, or one without a check whose identifier alone
//   differs from the members') does not tell which member its disk is: the disk's files do. It
//   is the index whose recorded data and index files are its own in every job with a content
//   record (the info and index files are the same on every data member: they tell ours, never
//   which member); a job whose files match several indexes (a blank job) leaves them open, one
//   whose files match none its record knows leaves open those it does not (a parity away while
//   the job arrived), and when every job leaves it open it is the index the record names.
//   Files that are no index's, jobs that disagree, or an index a member with a sound record
//   holds leave the disk untouched. The disk is then ours only when every job on it is one
//   another member holds with the same info file, one at least so held by a member whose
//   record is sound. A disk without jobs or layouts is a spare while the array holds jobs, else
//   the member it names. Any other is left untouched.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/store/MemberIdentity.h"

namespace jx {

struct FoundDisk {
    char letter = 0;
    std::string folder;  // "<drive folder>/Jovarex"
    bool mounted = false;
};

// A disk whose identity file names a member.
struct MemberClaim {
    FoundDisk disk;
    MemberIdentity identity;
    std::string text;      // what the file holds, for the report
    bool rewrite = false;  // the file does not hold identity
    bool vouched = true;   // false: its files decide whether it is ours
};

struct LeftOutDisk {
    FoundDisk disk;
    std::string why;
    bool foreign = false;  // another array's; else its record disagrees or cannot be vouched for
};

struct MemberDecision {
    uint64_t arrayId = 0;
    int count = 0;                     // 0 only when no disk named a member
    std::vector<MemberClaim> members;  // one per index at most, each index within the count
    std::vector<LeftOutDisk> strangers;
    std::vector<FoundDisk> spares;  // blank disks whose record could not be vouched for
};

class MemberAgreement {
public:
    explicit MemberAgreement(std::vector<MemberClaim> claims) : claims_(std::move(claims)) {}
    MemberDecision Decide();

private:
    enum class Proof { kOurs, kBlank, kNotOurs };

    uint64_t ChooseArrayId() const;
    void LeaveOutOtherArrays();
    int ChooseCount() const;
    void LeaveOutOtherCounts();
    void ChooseOnePerIndex();
    const MemberClaim* ChooseClaim(const std::vector<const MemberClaim*>& rivals) const;
    void TakeIndexOfFiles();
    uint32_t IndexesOfFiles(const MemberClaim& claim) const;
    void ProveUnvouched();
    Proof ProveOurs(const MemberClaim& claim) const;
    bool ArrayHoldsJobs(const MemberClaim& besides) const;
    void LeaveOut(const MemberClaim& claim, const std::string& why, bool foreign);

    std::vector<MemberClaim> claims_;
    MemberDecision decision_;
    std::vector<char> renamed_;  // disks whose files showed another index than their record names
};

}  // namespace jx
