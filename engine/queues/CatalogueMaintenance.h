#pragma once
// Keeps the queue tables consistent with the files stored on the array: the checks run when
// the tables are loaded and after an array rebuild; the four maintenance actions, started from
// the operator's maintenance menu, rebuild a catalogue from the stored files or purge the
// records whose files are gone. One action runs at a time, on its own thread, with the array
// showing "maintenance running" meanwhile; its health is left as it was.
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "engine/queues/QueueDatabase.h"
#include "platform/os/Thread.h"

namespace jx {

class DiskArray;
class Layout;
class QueueTables;
class StoredJob;
struct JobEnvironment;
struct LayoutEnvironment;

class CatalogueMaintenance {
public:
    static constexpr int kEventCatalogueChanged = 56;

    enum class Action { kRebuildSourceDatabase, kPurgeSourceImages, kRebuildJobDatabase, kPurgeJobs };

    CatalogueMaintenance(DiskArray& array, JobEnvironment& jobs, LayoutEnvironment& layouts, QueueTables& tables,
                         std::function<void(int event)> postEvent);
    // Waits for a running action.
    ~CatalogueMaintenance();
    CatalogueMaintenance(const CatalogueMaintenance&) = delete;
    CatalogueMaintenance& operator=(const CatalogueMaintenance&) = delete;

    // Record sizes, totals and invalid flags of a source table; the number of failed records.
    int CheckSourceDatabase(QueueDatabase& table);
    // Invalid flags of a job table (a record whose layout cannot be read is invalid).
    int CheckJobDatabase(QueueDatabase& table);

    // What the queue loaders do at start-up: open the tables, then check them. A job stored
    // whole that no source table lists is filed again in Source.db; the files of a job never
    // stored whole (a cut while it was committed or deleted) are removed, unless a source table
    // was damaged. A layout that no job table lists is filed again in Out_Archive.db.
    void LoadSourceQueues();
    void LoadJobQueues();
    // A job filed without the printer's modes (filed again at start-up, or rebuilt, before the
    // printer answered) has an empty mode: once the modes are known it gets the one the rebuild
    // chooses, and the tables it changed are saved. The number of records given a mode.
    int ChooseMissingPrintModes();

    // On a failed array every job looks incomplete (a disk may merely be unplugged, and the
    // tables loaded may be a disk's that missed a run): no action may delete a stored file.
    // True, and logged, when the array has failed.
    static bool RefusesDeletion(const DiskArray& array);

    // Starts an action on its own thread; false when maintenance or an array rebuild runs,
    // or the array has failed.
    bool Start(Action action);
    // Runs an action on the calling thread; refused as Start is.
    bool Run(Action action);
    // Waits until a started action has ended.
    void Wait();
    bool Running() const { return running_.load(); }
    // The progress text while an action runs ("" otherwise); done and total are the array's
    // Progress().
    const char* ProgressText() const { return text_.load(); }

private:
    bool UncheckedOnFailedArray(QueueDatabase& table);
    bool Begin();
    void Execute(Action action);
    void End();
    void RebuildSourceDatabase();
    void PurgeSourceImages();
    void RebuildJobDatabase();
    void PurgeJobs();
    void PurgeSourceTable(QueueDatabase& table);
    // kDamaged: its info file says stored, but its data cannot be read whole.
    enum class Stored { kWhole, kDamaged, kRemains, kUnreadable };
    void FileUnlistedJobs(bool removeRemains);
    void FileUnlistedLayouts();
    QueueDatabase::Guard LockJobTables();
    bool ListedInJobTable(const char* name) const;
    bool ArchiveUnlessListed(const Layout& layout, bool valid);
    std::vector<std::string> NamesOnMembers(std::initializer_list<const char*> patterns) const;
    Stored StoredState(StoredJob& job, const std::string& name) const;
    // Appends a stored job to Source.db (not saved), with its size and invalid flag.
    void AppendToSource(StoredJob& job);
    void PurgeJobTable(QueueDatabase& table);
    std::vector<std::string> ListStoredNames(const char* folder, const char* extension) const;
    void SetProgress(const char* text, int32_t total);

    DiskArray& array_;
    JobEnvironment& jobs_;
    LayoutEnvironment& layouts_;
    QueueTables& tables_;
    std::function<void(int)> postEvent_;
    std::atomic<const char*> text_{""};
    std::atomic<bool> running_{false};
    std::mutex threadMutex_;
    plat::Thread thread_;
};

}  // namespace jx
