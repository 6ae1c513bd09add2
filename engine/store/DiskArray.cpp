#include "engine/store/DiskArray.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "engine/store/StoreLog.h"
#include "platform/os/DiskIdentifiers.h"
#include "platform/os/DriveMap.h"
#include "platform/os/Environment.h"
#include "platform/os/FileList.h"
#include "platform/os/FileOps.h"

namespace jx {

namespace {

constexpr const char* kJovarex = "/Jovarex";
constexpr const char* kLockFile = "/InUse.lock";
constexpr const char* kMemberFolders[] = {"data", "source", "layout", "receiving"};
constexpr const char* kPhaseTexts[] = {"", "<analizing files>...", "<processing data>...", "<syncing disks>..."};

bool IsFolder(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The thread yields its CPU and disk time to everything else.
void SetBackgroundPriority(bool background) {
    const pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
    setpriority(PRIO_PROCESS, static_cast<id_t>(tid), background ? 19 : 0);
    constexpr int kWhoProcess = 1;
    constexpr int kClassShift = 13;
    constexpr int kClassIdle = 3;
    constexpr int kClassBestEffort = 2;
    const int value = ((background ? kClassIdle : kClassBestEffort) << kClassShift) | (background ? 0 : 4);
    syscall(SYS_ioprio_set, kWhoProcess, tid, value);
}

}  // namespace

void ReadDiskArraySettings(DiskArrayOptions& options) {
    options.requireMountPoints = plat::EnvironmentFlag("JX_DRIVE_MOUNTS", options.embedded);
    options.slotIdentifiers.clear();
    const std::string table = plat::EnvironmentText("JX_DISK_SLOTS", "");
    if (table.empty()) return;
    size_t start = 0;
    for (;;) {
        const size_t end = std::min(table.find(',', start), table.size());
        std::string id = table.substr(start, end - start);
        const size_t first = id.find_first_not_of(" \t");
        id = first == std::string::npos ? std::string() : id.substr(first, id.find_last_not_of(" \t") - first + 1);
        if (options.slotIdentifiers.size() == DiskArray::kMaxSlots) {
            zkf::TheLog().Write(JovarexLogSource(), "JX_DISK_SLOTS: more than %d slots, the rest left out",
                                DiskArray::kMaxSlots);
            break;
        }
        options.slotIdentifiers.push_back(std::move(id));
        if (end == table.size()) break;
        start = end + 1;
    }
}

DiskArray::DiskArray(DiskArrayOptions options) : options_(std::move(options)) {}

DiskArray::~DiskArray() {
    StopRebuild();
}

std::string DiskArray::DriveFolder(char letter) const {
    return options_.driveFolder ? options_.driveFolder(letter) : plat::DriveFolder(letter);
}

bool DiskArray::IsMountPoint(const std::string& folder) const {
    return options_.isMountPoint ? options_.isMountPoint(folder) : plat::IsMountPoint(folder);
}

std::string DiskArray::MemberFolder(int member) const {
    const char letter = Letter(member);
    if (!letter) return {};
    const std::string folder = DriveFolder(letter);
    return folder.empty() ? std::string() : folder + kJovarex;
}

std::string DiskArray::MemberPath(int member, const char* sub, const std::string& file) const {
    const std::string folder = MemberFolder(member);
    if (folder.empty()) return {};
    return folder + "/" + sub + "/" + file;
}

const char* DiskArray::RebuildText() const {
    const int phase = rebuildPhase_.load();
    return kPhaseTexts[phase >= 0 && phase <= kSyncing ? phase : 0];
}

bool DiskArray::BeginMaintenance() {
    bool expected = false;
    return maintenance_.compare_exchange_strong(expected, true);
}

void DiskArray::EndMaintenance() {
    maintenance_ = false;
}

void DiskArray::RaiseError(int code, int value) {
    if (options_.raiseError) options_.raiseError(code, value);
}

std::vector<FoundDisk> DiskArray::ScanDisks() {
    std::vector<FoundDisk> disks;
    for (char letter = options_.embedded ? 'D' : 'C'; letter <= 'Z' && disks.size() < kMaxDisks; ++letter) {
        const std::string drive = DriveFolder(letter);
        if (!IsFolder(drive)) continue;
        const bool mounted = IsMountPoint(drive);
        if (options_.requireMountPoints && !mounted) continue;
        const std::string folder = drive + kJovarex;
        // Only a mounted disk gets the folder made: the empty folder of a disk that did not
        // mount lies on the system disk, which would become a spare and fill up in a rebuild.
        if (options_.embedded && mounted) mkdir(folder.c_str(), 0755);
        if (IsFolder(folder)) disks.push_back({letter, folder, mounted});
    }
    return disks;
}

bool DiskArray::RefuseHeldDisk(char letter, int holder) {
    diskLocks_.clear();
    char text[120];
    std::snprintf(text, sizeof text, "Disk [%c] is used by another running copy of the program (process %d)", letter,
                  holder);
    heldElsewhere_ = text;
    zkf::TheLog().Write(JovarexLogSource(), "%s: the disks are left untouched", text);
    health_ = kFailed;
    configuredDisks = 0;
    availableDisks = 0;
    spareCount = 0;
    std::memset(diskLetters, 0, sizeof diskLetters);
    std::memset(spareLetters, 0, sizeof spareLetters);
    return false;
}

bool DiskArray::NoDiskHeldElsewhere(const std::vector<FoundDisk>& disks) {
    if (!options_.lockDisks) return true;
    int holder = 0;
    for (const FoundDisk& disk : disks)
        if (plat::FolderLock::HeldElsewhere(disk.folder + kLockFile, &holder))
            return RefuseHeldDisk(disk.letter, holder);
    return true;
}

bool DiskArray::LockDisks(const std::vector<FoundDisk>& disks, bool all) {
    if (!options_.lockDisks) return true;
    for (const FoundDisk& disk : disks) {
        bool own = all || std::count(spareLetters, spareLetters + spareCount, disk.letter) > 0;
        for (int m = 0; m < configuredDisks && m < kMaxDisks; ++m) own = own || diskLetters[m] == disk.letter;
        // Its invalid identity file is to be deleted.
        for (const std::string& path : invalidFiles_) own = own || path.rfind(disk.folder + "/", 0) == 0;
        if (!own) continue;
        plat::FolderLock lock;
        int holder = 0;
        switch (lock.Take(disk.folder + kLockFile, &holder)) {
            case plat::FolderLock::Result::kTaken:
                diskLocks_.push_back(std::move(lock));
                break;
            case plat::FolderLock::Result::kHeldElsewhere:
                return RefuseHeldDisk(disk.letter, holder);
            case plat::FolderLock::Result::kUnavailable:
                // A disk that takes no file is the store's failure to report, not a second copy.
                zkf::TheLog().Write(JovarexLogSource(), "Disk [%c]: its lock file cannot be made (%d)", disk.letter,
                                    errno);
                break;
        }
    }
    return true;
}

void DiskArray::ReadSlotIdentifiers() {
    const std::vector<std::string> ids =
        options_.listDiskIdentifiers ? options_.listDiskIdentifiers() : plat::ListDiskIdentifiers();
    for (const std::string& id : ids) {
        zkf::TheLog().Write(NetworkLogSource(), "PNPdeviceID=%s", id.c_str());
        for (size_t slot = 0; slot < options_.slotIdentifiers.size() && slot < kMaxSlots; ++slot)
            if (options_.slotIdentifiers[slot] == id) slotSeen[slot] = 1;
    }
}

void DiskArray::ReadIdentityFiles(const std::vector<FoundDisk>& disks) {
    std::vector<MemberClaim> claims;
    for (const FoundDisk& disk : disks) {
        MemberIdentity identity;
        std::string text;
        const std::string path = disk.folder + kIdentityFile;
        const IdentityRead result = ReadMemberIdentity(path, &identity, &text);
        if (result == IdentityRead::kNone) {
            // A folder left on the system disk where a disk did not mount is no new disk.
            if (options_.embedded && !disk.mounted) {
                zkf::TheLog().Write(JovarexLogSource(), "Disk [%c] is not a mount point: not a spare", disk.letter);
                continue;
            }
            spareLetters[spareCount++] = disk.letter;
            continue;
        }
        // A read error says nothing about the contents: deleting the file would dissolve a
        // striped array for good.
        if (result == IdentityRead::kUnreadable) {
            zkf::TheLog().Write(JovarexLogSource(), "Disk [%c]: identity file cannot be read (%d): left out",
                                disk.letter, errno);
            continue;
        }
        if (result == IdentityRead::kInvalid) {
            // Deleted only once the start is known not to have failed, and logged then.
            zkf::TheLog().Write(JovarexLogSource(), "Disk [%c]: identity file \"%s\" is not valid", disk.letter,
                                text.c_str());
            invalidFiles_.emplace_back(path);
            continue;
        }
        if (identity.damaged)
            zkf::TheLog().Write(JovarexLogSource(),
                                "Disk [%c]: identity file \"%s\" cannot be read whole: index [%d] of %d, its "
                                "generation and array unknown",
                                disk.letter, text.c_str(), identity.index, identity.count);
        // An identifier without its check gets one at the next write.
        const bool unchecked = identity.arrayId != 0 && !identity.checked;
        claims.push_back({disk, identity, text, unchecked});
    }
    MemberDecision decision = MemberAgreement(std::move(claims)).Decide();
    arrayId_ = decision.arrayId;
    for (const LeftOutDisk& stranger : decision.strangers) LeaveOutStranger(stranger);
    for (const FoundDisk& spare : decision.spares)
        if (spareCount < kMaxDisks) spareLetters[spareCount++] = spare.letter;
    std::sort(spareLetters, spareLetters + spareCount);
    // Set by the records even when none of their disks is taken: a start that found records
    // never creates an array over them.
    configuredDisks = decision.count;
    for (const MemberClaim& member : decision.members) {
        const int i = member.identity.index - 1;
        ++availableDisks;
        diskLetters[i] = member.disk.letter;
        found_[i] = member.identity;
        rewrite_[i] = member.rewrite || member.identity.damaged;
    }
}

void DiskArray::LeaveOutStranger(const LeftOutDisk& stranger) {
    const char letter = stranger.disk.letter;
    zkf::TheLog().Write(JovarexLogSource(), "Disk [%c] %s: left untouched, neither member nor spare", letter,
                        stranger.why.c_str());
    if (strangerCount < kMaxDisks) strangerLetters[strangerCount++] = letter;
    char text[8];
    std::snprintf(text, sizeof text, "[%c]", letter);
    if (options_.raiseErrorText)
        options_.raiseErrorText(stranger.foreign ? kErrorForeignDisk : kErrorDisagreeingDisk, text);
}

bool DiskArray::MakeMemberFolders(const std::string& memberFolder) {
    bool ok = true;
    for (const char* sub : kMemberFolders) ok = plat::MakeFolders(memberFolder + "/" + sub) && ok;
    return ok;
}

bool DiskArray::WriteIdentityFile(const std::string& memberFolder, const MemberIdentity& identity, const char* file) {
    if (memberFolder.empty()) return false;
    const std::string text = FormatMemberIdentity(identity);
    return plat::WriteFileDurably(memberFolder + file, text.data(), text.size());
}

// Identity files go first to "RozIza.new" on every disk, then each is renamed into place: a cut
// before the first rename leaves no member at all (the array is created again), a cut after
// it leaves the rest of the members to FinishCreation.
void DiskArray::CreateArray() {
    zkf::TheLog().Write(JovarexLogSource(), "Creating the disks array");
    const std::vector<FoundDisk> disks = ScanDisks();
    zkf::TheLog().Write(JovarexLogSource(), "..Total physical disks found: %d", static_cast<int>(disks.size()));
    spareCount = 0;
    std::memset(spareLetters, 0, sizeof spareLetters);
    availableDisks = 0;
    arrayId_ = DrawArrayId();
    for (size_t i = 0; i < disks.size(); ++i) {
        MakeMemberFolders(disks[i].folder);
        MemberIdentity identity;
        identity.index = static_cast<int>(i) + 1;
        identity.count = static_cast<int>(disks.size());
        identity.arrayId = arrayId_;
        WriteIdentityFile(disks[i].folder, identity, kNewIdentityFile);
    }
    for (const FoundDisk& disk : disks) {
        const int index = availableDisks + 1;
        if (!plat::MoveFileDurably(disk.folder + kNewIdentityFile, disk.folder + kIdentityFile))
            zkf::TheLog().Write(JovarexLogSource(), "..Disk [%c]: identity file not written (%d)", disk.letter, errno);
        zkf::TheLog().Write(JovarexLogSource(), "..Disk [%c] => Index [%d]", disk.letter, index);
        MemberIdentity identity;
        identity.index = index;
        identity.count = static_cast<int>(disks.size());
        identity.arrayId = arrayId_;
        found_[availableDisks] = identity;
        diskLetters[availableDisks++] = disk.letter;
    }
    configuredDisks = availableDisks;
    zkf::TheLog().Write(JovarexLogSource(), "..Array configuration completed: %d", configuredDisks);
}

void DiskArray::FinishCreation() {
    bool holdsJobs = false;
    bool checked = false;
    for (int s = 0; s < spareCount;) {
        const char letter = spareLetters[s];
        const std::string folder = DriveFolder(letter) + kJovarex;
        MemberIdentity identity;
        if (ReadMemberIdentity(folder + kNewIdentityFile, &identity) != IdentityRead::kValid ||
            identity.count != configuredDisks || identity.arrayId != arrayId_ || diskLetters[identity.index - 1]) {
            ++s;
            continue;
        }
        if (!checked) holdsJobs = HoldsJobs(), checked = true;
        // The array ran without this disk and received jobs that it never held: made a member
        // as it stands, it would pass for up to date. As a spare it is rebuilt.
        if (holdsJobs) {
            zkf::TheLog().Write(JovarexLogSource(), "Disk [%c]: its creation was cut and the array holds jobs: a spare",
                                letter);
            ++s;
            continue;
        }
        if (!plat::MoveFileDurably(folder + kNewIdentityFile, folder + kIdentityFile)) {
            ++s;
            continue;
        }
        zkf::TheLog().Write(JovarexLogSource(), "Disk [%c] => Index [%d]: the array's creation finished", letter,
                            identity.index);
        diskLetters[identity.index - 1] = letter;
        found_[identity.index - 1] = identity;
        ++availableDisks;
        std::memmove(spareLetters + s, spareLetters + s + 1, static_cast<size_t>(kMaxDisks - 1 - s));
        spareLetters[kMaxDisks - 1] = 0;
        --spareCount;
    }
}

// Any stored job or layout file on a member found. Receiving files do not count: they are
// dropped at every start.
bool DiskArray::HoldsJobs() const {
    for (int m = 0; m < configuredDisks && m < kMaxDisks; ++m) {
        const std::string folder = MemberFolder(m);
        if (folder.empty()) continue;
        for (const char* files : {"/data/*", "/source/*", "/layout/*"})
            if (!plat::ListMatchingFiles(folder + files).empty()) return true;
    }
    return false;
}

void DiskArray::DecideState() {
    // No disk at all is not a whole array: nothing could be stored, so the operator is told
    // as for a striped array that lost its disks.
    if (configuredDisks == 0) {
        zkf::TheLog().Write(JovarexLogSource(), "Array has no disks!");
        health_ = kFailed;
        RaiseError(kErrorRaid0Failure, 0);
        return;
    }
    int behind = 0;
    for (int i = 0; i < configuredDisks; ++i) behind += diskLetters[i] && behind_[i] ? 1 : 0;
    const int upToDate = availableDisks - behind;
    if (upToDate >= configuredDisks) {
        health_ = kWhole;
        return;
    }
    zkf::TheLog().Write(JovarexLogSource(), "Array degraded!");
    if (configuredDisks < 3) {
        health_ = kFailed;
        RaiseError(kErrorRaid0Failure, 0);
        return;
    }
    if (configuredDisks - upToDate > 1) {
        health_ = kFailed;
        RaiseError(kErrorRaid4Failure, 0);
        return;
    }
    int missing = -1;
    for (int i = 0; i < configuredDisks; ++i)
        if (!diskLetters[i] || behind_[i]) missing = i;
    // Without a slot table nothing was seen, and every disk would look like the last slot.
    const bool slotsKnown = options_.embedded && !options_.slotIdentifiers.empty();
    for (int slot = 0; slotsKnown && slot < configuredDisks && slot < kMaxSlots; ++slot)
        if (!slotSeen[slot]) missingSlot = static_cast<int8_t>(slot);
    missingIndex = static_cast<int8_t>(missing);
    health_ = missing == parityIndex ? kParityDiskMissing : kDataDiskMissing;
    readFromIndex = missing == 0 ? 1 : 0;
    // A member back from an absence keeps what it held before: the rebuild gives it only what
    // it lacks, and until then it is read through the parity like a missing one.
    if (diskLetters[missing]) {
        zkf::TheLog().Write(JovarexLogSource(), "Disk [%c] => Index [%d] missed a run of the array: brought up to date",
                            diskLetters[missing], missing + 1);
        MakeMemberFolders(MemberFolder(missing));
        return;
    }
    if (spareCount > 0) {
        const char spare = spareLetters[0];
        std::memmove(spareLetters, spareLetters + 1, kMaxDisks - 1);
        spareLetters[kMaxDisks - 1] = 0;
        --spareCount;
        diskLetters[missing] = spare;
        MakeMemberFolders(MemberFolder(missing));
        std::remove((MemberFolder(missing) + kNewIdentityFile).c_str());
        return;
    }
    const int shown = missingSlot >= 0 ? missingSlot : missing;
    RaiseError(kErrorDiskFailure, shown + 1);
}

void DiskArray::RecordMembership() {
    if (health_.load() == kFailed) return;
    const int missing = health_.load() == kWhole ? -1 : missingIndex.load();
    uint32_t newest = 0;
    const MemberIdentity* base = nullptr;
    for (int i = 0; i < configuredDisks && i < kMaxDisks; ++i) {
        if (!found_[i] || !diskLetters[i]) continue;
        newest = std::max(newest, found_[i]->generation);
        if (i != missing && !behind_[i] && (!base || found_[i]->generation > base->generation)) base = &*found_[i];
    }
    const int absent = missing + 1;
    if (base && base->absent == absent) {
        membership_ = *base;
    } else {
        // A new generation, before any job can arrive: it names the member the array runs without.
        membership_.generation = std::min(newest + 1, MemberIdentity::kMaxGeneration);
        membership_.absent = absent;
    }
    membership_.damaged = false;
    membership_.arrayId = arrayId_;
    if (arrayId_ == 0 && health_.load() == kWhole) {
        IntroduceArrayId();
        return;
    }
    WriteMembership(-1, missing);
}

// Every member is present and up to date: each gets the identifier in a first copy, and only
// then is any copy put in place, so a cut leaves every member either without it or with the
// first copy that lets the next start finish the write.
void DiskArray::IntroduceArrayId() {
    const uint64_t id = DrawArrayId();
    for (int i = 0; i < configuredDisks && i < kMaxDisks; ++i) {
        MemberIdentity identity = membership_;
        identity.index = i + 1;
        identity.count = configuredDisks;
        identity.arrayId = id;
        if (!WriteIdentityFile(MemberFolder(i), identity, kNewIdentityFile)) {
            zkf::TheLog().Write(JovarexLogSource(), "Disk [%c]: identity file not written (%d)", diskLetters[i], errno);
            for (int j = 0; j <= i; ++j) std::remove((MemberFolder(j) + kNewIdentityFile).c_str());
            return;
        }
    }
    arrayId_ = id;
    membership_.arrayId = id;
    for (int i = 0; i < configuredDisks && i < kMaxDisks; ++i) {
        const std::string folder = MemberFolder(i);
        if (!plat::MoveFileDurably(folder + kNewIdentityFile, folder + kIdentityFile)) {
            zkf::TheLog().Write(JovarexLogSource(), "Disk [%c]: identity file not written (%d)", diskLetters[i], errno);
            continue;
        }
        MemberIdentity identity = membership_;
        identity.index = i + 1;
        identity.count = configuredDisks;
        found_[i] = identity;
        rewrite_[i] = false;
    }
    char text[24];
    std::snprintf(text, sizeof text, "%016" PRIx64, id);
    zkf::TheLog().Write(JovarexLogSource(), "Array identifier %s written to every member", text);
}

void DiskArray::WriteMembership(int first, int skip) {
    std::vector<int> members;
    for (int i = 0; i < configuredDisks && i < kMaxDisks; ++i)
        if (i != first && i != skip && diskLetters[i]) members.push_back(i);
    const auto generation = [this](int i) { return found_[i] ? int64_t{found_[i]->generation} : -1; };
    std::stable_sort(members.begin(), members.end(), [&](int a, int b) { return generation(a) < generation(b); });
    if (first >= 0) members.insert(members.begin(), first);
    for (int i : members) {
        if (found_[i] && found_[i]->SameMembership(membership_) && found_[i]->arrayId == membership_.arrayId &&
            !rewrite_[i])
            continue;
        MemberIdentity identity = membership_;
        identity.index = i + 1;
        identity.count = configuredDisks;
        if (!WriteIdentityFile(MemberFolder(i), identity, kIdentityFile)) {
            zkf::TheLog().Write(JovarexLogSource(), "Disk [%c]: identity file not written (%d)", diskLetters[i], errno);
            continue;
        }
        if (rewrite_[i]) std::remove((MemberFolder(i) + kNewIdentityFile).c_str());
        found_[i] = identity;
        rewrite_[i] = false;
    }
}

void DiskArray::RemoveInvalidFiles() {
    for (const std::string& path : invalidFiles_)
        if (std::remove(path.c_str()) == 0)
            zkf::TheLog().Write(JovarexLogSource(), "Invalid identity file %s deleted", path.c_str());
    invalidFiles_.clear();
}

void DiskArray::CleanReceiving() {
    for (int m = 0; m < configuredDisks; ++m) {
        const std::string folder = MemberFolder(m);
        if (folder.empty()) continue;
        for (const plat::FileInfo& file : plat::ListMatchingFiles(folder + "/receiving/*"))
            std::remove((folder + "/receiving/" + file.name).c_str());
    }
}

void DiskArray::SetupDiskArray() {
    if (options_.embedded) ReadSlotIdentifiers();
    const std::vector<FoundDisk> disks = ScanDisks();
    if (!NoDiskHeldElsewhere(disks)) return;
    ReadIdentityFiles(disks);
    // Members and spares only (or every disk for a new array): a stranger is left untouched.
    if (!LockDisks(disks, configuredDisks == 0)) return;
    if (configuredDisks > 0) FinishCreation();
    if (configuredDisks == 0) {
        // The new array's files take the place of the invalid ones.
        RemoveInvalidFiles();
        CreateArray();
    }
    if (configuredDisks >= 3) {
        dataDisks = static_cast<uint8_t>(configuredDisks - 1);
        parityIndex = static_cast<int8_t>(configuredDisks - 1);
    } else {
        dataDisks = static_cast<uint8_t>(configuredDisks);
        parityIndex = 0;
    }
    zkf::TheLog().Write(JovarexLogSource(), "Array disk available/configured [%d/%d]", availableDisks, configuredDisks);
    behind_ = MembersBehind(found_);
    DecideState();
    // A failed array is written nothing at start-up: a disk may merely be unplugged, and what
    // the others hold is all there is.
    if (health_.load() == kFailed) return;
    RemoveInvalidFiles();
    RecordMembership();
    // Interrupted jobs are dropped, before a rebuild starts writing into "receiving".
    CleanReceiving();
    const int missing = missingIndex.load();
    if (missing >= 0 && diskLetters[missing] && options_.rebuildPass) {
        std::lock_guard lock(threadMutex_);
        stopRebuild_ = false;
        rebuildRunning_ = true;
        newMemberTakesJobs_ = true;
        rebuiltUnwritten_ = static_cast<int8_t>(missing);
        rebuildThread_ = plat::Thread("array rebuild", [this] { ArrayRebuildThread(); });
    }
}

void DiskArray::ArrayRebuildThread() {
    const int missing = missingIndex.load();
    SetBackgroundPriority(true);
    bool rebuilt = false;
    while (!stopRebuild_.load() && !rebuilt) {
        const uint64_t ended = JobsWithoutMemberEnded();
        if (RebuildArrayPass() && WaitForTables()) rebuilt = TakeNewMember(ended);
    }
    SetBackgroundPriority(false);
    if (rebuilt) {
        // The table saves of the passes skipped the member while it was missing.
        if (options_.memberRebuilt) options_.memberRebuilt();
        std::unique_lock state(stateMutex_);
        // A member that refused a file meanwhile took the missing one's place: its failure wrote
        // the membership, the rebuilt member included.
        if (missingIndex.load() >= 0 || health_.load() == kFailed) rebuilt = false;
    }
    if (rebuilt) {
        // A new generation naming none, the rebuilt member's first: unwritten, the next start
        // takes a new member for a spare, or a returning one for behind, and rebuilds it again.
        {
            std::lock_guard state(stateMutex_);
            membership_.generation = NextGeneration();
            membership_.absent = 0;
            found_[missing].reset();
            WriteMembership(missing, -1);
            health_ = kWhole;
        }
        std::string unrebuilt;
        {
            std::lock_guard lock(unrebuiltMutex_);
            for (const std::string& name : unrebuilt_) unrebuilt += (unrebuilt.empty() ? "" : ", ") + name;
        }
        // The member holds every other job: it is taken, but the array is not declared whole.
        if (unrebuilt.empty())
            zkf::TheLog().Write(JovarexLogSource(), "RAID rebuilt");
        else
            zkf::TheLog().Write(JovarexLogSource(),
                                "RAID rebuilt but for jobs that could not be rebuilt, flagged failed: %s",
                                unrebuilt.c_str());
        if (options_.postEvent) options_.postEvent(kEventArrayChanged);
    }
    rebuiltUnwritten_ = -1;
    rebuildRunning_ = false;
}

StripeGeometry DiskArray::BeginJobWrite(bool* withoutMember) {
    std::lock_guard lock(jobsMutex_);
    StripeGeometry geometry = StripeGeometry::Of(*this);
    if (newMemberTakesJobs_.load()) geometry.missing = -1;
    *withoutMember = geometry.missing >= 0;
    if (*withoutMember) ++jobsWithoutMember_;
    return geometry;
}

void DiskArray::EndJobWrite() {
    {
        std::lock_guard lock(jobsMutex_);
        --jobsWithoutMember_;
        ++jobsWithoutMemberEnded_;
    }
    jobEnded_.notify_all();
}

uint64_t DiskArray::JobsWithoutMemberEnded() {
    std::lock_guard lock(jobsMutex_);
    return jobsWithoutMemberEnded_;
}

// Taken before the tables are loaded, the member would count with copies of the tables of the
// run it missed: the load would read them as a member's, and its tables would never be
// written. False when asked to stop meanwhile.
bool DiskArray::WaitForTables() {
    if (!options_.memberRebuilt) return true;
    std::unique_lock lock(jobsMutex_);
    jobEnded_.wait(lock, [this] { return tablesLoaded_.load() || stopRebuild_.load(); });
    return !stopRebuild_.load();
}

void DiskArray::TablesLoaded() {
    {
        std::lock_guard lock(jobsMutex_);
        tablesLoaded_ = true;
    }
    jobEnded_.notify_all();
}

bool DiskArray::TakeNewMember(uint64_t endedBefore) {
    {
        std::lock_guard state(stateMutex_);
        std::lock_guard lock(jobsMutex_);
        // A pass cut short by a stop request, or a new member that refused a file, proves nothing.
        if (stopRebuild_.load()) return false;
        if (jobsWithoutMember_ == 0 && jobsWithoutMemberEnded_ == endedBefore) {
            // Under the lock: a job begun from here on has its files on the new member.
            readFromIndex = 0;
            missingIndex = -1;
            newMemberTakesJobs_ = false;
            return true;
        }
    }
    // A job begun without the new member is still arriving, or was stored after the pass listed
    // the stored jobs: once none is arriving, the next pass gives the new member their files.
    std::unique_lock lock(jobsMutex_);
    jobEnded_.wait(lock, [this] { return jobsWithoutMember_ == 0 || stopRebuild_.load(); });
    return false;
}

uint32_t DiskArray::NextGeneration() const {
    uint32_t newest = membership_.generation;
    for (const auto& identity : found_)
        if (identity) newest = std::max(newest, identity->generation);
    return std::min(newest + 1, MemberIdentity::kMaxGeneration);
}

void DiskArray::MemberRefused(int member, int error) {
    if (member < 0 || member >= configuredDisks || member >= kMaxDisks || !diskLetters[member]) return;
    // The process's own shortage, not the disk's.
    if (error == 0 || error == ENOMEM || error == EMFILE || error == ENFILE || error == EINTR || error == EAGAIN ||
        error == EBADF)
        return;
    int code = 0;
    {
        std::lock_guard state(stateMutex_);
        if (refused_[member] || health_.load() == kFailed) return;
        refused_[member] = true;
        code = FailMember(member, error);
        if (code == 0) return;
        // Whatever runs in the background (a rebuild, a restore) stops: its member or its
        // redundancy is gone. Set under the lock, so a rebuild's end cannot take the member now.
        stopRebuild_ = true;
    }
    {
        // Taken so that a rebuild about to wait for a job sees the request or its signal.
        std::lock_guard jobsLock(jobsMutex_);
    }
    jobEnded_.notify_all();
    RaiseError(code, member + 1);
    if (options_.postEvent) options_.postEvent(kEventArrayChanged);
}

int DiskArray::FailMember(int member, int error) {
    const char letter = diskLetters[member];
    zkf::TheLog().Write(JovarexLogSource(), "Disk [%c] => Index [%d] refused a file (%s)", letter, member + 1,
                        std::strerror(error));
    const int out = missingIndex.load();
    // Without it nothing stored could be read: failing the array would stop every print of what
    // the disks still hold, for a disk that may merely be full. Only the job that met it fails.
    if (out != member && (out >= 0 || !HasParity())) {
        zkf::TheLog().Write(JovarexLogSource(), "Disk [%c]: the array cannot run without it: it stays a member",
                            letter);
        return 0;
    }
    newMemberTakesJobs_ = false;
    if (out == member) {
        zkf::TheLog().Write(JovarexLogSource(),
                            "Disk [%c] was being rebuilt: rebuild stopped, the array runs without it", letter);
        return kErrorDiskFailure;
    }
    // Read-from and missing before the health, so a job opened meanwhile never sees a degraded
    // array without its missing member.
    readFromIndex = member == 0 ? 1 : 0;
    missingIndex = static_cast<int8_t>(member);
    health_ = member == parityIndex ? kParityDiskMissing : kDataDiskMissing;
    zkf::TheLog().Write(JovarexLogSource(), "Array degraded! Disk [%c] failed: the array runs without it", letter);
    // The members left carry a generation naming it absent, so the next start finds it behind.
    membership_.generation = NextGeneration();
    membership_.absent = member + 1;
    WriteMembership(-1, member);
    return kErrorDiskFailure;
}

void DiskArray::StartRestore() {
    TablesLoaded();
    if (!options_.restorePass || health_.load() != kWhole || !HasParity()) return;
    std::lock_guard lock(threadMutex_);
    if (rebuildRunning_.load()) return;
    rebuildThread_.Join();
    stopRebuild_ = false;
    rebuildRunning_ = true;
    rebuildThread_ = plat::Thread("array restore", [this] { RestoreThread(); });
}

void DiskArray::RestoreThread() {
    SetBackgroundPriority(true);
    options_.restorePass(*this);
    SetBackgroundPriority(false);
    rebuildRunning_ = false;
}

void DiskArray::SetRebuildPhase(Phase phase, int32_t total) {
    progress_.Begin(total);
    rebuildPhase_ = phase;
}

bool DiskArray::RebuildArrayPass() {
    return options_.rebuildPass(*this);
}

bool DiskArray::NoteUnrebuiltJobs(std::vector<std::string> names) {
    std::lock_guard lock(unrebuiltMutex_);
    if (names == unrebuilt_) return false;
    unrebuilt_ = std::move(names);
    return true;
}

bool DiskArray::NotRebuilt(const std::string& name) const {
    std::lock_guard lock(unrebuiltMutex_);
    return std::find(unrebuilt_.begin(), unrebuilt_.end(), name) != unrebuilt_.end();
}

void DiskArray::CopyCatalogues(int from, int to, bool changed, const CatalogueFilter& accept) {
    const int copied = CopyCatalogueFiles(from, to, accept);
    // A pass that found nothing to do leaves the tables as they are.
    if ((changed || copied > 0) && options_.catalogueSync) options_.catalogueSync();
}

int DiskArray::CopyCatalogueFiles(int from, int to, const CatalogueFilter& accept) {
    struct Kind {
        const char* sub;
        const char* pattern;
    };
    std::vector<Kind> kinds = {{"source", "*.image"}, {"layout", "*.layout"}};
    // The parity member's index is its own; the rebuild of its data file writes it.
    if (to != parityIndex || configuredDisks < 3) kinds.insert(kinds.begin(), Kind{"data", "*.index"});
    std::vector<std::pair<std::string, std::string>> copies;
    for (const Kind& kind : kinds) {
        const std::string source = MemberFolder(from) + "/" + kind.sub + "/";
        const std::string target = MemberFolder(to) + "/" + kind.sub + "/";
        for (const plat::FileInfo& file : plat::ListMatchingFiles(source + kind.pattern))
            copies.emplace_back(source + file.name, target + file.name);
    }
    SetRebuildPhase(kSyncing, static_cast<int32_t>(copies.size()));
    int copied = 0;
    for (const auto& [source, target] : copies) {
        if (stopRebuild_.load()) break;
        if (!IsFile(target) && (!accept || accept(source, target)) && plat::CopyFileExclusive(source, target)) ++copied;
        progress_.Advance();
    }
    return copied;
}

void DiskArray::StopRebuild() {
    std::lock_guard lock(threadMutex_);
    stopRebuild_ = true;
    {
        // Taken so that a rebuild about to wait for a job sees the request or its signal.
        std::lock_guard jobsLock(jobsMutex_);
    }
    jobEnded_.notify_all();
    rebuildThread_.Join();
}

void DiskArray::WaitForRebuild() {
    std::lock_guard lock(threadMutex_);
    rebuildThread_.Join();
}

}  // namespace jx
