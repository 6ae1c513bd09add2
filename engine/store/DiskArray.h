#pragma once
// The disks that hold the stored jobs: found through the drive map at start-up, numbered by
// their identity files, striped with XOR parity on the last member when there are three or
// more, and rebuilt onto a spare in a background thread when one member is missing. What a
// rebuild does to the jobs' files is the rebuild pass's business; the array only runs it.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/store/JobStripes.h"
#include "engine/store/MemberAgreement.h"
#include "engine/store/MemberIdentity.h"
#include "engine/store/WorkProgress.h"
#include "platform/os/FolderLock.h"
#include "platform/os/Thread.h"

namespace jx {

class DiskArray;

struct DiskArrayOptions {
    // Embedded edition: drives from D, "Jovarex" created on every mounted drive the map has,
    // and the slot of a missing disk taken from the disk identifiers.
    bool embedded = false;
    // A member must be the root of a mounted file system, so that an unmounted disk never
    // makes the system disk a member. On the embedded edition a spare always must be one.
    bool requireMountPoints = false;
    // Letter -> folder; "" when the letter has none. Defaults to the platform's drive map.
    std::function<std::string(char)> driveFolder;
    // Defaults to the platform's check.
    std::function<bool(const std::string& folder)> isMountPoint;
    // One program per array: the program locks its disks and leaves alone those another running
    // copy holds. Off for the arrays that tests and tools open beside one another.
    bool lockDisks = false;
    // Stable names of the disk slots in slot order (embedded edition), and where the names of
    // the disks present come from (defaults to /dev/disk/by-path).
    std::vector<std::string> slotIdentifiers;
    std::function<std::vector<std::string>()> listDiskIdentifiers;
    // Messages 301, 310 and 311 with their value; event 56 to the panel.
    std::function<void(int code, int value)> raiseError;
    // Messages 312 and 313 with the text that names the disk ("[G]").
    std::function<void(int code, const std::string& text)> raiseErrorText;
    std::function<void(int event)> postEvent;
    // After each rebuild pass: save and check the source tables.
    std::function<void()> catalogueSync;
    // The rebuilt member counts again: every queue table is written, so it holds its copies
    // like any member before its identity file makes it one on the next start.
    std::function<void()> memberRebuilt;
    // One pass of the rebuild over the stored jobs (RebuildArrayPass); true when nothing was
    // left to rebuild. Without it a missing member stays missing and is read through parity.
    std::function<bool(DiskArray& array)> rebuildPass;
    // On a whole parity array, restores the files a member present lacks of jobs the others
    // can read (RestoreLackingFiles).
    std::function<void(DiskArray& array)> restorePass;
};

// Fills the slot table (JX_DISK_SLOTS: identifiers in slot order, separated by commas; an
// empty entry is a slot without a disk identifier) and the mount-point check (JX_DRIVE_MOUNTS,
// on by default on the embedded edition) from the settings; `embedded` must be set before.
void ReadDiskArraySettings(DiskArrayOptions& options);

class DiskArray {
public:
    static constexpr int kMaxDisks = 8;
    static constexpr int kMaxSlots = 8;
    static constexpr int kEventArrayChanged = 56;
    static constexpr int kErrorRaid0Failure = 301;
    static constexpr int kErrorRaid4Failure = 310;
    static constexpr int kErrorDiskFailure = 311;
    static constexpr int kErrorForeignDisk = 312;
    static constexpr int kErrorDisagreeingDisk = 313;

    enum Health : int8_t { kFailed = 0, kWhole = 1, kDataDiskMissing = 2, kParityDiskMissing = 3 };
    static constexpr int8_t kMaintenanceRunning = 4;
    enum Phase : int8_t { kNoRebuild = 0, kAnalysing = 1, kProcessing = 2, kSyncing = 3 };

    explicit DiskArray(DiskArrayOptions options = {});
    ~DiskArray();
    DiskArray(const DiskArray&) = delete;
    DiskArray& operator=(const DiskArray&) = delete;

    // Options known only after the settings are loaded; before SetupDiskArray.
    void SetOptions(DiskArrayOptions options) { options_ = std::move(options); }
    // Once, before the queues load and before any channel opens.
    void SetupDiskArray();
    // Why this program may not use the disks (another running copy holds one), or "" when it
    // may. Such an array is failed and nothing was written on any disk.
    const std::string& HeldElsewhere() const { return heldElsewhere_; }
    // Once the tables are loaded: on a whole array, starts the restore pass in the background.
    // Says the tables are loaded too (TablesLoaded).
    void StartRestore();
    // The queue tables are loaded. With memberRebuilt set, a rebuild takes its new member only
    // from here on: the tables it writes onto the member must be those the disks hold, and
    // until then a returning member's copies are read as older than the others'.
    void TablesLoaded();
    // Asks a running rebuild to stop and joins its thread (program end).
    void StopRebuild();
    // Joins the rebuild thread once it has finished on its own (tests).
    void WaitForRebuild();
    bool RebuildRunning() const { return rebuildRunning_.load(); }
    // A rebuild onto the member taken in is under way (between its passes too), until the
    // array is whole.
    bool Rebuilding() const {
        const int8_t health = health_.load();
        return rebuildRunning_.load() && (health == kDataDiskMissing || health == kParityDiskMissing);
    }

    // The state shown by the panel and the web: 4 while maintenance runs, else the health.
    int8_t State() const { return maintenance_.load() ? kMaintenanceRunning : health_.load(); }
    int8_t Health() const { return health_.load(); }
    // Catalogue maintenance brackets its work with these; false when already running.
    bool BeginMaintenance();
    void EndMaintenance();

    int ConfiguredDisks() const { return configuredDisks; }
    int DataDisks() const { return dataDisks; }
    bool HasParity() const { return configuredDisks >= 3; }
    int ParityIndex() const { return parityIndex; }
    char Letter(int member) const { return member >= 0 && member < kMaxDisks ? diskLetters[member] : 0; }
    int MissingIndex() const { return missingIndex.load(); }
    // The members the array runs on now: one taken in by a rebuild counts once it is whole,
    // one failed while running no longer does.
    int MembersInUse() const {
        if (health_.load() == kFailed) return availableDisks;
        return configuredDisks - (missingIndex.load() >= 0 ? 1 : 0);
    }
    // The member a start would still rebuild: the missing one, and a rebuilt one until the
    // identity files that make it a member again are written. Its files of a job go last.
    int UnsettledIndex() const {
        const int rebuilt = rebuiltUnwritten_.load();
        return rebuilt >= 0 ? rebuilt : missingIndex.load();
    }
    int ReadFromIndex() const { return readFromIndex.load(); }
    // A disk present that missed a run of the array: until its rebuild ends it is the missing
    // member, and what it holds is older than what the others hold.
    bool MemberBehind(int member) const { return member >= 0 && member < kMaxDisks && behind_[member]; }
    // "<drive folder>/Jovarex" of a member; "" when it has no letter.
    std::string MemberFolder(int member) const;
    // "<member folder>/<sub>/<file>"; "" when the member has no letter.
    std::string MemberPath(int member, const char* sub, const std::string& file) const;

    int8_t RebuildPhase() const { return rebuildPhase_.load(); }
    const char* RebuildText() const;
    // The rebuild pass reports through these.
    void SetRebuildPhase(Phase phase, int32_t total);
    bool RebuildStopRequested() const { return stopRebuild_.load(); }
    // A job about to be written takes the array's geometry here. One that lacks a member is
    // counted until EndJobWrite: the rebuild makes the array whole only once none is counted
    // and its last pass began after the last of them was stored.
    StripeGeometry BeginJobWrite(bool* withoutMember);
    void EndJobWrite();
    // Copies the catalogue files the new member lacks from the read-from member (those `accept`
    // takes, given the source and target paths), then has the source tables saved and checked
    // when the pass changed anything (`changed`, or a copy).
    using CatalogueFilter = std::function<bool(const std::string& source, const std::string& target)>;
    void CopyCatalogues(int from, int to, bool changed, const CatalogueFilter& accept = {});
    // The jobs the last rebuild pass could not rebuild (a second loss); true when the list
    // changed. They are flagged failed for the rest of the run: the new member lacks them.
    bool NoteUnrebuiltJobs(std::vector<std::string> names);
    bool NotRebuilt(const std::string& name) const;
    // A member refused to create or write a file while the program runs (no space, no inodes,
    // read-only, I/O error): it is failed like a missing member for the rest of the run, and
    // the identity files say so, so the next start brings it up to date like a returning one.
    // Errors of the process rather than the disk (no memory, no descriptors) are not the
    // member's. Any thread; once per member.
    void MemberRefused(int member, int error);
    // Rebuild or catalogue maintenance progress.
    WorkProgress& Progress() { return progress_; }
    const WorkProgress& Progress() const { return progress_; }

    // Set once by SetupDiskArray, read by everyone afterwards.
    int32_t configuredDisks = 0;
    uint8_t dataDisks = 0;
    int8_t availableDisks = 0;
    char diskLetters[kMaxDisks] = {};
    int8_t parityIndex = 0;
    char spareLetters[kMaxDisks] = {};
    int8_t spareCount = 0;
    // Disks of another array, or whose record disagrees with the members' or cannot be vouched
    // for: left untouched.
    char strangerLetters[kMaxDisks] = {};
    int8_t strangerCount = 0;
    int8_t missingSlot = -1;
    uint8_t slotSeen[kMaxSlots] = {};
    // Changed by the rebuild thread when it finishes.
    std::atomic<int8_t> missingIndex{-1};
    std::atomic<int8_t> readFromIndex{0};

private:
    std::vector<FoundDisk> ScanDisks();
    // One program per array: before anything is read or written, false (HeldElsewhere set, the
    // array failed and empty) when another running copy holds one of the disks found; then the
    // members and spares (or `all` disks) are locked for the life of the process.
    bool NoDiskHeldElsewhere(const std::vector<FoundDisk>& disks);
    bool LockDisks(const std::vector<FoundDisk>& disks, bool all);
    bool RefuseHeldDisk(char letter, int holder);
    void ReadSlotIdentifiers();
    void ReadIdentityFiles(const std::vector<FoundDisk>& disks);
    // Message 312 for another array's disk, 313 for one whose record disagrees or cannot be
    // vouched for.
    void LeaveOutStranger(const LeftOutDisk& stranger);
    // The first write of an identifier to an array made before them, or the creation's.
    void IntroduceArrayId();
    void CreateArray();
    // A power cut during CreateArray may leave some members with their identity file and the
    // others with only its first copy ("RozIza.new"): those are made members now, while the
    // array holds no job. Later such a disk lacks what the array received: it stays a spare.
    void FinishCreation();
    bool HoldsJobs() const;
    void DecideState();
    // Every member up to date carries the membership the start found (MemberIdentity.h).
    void RecordMembership();
    // Writes the membership into the identity files: `first` (if any) before the others, the
    // others from the oldest generation up, so a cut leaves no member up to date two behind.
    void WriteMembership(int first, int skip);
    void CleanReceiving();
    // Deletes the invalid identity files found, each logged.
    void RemoveInvalidFiles();
    // The jobs written without the new member that ended so far.
    uint64_t JobsWithoutMemberEnded();
    // Switches new jobs to the whole array when no job begun without the new member is still
    // being written and none ended since `endedBefore`; else waits for those being written.
    bool TakeNewMember(uint64_t endedBefore);
    bool WaitForTables();
    bool WriteIdentityFile(const std::string& memberFolder, const MemberIdentity& identity, const char* file);
    bool MakeMemberFolders(const std::string& memberFolder);
    void ArrayRebuildThread();
    void RestoreThread();
    bool RebuildArrayPass();
    int CopyCatalogueFiles(int from, int to, const CatalogueFilter& accept);
    // Newer than every generation the members carry.
    uint32_t NextGeneration() const;
    // The array runs without `member` from now on; under stateMutex_. The message to raise.
    int FailMember(int member, int error);
    void RaiseError(int code, int value);
    std::string DriveFolder(char letter) const;
    bool IsMountPoint(const std::string& folder) const;

    DiskArrayOptions options_;
    std::vector<plat::FolderLock> diskLocks_;
    std::string heldElsewhere_;
    // The identity read from each member's disk, and the members that missed a run of the array.
    FoundIdentities found_;
    // The member's file does not hold found_ (it was damaged, or its identifier's write was cut).
    std::array<bool, kMaxDisks> rewrite_{};
    uint64_t arrayId_ = 0;
    // Invalid identity files, deleted once the start is known not to have failed.
    std::vector<std::string> invalidFiles_;
    std::array<bool, kMaxDisks> behind_{};
    // The generation and absent member that the members up to date carry.
    MemberIdentity membership_;
    std::atomic<int8_t> health_{kWhole};
    std::atomic<bool> maintenance_{false};
    std::atomic<bool> stopRebuild_{false};
    std::atomic<bool> rebuildRunning_{false};
    std::atomic<int8_t> rebuildPhase_{kNoRebuild};
    WorkProgress progress_;
    // Jobs being written without the new member, and how many such jobs ended.
    std::mutex jobsMutex_;
    std::condition_variable jobEnded_;
    int jobsWithoutMember_ = 0;
    uint64_t jobsWithoutMemberEnded_ = 0;
    std::mutex threadMutex_;
    plat::Thread rebuildThread_;
    // Jobs begun while the rebuild runs are written on the new member too (its folders are made
    // before the thread starts), so the passes only have the jobs stored before to rebuild.
    std::atomic<bool> newMemberTakesJobs_{false};
    // Set by TablesLoaded under jobsMutex_; a rebuild waits for it on jobEnded_.
    std::atomic<bool> tablesLoaded_{false};
    // The member being rebuilt, from the start of its rebuild until the membership naming it is
    // written: jobs stored meanwhile count on the disks only through the others.
    std::atomic<int8_t> rebuiltUnwritten_{-1};
    // Mid-run changes of the state and of the membership (a member refusing files, the end of a
    // rebuild); taken before jobsMutex_.
    std::mutex stateMutex_;
    std::array<bool, kMaxDisks> refused_{};
    mutable std::mutex unrebuiltMutex_;
    std::vector<std::string> unrebuilt_;
};

}  // namespace jx
