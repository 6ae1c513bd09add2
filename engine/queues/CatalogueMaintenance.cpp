#include "engine/queues/CatalogueMaintenance.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>

#include "engine/queues/Layout.h"
#include "engine/queues/LayoutEnvironment.h"
#include "engine/queues/QueueTables.h"
#include "engine/store/DiskArray.h"
#include "engine/store/JobEnvironment.h"
#include "engine/store/StoreLog.h"
#include "engine/store/StoredJob.h"
#include "platform/os/FileList.h"

namespace jx {

namespace {

constexpr double kBytesPerMB = 1024.0 * 1024.0;

std::string RecordName(const QueueRecord& record) {
    return std::string(record.Name());
}

}  // namespace

CatalogueMaintenance::CatalogueMaintenance(DiskArray& array, JobEnvironment& jobs, LayoutEnvironment& layouts,
                                           QueueTables& tables, std::function<void(int)> postEvent)
    : array_(array), jobs_(jobs), layouts_(layouts), tables_(tables), postEvent_(std::move(postEvent)) {}

CatalogueMaintenance::~CatalogueMaintenance() {
    Wait();
}

// ---- Checks ----

// With the array failed every job looks incomplete although its disks may merely be unplugged:
// none is counted failed, and no purge may act on an earlier flag.
bool CatalogueMaintenance::UncheckedOnFailedArray(QueueDatabase& table) {
    if (array_.Health() != DiskArray::kFailed) return false;
    for (int32_t i = 0; i < table.Count(); ++i) table.At(i)->invalid = 0;
    table.RecountTotals();
    zkf::TheLog().Write(JovarexLogSource(), "%s not checked: the disk array has failed", table.Name().c_str());
    return true;
}

int CatalogueMaintenance::CheckSourceDatabase(QueueDatabase& table) {
    zkf::TheLog().Write(JovarexLogSource(), "Checking %s...", table.Name().c_str());
    QueueDatabase::Guard lock({&table});
    if (UncheckedOnFailedArray(table)) return 0;
    int failures = 0;
    for (int32_t i = 0; i < table.Count(); ++i) {
        QueueRecord& record = *table.At(i);
        uint64_t bytes = 0;
        bool redundancyLost = false;
        int lacking = -1;
        const std::string name = RecordName(record);
        std::string faults;
        record.invalid =
            StoredJob::CheckJobFiles(array_, name.c_str(), &bytes, &redundancyLost, &lacking, &faults) ? 0 : 1;
        if (!record.invalid && array_.NotRebuilt(name)) {
            record.invalid = 1;
            faults = "it could not be rebuilt on the new member";
        }
        if (record.invalid) ++failures;
        if (record.invalid)
            zkf::TheLog().Write(JovarexLogSource(), "Job %s cannot be read: %s", name.c_str(), faults.c_str());
        if (redundancyLost)
            zkf::TheLog().Write(JovarexLogSource(), "Job %s: redundancy lost (its parity files are missing)",
                                name.c_str());
        if (lacking >= 0)
            zkf::TheLog().Write(JovarexLogSource(), "Job %s: redundancy lost (%s: read through the parity)",
                                name.c_str(), faults.c_str());
        record.sizeMB = static_cast<float>(bytes / kBytesPerMB);
    }
    table.RecountTotals();
    if (failures)
        zkf::TheLog().Write(JovarexLogSource(), "%d entries failed (%.1f MB purgeable)", failures,
                            static_cast<double>(table.PurgeableMB()));
    return failures;
}

int CatalogueMaintenance::CheckJobDatabase(QueueDatabase& table) {
    zkf::TheLog().Write(JovarexLogSource(), "Checking %s...", table.Name().c_str());
    QueueDatabase::Guard lock({&table});
    if (UncheckedOnFailedArray(table)) return 0;
    int failures = 0;
    for (int32_t i = 0; i < table.Count(); ++i) {
        QueueRecord& record = *table.At(i);
        const std::string name = RecordName(record);
        Layout layout(layouts_);
        // A layout whose file cannot be read has lost its placements: it cannot be printed.
        if (!layout.Init(name.c_str()) || !layout.ImagesPresent()) {
            record.invalid = 1;
            ++failures;
        }
    }
    table.RecountTotals();
    if (failures) zkf::TheLog().Write(JovarexLogSource(), "%d entries failed", failures);
    return failures;
}

void CatalogueMaintenance::LoadSourceQueues() {
    const bool sound = tables_.OpenSourceTables(array_);
    CheckSourceDatabase(tables_.source);
    CheckSourceDatabase(tables_.sourceArchive);
    CheckSourceDatabase(tables_.sourceTrash);
    if (array_.Health() != DiskArray::kFailed) FileUnlistedJobs(sound);
    ChooseMissingPrintModes();
}

// The names of the files matching the patterns on every member with a disk, a member behind
// included, sorted and once each.
std::vector<std::string> CatalogueMaintenance::NamesOnMembers(std::initializer_list<const char*> patterns) const {
    std::vector<std::string> names;
    for (int m = 0; m < array_.ConfiguredDisks(); ++m) {
        const std::string base = array_.MemberFolder(m);
        if (base.empty()) continue;
        for (const char* folder : patterns)
            for (const plat::FileInfo& file : plat::ListMatchingFiles(base + folder))
                names.push_back(file.name.substr(0, file.name.find('.')));
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// Whole: its info file says stored and the reader can read it, one member's data file at most
// stood in for by the parity. The commit moves every member's data file into place before any
// info file, and a deletion takes the info files first: an info file in place that says stored
// belongs to a job that was committed, and what it left is never removed here (kDamaged).
CatalogueMaintenance::Stored CatalogueMaintenance::StoredState(StoredJob& job, const std::string& name) const {
    if (!job.Init(name.c_str(), true)) {
        // Remains only when no member holds an info file: one that cannot be read is no proof.
        for (int m = 0; m < array_.ConfiguredDisks(); ++m) {
            struct stat st {};
            const std::string info = array_.MemberPath(m, "source", name + ".image");
            if (stat(info.c_str(), &st) == 0 || errno != ENOENT) return Stored::kUnreadable;
        }
        return Stored::kRemains;
    }
    if (job.GetState() != StoredJob::kStored) return Stored::kRemains;
    // Readable as the reader reads it: a file one member lacks is read through the parity and
    // restored later, so the job is kept whole rather than lost.
    if (StoredJob::CheckJobFiles(array_, name.c_str(), nullptr)) return Stored::kWhole;
    // Info files only on a member that missed a run tell of a job deleted meanwhile.
    for (int m = 0; m < array_.ConfiguredDisks(); ++m)
        if (!array_.MemberBehind(m) && JobFileSize(array_.MemberPath(m, "source", name + ".image")) > 0)
            return Stored::kDamaged;
    return Stored::kRemains;
}

void CatalogueMaintenance::AppendToSource(StoredJob& job) {
    job.CheckPrintMode();
    job.MakeThumbnail();
    uint64_t bytes = 0;
    const bool complete = StoredJob::CheckJobFiles(array_, job.Name(), &bytes);
    QueueDatabase::Guard lock({&tables_.source});
    QueueRecord& record = *tables_.source.At(tables_.source.AddJob(job, false));
    record.sizeMB = static_cast<float>(bytes / kBytesPerMB);
    record.invalid = complete ? 0 : 1;
    tables_.source.RecountTotals();
}

// Runs before the data port opens, so no job is arriving. A stored job no source table lists
// was either never filed (the program ended in between) or listed in a table that was lost,
// damaged or read from a disk that missed a run: whole, it is filed again as the operator's
// rebuild would file it (a job the RIP sent again may show twice; none is lost).
void CatalogueMaintenance::FileUnlistedJobs(bool removeRemains) {
    std::set<std::string> listed;
    {
        QueueDatabase::Guard lock({&tables_.source, &tables_.sourceArchive, &tables_.sourceTrash});
        for (QueueDatabase* table : {&tables_.source, &tables_.sourceArchive, &tables_.sourceTrash})
            for (int32_t i = 0; i < table->Count(); ++i) listed.insert(RecordName(*table->At(i)));
    }
    bool filed = false;
    for (const std::string& name : NamesOnMembers({"/data/*", "/source/*"})) {
        const char* text = name.c_str();
        if (!StoredJob::IsValidName(text) || listed.count(name)) continue;
        auto job = std::make_unique<StoredJob>(jobs_);
        switch (StoredState(*job, name)) {
            case Stored::kWhole:
                AppendToSource(*job);
                filed = true;
                zkf::TheLog().Write(JovarexLogSource(), "Job %s was stored but not listed: filed again in %s", text,
                                    tables_.source.Name().c_str());
                break;
            case Stored::kDamaged:
                // Listed flagged: the operator sees it and decides; its files are kept.
                AppendToSource(*job);
                filed = true;
                zkf::TheLog().Write(JovarexLogSource(),
                                    "Job %s was stored but not listed and cannot be read whole: filed again in %s, "
                                    "failed",
                                    text, tables_.source.Name().c_str());
                break;
            case Stored::kUnreadable:
                zkf::TheLog().Write(JovarexLogSource(),
                                    "Job %s is not listed and its info cannot be read: left as it is", text);
                break;
            case Stored::kRemains:
                // A damaged table may have listed it: what is left of it stays for the operator.
                if (!removeRemains) break;
                zkf::TheLog().Write(JovarexLogSource(), "Job %s was never stored whole: its files are removed", text);
                job.reset();
                StoredJob::DeleteJobFiles(array_, text);
                break;
        }
    }
    if (filed) tables_.source.Save();
}

int CatalogueMaintenance::ChooseMissingPrintModes() {
    const PrintModeList modes = jobs_.printModes ? jobs_.printModes() : nullptr;
    if (!modes || modes->empty()) return 0;
    int given = 0;
    for (QueueDatabase* table : {&tables_.source, &tables_.sourceArchive, &tables_.sourceTrash}) {
        QueueDatabase::Guard lock({table});
        int inTable = 0;
        for (int32_t i = 0; i < table->Count(); ++i) {
            QueueRecord& record = *table->At(i);
            if (!record.printMode.EndsList()) continue;
            const PrintModeRecord* chosen = StoredJob::ChoosePrintMode(record.Source(), *modes);
            if (!chosen) continue;
            record.printMode = *chosen;
            ++inTable;
            const std::string_view mode = chosen->Name();
            zkf::TheLog().Write(JovarexLogSource(), "Job %s: print mode %.*s", RecordName(record).c_str(),
                                int(mode.size()), mode.data());
        }
        if (inTable) table->Save();
        given += inTable;
    }
    return given;
}

void CatalogueMaintenance::LoadJobQueues() {
    tables_.OpenJobTables(array_);
    CheckJobDatabase(tables_.out);
    CheckJobDatabase(tables_.outPrinted);
    CheckJobDatabase(tables_.outArchive);
    CheckJobDatabase(tables_.outTrash);
    if (array_.Health() != DiskArray::kFailed) FileUnlistedLayouts();
}

// A layout no job table lists was listed in a table a cut job-table rebuild had cleared, or
// written by the composer just before the program ended: it is filed in the archive, as the
// rebuild files it. Nothing is deleted here: one whose images are gone is filed invalid, for
// the operator's purge, and one that cannot be read is left as it is.
void CatalogueMaintenance::FileUnlistedLayouts() {
    bool filed = false;
    for (const std::string& name : NamesOnMembers({"/layout/*.layout"})) {
        if (!StoredJob::IsValidName(name.c_str()) || ListedInJobTable(name.c_str())) continue;
        Layout layout(layouts_);
        if (!layout.Init(name.c_str())) {
            zkf::TheLog().Write(JovarexLogSource(), "Layout %s is not listed and cannot be read: left as it is",
                                name.c_str());
            continue;
        }
        if (!ArchiveUnlessListed(layout, layout.ImagesPresent())) continue;
        filed = true;
        zkf::TheLog().Write(JovarexLogSource(), "Layout %s was stored but not listed: filed again in %s", name.c_str(),
                            tables_.outArchive.Name().c_str());
    }
    if (filed) tables_.outArchive.Save();
}

QueueDatabase::Guard CatalogueMaintenance::LockJobTables() {
    return QueueDatabase::Guard(
        {&tables_.out, &tables_.outActive, &tables_.outPrinted, &tables_.outArchive, &tables_.outTrash});
}

bool CatalogueMaintenance::ListedInJobTable(const char* name) const {
    for (const QueueDatabase* table :
         {&tables_.out, &tables_.outActive, &tables_.outPrinted, &tables_.outArchive, &tables_.outTrash})
        if (table->IndexOf(name) >= 0) return true;
    return false;
}

// The layout printing stays the print's (its end lists it as printed), and the print's end or
// the operator may list a layout while the rebuild runs: checked and filed under the job tables'
// locks, none is listed twice. False when a table lists it already.
bool CatalogueMaintenance::ArchiveUnlessListed(const Layout& layout, bool valid) {
    const QueueDatabase::Guard lock = LockJobTables();
    if (ListedInJobTable(layout.Name())) return false;
    tables_.outArchive.AddLayout(layout, kJobArchived, false);
    tables_.outArchive.Find(layout.Name())->invalid = valid ? 0 : 1;
    tables_.outArchive.RecountTotals();
    return true;
}

// ---- Running one action at a time ----

bool CatalogueMaintenance::RefusesDeletion(const DiskArray& array) {
    if (array.Health() != DiskArray::kFailed) return false;
    zkf::TheLog().Write(JovarexLogSource(), "Maintenance refused: the disk array has failed");
    return true;
}

bool CatalogueMaintenance::Begin() {
    // The array rebuild writes the same progress counters and the same files.
    if (array_.RebuildRunning()) return false;
    // A purge or rebuild would delete what the remaining disks still hold.
    if (RefusesDeletion(array_)) return false;
    if (!array_.BeginMaintenance()) return false;
    running_ = true;
    return true;
}

void CatalogueMaintenance::End() {
    text_ = "";
    running_ = false;
    // Ends "maintenance running" only: a degraded array still shows as degraded.
    array_.EndMaintenance();
    if (postEvent_) postEvent_(kEventCatalogueChanged);
}

bool CatalogueMaintenance::Start(Action action) {
    std::lock_guard lock(threadMutex_);
    if (running_.load() || !Begin()) return false;
    thread_ = plat::Thread("maintenance", [this, action] { Execute(action); });
    return true;
}

bool CatalogueMaintenance::Run(Action action) {
    {
        std::lock_guard lock(threadMutex_);
        if (running_.load() || !Begin()) return false;
    }
    Execute(action);
    return true;
}

void CatalogueMaintenance::Wait() {
    std::lock_guard lock(threadMutex_);
    thread_.Join();
}

void CatalogueMaintenance::Execute(Action action) {
    switch (action) {
        case Action::kRebuildSourceDatabase:
            RebuildSourceDatabase();
            break;
        case Action::kPurgeSourceImages:
            PurgeSourceImages();
            break;
        case Action::kRebuildJobDatabase:
            RebuildJobDatabase();
            break;
        case Action::kPurgeJobs:
            PurgeJobs();
            break;
    }
    End();
}

void CatalogueMaintenance::SetProgress(const char* text, int32_t total) {
    text_ = text;
    array_.Progress().Begin(total);
}

// Names of the stored files on the read-from member, in byte order.
std::vector<std::string> CatalogueMaintenance::ListStoredNames(const char* folder, const char* extension) const {
    std::vector<std::string> names;
    const std::string base = array_.MemberFolder(array_.ReadFromIndex());
    if (base.empty()) return names;
    const std::string suffix(extension);
    for (const plat::FileInfo& file : plat::ListMatchingFiles(base + "/" + folder + "/*" + suffix)) {
        if (file.name.size() <= suffix.size()) continue;
        names.push_back(file.name.substr(0, file.name.size() - suffix.size()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// ---- The four actions ----

void CatalogueMaintenance::RebuildSourceDatabase() {
    zkf::TheLog().Write(JovarexLogSource(), "Rebuilding Image Dbase...");
    SetProgress("<Rebuilding 'Source images' database>...", 0);
    const std::vector<std::string> names = ListStoredNames("source", ".image");
    if (names.empty()) return;
    array_.Progress().SetTotal(static_cast<int32_t>(names.size()));
    tables_.source.Clear(true);
    tables_.sourceTrash.Clear(true);
    tables_.sourceArchive.Clear(true);
    for (size_t i = 0; i < names.size(); ++i) {
        array_.Progress().SetDone(static_cast<int32_t>(i));
        const char* name = names[i].c_str();
        auto job = std::make_unique<StoredJob>(jobs_);
        // An info file that cannot be read may be a passing fault: only a job that says it
        // is not stored loses its files.
        if (!job->Init(name, true)) {
            zkf::TheLog().Write(JovarexLogSource(), "Rebuild: cannot read job %s, left as it is", name);
            continue;
        }
        if (job->GetState() != StoredJob::kStored) {
            job->DeleteFiles();
            continue;
        }
        AppendToSource(*job);
    }
    array_.Progress().SetDone(static_cast<int32_t>(names.size()));
    tables_.source.Save();
}

void CatalogueMaintenance::PurgeSourceTable(QueueDatabase& table) {
    for (int32_t i = 0; i < table.Count(); ++i) {
        QueueRecord& record = *table.At(i);
        const std::string name = RecordName(record);
        const bool present = StoredJob::CheckJobFiles(array_, name.c_str(), nullptr);
        record.selected = present ? 0 : 1;
        if (!present) StoredJob::DeleteJobFiles(array_, name.c_str());
        array_.Progress().Advance();
    }
    table.Compact(true);
}

void CatalogueMaintenance::PurgeSourceImages() {
    zkf::TheLog().Write(JovarexLogSource(), "Purging Images...");
    QueueDatabase::Guard lock({&tables_.source, &tables_.sourceArchive, &tables_.sourceTrash});
    SetProgress("<Purging invalid images>...",
                tables_.source.Count() + tables_.sourceArchive.Count() + tables_.sourceTrash.Count());
    PurgeSourceTable(tables_.source);
    PurgeSourceTable(tables_.sourceArchive);
    PurgeSourceTable(tables_.sourceTrash);
}

void CatalogueMaintenance::RebuildJobDatabase() {
    zkf::TheLog().Write(JovarexLogSource(), "Rebuilding Layout Dbase...");
    SetProgress("<Rebuilding 'Job queue' database>...", 0);
    const std::vector<std::string> names = ListStoredNames("layout", ".layout");
    if (names.empty()) return;
    array_.Progress().SetTotal(static_cast<int32_t>(names.size()));
    tables_.out.Clear(true);
    tables_.outTrash.Clear(true);
    tables_.outArchive.Clear(true);
    tables_.outPrinted.Clear(true);
    for (size_t i = 0; i < names.size(); ++i) {
        array_.Progress().SetDone(static_cast<int32_t>(i));
        const char* name = names[i].c_str();
        Layout layout(layouts_);
        if (!layout.Init(name)) {
            zkf::TheLog().Write(JovarexLogSource(), "Rebuild: cannot read layout %s, left as it is", name);
            continue;
        }
        if (layout.ImagesPresent()) {
            ArchiveUnlessListed(layout, true);
            continue;
        }
        const QueueDatabase::Guard lock = LockJobTables();
        if (!ListedInJobTable(name)) Layout::DeleteLayoutFiles(array_, name);
    }
    array_.Progress().SetDone(static_cast<int32_t>(names.size()));
    tables_.outArchive.Save();
}

void CatalogueMaintenance::PurgeJobTable(QueueDatabase& table) {
    for (int32_t i = 0; i < table.Count(); ++i) {
        QueueRecord& record = *table.At(i);
        const std::string name = RecordName(record);
        Layout layout(layouts_);
        const bool read = layout.Init(name.c_str());
        const bool valid = read && layout.ImagesPresent();
        record.selected = valid ? 0 : 1;
        // A file that exists but could not be read is left for the operator to look at.
        if (read && !valid) Layout::DeleteLayoutFiles(array_, name.c_str());
        array_.Progress().Advance();
    }
    table.Compact(true);
}

void CatalogueMaintenance::PurgeJobs() {
    zkf::TheLog().Write(JovarexLogSource(), "Purging Images...");
    QueueDatabase::Guard lock({&tables_.out, &tables_.outPrinted, &tables_.outArchive, &tables_.outTrash});
    SetProgress("<Purging invalid jobs>...", tables_.out.Count() + tables_.outPrinted.Count() +
                                                 tables_.outArchive.Count() + tables_.outTrash.Count());
    PurgeJobTable(tables_.out);
    PurgeJobTable(tables_.outPrinted);
    PurgeJobTable(tables_.outArchive);
    PurgeJobTable(tables_.outTrash);
}

}  // namespace jx
