#pragma once
// A list the operator sees: fixed-size records held in memory under a recursive lock and
// written whole to a ".db" file on the disk array (a second copy on member 1 with parity).
// Positions given to the operations count in view order; a reversed table shows its newest
// record first. -1 means a position out of range.
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/queues/QueueRecord.h"

namespace jx {

class DiskArray;
class Layout;
class StoredJob;

class QueueDatabase {
public:
    static constexpr int32_t kOutOfRange = -1;
    static constexpr int32_t kErrorDamagedTable = 200;
    static constexpr size_t kNameSize = 24;

    // Tables are always locked in ascending rank, whatever the direction of an operation, so
    // two threads moving records between the same tables cannot deadlock.
    enum Rank : int {
        kRankSource = 10,
        kRankSourceArchive = 11,
        kRankSourceTrash = 12,
        kRankReceiving = 13,
        kRankOut = 20,
        kRankOutActive = 21,
        kRankOutPrinted = 22,
        kRankOutArchive = 23,
        kRankOutTrash = 24,
        kRankOther = 100,
    };
    enum Order : int32_t { kNormal = 0, kReversed = 1 };

    explicit QueueDatabase(int rank = kRankOther);
    ~QueueDatabase();
    QueueDatabase(const QueueDatabase&) = delete;
    QueueDatabase& operator=(const QueueDatabase&) = delete;

    // Empties the table; with a name reads "<member>/Jovarex/<name>". The copies are ranked: one
    // that proves to be the save its count file names; then whole records with nothing against
    // them (no count file, or one of the earlier form counting as many records); then one that
    // fails its proof. Within a rank the latest save wins (the read-from member's on a tie);
    // among failing copies the one with more whole records. A member back after a run without it
    // is read only when no member present holds whole records. A copy not read is kept aside as
    // damaged before it is written again, unless it is a proven save older than the proven one
    // read. False when the read-from copy was damaged (error 200 raised): then a sound second
    // copy is loaded if there is one, otherwise the damaged file is moved aside and the table
    // stays empty.
    bool Open(const DiskArray* array, const char* name, bool clearRunTime, bool skipReading);
    // Replaces how error 200 is raised (tests); by default through the message table.
    void SetErrorHandler(std::function<void(int32_t code, const char* name)> handler);

    void Lock() const { mutex_.lock(); }
    void Unlock() const { mutex_.unlock(); }

    // Locks tables in rank order and releases them in reverse; null entries are skipped.
    class Guard {
    public:
        Guard(std::initializer_list<QueueDatabase*> tables);
        ~Guard();
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        std::vector<QueueDatabase*> tables_;
    };

    // A copy of the first record with that name, taken under the lock; null when none.
    std::unique_ptr<QueueRecord> FindCopy(const char* name, uint32_t* size = nullptr) const;

    int32_t AddJob(const StoredJob& job, bool save);
    int32_t AddLayout(const Layout& layout, uint8_t state, bool save);
    int32_t Clear(bool save);
    int32_t Append(const QueueRecord& record, bool save);
    int32_t InsertAt(const QueueRecord& record, int32_t physical, bool save);
    int32_t Swap(int32_t a, int32_t b);
    int32_t Move(int32_t from, int32_t to);
    static int32_t MoveTo(QueueDatabase& source, int32_t view, QueueDatabase& destination, bool saveSource);
    static int32_t MoveByName(QueueDatabase& source, const char* name, QueueDatabase& destination);
    static int32_t MoveSelected(QueueDatabase& source, int32_t first, int32_t end, QueueDatabase& destination,
                                bool save);
    int32_t Compact(bool save);
    int32_t Remove(int32_t view, bool save);
    int32_t SetSelectedState(int32_t first, int32_t end, uint8_t state, bool save);

    // Callers hold the lock for these and for as long as they use the pointer.
    QueueRecord* At(int32_t view);
    const QueueRecord* At(int32_t view) const;
    QueueRecord* Find(const char* name);
    int32_t IndexOf(const char* name) const;
    int32_t Count() const;

    void SetOrder(int32_t order);
    int32_t GetOrder() const { return order_.load(); }
    // The physical index of a view position, or -1.
    int32_t Physical(int32_t view) const;

    // Writes the table durably; false (and logged) when a copy could not be written.
    bool Save();

    // Stamps a record that leaves this table now with where it came from, so a start that finds
    // this table's next save missing drops it here.
    void MarkMovedFrom(QueueRecord& record) const;
    // After opening the tables of one side: a name listed both where a record says it was moved
    // from and where it was moved to, in a copy of the source saved no later than the move, is
    // left where the move put it (a cut between the move's two saves, or a disk of before). The
    // sources changed are saved; the number of records dropped.
    static int32_t DropMovedAway(std::initializer_list<QueueDatabase*> side);

    // Receiving table: the live job behind a record. The handle is dropped when the record
    // leaves the table or its run-time bytes are cleared.
    void AttachJob(int32_t physical, std::shared_ptr<StoredJob> job);
    std::shared_ptr<StoredJob> LiveJob(const QueueRecord& record) const;

    std::string Name() const;
    bool HasFile() const;
    int GetRank() const { return rank_; }
    float TotalMB() const { return totalMB_.load(); }
    float PurgeableMB() const { return purgeableMB_.load(); }
    // Total and purgeable megabytes from the records' sizes and invalid flags.
    void RecountTotals();

private:
    enum class FileState { kAbsent, kSound, kDamaged, kUnreadable };
    // The save count of a copy whose records are whole: none (saved before saves were counted),
    // readable, or damaged (taken as the oldest save).
    enum class StampState { kNone, kValid, kDamaged };
    // Whether a copy's records are those its stamp says the save wrote; a stamp without their
    // checksum (the versions before) proves nothing.
    enum class Proof { kUnproven, kMatches, kMismatch };
    struct Copy {
        int member = -1;
        std::string path;
        FileState state = FileState::kAbsent;
        StampState stamp = StampState::kNone;
        Proof proof = Proof::kUnproven;
        bool stampInFile = false;  // the earliest format: the stamp after the records
        bool stampChecksRecords = false;
        uint64_t records = 0;
        uint64_t generation = 0;  // 0 without a readable stamp
        uint64_t stampRecords = 0;
        uint32_t stampRecordsCheck = 0;
    };
    // How a copy stands against the table in memory: the same; only its stamp file to write;
    // its file to write for its stamp (kept after the records); other records.
    enum class Level { kSame, kStampOnly, kRewrite, kOtherRecords };

    std::vector<int> CopyMembers() const;
    int ReturningMember() const;
    Copy Probe(int member) const;
    static void ReadStampAfterRecords(int fd, Copy& copy);
    static void ReadStampFile(Copy& copy);
    static void ProveRecords(int fd, Copy& copy);
    const Copy* ReadBest(std::vector<Copy>& copies, Copy* behind);
    bool ReadRecords(const Copy& copy);
    void SetDamagedAside(const std::vector<Copy>& copies);
    void KeepAside(const Copy& copy);
    void LevelCopies(const std::vector<Copy>& copies, const Copy& used);
    static int ProofRank(const Copy& copy);
    static bool SupersededBy(const Copy& copy, const Copy* used);
    void WriteLevel(int member, Level level);
    Level LevelOf(const Copy& copy) const;
    bool StampRight(const Copy& copy) const;
    bool SameRecords(const Copy& copy) const;
    void RaiseDamaged();
    bool WriteCopy(int member);
    bool WriteStamp(int member);
    uint32_t RecordsCheck() const;
    int32_t SaveIf(bool save) { return save ? (Save() ? 1 : 0) : 1; }
    void PruneLiveJobs();
    int32_t AppendMoved(const QueueRecord& record, const QueueDatabase& source);
    int32_t AppendLocked(const QueueRecord& record);
    int32_t Size() const { return static_cast<int32_t>(records_.size()); }
    static void LockPair(QueueDatabase& a, QueueDatabase& b);
    static void UnlockPair(QueueDatabase& a, QueueDatabase& b);

    const int rank_;
    const DiskArray* array_ = nullptr;
    std::string name_;
    // The latest save of this table on any member; every save writes the next one.
    uint64_t generation_ = 0;
    // The save of the copy read at the start (0: none, or not counted).
    uint64_t readSave_ = 0;
    // Copies not read at the start of a failed array, to keep before the first save.
    std::vector<Copy> keepAside_;
    std::atomic<float> totalMB_{0};
    std::atomic<float> purgeableMB_{0};
    std::atomic<int32_t> order_{kNormal};
    std::vector<QueueRecord> records_;
    mutable std::recursive_mutex mutex_;
    std::map<uint64_t, std::shared_ptr<StoredJob>> liveJobs_;
    std::function<void(int32_t, const char*)> errorHandler_;
};

}  // namespace jx
