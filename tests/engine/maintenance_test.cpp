#include <gtest/gtest.h>

#include <algorithm>

#include "framework/core/log/ZKFlog.h"
#include "queue_fixture.h"

using namespace jx;

namespace {

using namespace queuetest;
using Action = CatalogueMaintenance::Action;

std::string StoreTestJob(Bench& bench, uint32_t seed = 1) {
    const JobHeader header = MakeHeader(64, 9);
    const Raster raster(9, header.BytesPerLine(), Pattern::kRandom, seed);
    return StoreJob(bench, header, raster, 9);
}

void AddSourceRecord(Bench& bench, QueueDatabase& table, const std::string& name) {
    StoredJob job(bench.environment);
    ASSERT_TRUE(job.Init(name.c_str(), false));
    table.AddJob(job, true);
}

// A layout of the given jobs, written and queued in the table.
std::string AddLayoutRecord(Bench& bench, QueueDatabase& table, const std::vector<std::string>& jobs) {
    Layout layout(bench.layouts);
    layout.Init(nullptr);
    layout.printMode = TestMode();
    std::vector<std::unique_ptr<StoredJob>> opened;
    for (const std::string& name : jobs) {
        opened.push_back(std::make_unique<StoredJob>(bench.environment));
        opened.back()->Init(name.c_str(), false);
        layout.AddPlacement(opened.back().get(), 0, 0, 0, 0, 0, 0);
    }
    layout.RenderThumbnail();
    EXPECT_TRUE(layout.Write());
    table.AddLayout(layout, kJobReady, true);
    return layout.Name();
}

std::string Names(QueueDatabase& table) {
    QueueDatabase::Guard lock({&table});
    std::string text;
    for (int32_t i = 0; i < table.Count(); ++i) {
        const QueueRecord& r = *table.At(i);
        text += (text.empty() ? "" : " ") + std::string(r.Name()) + (r.invalid ? "!" : "");
    }
    return text;
}

std::string JobFile(Bench& bench, int member, const std::string& name, const char* extension) {
    const bool info = std::string(extension) == ".image";
    return bench.MemberFile(member, info ? "source" : "data", name + extension);
}

float SizeMB(Bench& bench, const std::string& name) {
    uint64_t bytes = 0;
    StoredJob::CheckJobFiles(*bench.array, name.c_str(), &bytes);
    return static_cast<float>(bytes / (1024.0 * 1024.0));
}

// A job the rebuild could not give the new member is flagged for the rest of the run even where
// its files still read: the new member lacks it.
TEST(maintenance_Check, JobTheRebuildCouldNotRebuildIsFlagged) {
    Bench bench(3);
    bench.tables.OpenSourceTables(*bench.array);
    const std::string kept = StoreTestJob(bench, 1);
    const std::string unrebuilt = StoreTestJob(bench, 2);
    for (const std::string& name : {kept, unrebuilt}) AddSourceRecord(bench, bench.tables.source, name);
    ASSERT_TRUE(bench.array->NoteUnrebuiltJobs({unrebuilt}));
    const uint64_t from = zkf::TheLog().TotalCount();
    EXPECT_EQ(bench.maintenance->CheckSourceDatabase(bench.tables.source), 1);
    EXPECT_EQ(bench.tables.source.At(0)->invalid, 0);
    EXPECT_EQ(bench.tables.source.At(1)->invalid, 1);
    const auto log = zkf::TheLog().Snapshot(from);
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const zkf::LogEntry& e) {
        return std::string(e.text) == "Job " + unrebuilt + " cannot be read: it could not be rebuilt on the new member";
    }));
}

TEST(maintenance_Check, MarksOnlyRecordsWhoseFilesAreGoneOnAWholeAndADegradedArray) {
    Bench bench(3);
    bench.tables.OpenSourceTables(*bench.array);
    const std::string whole = StoreTestJob(bench, 1);
    const std::string oneLost = StoreTestJob(bench, 2);
    const std::string twoLost = StoreTestJob(bench, 3);
    for (const std::string& name : {whole, oneLost, twoLost}) AddSourceRecord(bench, bench.tables.source, name);
    fs::remove(JobFile(bench, 2, oneLost, ".data"));
    fs::remove(JobFile(bench, 0, twoLost, ".data"));

    // Whole array: one member's file missing, the parity's (member 2) or a data member's,
    // costs the job its redundancy only, as the check reports: it still reads whole.
    const uint64_t from = zkf::TheLog().TotalCount();
    bench.maintenance->LoadSourceQueues();
    EXPECT_EQ(Names(bench.tables.source), whole + " " + oneLost + " " + twoLost);
    EXPECT_NEAR(bench.tables.source.PurgeableMB(), 0, 1e-6);
    EXPECT_NEAR(bench.tables.source.TotalMB(), SizeMB(bench, whole) + SizeMB(bench, oneLost) + SizeMB(bench, twoLost),
                1e-6);
    const auto log = zkf::TheLog().Snapshot(from);
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const zkf::LogEntry& e) {
                                return std::string(e.text).find("redundancy lost") != std::string::npos;
                            }),
              2);
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const zkf::LogEntry& e) {
        return std::string(e.text) ==
               "Job " + twoLost + ": redundancy lost (its data file on disk [D] is missing: read through the parity)";
    }));
    EXPECT_GT(SizeMB(bench, whole), 0);

    // Degraded (member 1 gone): a job missing only there is whole, one missing on two
    // members is not, and its remaining size is purgeable.
    bench.RemoveDisk('E');
    bench.Setup();
    bench.Attach();
    ASSERT_EQ(bench.array->Health(), DiskArray::kDataDiskMissing);
    bench.maintenance->LoadSourceQueues();
    EXPECT_EQ(Names(bench.tables.source), whole + " " + oneLost + "! " + twoLost + "!");
    EXPECT_NEAR(bench.tables.source.PurgeableMB(), SizeMB(bench, oneLost) + SizeMB(bench, twoLost), 1e-6);
    EXPECT_EQ(bench.maintenance->CheckSourceDatabase(bench.tables.source), 2);

    // The purge deletes the two broken jobs and nothing of the readable one; it ends showing
    // the array degraded, as it was.
    ASSERT_TRUE(bench.maintenance->Run(Action::kPurgeSourceImages));
    EXPECT_EQ(Names(bench.tables.source), whole);
    EXPECT_EQ(SavedRecords(bench.Db(0, "Source.db")), 1);
    for (int member : {0, 2}) {
        EXPECT_TRUE(fs::exists(JobFile(bench, member, whole, ".data")));
        EXPECT_FALSE(fs::exists(JobFile(bench, member, twoLost, ".index")));
        EXPECT_FALSE(fs::exists(JobFile(bench, member, oneLost, ".index")));
    }
    EXPECT_EQ(bench.array->State(), DiskArray::kDataDiskMissing);
    EXPECT_EQ(bench.events, std::vector<int>{56});
    EXPECT_STREQ(bench.maintenance->ProgressText(), "");
}

TEST(maintenance_Purge, AnAllValidTableStaysAsItWasAndIsSaved) {
    Bench bench(2);
    bench.tables.OpenSourceTables(*bench.array);
    bench.tables.OpenJobTables(*bench.array);
    const std::string job = StoreTestJob(bench);
    AddSourceRecord(bench, bench.tables.sourceArchive, job);
    const std::string layout = AddLayoutRecord(bench, bench.tables.outPrinted, {job});
    fs::remove(bench.Db(0, "Source_Archive.db"));
    fs::remove(bench.Db(0, "Out_Printed.db"));

    ASSERT_TRUE(bench.maintenance->Run(Action::kPurgeSourceImages));
    ASSERT_TRUE(bench.maintenance->Run(Action::kPurgeJobs));
    EXPECT_EQ(Names(bench.tables.sourceArchive), job);
    EXPECT_EQ(Names(bench.tables.outPrinted), layout);
    EXPECT_EQ(SavedRecords(bench.Db(0, "Source_Archive.db")), 1);
    EXPECT_EQ(SavedRecords(bench.Db(0, "Out_Printed.db")), 1);
    EXPECT_EQ(bench.array->State(), DiskArray::kWhole);
    EXPECT_EQ(bench.array->Progress().Total(), 1);
    EXPECT_EQ(bench.array->Progress().Done(), 1);
    EXPECT_EQ(bench.events, (std::vector<int>{56, 56}));
}

TEST(maintenance_Jobs, CheckAndPurgeJobRecordsByTheirLayoutsAndImages) {
    Bench bench(3);
    bench.tables.OpenJobTables(*bench.array);
    const std::string kept = StoreTestJob(bench, 1);
    const std::string lost = StoreTestJob(bench, 2);
    const std::string good = AddLayoutRecord(bench, bench.tables.out, {kept});
    const std::string broken = AddLayoutRecord(bench, bench.tables.out, {kept, lost});
    const std::string noFile = AddLayoutRecord(bench, bench.tables.outTrash, {kept});
    StoredJob::DeleteJobFiles(*bench.array, lost.c_str());
    Layout::DeleteLayoutFiles(*bench.array, noFile.c_str());

    bench.maintenance->LoadJobQueues();
    EXPECT_EQ(Names(bench.tables.out), good + " " + broken + "!");
    EXPECT_EQ(Names(bench.tables.outTrash), noFile + "!");

    ASSERT_TRUE(bench.maintenance->Run(Action::kPurgeJobs));
    EXPECT_EQ(Names(bench.tables.out), good);
    EXPECT_EQ(bench.tables.outTrash.Count(), 0);
    for (int member : {0, 1}) {
        EXPECT_TRUE(fs::exists(bench.MemberFile(member, "layout", good + ".layout")));
        EXPECT_FALSE(fs::exists(bench.MemberFile(member, "layout", broken + ".layout")));
    }
    EXPECT_TRUE(fs::exists(JobFile(bench, 0, kept, ".data")));
}

TEST(maintenance_Rebuild, SourceDatabaseFromTheInfoFiles) {
    Bench bench(2);
    bench.tables.OpenSourceTables(*bench.array);
    std::vector<std::string> stored = {StoreTestJob(bench, 1), StoreTestJob(bench, 2), StoreTestJob(bench, 3)};
    const std::string failed = StoreTestJob(bench, 4);
    const std::string unreadable = StoreTestJob(bench, 5);
    // A job that says it failed, and one whose info file cannot be read on any member.
    for (int member : {0, 1}) {
        std::string info = ReadText(JobFile(bench, member, failed, ".image"));
        info[24] = StoredJob::kError;
        WriteText(JobFile(bench, member, failed, ".image"), info);
        WriteText(JobFile(bench, member, unreadable, ".image"), "short");
    }
    // Cut on the member read from, whole on the other: it is read from there.
    WriteText(JobFile(bench, 0, stored[2], ".image"), "short");
    AddSourceRecord(bench, bench.tables.sourceArchive, stored[0]);
    AddSourceRecord(bench, bench.tables.sourceTrash, stored[1]);

    ASSERT_TRUE(bench.maintenance->Run(Action::kRebuildSourceDatabase));
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(Names(bench.tables.source), stored[0] + " " + stored[1] + " " + stored[2]);
    EXPECT_EQ(bench.tables.sourceArchive.Count(), 0);
    EXPECT_EQ(bench.tables.sourceTrash.Count(), 0);
    EXPECT_EQ(SavedRecords(bench.Db(0, "Source.db")), 3);
    EXPECT_EQ(SavedRecords(bench.Db(0, "Source_Trash.db")), 0);
    EXPECT_NEAR(bench.tables.source.TotalMB(),
                SizeMB(bench, stored[0]) + SizeMB(bench, stored[1]) + SizeMB(bench, stored[2]), 1e-6);
    EXPECT_FALSE(fs::exists(JobFile(bench, 0, failed, ".data")));
    EXPECT_TRUE(fs::exists(JobFile(bench, 0, unreadable, ".data")));
    EXPECT_EQ(bench.array->Progress().Total(), 5);
    EXPECT_EQ(bench.events, std::vector<int>{56});
    {
        QueueDatabase::Guard lock({&bench.tables.source});
        EXPECT_EQ(bench.tables.source.At(0)->printMode.id, 'B');
        EXPECT_NE(bench.tables.source.At(0)->thumbnail[50 * 400 + 200 + 3], 0);  // drawn, opaque
    }

    // Nothing to rebuild from: the tables stay as they were.
    Bench empty(2);
    empty.tables.OpenSourceTables(*empty.array);
    empty.tables.sourceArchive.Append(MakeRecord("kept", 1), true);
    ASSERT_TRUE(empty.maintenance->Run(Action::kRebuildSourceDatabase));
    EXPECT_EQ(Names(empty.tables.sourceArchive), "kept");
    EXPECT_EQ(empty.events, std::vector<int>{56});
    EXPECT_EQ(empty.array->State(), DiskArray::kWhole);
}

TEST(maintenance_Rebuild, JobDatabaseFromTheLayoutFiles) {
    Bench bench(3);
    bench.tables.OpenJobTables(*bench.array);
    const std::string kept = StoreTestJob(bench, 1);
    const std::string lost = StoreTestJob(bench, 2);
    const std::string complete = AddLayoutRecord(bench, bench.tables.out, {kept});
    const std::string incomplete = AddLayoutRecord(bench, bench.tables.outPrinted, {lost});
    StoredJob::DeleteJobFiles(*bench.array, lost.c_str());

    ASSERT_TRUE(bench.maintenance->Start(Action::kRebuildJobDatabase));
    bench.maintenance->Wait();
    EXPECT_EQ(bench.tables.out.Count(), 0);
    EXPECT_EQ(bench.tables.outPrinted.Count(), 0);
    EXPECT_EQ(Names(bench.tables.outArchive), complete);
    {
        QueueDatabase::Guard lock({&bench.tables.outArchive});
        EXPECT_EQ(bench.tables.outArchive.At(0)->Job().state, kJobArchived);
        EXPECT_EQ(bench.tables.outArchive.At(0)->Job().imageCount, 1);
    }
    EXPECT_EQ(SavedRecords(bench.Db(1, "Out_Archive.db")), 1);
    for (int member : {0, 1}) EXPECT_FALSE(fs::exists(bench.MemberFile(member, "layout", incomplete + ".layout")));
    EXPECT_EQ(bench.events, std::vector<int>{56});
}

// The layout printing is the print's: the rebuild leaves it out of the archive, and the print's
// end lists it once, in the printed list.
TEST(maintenance_Rebuild, JobDatabaseLeavesTheLayoutPrintingOut) {
    Bench bench(3);
    bench.tables.OpenJobTables(*bench.array);
    const std::string job = StoreTestJob(bench);
    const std::string printing = AddLayoutRecord(bench, bench.tables.out, {job});
    const std::string queued = AddLayoutRecord(bench, bench.tables.out, {job});
    ASSERT_GE(QueueDatabase::MoveTo(bench.tables.out, 0, bench.tables.outActive, true), 0);

    ASSERT_TRUE(bench.maintenance->Run(Action::kRebuildJobDatabase));
    EXPECT_EQ(Names(bench.tables.outArchive), queued);
    EXPECT_EQ(Names(bench.tables.outActive), printing);
    EXPECT_TRUE(fs::exists(bench.MemberFile(0, "layout", printing + ".layout")));
    ASSERT_GE(QueueDatabase::MoveTo(bench.tables.outActive, 0, bench.tables.outPrinted, true), 0);
    EXPECT_EQ(Names(bench.tables.outPrinted), printing);
    EXPECT_EQ(Names(bench.tables.outArchive), queued);
}

TEST(maintenance_Run, OneActionAtATime) {
    Bench bench(2);
    bench.tables.OpenSourceTables(*bench.array);
    ASSERT_TRUE(bench.array->BeginMaintenance());
    EXPECT_FALSE(bench.maintenance->Start(Action::kPurgeSourceImages));
    EXPECT_FALSE(bench.maintenance->Run(Action::kPurgeSourceImages));
    bench.array->EndMaintenance();
    EXPECT_TRUE(bench.events.empty());

    // While a purge holds the tables, another action is refused.
    bench.tables.source.Lock();
    ASSERT_TRUE(bench.maintenance->Start(Action::kPurgeSourceImages));
    EXPECT_EQ(bench.array->State(), DiskArray::kMaintenanceRunning);
    EXPECT_FALSE(bench.maintenance->Start(Action::kRebuildSourceDatabase));
    bench.tables.source.Unlock();
    bench.maintenance->Wait();
    EXPECT_EQ(bench.array->State(), DiskArray::kWhole);
    EXPECT_EQ(bench.events, std::vector<int>{56});
}

// A two-disk array with one disk unplugged has failed: every job looks incomplete there, so
// no action may run and delete what the remaining disk holds.
TEST(maintenance_Run, AFailedArrayIsLeftAlone) {
    Bench bench(2);
    bench.tables.OpenSourceTables(*bench.array);
    bench.tables.OpenJobTables(*bench.array);
    const std::string job = StoreTestJob(bench);
    ASSERT_FALSE(job.empty());
    AddSourceRecord(bench, bench.tables.source, job);
    const std::string layout = AddLayoutRecord(bench, bench.tables.out, {job});
    bench.RemoveDisk('E');
    bench.Setup();
    bench.Attach();
    ASSERT_EQ(bench.array->Health(), DiskArray::kFailed);
    bench.maintenance->LoadSourceQueues();
    bench.maintenance->LoadJobQueues();
    for (Action action : {Action::kPurgeSourceImages, Action::kPurgeJobs, Action::kRebuildSourceDatabase,
                          Action::kRebuildJobDatabase}) {
        EXPECT_FALSE(bench.maintenance->Run(action));
        EXPECT_FALSE(bench.maintenance->Start(action));
    }
    // Nor is any job counted failed: its disk may merely be unplugged.
    EXPECT_EQ(Names(bench.tables.source), job);
    EXPECT_EQ(Names(bench.tables.out), layout);
    EXPECT_TRUE(fs::exists(JobFile(bench, 0, job, ".data")));
    EXPECT_TRUE(fs::exists(JobFile(bench, 0, job, ".image")));
    EXPECT_TRUE(fs::exists(bench.MemberFile(0, "layout", layout + ".layout")));
    EXPECT_EQ(bench.array->State(), DiskArray::kFailed);
    EXPECT_TRUE(bench.events.empty());
}

int LogLines(uint64_t from, const std::string& fragment) {
    int lines = 0;
    for (const zkf::LogEntry& entry : zkf::TheLog().Snapshot(from))
        lines += std::string(entry.text).find(fragment) != std::string::npos;
    return lines;
}

// At start-up a whole stored job that no source table lists (its listing was lost with a table,
// or the program ended before it was listed, or late in its commit with one member's files still
// to move: the parity reads them) is filed again in Source.db, and logged; only the remains of a
// job never stored whole are removed, and none while a source table is damaged
// (its records may name them). A job whose info cannot be read is left as it is. A second
// start finds nothing more to do.
TEST(maintenance_Load, WholeJobsNoTableListsAreFiledAgainAndOnlyRemainsAreRemoved) {
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged table" : "sound tables");
        Bench bench(3);
        bench.tables.OpenSourceTables(*bench.array);
        const std::string listed = StoreTestJob(bench, 1);
        const std::string archived = StoreTestJob(bench, 2);
        const std::string trashed = StoreTestJob(bench, 3);
        const std::string unlisted = StoreTestJob(bench, 4);
        // Its data and info files lost on two members: the info file left says stored.
        const std::string cut = StoreTestJob(bench, 5);
        const std::string failed = StoreTestJob(bench, 6);
        const std::string unreadable = StoreTestJob(bench, 7);
        // Its commit was cut before the parity member's files were moved into place.
        const std::string lateCut = StoreTestJob(bench, 8);
        AddSourceRecord(bench, bench.tables.source, listed);
        AddSourceRecord(bench, bench.tables.sourceArchive, archived);
        AddSourceRecord(bench, bench.tables.sourceTrash, trashed);
        for (const char* extension : {".data", ".image"}) {
            for (int member : {1, 2}) fs::remove(JobFile(bench, member, cut, extension));
            fs::remove(JobFile(bench, 2, lateCut, extension));
        }
        for (int member = 0; member < 3; ++member) {
            std::string info = ReadText(JobFile(bench, member, failed, ".image"));
            info[24] = StoredJob::kError;
            WriteText(JobFile(bench, member, failed, ".image"), info);
        }
        for (int member = 0; member < 3; ++member) WriteText(JobFile(bench, member, unreadable, ".image"), "short");
        // Cut on the member read from only: the others' copy is read and the job filed again.
        WriteText(JobFile(bench, 0, unlisted, ".image"), "short");
        if (damaged) {
            bench.tables.sourceArchive.SetErrorHandler([](int32_t, const char*) {});
            for (int member : {0, 1}) WriteText(bench.Db(member, "Source_Archive.db"), "torn");
        }
        const uint64_t logFrom = zkf::TheLog().TotalCount();
        bench.maintenance->LoadSourceQueues();
        // The archive's record went with its damaged table: that job is filed again too.
        std::vector<std::string> refiled = {unlisted, lateCut};
        if (damaged) refiled.push_back(archived);
        std::vector<std::string> listedAfter = refiled;
        listedAfter.push_back(cut);
        std::sort(refiled.begin(), refiled.end());
        std::sort(listedAfter.begin(), listedAfter.end());
        std::string expected = listed;
        for (const std::string& name : listedAfter) expected += " " + name + (name == cut ? "!" : "");
        EXPECT_EQ(Names(bench.tables.source), expected);
        EXPECT_EQ(SavedRecords(bench.Db(1, "Source.db")), static_cast<int64_t>(1 + listedAfter.size()));
        // Filed, but flagged ("!"): nothing can read it whole.
        EXPECT_EQ(LogLines(logFrom, "Job " + cut + " was stored but not listed and cannot be read whole"), 1);
        {
            QueueDatabase::Guard lock({&bench.tables.source});
            const QueueRecord& record = *bench.tables.source.Find(unlisted.c_str());
            EXPECT_NEAR(record.sizeMB, SizeMB(bench, unlisted), 1e-6);
            EXPECT_EQ(record.Source().lines, 9u);
        }
        for (const std::string& name : refiled)
            EXPECT_EQ(LogLines(logFrom, "Job " + name + " was stored but not listed: filed again in Source.db"), 1);
        EXPECT_EQ(LogLines(logFrom, "Job " + unreadable + " is not listed and its info cannot be read"), 1);
        for (int member = 0; member < 3; ++member) {
            for (const std::string& kept : {listed, archived, trashed, unlisted, unreadable})
                EXPECT_TRUE(fs::exists(JobFile(bench, member, kept, ".data"))) << kept << " on " << member;
            EXPECT_EQ(fs::exists(JobFile(bench, member, lateCut, ".data")), member != 2);
            for (const char* extension : {".data", ".index", ".image"}) {
                EXPECT_EQ(fs::exists(JobFile(bench, member, cut, extension)),
                          member == 0 || std::string(extension) == ".index")
                    << cut << extension << " on " << member;
                EXPECT_EQ(fs::exists(JobFile(bench, member, failed, extension)), damaged)
                    << failed << extension << " on " << member;
            }
        }
        EXPECT_EQ(LogLines(logFrom, "was never stored whole: its files are removed"), damaged ? 0 : 1);

        // The next start lists the same and files nothing again.
        const uint64_t again = zkf::TheLog().TotalCount();
        QueueTables tables;
        CatalogueMaintenance next(*bench.array, bench.environment, bench.layouts, tables, nullptr);
        next.LoadSourceQueues();
        EXPECT_EQ(Names(tables.source), expected);
        EXPECT_EQ(LogLines(again, "filed again"), 0);
    }
}

// Source.db lost on both members while the printer has not answered: the stored jobs are filed
// again without a mode, and keep none across a start. Once the modes arrive each gets the one a
// rebuild chooses, saved, so jobs of one mode share a layout's mode again.
TEST(maintenance_Load, RefiledJobsGetTheirPrintModesOnceThePrinterSendsThem) {
    Bench bench(3);
    PrintModeRecord deep = TestMode(4);
    deep.id = 'C';
    std::strcpy(deep.name, "Deep mode");
    const PrintModeList modes =
        std::make_shared<std::vector<PrintModeRecord>>(std::vector<PrintModeRecord>{TestMode(), deep});
    bench.modes = modes;
    std::vector<std::string> jobs;
    for (const uint8_t dpd : {2, 4, 2}) {
        const JobHeader header = MakeHeader(64, 9, dpd);
        jobs.push_back(
            StoreJob(bench, header, Raster(9, header.BytesPerLine(), Pattern::kRandom, dpd + jobs.size()), 9));
        ASSERT_FALSE(jobs.back().empty());
    }
    bench.modes = nullptr;
    const auto modeOf = [](QueueDatabase& table, const std::string& name) {
        QueueDatabase::Guard lock({&table});
        const QueueRecord* record = table.Find(name.c_str());
        return record ? record->printMode.id : uint8_t{'?'};
    };
    const auto start = [&bench](QueueTables& tables) {
        CatalogueMaintenance maintenance(*bench.array, bench.environment, bench.layouts, tables, nullptr);
        maintenance.LoadSourceQueues();
    };
    QueueTables first;
    start(first);
    ASSERT_EQ(first.source.Count(), 3);
    for (const std::string& name : jobs) EXPECT_EQ(modeOf(first.source, name), 0) << name;
    // The operator archives one before the printer answers.
    ASSERT_GE(QueueDatabase::MoveTo(first.source, first.source.IndexOf(jobs[2].c_str()), first.sourceArchive, true), 0);

    QueueTables restarted;
    start(restarted);
    EXPECT_EQ(modeOf(restarted.source, jobs[0]), 0);
    CatalogueMaintenance maintenance(*bench.array, bench.environment, bench.layouts, restarted, nullptr);
    EXPECT_EQ(maintenance.ChooseMissingPrintModes(), 0) << "no modes yet";
    bench.modes = modes;
    EXPECT_EQ(maintenance.ChooseMissingPrintModes(), 3);
    EXPECT_EQ(maintenance.ChooseMissingPrintModes(), 0) << "each is given its mode once";

    // Saved: a start before the printer answers again shows them.
    bench.modes = nullptr;
    QueueTables later;
    start(later);
    EXPECT_EQ(modeOf(later.source, jobs[0]), 'B');
    EXPECT_EQ(modeOf(later.source, jobs[1]), 'C');
    EXPECT_EQ(modeOf(later.sourceArchive, jobs[2]), 'B');
    QueueDatabase::Guard lock({&later.source, &later.sourceArchive});
    const QueueRecord& one = *later.source.Find(jobs[0].c_str());
    const QueueRecord& other = *later.sourceArchive.Find(jobs[2].c_str());
    EXPECT_EQ(std::memcmp(&one.printMode, &other.printMode, sizeof one.printMode), 0);
    EXPECT_EQ(std::string(one.printMode.Name()), "Test mode");
}

// At start-up a layout no job table lists (a job-table rebuild was cut after it cleared the
// tables, or the program ended between the layout's write and its listing) is filed in the
// archive and logged, whichever member holds it; nothing is deleted: one whose images are gone
// is filed invalid, one that cannot be read is left. A second start files nothing again.
TEST(maintenance_Load, LayoutsNoTableListsAreFiledInTheArchive) {
    Bench bench(3);
    bench.tables.OpenJobTables(*bench.array);
    const std::string kept = StoreTestJob(bench, 1);
    const std::string lost = StoreTestJob(bench, 2);
    const std::string listed = AddLayoutRecord(bench, bench.tables.out, {kept});
    const std::string archived = AddLayoutRecord(bench, bench.tables.outArchive, {kept});
    QueueDatabase scratch{QueueDatabase::kRankOutTrash};
    const std::string unlisted = AddLayoutRecord(bench, scratch, {kept});
    const std::string secondCopyOnly = AddLayoutRecord(bench, scratch, {kept});
    const std::string imagesGone = AddLayoutRecord(bench, scratch, {lost});
    StoredJob::DeleteJobFiles(*bench.array, lost.c_str());
    fs::remove(bench.MemberFile(0, "layout", secondCopyOnly + ".layout"));
    const std::string unreadable = "1700000000-9";
    for (int member : {0, 1}) WriteText(bench.MemberFile(member, "layout", unreadable + ".layout"), "torn");

    const uint64_t from = zkf::TheLog().TotalCount();
    QueueTables tables;
    CatalogueMaintenance start(*bench.array, bench.environment, bench.layouts, tables, nullptr);
    start.LoadJobQueues();
    std::vector<std::string> filed = {unlisted, secondCopyOnly, imagesGone};
    std::sort(filed.begin(), filed.end());
    std::string expected = archived;
    for (const std::string& name : filed) expected += " " + name + (name == imagesGone ? "!" : "");
    EXPECT_EQ(Names(tables.outArchive), expected);
    EXPECT_EQ(Names(tables.out), listed);
    EXPECT_EQ(SavedRecords(bench.Db(0, "Out_Archive.db")), 4);
    for (const std::string& name : filed)
        EXPECT_EQ(LogLines(from, "Layout " + name + " was stored but not listed: filed again in Out_Archive.db"), 1);
    EXPECT_EQ(LogLines(from, "Layout " + unreadable + " is not listed and cannot be read: left as it is"), 1);
    for (const std::string& name : {imagesGone, unreadable})
        EXPECT_TRUE(fs::exists(bench.MemberFile(1, "layout", name + ".layout"))) << name;

    const uint64_t again = zkf::TheLog().TotalCount();
    QueueTables next;
    CatalogueMaintenance nextStart(*bench.array, bench.environment, bench.layouts, next, nullptr);
    nextStart.LoadJobQueues();
    EXPECT_EQ(Names(next.outArchive), expected);
    EXPECT_EQ(LogLines(again, "filed again"), 0);
}

// A power cut while a job was committed, before it was listed: its index, or the index's
// temporary, may be left on any member.
TEST(maintenance_Load, IndexFilesAndTemporariesOfJobsNeverListedAreRemovedFromEveryMember) {
    Bench bench(3);
    bench.tables.OpenSourceTables(*bench.array);
    const std::string listed = StoreTestJob(bench, 1);
    AddSourceRecord(bench, bench.tables.source, listed);
    const std::string name = "1700000000-7";
    const std::vector<std::pair<int, const char*>> left = {
        {0, ".index.tmp"}, {1, ".index"}, {2, ".index"}, {2, ".index.tmp"}};
    for (const auto& [member, extension] : left) WriteText(JobFile(bench, member, name, extension), "part");
    bench.maintenance->LoadSourceQueues();
    for (const auto& [member, extension] : left)
        EXPECT_FALSE(fs::exists(JobFile(bench, member, name, extension))) << member << extension;
    for (int member = 0; member < 3; ++member)
        EXPECT_TRUE(fs::exists(JobFile(bench, member, listed, ".index"))) << member;
}

}  // namespace
