#include "engine/store/MemberAgreement.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <set>
#include <tuple>

#include "engine/store/JobContent.h"
#include "engine/store/JobInfoFile.h"
#include "engine/store/StoreLog.h"
#include "platform/os/FileList.h"

namespace jx {

namespace {

// A job's name from its file's: the part before the first dot.
std::string JobName(const std::string& file) {
    return file.substr(0, file.find('.'));
}

// The names of the jobs a disk holds files of.
std::set<std::string> JobsOn(const std::string& folder) {
    std::set<std::string> jobs;
    for (const char* files : {"/data/*", "/source/*"})
        for (const plat::FileInfo& file : plat::ListMatchingFiles(folder + files)) jobs.insert(JobName(file.name));
    return jobs;
}

bool HoldsAnything(const std::string& folder) {
    for (const char* files : {"/data/*", "/source/*", "/layout/*"})
        if (!plat::ListMatchingFiles(folder + files).empty()) return true;
    return false;
}

// The same job: its name, header and preview; the state may differ where a cut met its update.
bool SameJob(const JobInfo& a, const JobInfo& b) {
    return std::memcmp(a.prefix.name, b.prefix.name, sizeof a.prefix.name) == 0 &&
           std::memcmp(&a.prefix.header, &b.prefix.header, sizeof a.prefix.header) == 0 && a.preview == b.preview;
}

}  // namespace

MemberDecision MemberAgreement::Decide() {
    decision_ = MemberDecision{};
    renamed_.clear();
    decision_.arrayId = ChooseArrayId();
    LeaveOutOtherArrays();
    decision_.count = ChooseCount();
    LeaveOutOtherCounts();
    TakeIndexOfFiles();
    ChooseOnePerIndex();
    ProveUnvouched();
    decision_.members = std::move(claims_);
    return std::move(decision_);
}

void MemberAgreement::LeaveOut(const MemberClaim& claim, const std::string& why, bool foreign) {
    decision_.strangers.push_back({claim.disk, why, foreign});
}

uint64_t MemberAgreement::ChooseArrayId() const {
    uint64_t chosen = 0;
    int chosenCount = 0;
    for (const MemberClaim& claim : claims_) {
        const uint64_t id = claim.identity.arrayId;
        if (id == 0 || id == chosen) continue;
        int n = 0;
        for (const MemberClaim& other : claims_) n += other.identity.arrayId == id ? 1 : 0;
        // On a tie the disks read first win: either array then runs as it stands, and the
        // other's disks stay untouched.
        if (n > chosenCount) chosen = id, chosenCount = n;
    }
    if (chosen != 0 || claims_.empty()) return chosen;
    // Every record readable but for its check, all with one identifier: the damage is the
    // checks', and a new identifier would make a member kept on the shelf another array's.
    const uint64_t unchecked = claims_.front().identity.uncheckedId;
    for (const MemberClaim& claim : claims_)
        if (claim.identity.uncheckedId != unchecked) return 0;
    return unchecked;
}

void MemberAgreement::LeaveOutOtherArrays() {
    const uint64_t arrayId = decision_.arrayId;
    if (arrayId == 0) return;
    // An earlier version's record with one character changed in the identifier cannot be told
    // from another array's by its text: when all else agrees with a member's, its files decide.
    const auto agreesWithMembers = [&](const MemberIdentity& identity) {
        bool agrees = false;
        for (const MemberClaim& other : claims_) {
            if (other.identity.arrayId != arrayId) continue;
            if (other.identity.index == identity.index) return false;
            agrees = agrees || (other.identity.count == identity.count && other.identity.SameMembership(identity));
        }
        return agrees;
    };
    for (auto claim = claims_.begin(); claim != claims_.end();) {
        MemberIdentity& identity = claim->identity;
        if (identity.arrayId == arrayId) {
            ++claim;
            continue;
        }
        if (identity.arrayId != 0 && !identity.checked && agreesWithMembers(identity)) {
            zkf::TheLog().Write(JovarexLogSource(),
                                "Disk [%c]: identity file \"%s\" carries another identifier and no check, all else as "
                                "the members': its files decide",
                                claim->disk.letter, claim->text.c_str());
            identity = MemberIdentity{identity.index, identity.count};
            identity.damaged = true;
            claim->vouched = false;
            ++claim;
            continue;
        }
        if (identity.arrayId != 0) {
            LeaveOut(*claim, "belongs to another array", true);
            claim = claims_.erase(claim);
            continue;
        }
        // The write that gave the array its identifier was cut before this disk's file was
        // replaced: its first copy says so.
        MemberIdentity next;
        if (!identity.damaged &&
            ReadMemberIdentity(claim->disk.folder + kNewIdentityFile, &next) == IdentityRead::kValid &&
            next.arrayId == arrayId && next.index == identity.index && next.count == identity.count) {
            identity = next;
            claim->rewrite = true;
            ++claim;
            continue;
        }
        // A damaged record may be a member's: its files decide, and it never wins over a disk
        // that carries the identifier.
        if (identity.damaged) {
            ++claim;
            continue;
        }
        LeaveOut(*claim, "carries no array identifier while the array's disks do", true);
        claim = claims_.erase(claim);
    }
}

int MemberAgreement::ChooseCount() const {
    bool anySound = false;
    for (const MemberClaim& claim : claims_) anySound = anySound || !claim.identity.damaged;
    // Voters by count, each index once.
    std::map<int, std::set<int>> voters;
    for (const MemberClaim& claim : claims_)
        if (!anySound || !claim.identity.damaged) voters[claim.identity.count].insert(claim.identity.index);
    int chosen = 0;
    size_t votes = 0;
    // On a tie the smaller count: neither has the members to run, and nothing is written.
    for (const auto& [count, indexes] : voters)
        if (indexes.size() > votes) chosen = count, votes = indexes.size();
    return chosen;
}

void MemberAgreement::LeaveOutOtherCounts() {
    const int count = decision_.count;
    for (auto claim = claims_.begin(); claim != claims_.end();) {
        const MemberIdentity& identity = claim->identity;
        // A damaged record's count may be the damage: only an index beyond the array rules it out.
        const bool agrees = identity.index <= count && (identity.damaged || identity.count == count);
        if (agrees) {
            ++claim;
            continue;
        }
        zkf::TheLog().Write(JovarexLogSource(),
                            "Disk [%c]: identity file \"%s\" says index [%d] of %d where the members agree on %d disks",
                            claim->disk.letter, claim->text.c_str(), identity.index, identity.count, count);
        LeaveOut(*claim, "disagrees with the array's members", false);
        claim = claims_.erase(claim);
    }
}

void MemberAgreement::ChooseOnePerIndex() {
    std::vector<MemberClaim> chosenClaims;
    for (int index = 1; index <= MemberIdentity::kMaxDisks; ++index) {
        std::vector<const MemberClaim*> rivals;
        for (const MemberClaim& claim : claims_)
            if (claim.identity.index == index) rivals.push_back(&claim);
        if (rivals.empty()) continue;
        const MemberClaim* chosen = ChooseClaim(rivals);
        for (const MemberClaim* rival : rivals) {
            if (rival == chosen) continue;
            if (chosen)
                zkf::TheLog().Write(JovarexLogSource(), "Disk [%c] has the index [%d] of disk [%c]: left out",
                                    rival->disk.letter, index, chosen->disk.letter);
            else
                zkf::TheLog().Write(JovarexLogSource(),
                                    "Disk [%c] has the index [%d] of another disk, and which one belongs to the "
                                    "array cannot be told: left out",
                                    rival->disk.letter, index);
        }
        if (chosen) chosenClaims.push_back(*chosen);
    }
    claims_ = std::move(chosenClaims);
}

const MemberClaim* MemberAgreement::ChooseClaim(const std::vector<const MemberClaim*>& rivals) const {
    if (rivals.size() == 1) return rivals[0];
    const uint64_t arrayId = decision_.arrayId;
    // What the other members say about the array: the disk whose record they share ran with them.
    const auto shared = [this](const MemberClaim& claim) {
        int n = 0;
        for (const MemberClaim& other : claims_)
            n += other.identity.index != claim.identity.index && other.identity.SameMembership(claim.identity) &&
                         other.identity.count == claim.identity.count
                     ? 1
                     : 0;
        return n;
    };
    const auto rank = [&](const MemberClaim& claim) {
        return std::tuple(arrayId != 0 && claim.identity.arrayId == arrayId, shared(claim));
    };
    std::vector<const MemberClaim*> best;
    for (const MemberClaim* rival : rivals) {
        if (!best.empty() && rank(*rival) < rank(*best[0])) continue;
        if (!best.empty() && rank(*best[0]) < rank(*rival)) best.clear();
        best.push_back(rival);
    }
    if (best.size() == 1) return best[0];
    // Disks of this array alike: the newer generation is the one a spare was rebuilt as.
    if (arrayId == 0 || best[0]->identity.arrayId != arrayId) return nullptr;
    const MemberClaim* newest = best[0];
    bool tie = false;
    for (const MemberClaim* claim : best) {
        if (claim == newest) continue;
        if (claim->identity.generation == newest->identity.generation) tie = true;
        if (claim->identity.generation > newest->identity.generation) newest = claim, tie = false;
    }
    return tie ? nullptr : newest;
}

// Before rivals for an index are weighed: a damaged record's index may be the damage, and the disk
// it names another member's would be left out for the wrong reason.
void MemberAgreement::TakeIndexOfFiles() {
    // Every disk is judged against the members as they were read, not as earlier proofs left them.
    for (MemberClaim& claim : claims_) claim.vouched = claim.vouched && !claim.identity.damaged;
    const auto soundHolder = [this](int index) -> const MemberClaim* {
        for (const MemberClaim& claim : claims_)
            if (claim.vouched && claim.identity.index == index) return &claim;
        return nullptr;
    };
    std::vector<MemberClaim> kept;
    for (MemberClaim& claim : claims_) {
        if (claim.vouched) {
            kept.push_back(claim);
            continue;
        }
        const uint32_t indexes = IndexesOfFiles(claim);
        if ((indexes >> (claim.identity.index - 1)) & 1u) {
            kept.push_back(claim);
            continue;
        }
        const int index = std::has_single_bit(indexes) ? std::countr_zero(indexes) + 1 : 0;
        const MemberClaim* holder = index ? soundHolder(index) : nullptr;
        if (holder)
            zkf::TheLog().Write(JovarexLogSource(),
                                "Disk [%c]: identity file \"%s\" damaged; its files are index [%d], which disk [%c] "
                                "holds",
                                claim.disk.letter, claim.text.c_str(), index, holder->disk.letter);
        else if (index == 0)
            zkf::TheLog().Write(JovarexLogSource(),
                                indexes
                                    ? "Disk [%c]: identity file \"%s\" damaged; its files are not the index it names"
                                    : "Disk [%c]: identity file \"%s\" cannot be vouched for and its files are not "
                                      "the array's",
                                claim.disk.letter, claim.text.c_str());
        if (holder || index == 0) {
            LeaveOut(claim, "cannot be shown to be the array's", false);
            continue;
        }
        renamed_.emplace_back(claim.disk.letter);
        claim.identity.index = index;
        kept.push_back(claim);
    }
    claims_ = std::move(kept);
}

// The indexes (bit m for index m + 1) a disk's files may be: job by job, those whose recorded
// data and index files its own are, else those the job's record does not know (a parity away
// while it arrived). A job without a sound record, or whose data file the disk lacks, leaves
// them all open; so does a disk without such jobs. None: its files are no member's, or two jobs
// disagree.
uint32_t MemberAgreement::IndexesOfFiles(const MemberClaim& claim) const {
    const int count = std::min(decision_.count, JobContentRecord::kMaxMembers);
    uint32_t indexes = (1u << count) - 1;
    for (const std::string& job : JobsOn(claim.disk.folder)) {
        const std::string data = claim.disk.folder + "/data/" + job + ".data";
        if (JobFileSize(data) < 0) continue;
        JobContentRecord record;
        bool found = false;
        for (const MemberClaim& other : claims_)
            if (other.vouched && !found)
                found = JobContent::ReadRecord(other.disk.folder + "/data/" + job + ".content", &record);
        if (!found && !JobContent::ReadRecord(claim.disk.folder + "/data/" + job + ".content", &record)) continue;
        uint32_t unknown = 0;
        for (int m = 0; m < count; ++m) unknown |= record.Knows(m) ? 0 : 1u << m;
        const uint32_t matching =
            JobContent(record).MembersOfFiles(data, claim.disk.folder + "/data/" + job + ".index");
        indexes &= matching ? matching : unknown;
    }
    return indexes;
}

void MemberAgreement::ProveUnvouched() {
    std::vector<Proof> proofs;
    for (const MemberClaim& claim : claims_) proofs.push_back(claim.vouched ? Proof::kOurs : ProveOurs(claim));
    std::vector<bool> blankSpare(claims_.size());
    for (size_t i = 0; i < claims_.size(); ++i)
        blankSpare[i] = proofs[i] == Proof::kBlank && ArrayHoldsJobs(claims_[i]);
    std::vector<MemberClaim> members;
    for (size_t i = 0; i < claims_.size(); ++i) {
        const MemberClaim& claim = claims_[i];
        if (proofs[i] == Proof::kNotOurs) {
            zkf::TheLog().Write(JovarexLogSource(),
                                "Disk [%c]: identity file \"%s\" cannot be vouched for and its files are not the "
                                "array's",
                                claim.disk.letter, claim.text.c_str());
            LeaveOut(claim, "cannot be shown to be the array's", false);
            continue;
        }
        if (blankSpare[i]) {
            zkf::TheLog().Write(JovarexLogSource(),
                                "Disk [%c]: identity file \"%s\" cannot be vouched for and the disk holds no job: a "
                                "spare",
                                claim.disk.letter, claim.text.c_str());
            decision_.spares.push_back(claim.disk);
            continue;
        }
        if (std::find(renamed_.begin(), renamed_.end(), claim.disk.letter) != renamed_.end())
            zkf::TheLog().Write(JovarexLogSource(),
                                "Disk [%c]: identity file \"%s\" cannot be read whole; its files show it is index [%d]",
                                claim.disk.letter, claim.text.c_str(), claim.identity.index);
        else if (!claim.vouched)
            zkf::TheLog().Write(JovarexLogSource(), "Disk [%c]: its files show it is index [%d] of the array",
                                claim.disk.letter, claim.identity.index);
        members.push_back(claim);
        members.back().rewrite = members.back().rewrite || !claim.vouched;
    }
    claims_ = std::move(members);
}

MemberAgreement::Proof MemberAgreement::ProveOurs(const MemberClaim& claim) const {
    const std::set<std::string> jobs = JobsOn(claim.disk.folder);
    if (jobs.empty()) return HoldsAnything(claim.disk.folder) ? Proof::kNotOurs : Proof::kBlank;
    bool anySound = false;
    for (const MemberClaim& other : claims_) anySound = anySound || other.vouched;
    bool anchored = !anySound;
    for (const std::string& job : jobs) {
        JobInfo own;
        if (!ReadJobInfoFile(claim.disk.folder + "/source/" + job + ".image", &own)) return Proof::kNotOurs;
        bool held = false;
        for (const MemberClaim& other : claims_) {
            if (&other == &claim) continue;
            JobInfo theirs;
            if (!ReadJobInfoFile(other.disk.folder + "/source/" + job + ".image", &theirs) || !SameJob(own, theirs))
                continue;
            held = true;
            anchored = anchored || other.vouched;
        }
        if (!held) return Proof::kNotOurs;
    }
    return anchored ? Proof::kOurs : Proof::kNotOurs;
}

bool MemberAgreement::ArrayHoldsJobs(const MemberClaim& besides) const {
    return std::any_of(claims_.begin(), claims_.end(), [&besides](const MemberClaim& claim) {
        return &claim != &besides && HoldsAnything(claim.disk.folder);
    });
}

}  // namespace jx
