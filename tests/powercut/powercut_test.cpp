// Every durable write path of the program, recorded and replayed through every power cut the
// crash model allows: after each cut the program's own loaders start on what the disks hold
// and a checker asserts that nothing completed is lost, nothing listed is damaged and every
// file loads whole.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>

#include "PowerCutBench.h"
#include "engine/queues/CatalogueMaintenance.h"
#include "engine/queues/Layout.h"
#include "engine/queues/LayoutDeletion.h"
#include "engine/queues/LayoutEnvironment.h"
#include "engine/queues/QueueTableStamp.h"
#include "engine/queues/QueueTables.h"
#include "engine/queues/SourceDeletion.h"
#include "engine/rip/DataReceiver.h"
#include "engine/store/JobContent.h"
#include "framework/core/accounts/OperatorAccounts.h"
#include "framework/core/backup/ParameterBackup.h"
#include "framework/core/parameters/ZKFparm.h"
#include "framework/core/parameters/ZKFparms.h"
#include "framework/core/util/Crc32.h"
#include "tests/engine/jobstore_fixture.h"
#include "tests/engine/sim_rip_support.h"

using namespace powercut;
using namespace storetest;

namespace {

// ---- The store: start-up as the program does it ----

std::array<QueueDatabase*, 8> AllTables(QueueTables& t) {
    return {&t.source,    &t.sourceArchive, &t.sourceTrash, &t.out,
            &t.outActive, &t.outPrinted,    &t.outArchive,  &t.outTrash};
}

// An array on drive folders, its tables, the maintenance that loads them, and the wiring the
// program gives the array (tables written after a rebuild pass and once the member counts).
class Store : public ArrayFixture {
public:
    Store() {
        fs::remove(root.path);
        root.path = MakeScratchFolder();
    }

    void Start() {
        Begin();
        array->WaitForRebuild();
        array->StartRestore();
        array->WaitForRebuild();
    }

    // The start up to the loaded tables, a rebuild left running.
    void Begin() {
        if (array) array->StopRebuild();
        maintenance.reset();
        tables = std::make_unique<QueueTables>();
        damaged.clear();
        for (QueueDatabase* table : AllTables(*tables))
            table->SetErrorHandler([this](int32_t, const char* name) { damaged.insert(name); });
        errors.clear();
        DiskArrayOptions options;
        options.driveFolder = [this](char letter) { return Drive(letter); };
        options.raiseError = [this](int code, int value) { errors.emplace_back(code, value); };
        {
            std::lock_guard lock(turnMutex_);
            loaded_ = passesDone_ = false;
        }
        options.rebuildPass = [this](DiskArray& disks) {
            if (turns == Turns::kTablesFirst) {
                std::unique_lock lock(turnMutex_);
                turnCv_.wait(lock, [this] { return loaded_; });
            }
            const bool done = RebuildArrayPass(disks);
            if (done) {
                std::lock_guard lock(turnMutex_);
                passesDone_ = true;
                turnCv_.notify_all();
            }
            return done;
        };
        options.restorePass = RestoreLackingFiles;
        options.catalogueSync = [this] {
            for (QueueDatabase* t : {&tables->source, &tables->sourceArchive, &tables->sourceTrash}) {
                t->Save();
                maintenance->CheckSourceDatabase(*t);
            }
            if (passEnded) passEnded();
        };
        options.memberRebuilt = [this] {
            if (rebuildEnding) rebuildEnding();
            for (QueueDatabase* table : AllTables(*tables)) table->Save();
        };
        array = std::make_unique<DiskArray>(options);
        environment.array = array.get();
        layouts.array = array.get();
        maintenance = std::make_unique<CatalogueMaintenance>(*array, environment, layouts, *tables, nullptr);
        array->SetupDiskArray();
        if (turns == Turns::kRebuildFirst && array->RebuildRunning()) {
            std::unique_lock lock(turnMutex_);
            turnCv_.wait(lock, [this] { return passesDone_; });
        }
        maintenance->LoadSourceQueues();
        maintenance->LoadJobQueues();
        {
            std::lock_guard lock(turnMutex_);
            loaded_ = true;
            turnCv_.notify_all();
        }
        array->TablesLoaded();
    }

    ~Store() {
        if (array) array->StopRebuild();
        maintenance.reset();
    }

    // Called by the rebuild thread at the end of each pass that changed anything, and once the
    // new member takes jobs, before the tables and the identity files are written for it.
    std::function<void()> passEnded;
    std::function<void()> rebuildEnding;

    // At a start with a rebuild, whether the tables load before the rebuild's passes run or
    // after they have run; either way the new member is taken once they are loaded. Together,
    // the threads' timing decides the order of what they write.
    enum class Turns { kTogether, kTablesFirst, kRebuildFirst };
    std::atomic<Turns> turns{Turns::kTogether};

    // Receives a job the way the data port does: files created, shown in the receiving table,
    // lines written, committed, filed in the source table.
    // A job whose connection ends early (sent < lines) is dropped as the data port drops it.
    // `beforeCommit` runs once its lines are written.
    std::string Receive(const Raster& raster, uint32_t lines, bool pipelined, uint32_t sent = UINT32_MAX,
                        const std::function<void()>& beforeCommit = nullptr) {
        auto job = std::make_shared<StoredJob>(environment);
        job->Init(nullptr, false);
        if (pipelined) job->SetPackThreads(2, size_t{1} << 20);
        job->Header() = MakeHeader(raster.Bpl() * 4, lines);
        if (!job->CreateFiles()) return {};
        {
            QueueDatabase::Guard guard({&tables->receiving});
            tables->receiving.AttachJob(tables->receiving.AddJob(*job, false), job);
        }
        for (uint32_t line = 0; line < std::min(lines, sent); ++line) {
            const uint8_t* channels[8];
            for (int c = 0; c < 8; ++c) channels[c] = raster.At(line, c);
            if (!job->WriteLine(channels)) return {};
        }
        if (beforeCommit) beforeCommit();
        if (!job->Commit()) {
            QueueDatabase::Guard guard({&tables->receiving});
            tables->receiving.Remove(tables->receiving.IndexOf(job->Name()), false);
            return {};
        }
        QueueDatabase::MoveByName(tables->receiving, job->Name(), tables->source);
        return job->Name();
    }

    // A three-disk array started, with a job received for layouts to place.
    std::string StartWithJobToPlace(uint32_t seed) {
        CreateArray(3);
        Start();
        return Receive(Raster(12, 200, Pattern::kMixed, seed), 12, false);
    }

    // A layout placing a stored job, written to the array and queued.
    std::string PlaceLayout(const std::string& job, const char* title) {
        StoredJob placed(environment);
        placed.Init(job.c_str(), false);
        Layout layout(layouts);
        layout.Init(nullptr);
        std::snprintf(layout.title, sizeof layout.title, "%s", title);
        layout.printMode = TestMode();
        layout.AddPlacement(&placed, 0, 0, 0, 0, 0, 0);
        layout.RenderThumbnail();
        layout.Write();
        const std::string name = layout.Name();
        FsRecorder::Mark("written:" + name);
        tables->out.AddLayout(layout, kJobReady, true);
        FsRecorder::Mark("queued:" + name);
        return name;
    }

    bool LayoutLoads(const std::string& name) {
        Layout read(layouts);
        return read.Init(name.c_str()) && read.PlacementCount() == 1;
    }

    std::vector<std::string> Names(QueueDatabase& table) {
        QueueDatabase::Guard lock({&table});
        std::vector<std::string> names;
        for (int32_t i = 0; i < table.Count(); ++i) names.emplace_back(table.At(i)->Name());
        return names;
    }

    // Files in data/, source/ and receiving/ of every member that belong to no listed job.
    std::vector<std::string> Orphans() {
        std::set<std::string> listed;
        for (QueueDatabase* t : {&tables->source, &tables->sourceArchive, &tables->sourceTrash})
            for (const std::string& name : Names(*t)) listed.insert(name);
        std::vector<std::string> orphans;
        for (int m = 0; m < array->ConfiguredDisks(); ++m) {
            const std::string folder = array->MemberFolder(m);
            for (const char* sub : {"data", "source", "receiving"}) {
                std::error_code error;
                for (const auto& entry : fs::directory_iterator(folder + "/" + sub, error)) {
                    const std::string file = entry.path().filename();
                    if (!listed.count(file.substr(0, file.find('.'))))
                        orphans.push_back(std::string(1, array->Letter(m)) + ":" + sub + "/" + file);
                }
            }
        }
        return orphans;
    }

    std::string TableFile(int member, const char* name) { return ReadText(array->MemberFolder(member) + "/" + name); }

    // Health and damaged tables after a start; every table file is whole records, unless the
    // run began with tables saved by the version before (their stamp after the records).
    void CheckStart(Violations& v) {
        if (array->Health() == DiskArray::kFailed) {
            std::string codes;
            for (const auto& [code, value] : errors) codes += " " + std::to_string(code);
            v.push_back("the array has failed (errors" + codes + ")");
        }
        for (const std::string& table : damaged) v.push_back(table + " was damaged");
        // Nothing prints by itself after a start: a print the end cut waits in the job queue.
        if (tables->outActive.Count() != 0) v.push_back("the active table is not empty after the start");
        for (int m = 0; m < array->ConfiguredDisks() && !previousFormat; ++m) {
            std::error_code error;
            for (const auto& entry : fs::directory_iterator(array->MemberFolder(m), error)) {
                if (entry.path().extension() != ".db") continue;
                if (entry.file_size() % sizeof(QueueRecord) != 0)
                    v.push_back(entry.path().string() + " is not whole records: " + std::to_string(entry.file_size()) +
                                " bytes");
                else if (!CountedAsSaved(entry.path().string()))
                    v.push_back(entry.path().string() + " is not the save its count file names");
            }
        }
    }

    // A start brings every copy it read or levelled to the save its count file names (the
    // active table is not read, so its copies stay as the last save left them).
    static bool CountedAsSaved(const std::string& path) {
        if (path.ends_with("/Out_Active.db")) return true;
        const std::string stampPath = path + QueueTableStamp::kFileSuffix;
        if (!fs::exists(stampPath)) return true;
        const std::string bytes = ReadText(path);
        const std::string stampBytes = ReadText(stampPath);
        QueueTableStamp stamp;
        if (stampBytes.size() != sizeof stamp) return false;
        std::memcpy(&stamp, stampBytes.data(), sizeof stamp);
        return stamp.Valid() && stamp.recordCount == bytes.size() / sizeof(QueueRecord) &&
               stamp.recordsCheck == zkf::Crc32Continue(0, bytes.data(), bytes.size());
    }

    // Every listed job reads back as it was sent; every filed job is listed.
    void CheckJobs(Violations& v, const std::set<std::string>& filed, const std::map<std::string, Raster>& rasters) {
        const std::vector<std::string> listed = Names(tables->source);
        for (const std::string& name : filed)
            if (std::find(listed.begin(), listed.end(), name) == listed.end())
                v.push_back("filed job " + name + " is not listed");
        for (const std::string& name : listed) {
            auto raster = rasters.find(name);
            if (raster == rasters.end()) {
                v.push_back("unknown job " + name + " listed");
                continue;
            }
            const std::string difference = CompareJob(*this, name, raster->second);
            if (!difference.empty()) v.push_back("listed job " + name + " does not read back: " + difference);
        }
    }

    LayoutEnvironment layouts;
    std::unique_ptr<QueueTables> tables = std::make_unique<QueueTables>();
    std::unique_ptr<CatalogueMaintenance> maintenance;
    std::set<std::string> damaged;
    bool previousFormat = false;

private:
    std::mutex turnMutex_;
    std::condition_variable turnCv_;
    bool loaded_ = false;
    bool passesDone_ = false;
};

std::set<std::string> Marked(const CrashState& state, const std::string& prefix) {
    std::set<std::string> names;
    for (const std::string& mark : state.marks)
        if (mark.compare(0, prefix.size(), prefix) == 0) names.insert(mark.substr(prefix.size()));
    return names;
}

void MoveDrive(Store& store, char letter, bool away) {
    const std::string there = store.Drive(letter);
    const std::string aside = store.root.path + "/lost-" + letter;
    fs::rename(away ? there : aside, away ? aside : there);
}

void Expect(const PathReport& report) {
    EXPECT_GT(report.states, 0u);
    EXPECT_EQ(report.violations, 0u) << report.path << ": " << (report.examples.empty() ? "" : report.examples[0]);
}

// ---- A job received and filed ----

void JobPath(int disks) {
    Store store;
    store.CreateArray(disks);
    store.Start();
    std::map<std::string, Raster> rasters;
    const Raster first(24, 200, Pattern::kMixed, 1);
    const std::string old = store.Receive(first, 24, false);
    ASSERT_FALSE(old.empty());
    rasters.emplace(old, first);
    const Raster second(24, 200, Pattern::kMixed, 2);
    const Raster third(16, 200, Pattern::kRandom, 3);
    const Raster fourth(30, 120, Pattern::kSparse, 4);
    const Raster dropped(20, 200, Pattern::kRandom, 5);
    store.environment.now = [] { return int64_t{2000000000}; };
    const bool parity = disks >= 3;
    const auto action = [&] {
        for (const Raster* raster : {&second, &third, &dropped, &fourth}) {
            const uint32_t lines = raster == &second ? 24 : raster == &fourth ? 30 : raster == &third ? 16 : 20;
            const bool pipelined = parity != (raster == &fourth);
            const std::string name = store.Receive(*raster, lines, pipelined, raster == &dropped ? 11 : lines);
            if (name.empty()) continue;
            rasters.emplace(name, *raster);
            FsRecorder::Mark("filed:" + name);
        }
    };
    const auto check = [&](const CrashState& state) {
        Violations v;
        std::set<std::string> filed = Marked(state, "filed:");
        filed.insert(old);
        store.Start();
        store.CheckStart(v);
        store.CheckJobs(v, filed, rasters);
        for (const std::string& orphan : store.Orphans()) v.push_back("left behind: " + orphan);
        if (!parity) return v;
        if (store.TableFile(0, "Source.db") != store.TableFile(1, "Source.db"))
            v.push_back("the copies of Source.db differ after the start");
        // The disk with the first copy is lost later: every job the start listed must stay.
        for (const std::string& name : store.Names(store.tables->source)) filed.insert(name);
        MoveDrive(store, 'D', true);
        store.Start();
        Violations degraded;
        store.CheckJobs(degraded, filed, rasters);
        for (const std::string& text : degraded) v.push_back("after disk D is lost: " + text);
        MoveDrive(store, 'D', false);
        return v;
    };
    Expect(ReplayPath(parity ? "job filed (parity array)" : "job filed (one disk)", store.root.path, action, check));
}

TEST(PowerCut, JobFiledOnOneDisk) {
    JobPath(1);
}

TEST(PowerCut, JobFiledOnParityArray) {
    JobPath(3);
}

// ---- A clock stepped back between two saves ----

constexpr std::chrono::hours kClockStep{1};

// The files' times as a clock stepped back at stepAt leaves them: everything written afterwards
// looks older than what was written before.
void StepFileTimesBack(const CrashState& state, std::chrono::nanoseconds stepAt) {
    for (const auto& [path, file] : state.files) {
        const std::chrono::nanoseconds written(file.mtimeNs);
        if (written <= stepAt) continue;
        const std::chrono::sys_time<std::chrono::nanoseconds> time(written - kClockStep);
        std::error_code ignored;
        fs::last_write_time(path, fs::file_time_type::clock::from_sys(time), ignored);
    }
}

// The names in every copy of a table the disks hold, read before the program starts.
std::set<std::string> NamesInCopies(Store& store, const char* table) {
    std::set<std::string> names;
    for (char letter : {'D', 'E'}) {
        const std::string bytes = ReadText(store.Jovarex(letter) + "/" + table);
        for (size_t at = 0; at + sizeof(QueueRecord) <= bytes.size(); at += sizeof(QueueRecord))
            names.insert(std::string(bytes.c_str() + at, strnlen(bytes.c_str() + at, QueueRecord::kNameSize)));
    }
    return names;
}

// Jobs of the source table whose files the start-up checks found incomplete.
void CheckNoneCountedFailed(Store& store, Violations& v) {
    QueueDatabase& source = store.tables->source;
    QueueDatabase::Guard lock({&source});
    for (int32_t i = 0; i < source.Count(); ++i)
        if (source.At(i)->invalid) v.push_back("job " + std::string(source.At(i)->Name()) + " is counted failed");
}

TEST(PowerCut, ClockSteppedBackBetweenTwoSaves) {
    Store store;
    store.CreateArray(3);
    store.Start();
    std::map<std::string, Raster> rasters;
    const Raster first(18, 200, Pattern::kMixed, 11);
    const Raster second(14, 200, Pattern::kRandom, 12);
    std::chrono::nanoseconds stepAt{};
    const auto action = [&] {
        store.environment.now = [] { return int64_t{2000003600}; };
        const std::string a = store.Receive(first, 18, false);
        rasters.emplace(a, first);
        FsRecorder::Mark("filed:" + a);
        stepAt = std::chrono::system_clock::now().time_since_epoch();
        store.environment.now = [] { return int64_t{2000000000}; };
        const std::string b = store.Receive(second, 14, true);
        rasters.emplace(b, second);
        FsRecorder::Mark("filed:" + b);
    };
    const auto check = [&](const CrashState& state) {
        StepFileTimesBack(state, stepAt);
        Violations v;
        // Listed in either copy when the power went: a save that reached one disk is not undone.
        std::set<std::string> listed = NamesInCopies(store, "Source.db");
        for (const std::string& name : Marked(state, "filed:")) listed.insert(name);
        store.Start();
        store.CheckStart(v);
        store.CheckJobs(v, listed, rasters);
        CheckNoneCountedFailed(store, v);
        for (const std::string& orphan : store.Orphans()) v.push_back("left behind: " + orphan);
        if (store.TableFile(0, "Source.db") != store.TableFile(1, "Source.db"))
            v.push_back("the copies of Source.db differ after the start");
        for (char lost : {'D', 'E', 'F'}) {
            MoveDrive(store, lost, true);
            store.Start();
            Violations degraded;
            store.CheckJobs(degraded, listed, rasters);
            CheckNoneCountedFailed(store, degraded);
            for (const std::string& text : degraded) v.push_back(std::string("without disk ") + lost + ": " + text);
            MoveDrive(store, lost, false);
            store.Start();  // back after a run without it: brought up to date before the next is lost
        }
        return v;
    };
    Expect(ReplayPath("clock stepped back", store.root.path, action, check));
}

// ---- Jobs received through the data port from the simulated RIP ----

TEST(PowerCut, JobsReceivedThroughTheDataPort) {
    Store store;
    PrintModeRecord mode = TestMode(3);
    mode.parameter1 = 1;  // as the simulated RIP sends
    store.modes = std::make_shared<std::vector<PrintModeRecord>>(std::vector<PrintModeRecord>{mode});
    store.CreateArray(3);
    store.Start();
    DataReceiverSettings settings;
    settings.environment = &store.environment;
    settings.receiving = &store.tables->receiving;
    settings.source = &store.tables->source;
    std::atomic<int> filed{0};
    settings.jobEnded = [&filed](const StoredJob& job) {
        if (job.GetState() != StoredJob::kStored) return;
        FsRecorder::Mark("filed:" + std::string(job.Name()));
        ++filed;
    };
    settings.firstTimeoutMs = 5000;
    settings.lineTimeoutMs = 5000;
    DataReceiver receiver(settings);
    ASSERT_TRUE(receiver.Listen(DataReceiver::kListenerName, 0, true, false));
    std::vector<RipJob> jobs(3);
    for (int i = 0; i < 3; ++i) {
        jobs[i].seed = 70 + i;
        jobs[i].width = 300 + 200 * i;
        jobs[i].lines = 12 + 6 * i;
        jobs[i].channels = {0, 2, 5};
    }
    TempFolder sent;
    std::vector<std::string> results;
    const auto action = [&] {
        results = SendJobs(receiver.LocalPort(), jobs, sent.path);
        receiver.Close();
        receiver.CloseConnections();
    };
    const auto check = [&](const CrashState& state) {
        Violations v;
        store.Start();
        store.CheckStart(v);
        const std::vector<std::string> listed = store.Names(store.tables->source);
        for (const std::string& name : Marked(state, "filed:"))
            if (std::find(listed.begin(), listed.end(), name) == listed.end())
                v.push_back("filed job " + name + " is not listed");
        for (const std::string& name : listed) {
            std::string title;
            {
                QueueDatabase::Guard lock({&store.tables->source});
                title = store.tables->source.Find(name.c_str())->Source().title;
            }
            const auto job =
                std::find_if(jobs.begin(), jobs.end(), [&](const RipJob& j) { return j.Title() == title; });
            const std::string raw = sent.path + "/job" + std::to_string(job - jobs.begin()) + ".raw";
            const std::string difference = job == jobs.end() ? "not sent" : CompareWithRaster(store, name, *job, raw);
            if (!difference.empty()) v.push_back("listed job " + name + " does not read back: " + difference);
        }
        for (const std::string& orphan : store.Orphans()) v.push_back("left behind: " + orphan);
        return v;
    };
    Expect(ReplayPath("jobs through the data port", store.root.path, action, check));
    EXPECT_EQ(filed.load(), 3);
    EXPECT_EQ(results.size(), jobs.size());
    for (const std::string& result : results) EXPECT_NE(result.find("\"sent\": true"), std::string::npos) << result;
}

// ---- The first start creates the array ----

TEST(PowerCut, ArrayCreatedOnFirstStart) {
    Store store;
    for (char letter : {'D', 'E', 'F'}) store.AddDisk(letter);
    const auto action = [&] {
        store.Start();
        FsRecorder::Mark("created");
    };
    const auto check = [&](const CrashState&) {
        Violations v;
        store.Start();
        store.CheckStart(v);
        if (store.array->Health() != DiskArray::kWhole || store.array->ConfiguredDisks() != 3)
            v.push_back("not a whole array of three disks: health " + std::to_string(store.array->Health()) + ", " +
                        std::to_string(store.array->ConfiguredDisks()) + " configured");
        return v;
    };
    Expect(ReplayPath("array created", store.root.path, action, check));
}

// ---- A queue-table save and a move between tables ----

QueueRecord MakeRecord(const char* name) {
    QueueRecord record;
    record.SetName(name);
    record.sizeMB = 1;
    record.Job().state = kJobReady;
    return record;
}

TEST(PowerCut, QueueTableSaveAndMove) {
    Store store;
    store.CreateArray(3);
    store.Start();
    for (const char* name : {"A", "B", "C"}) store.tables->out.Append(MakeRecord(name), false);
    store.tables->out.Save();
    store.tables->outPrinted.Append(MakeRecord("X"), true);
    const auto action = [&] {
        store.tables->out.Append(MakeRecord("D"), true);
        FsRecorder::Mark("saved");
        QueueDatabase::MoveTo(store.tables->out, 0, store.tables->outPrinted, true);
        FsRecorder::Mark("moved");
        {
            QueueDatabase::Guard lock({&store.tables->out});
            store.tables->out.At(0)->selected = 1;
            store.tables->out.At(2)->selected = 1;
        }
        QueueDatabase::MoveSelected(store.tables->out, 0, 3, store.tables->outArchive, true);
        FsRecorder::Mark("archived");
    };
    const auto join = [](const std::vector<std::string>& names) {
        std::string text;
        for (const std::string& name : names) text += name;
        return text;
    };
    const auto check = [&](const CrashState& state) {
        Violations v;
        store.Start();
        store.CheckStart(v);
        const std::string out = join(store.Names(store.tables->out));
        const std::string printed = join(store.Names(store.tables->outPrinted));  // newest first
        const std::string archived = join(store.Names(store.tables->outArchive));
        // Each table holds a whole version; a move saves its destination first, so a record
        // may show in both tables after a cut, never in neither.
        std::set<std::string> outAllowed{"ABC", "ABCD", "BCD", "C"}, printedAllowed{"X", "AX"},
            archivedAllowed{"", "BD"};
        if (state.marks.count("saved")) outAllowed.erase("ABC");
        if (state.marks.count("moved")) outAllowed.erase("ABCD"), printedAllowed = {"AX"};
        if (state.marks.count("archived")) outAllowed = {"C"}, archivedAllowed = {"BD"};
        if (!outAllowed.count(out)) v.push_back("Out.db holds " + out);
        if (!printedAllowed.count(printed)) v.push_back("Out_Printed.db holds " + printed);
        if (!archivedAllowed.count(archived)) v.push_back("Out_Archive.db holds " + archived);
        for (char record : std::string("ABCD")) {
            const bool somewhere = (out + printed + archived).find(record) != std::string::npos;
            if (!somewhere && (record != 'D' || state.marks.count("saved")))
                v.push_back(std::string("record ") + record + " was lost");
        }
        for (const char* table : {"Out.db", "Out_Printed.db", "Out_Archive.db"})
            if (store.TableFile(0, table) != store.TableFile(1, table))
                v.push_back(std::string("the copies of ") + table + " differ after the start");
        return v;
    };
    Expect(ReplayPath("queue table save and move", store.root.path, action, check));
}

// ---- A print cut by the program's end, put back at the next start ----

TEST(PowerCut, PrintCutAndPutBackAtTheStart) {
    Store store;
    store.CreateArray(3);
    store.Start();
    const Raster raster(12, 200, Pattern::kMixed, 9);
    const std::string job = store.Receive(raster, 12, false);
    ASSERT_FALSE(job.empty());
    const std::string printing = store.PlaceLayout(job, "Printing");
    const std::string next = store.PlaceLayout(job, "Next");
    const auto action = [&] {
        // The print starts (the queue's head becomes the active record) and the program ends;
        // the next start puts it back.
        QueueDatabase::MoveTo(store.tables->out, 0, store.tables->outActive, true);
        FsRecorder::Mark("active");
        store.Start();
        FsRecorder::Mark("put back");
    };
    const auto check = [&](const CrashState& state) {
        Violations v;
        store.Start();
        store.CheckStart(v);
        const std::vector<std::string> out = store.Names(store.tables->out);
        if (out != std::vector<std::string>{printing, next})
            v.push_back("the job queue is not the cut print then the next: " + std::to_string(out.size()) + " records");
        if (state.marks.count("active")) {
            QueueDatabase::Guard lock({&store.tables->out});
            const QueueRecord* back = store.tables->out.Find(printing.c_str());
            if (back && back->Job().state != kJobPaused) v.push_back("the cut print is not paused");
        }
        if (store.maintenance->CheckJobDatabase(store.tables->out) != 0) v.push_back("a queued layout is invalid");
        if (store.TableFile(0, "Out.db") != store.TableFile(1, "Out.db"))
            v.push_back("the copies of Out.db differ after the start");
        return v;
    };
    Expect(ReplayPath("print cut and put back", store.root.path, action, check));
}

// ---- Moves between tables: to the active table, the printed list, each trash and back ----

// Every record of the given tables moved whose name is given, the way the panel's move does it.
void MoveNamedRecords(QueueDatabase& from, QueueDatabase& to, const std::string& name, uint8_t state = 0) {
    {
        QueueDatabase::Guard lock({&from});
        for (int32_t i = 0; i < from.Count(); ++i) {
            QueueRecord& record = *from.At(i);
            record.selected = record.Name() == name ? 1 : 0;
            if (record.selected && state) record.Job().state = state;
        }
    }
    QueueDatabase::MoveSelected(from, 0, from.Count(), to, true);
}

// How many of the tables list the name, counting each listing.
int Listings(Store& store, std::initializer_list<QueueDatabase*> tables, const std::string& name) {
    int count = 0;
    for (QueueDatabase* table : tables)
        for (const std::string& listed : store.Names(*table)) count += listed == name;
    return count;
}

// The layout the panel would start by itself once the printer is ready: the job queue's first
// record ready to print, unless a paused one comes before it.
std::string WouldStartByItself(Store& store) {
    QueueDatabase& out = store.tables->out;
    QueueDatabase::Guard lock({&out});
    for (int32_t i = 0; i < out.Count(); ++i) {
        const uint8_t state = out.At(i)->Job().state;
        if (state == kJobPaused) break;
        if (state == kJobReady) return std::string(out.At(i)->Name());
    }
    return {};
}

// A layout started (moved to the active table), printed, trashed from the printed list, restored
// paused; a second one trashed from the queue and the trash emptied. After every cut: each
// layout is listed exactly once (the second at most once once the trash is being emptied), the
// first always loads, and a layout whose print had started never prints again by itself.
TEST(PowerCut, LayoutMovedThroughTheJobTables) {
    Store store;
    const std::string job = store.StartWithJobToPlace(93);
    ASSERT_FALSE(job.empty());
    const std::string first = store.PlaceLayout(job, "First");
    const std::string second = store.PlaceLayout(job, "Second");
    const auto action = [&] {
        QueueTables& t = *store.tables;
        QueueDatabase::MoveTo(t.out, t.out.IndexOf(first.c_str()), t.outActive, true);
        FsRecorder::Mark("started");
        {
            QueueDatabase::Guard lock({&t.outActive});
            t.outActive.Find(first.c_str())->Job().state = kJobPrinted;
        }
        QueueDatabase::MoveTo(t.outActive, t.outActive.IndexOf(first.c_str()), t.outPrinted, true);
        FsRecorder::Mark("printed");
        MoveNamedRecords(t.outPrinted, t.outTrash, first);
        FsRecorder::Mark("trashed");
        MoveNamedRecords(t.outTrash, t.out, first, kJobPaused);
        FsRecorder::Mark("restored");
        MoveNamedRecords(t.out, t.outTrash, second);
        FsRecorder::Mark("second trashed");
        DeleteLayouts(*store.array, t, t.outTrash, {second});
        FsRecorder::Mark("emptied");
    };
    const auto check = [&](const CrashState& state) {
        Violations v;
        const std::set<std::string> started = NamesInCopies(store, "Out_Active.db");
        const bool printStarted = started.count(first) || NamesInCopies(store, "Out_Printed.db").count(first) ||
                                  NamesInCopies(store, "Out_Trash.db").count(first);
        store.Start();
        store.CheckStart(v);
        QueueTables& t = *store.tables;
        const auto jobTables = {&t.out, &t.outActive, &t.outPrinted, &t.outArchive, &t.outTrash};
        if (const int n = Listings(store, jobTables, first); n != 1)
            v.push_back("the first layout is listed " + std::to_string(n) + " times");
        const int n = Listings(store, jobTables, second);
        if (n > 1 || (n == 0 && !state.marks.count("second trashed")))
            v.push_back("the second layout is listed " + std::to_string(n) + " times");
        if (!store.LayoutLoads(first)) v.push_back("the first layout does not load");
        if (printStarted && WouldStartByItself(store) == first) v.push_back("the first layout would print again");
        if (state.marks.count("printed") && !Listings(store, {&t.outPrinted, &t.outTrash, &t.out}, first))
            v.push_back("the printed layout left the printed list, the trash and the queue");
        return v;
    };
    Expect(ReplayPath("layout moved through job tables", store.root.path, action, check));
}

// A job trashed, a second trashed and restored, then the trash emptied. After every cut each job
// is listed exactly once (the first at most once once the trash is being emptied), and emptying
// the trash after the start leaves a job listed elsewhere whole.
TEST(PowerCut, JobMovedToAndFromTheTrash) {
    Store store;
    store.CreateArray(3);
    store.Start();
    const Raster firstRaster(12, 200, Pattern::kMixed, 95);
    const Raster secondRaster(14, 200, Pattern::kRandom, 96);
    const std::string first = store.Receive(firstRaster, 12, false);
    const std::string second = store.Receive(secondRaster, 14, false);
    ASSERT_FALSE(first.empty() || second.empty());
    const auto action = [&] {
        QueueTables& t = *store.tables;
        MoveNamedRecords(t.source, t.sourceTrash, first);
        FsRecorder::Mark("first trashed");
        MoveNamedRecords(t.source, t.sourceTrash, second);
        FsRecorder::Mark("second trashed");
        MoveNamedRecords(t.sourceTrash, t.source, second);
        FsRecorder::Mark("second restored");
        DeleteSourceJobs(*store.array, t, t.sourceTrash, {first});
        FsRecorder::Mark("emptied");
    };
    const auto check = [&](const CrashState& state) {
        Violations v;
        store.Start();
        store.CheckStart(v);
        QueueTables& t = *store.tables;
        const auto sourceTables = {&t.source, &t.sourceArchive, &t.sourceTrash};
        const int n = Listings(store, sourceTables, first);
        if (n > 1 || (n == 0 && !state.marks.count("second restored")))
            v.push_back("the first job is listed " + std::to_string(n) + " times");
        if (const int m = Listings(store, sourceTables, second); m != 1)
            v.push_back("the second job is listed " + std::to_string(m) + " times");
        // The operator empties the trash after the start: a job listed elsewhere stays whole.
        const bool secondKept = Listings(store, {&t.source, &t.sourceArchive}, second) > 0;
        DeleteSourceJobs(*store.array, t, t.sourceTrash, store.Names(t.sourceTrash));
        if (const std::string difference = CompareJob(store, second, secondRaster); secondKept && !difference.empty())
            v.push_back("the second job does not read back after the trash was emptied: " + difference);
        return v;
    };
    Expect(ReplayPath("job moved to and from the trash", store.root.path, action, check));
}

// ---- A layout written to both members ----

TEST(PowerCut, LayoutWrittenToBothMembers) {
    Store store;
    const std::string job = store.StartWithJobToPlace(4);
    ASSERT_FALSE(job.empty());
    std::map<std::string, std::string> written;  // layout -> its file
    const auto action = [&] {
        for (const char* title : {"First", "Second"}) {
            const std::string name = store.PlaceLayout(job, title);
            written[name] = ReadText(store.array->MemberPath(0, "layout", name + ".layout"));
        }
        QueueDatabase::MoveTo(store.tables->out, 0, store.tables->outPrinted, true);
        FsRecorder::Mark("moved");
    };
    const auto check = [&](const CrashState& state) {
        Violations v;
        store.Start();
        store.CheckStart(v);
        std::vector<std::string> listed = store.Names(store.tables->out);
        for (const std::string& name : store.Names(store.tables->outPrinted)) listed.push_back(name);
        for (const auto& [name, bytes] : written) {
            const bool done = state.marks.count("written:" + name) > 0;
            for (int member : {0, 1}) {
                const std::string path = store.array->MemberPath(member, "layout", name + ".layout");
                if (!fs::exists(path)) {
                    if (done) v.push_back(name + " missing on member " + std::to_string(member));
                } else if (ReadText(path) != bytes) {
                    v.push_back(name + " torn on member " + std::to_string(member));
                }
            }
            if (state.marks.count("queued:" + name) && std::find(listed.begin(), listed.end(), name) == listed.end())
                v.push_back("queued " + name + " is not listed");
        }
        if (store.maintenance->CheckJobDatabase(store.tables->out) +
                store.maintenance->CheckJobDatabase(store.tables->outPrinted) !=
            0)
            v.push_back("a listed layout is invalid");
        if (state.marks.count("moved") && store.Names(store.tables->outPrinted).size() != 1)
            v.push_back("the moved layout is not in the printed table");
        MoveDrive(store, 'D', true);
        store.Start();
        for (const auto& [name, bytes] : written)
            if (state.marks.count("written:" + name) && !store.LayoutLoads(name))
                v.push_back("after disk D is lost " + name + " does not load");
        MoveDrive(store, 'D', false);
        return v;
    };
    Expect(ReplayPath("layout written", store.root.path, action, check));
}

// ---- The operator's job-table rebuild ----

// The rebuild clears and saves the four job tables before the archive it fills is saved: at every
// cut, the next start lists each layout once, loadable, and a second start lists the same.
TEST(PowerCut, JobTableRebuild) {
    Store store;
    const std::string job = store.StartWithJobToPlace(81);
    ASSERT_FALSE(job.empty());
    std::vector<std::string> layouts;
    for (const char* title : {"Queued", "Queued too", "Printed", "Archived", "Trashed"})
        layouts.push_back(store.PlaceLayout(job, title));
    QueueTables& t = *store.tables;
    for (const auto& [layout, table] :
         {std::pair{layouts[2], &t.outPrinted}, {layouts[3], &t.outArchive}, {layouts[4], &t.outTrash}})
        QueueDatabase::MoveTo(t.out, t.out.IndexOf(layout.c_str()), *table, true);
    const auto action = [&] { store.maintenance->Run(CatalogueMaintenance::Action::kRebuildJobDatabase); };
    const auto check = [&](const CrashState&) {
        Violations v;
        std::multiset<std::string> first;
        for (int start = 0; start < 2; ++start) {
            store.Start();
            store.CheckStart(v);
            std::multiset<std::string> listed;
            for (QueueDatabase* table : {&store.tables->out, &store.tables->outActive, &store.tables->outPrinted,
                                         &store.tables->outArchive, &store.tables->outTrash})
                for (const std::string& name : store.Names(*table)) listed.insert(name);
            for (const std::string& name : layouts) {
                if (listed.count(name) != 1)
                    v.push_back(name + " listed " + std::to_string(listed.count(name)) + " times");
                if (!store.LayoutLoads(name)) v.push_back(name + " does not load");
            }
            if (listed.size() != layouts.size()) v.push_back(std::to_string(listed.size()) + " layouts listed");
            if (start == 1 && listed != first) v.push_back("the second start lists other layouts");
            first = listed;
        }
        return v;
    };
    Expect(ReplayPath("job-table rebuild", store.root.path, action, check));
}

// ---- A rebuild onto a spare ----

TEST(PowerCut, RebuildOntoSpare) {
    Store store;
    store.CreateArray(3);
    store.Start();
    std::map<std::string, Raster> rasters;
    store.environment.now = [] { return int64_t{2000000100}; };
    for (uint32_t seed : {5u, 6u, 7u}) {
        const Raster raster(20, 200, Pattern::kMixed, seed);
        const std::string name = store.Receive(raster, 20, seed == 7);
        ASSERT_FALSE(name.empty());
        rasters.emplace(name, raster);
    }
    std::set<std::string> filed;
    for (const auto& [name, raster] : rasters) filed.insert(name);
    const std::string layout = store.PlaceLayout(*filed.begin(), "Rebuilt");
    // The first member is lost: the one every read starts from.
    store.array->StopRebuild();
    store.RemoveDisk('D');
    store.AddDisk('G');
    const auto action = [&] {
        store.Start();
        FsRecorder::Mark("rebuilt");
    };
    const auto check = [&](const CrashState& state) {
        Violations v;
        store.Start();
        store.CheckStart(v);
        store.CheckJobs(v, filed, rasters);
        if (!state.marks.count("rebuilt")) return v;
        if (store.array->Health() != DiskArray::kWhole) v.push_back("the array is not whole after its rebuild");
        // The new member must really stand in for any one disk.
        for (char lost : {'E', 'F', 'G'}) {
            MoveDrive(store, lost, true);
            store.Start();
            Violations degraded;
            store.CheckJobs(degraded, filed, rasters);
            if (!store.LayoutLoads(layout)) degraded.push_back("the layout does not load");
            if (store.Names(store.tables->out) != std::vector<std::string>{layout})
                degraded.push_back("the layout is not queued");
            for (const std::string& text : degraded) v.push_back(std::string("without disk ") + lost + ": " + text);
            MoveDrive(store, lost, false);
            store.Start();  // back after a run without it: brought up to date before the next is lost
        }
        return v;
    };
    Expect(ReplayPath("rebuild onto a spare", store.root.path, action, check));
}

// Jobs arrive while the rebuild runs: one stored while the first pass waits at its end, one
// arriving through the last pass and committed once the new member takes jobs but before the
// identity files make it a member on the disks. The threads take turns, so every run records
// the same operations. Every job filed is listed and whole after any cut, and once the rebuild
// ended any one disk can be lost.
TEST(PowerCut, RebuildWithJobsArriving) {
    Store store;
    store.CreateArray(3);
    store.Start();
    std::map<std::string, Raster> rasters;
    store.environment.now = [] { return int64_t{2000000300}; };
    for (uint32_t seed : {11u, 12u}) {
        const Raster raster(20, 200, Pattern::kMixed, seed);
        const std::string name = store.Receive(raster, 20, seed == 12);
        ASSERT_FALSE(name.empty());
        rasters.emplace(name, raster);
    }
    std::set<std::string> filed;
    for (const auto& [name, raster] : rasters) filed.insert(name);
    store.array->StopRebuild();
    store.RemoveDisk('E');
    store.AddDisk('G');
    std::mutex mutex;
    std::condition_variable cv;
    bool passWaiting = false;
    bool arriving = false;
    bool rebuildEnding = false;
    bool committed = false;
    const auto action = [&] {
        store.passEnded = [&] {
            std::unique_lock lock(mutex);
            passWaiting = true;
            cv.notify_all();
            cv.wait(lock, [&] { return arriving; });
        };
        store.rebuildEnding = [&] {
            std::unique_lock lock(mutex);
            rebuildEnding = true;
            cv.notify_all();
            cv.wait(lock, [&] { return committed; });
        };
        store.Begin();
        {
            std::unique_lock lock(mutex);
            cv.wait(lock, [&] { return passWaiting; });
        }
        // The rebuild goes on once the second job's lines are written; that job is committed
        // when the rebuild reaches its end, or once the rebuild thread is gone without it.
        const auto letRebuildEnd = [&] {
            std::unique_lock lock(mutex);
            arriving = true;
            cv.notify_all();
            while (!cv.wait_for(lock, std::chrono::milliseconds(20),
                                [&] { return rebuildEnding || !store.array->RebuildRunning(); })) {}
        };
        for (uint32_t seed : {13u, 14u}) {
            const Raster raster(20, 200, Pattern::kMixed, seed);
            const std::string name = store.Receive(raster, 20, seed == 13, UINT32_MAX,
                                                   seed == 14 ? std::function<void()>(letRebuildEnd) : nullptr);
            if (!name.empty()) {
                rasters.emplace(name, raster);
                FsRecorder::Mark("filed:" + name);
            }
        }
        {
            std::lock_guard lock(mutex);
            arriving = committed = true;
            cv.notify_all();
        }
        store.array->WaitForRebuild();
        store.passEnded = nullptr;
        store.rebuildEnding = nullptr;
        EXPECT_TRUE(rebuildEnding) << "the second job was not committed as the rebuild ended";
        FsRecorder::Mark("rebuilt");
    };
    const auto check = [&](const CrashState& state) {
        Violations v;
        std::set<std::string> listed = filed;
        for (const std::string& name : Marked(state, "filed:")) listed.insert(name);
        store.Start();
        store.CheckStart(v);
        store.CheckJobs(v, listed, rasters);
        if (!state.marks.count("rebuilt")) return v;
        if (store.array->Health() != DiskArray::kWhole) v.push_back("the array is not whole after its rebuild");
        for (char lost : {'D', 'F', 'G'}) {
            MoveDrive(store, lost, true);
            store.Start();
            Violations degraded;
            store.CheckJobs(degraded, listed, rasters);
            for (const std::string& text : degraded) v.push_back(std::string("without disk ") + lost + ": " + text);
            MoveDrive(store, lost, false);
            store.Start();
        }
        return v;
    };
    Expect(ReplayPath("rebuild with jobs arriving", store.root.path, action, check));
}

// ---- A disk back after the array ran without it ----

// A listed job that reads whole must not be counted failed (a purge would delete it).
void CheckNoneFailed(Store& store, Violations& v, const std::map<std::string, Raster>& rasters) {
    for (QueueDatabase* table : {&store.tables->source, &store.tables->sourceArchive, &store.tables->sourceTrash}) {
        std::vector<std::string> failed;
        {
            QueueDatabase::Guard lock({table});
            for (int32_t i = 0; i < table->Count(); ++i)
                if (table->At(i)->invalid) failed.emplace_back(table->At(i)->Name());
        }
        for (const std::string& name : failed) {
            const auto raster = rasters.find(name);
            if (raster != rasters.end() && CompareJob(store, name, raster->second).empty())
                v.push_back("readable job " + name + " is counted failed");
        }
    }
}

// After the start that saw the disk back: every job filed before is listed, reads whole and is
// not counted failed, the array is whole, and so it stays with any one disk lost afterwards.
Violations CheckDiskBack(Store& store, const std::set<std::string>& filed,
                         const std::map<std::string, Raster>& rasters) {
    Violations v;
    store.CheckStart(v);
    store.CheckJobs(v, filed, rasters);
    CheckNoneFailed(store, v, rasters);
    if (store.array->Health() != DiskArray::kWhole)
        v.push_back("the array is not whole once the disk is back: health " + std::to_string(store.array->Health()));
    for (char lost : {'D', 'E', 'F'}) {
        MoveDrive(store, lost, true);
        store.Start();
        Violations degraded;
        store.CheckJobs(degraded, filed, rasters);
        CheckNoneFailed(store, degraded, rasters);
        for (const std::string& text : degraded) v.push_back(std::string("then without disk ") + lost + ": " + text);
        MoveDrive(store, lost, false);
        store.Start();
    }
    return v;
}

// Jobs received and filed while a disk is away; "filed:" marks for the checker.
void ReceiveWhileAway(Store& store, std::map<std::string, Raster>& rasters, uint32_t seed) {
    for (uint32_t i = 0; i < 2; ++i) {
        const Raster raster(18, 200, Pattern::kMixed, seed + i);
        const std::string name = store.Receive(raster, 18, i == 1);
        if (name.empty()) continue;
        rasters.emplace(name, raster);
        FsRecorder::Mark("filed:" + name);
    }
}

// Two recorded runs: the start without the disk and the jobs it receives, then (from the end of
// the first, run whole) the start that sees the disk back. Each is cut everywhere, and after
// each cut the program starts with the disk there.
void DiskBackPaths(const char* name, char away,
                   const std::function<void(Store&, std::map<std::string, Raster>&)>& before) {
    for (bool recordReturn : {false, true}) {
        Store store;
        std::map<std::string, Raster> rasters;
        before(store, rasters);
        std::set<std::string> filed;
        for (const auto& [job, raster] : rasters) filed.insert(job);
        store.environment.now = [] { return int64_t{2000000200}; };
        MoveDrive(store, away, true);
        const auto withoutDisk = [&] {
            store.Start();
            ReceiveWhileAway(store, rasters, 40);
        };
        const auto diskBack = [&] {
            store.Start();
            FsRecorder::Mark("back");
        };
        if (recordReturn) {
            withoutDisk();
            for (const auto& [job, raster] : rasters) filed.insert(job);
            MoveDrive(store, away, false);
        }
        const auto check = [&](const CrashState& state) {
            std::set<std::string> listed = filed;
            for (const std::string& job : Marked(state, "filed:")) listed.insert(job);
            if (!recordReturn) MoveDrive(store, away, false);
            store.Start();
            return CheckDiskBack(store, listed, rasters);
        };
        const std::string path = std::string(name) + (recordReturn ? ": return" : ": away run");
        Expect(ReplayPath(path, store.root.path, recordReturn ? std::function<void()>(diskBack) : withoutDisk, check));
    }
}

// A member away for one run and back, then another disk lost. The first member: the one reads
// and the tables start from.
TEST(PowerCut, MemberBackAfterARunWithoutIt) {
    DiskBackPaths("member back", 'D', [](Store& store, std::map<std::string, Raster>& rasters) {
        store.CreateArray(3);
        store.Start();
        store.environment.now = [] { return int64_t{2000000150}; };
        const Raster raster(22, 200, Pattern::kRandom, 30);
        const std::string name = store.Receive(raster, 22, false);
        ASSERT_FALSE(name.empty());
        rasters.emplace(name, raster);
    });
}

// The first start's creation cut after the first rename (D a member, E and F holding only the
// identity's first copy) and E away at the next start: the array runs on D and F and receives
// jobs, then E comes back.
TEST(PowerCut, CreationCutThirdDiskBackAfterJobs) {
    DiskBackPaths("creation cut", 'E', [](Store& store, std::map<std::string, Raster>&) {
        for (char letter : {'D', 'E', 'F'})
            for (const char* sub : {"data", "source", "layout", "receiving"})
                fs::create_directories(store.Jovarex(letter) + "/" + sub);
        store.WriteIdentity('D', "1 3");
        WriteText(store.Jovarex('E') + "/RozIza.new", "2 3");
        WriteText(store.Jovarex('F') + "/RozIza.new", "3 3");
    });
}

// ---- No job deleted for a table's sake ----

// Every job of the map is listed and reads back, and none is counted failed.
void CheckAllListed(Store& store, Violations& v, const std::map<std::string, Raster>& rasters) {
    std::set<std::string> all;
    for (const auto& [name, raster] : rasters) all.insert(name);
    store.CheckJobs(v, all, rasters);
    CheckNoneCountedFailed(store, v);
}

// The tables on D and E as the earliest version saved them: the stamp, without the records'
// checksum, after the records.
void ToPreviousFormat(Store& store) {
    for (char letter : {'D', 'E'})
        for (const auto& entry : fs::directory_iterator(store.Jovarex(letter))) {
            if (entry.path().extension() != ".db") continue;
            const std::string stampPath = entry.path().string() + QueueTableStamp::kFileSuffix;
            QueueTableStamp stamp;
            const std::string bytes = ReadText(stampPath);
            ASSERT_EQ(bytes.size(), sizeof stamp);
            std::memcpy(&stamp, bytes.data(), sizeof stamp);
            const auto earlier = QueueTableStampV1::Make(stamp.generation, stamp.recordCount);
            WriteText(entry.path(),
                      ReadText(entry.path()) + std::string(reinterpret_cast<const char*>(&earlier), sizeof earlier));
            fs::remove(stampPath);
        }
}

// One bit of the stamp that counts D's last save of Source.db flipped (its check fails), with E
// up to date or back after a run without it (its copy then lacks the job received meanwhile).
// The first start after it is cut everywhere; then two starts list every job, whole.
TEST(PowerCut, TableStampBitFlipped) {
    for (const bool away : {false, true}) {
        for (const bool previous : {false, true}) {
            Store store;
            store.CreateArray(3);
            store.Start();
            std::map<std::string, Raster> rasters;
            store.environment.now = [] { return int64_t{2000000300}; };
            const Raster first(16, 200, Pattern::kMixed, 51);
            rasters.emplace(store.Receive(first, 16, false), first);
            if (away) {
                MoveDrive(store, 'E', true);
                store.Start();
            }
            const Raster second(14, 200, Pattern::kRandom, 52);
            rasters.emplace(store.Receive(second, 14, true), second);
            ASSERT_EQ(rasters.count(""), 0u);
            if (away) MoveDrive(store, 'E', false);
            if (previous) ToPreviousFormat(store);
            store.previousFormat = previous;
            const std::string flipped = store.Jovarex('D') + "/Source.db" + (previous ? "" : ".gen");
            std::string bytes = ReadText(flipped);
            bytes.back() ^= 0x04;
            WriteText(flipped, bytes);
            const auto action = [&] {
                store.Start();
                FsRecorder::Mark("started");
            };
            const auto check = [&](const CrashState&) {
                Violations v;
                for (const char* start : {"first", "second"}) {
                    store.Start();
                    Violations found;
                    store.CheckStart(found);
                    CheckAllListed(store, found, rasters);
                    for (const std::string& text : found) v.push_back(std::string(start) + " start: " + text);
                }
                return v;
            };
            const std::string path = std::string("stamp flipped") + (away ? ", E was away" : "") +
                                     (previous ? ", stamps after records" : "");
            Expect(ReplayPath(path, store.root.path, action, check));
        }
    }
}

// D's copy of Source.db is not the save its count file names (emptied, cut to fewer records, a
// byte of a record changed): the start that keeps it aside and writes it from E's is cut
// everywhere; then two starts list every job, whole, from the copy that proved itself.
TEST(PowerCut, TableCopyNotItsSave) {
    struct Damage {
        const char* label;
        std::function<std::string(const std::string&)> apply;
    };
    constexpr size_t kSecondTitle = sizeof(QueueRecord) + 40032;
    const Damage damages[] = {
        {"emptied", [](const std::string&) { return std::string(); }},
        {"cut to fewer records", [](const std::string& bytes) { return bytes.substr(0, sizeof(QueueRecord)); }},
        {"a byte changed",
         [](const std::string& bytes) {
             return bytes.substr(0, kSecondTitle) + char(bytes.at(kSecondTitle) ^ 0x01) +
                    bytes.substr(kSecondTitle + 1);
         }},
    };
    for (const Damage& damage : damages) {
        Store store;
        store.CreateArray(3);
        store.Start();
        std::map<std::string, Raster> rasters;
        store.environment.now = [] { return int64_t{2000000350}; };
        for (uint32_t seed : {55u, 56u}) {
            const Raster raster(14, 200, Pattern::kMixed, seed);
            rasters.emplace(store.Receive(raster, 14, seed == 56), raster);
        }
        ASSERT_EQ(rasters.count(""), 0u);
        const std::string onD = store.Jovarex('D') + "/Source.db";
        WriteText(onD, damage.apply(ReadText(onD)));
        const auto action = [&] {
            store.Start();
            FsRecorder::Mark("started");
        };
        const auto check = [&](const CrashState&) {
            Violations v;
            for (const char* start : {"first", "second"}) {
                store.Start();
                Violations found;
                store.CheckStart(found);
                CheckAllListed(store, found, rasters);
                if (store.TableFile(0, "Source.db") != store.TableFile(1, "Source.db"))
                    found.push_back("the copies of Source.db differ after the start");
                QueueDatabase& source = store.tables->source;
                QueueDatabase::Guard lock({&source});
                for (int32_t i = 0; i < source.Count(); ++i)
                    if (std::string(source.At(i)->Source().title) != "Test job")
                        found.push_back("job " + std::string(source.At(i)->Name()) + " has the changed record");
                for (const std::string& text : found) v.push_back(std::string(start) + " start: " + text);
            }
            return v;
        };
        Expect(ReplayPath(std::string("table copy ") + damage.label, store.root.path, action, check));
    }
}

// Source.db lost on both disks, or saved empty (as a table read from a stranger's disk would
// be): the next start files every stored job again and deletes none.
TEST(PowerCut, SourceTableLostOrEmptied) {
    for (const bool emptied : {false, true}) {
        Store store;
        store.CreateArray(3);
        store.Start();
        std::map<std::string, Raster> rasters;
        store.environment.now = [] { return int64_t{2000000400}; };
        for (uint32_t seed : {61u, 62u}) {
            const Raster raster(15, 200, Pattern::kMixed, seed);
            rasters.emplace(store.Receive(raster, 15, seed == 62), raster);
        }
        if (emptied) {
            store.tables->source.Clear(true);
        } else {
            for (char letter : {'D', 'E'})
                for (const char* file : {"Source.db", "Source.db.gen"}) fs::remove(store.Jovarex(letter) + "/" + file);
        }
        const auto action = [&] { store.Start(); };
        const auto check = [&](const CrashState&) {
            Violations v;
            store.Start();
            store.CheckStart(v);
            CheckAllListed(store, v, rasters);
            for (const std::string& orphan : store.Orphans()) v.push_back("left behind: " + orphan);
            return v;
        };
        Expect(ReplayPath(emptied ? "source table emptied" : "source table lost", store.root.path, action, check));
    }
}

// The operator deletes a job: once its deletion is done, or once a table on the disks no longer
// lists it, no start lists it again; the other job stays listed and whole.
TEST(PowerCut, JobDeletedByTheOperator) {
    Store store;
    store.CreateArray(3);
    store.Start();
    store.environment.now = [] { return int64_t{2000000500}; };
    const Raster kept(15, 200, Pattern::kMixed, 71);
    const Raster deleted(13, 200, Pattern::kRandom, 72);
    const std::string keptName = store.Receive(kept, 15, false);
    const std::string deletedName = store.Receive(deleted, 13, true);
    ASSERT_FALSE(keptName.empty() || deletedName.empty());
    const auto action = [&] {
        DeleteSourceJobs(*store.array, *store.tables, store.tables->source, {deletedName});
        FsRecorder::Mark("deleted");
    };
    const auto check = [&](const CrashState& state) {
        Violations v;
        const std::set<std::string> inCopies = NamesInCopies(store, "Source.db");
        const bool gone = state.marks.count("deleted") > 0 || !inCopies.count(deletedName);
        for (int start = 0; start < 2; ++start) {
            store.Start();
            store.CheckStart(v);
            const std::vector<std::string> listed = store.Names(store.tables->source);
            const bool listedAgain = std::find(listed.begin(), listed.end(), deletedName) != listed.end();
            if (gone && listedAgain) v.push_back("the deleted job is listed again");
            if (std::find(listed.begin(), listed.end(), keptName) == listed.end())
                v.push_back("the kept job is lost");
            else if (const std::string difference = CompareJob(store, keptName, kept); !difference.empty())
                v.push_back("the kept job does not read back: " + difference);
            for (const std::string& orphan : store.Orphans()) v.push_back("left behind: " + orphan);
        }
        return v;
    };
    Expect(ReplayPath("job deleted by the operator", store.root.path, action, check));
}

// The operator deletes a trashed layout and a trashed copy of an archived one: once the deletion
// is done, or once no copy of the trash table lists it, no start lists the deleted layout again;
// the archived layout stays listed and loads.
TEST(PowerCut, LayoutDeletedByTheOperator) {
    Store store;
    const std::string job = store.StartWithJobToPlace(91);
    ASSERT_FALSE(job.empty());
    QueueTables& t = *store.tables;
    const std::string deleted = store.PlaceLayout(job, "Deleted");
    const std::string kept = store.PlaceLayout(job, "Kept");
    QueueDatabase::MoveTo(t.out, t.out.IndexOf(deleted.c_str()), t.outTrash, true);
    {
        QueueDatabase::Guard guard({&t.out});
        t.outTrash.Append(*t.out.Find(kept.c_str()), true);
    }
    QueueDatabase::MoveTo(t.out, t.out.IndexOf(kept.c_str()), t.outArchive, true);
    const auto action = [&] {
        DeleteLayouts(*store.array, *store.tables, store.tables->outTrash, {deleted, kept});
        FsRecorder::Mark("deleted");
    };
    const auto check = [&](const CrashState& state) {
        Violations v;
        const bool gone = state.marks.count("deleted") > 0 || !NamesInCopies(store, "Out_Trash.db").count(deleted);
        for (int start = 0; start < 2; ++start) {
            store.Start();
            store.CheckStart(v);
            std::multiset<std::string> listed;
            for (QueueDatabase* table :
                 {&store.tables->out, &store.tables->outPrinted, &store.tables->outArchive, &store.tables->outTrash})
                for (const std::string& name : store.Names(*table)) listed.insert(name);
            if (gone && listed.count(deleted)) v.push_back("the deleted layout is listed again");
            const std::vector<std::string> archive = store.Names(store.tables->outArchive);
            if (std::count(archive.begin(), archive.end(), kept) != 1) v.push_back("the kept layout left the archive");
            if (!store.LayoutLoads(kept)) v.push_back("the kept layout does not load");
        }
        return v;
    };
    Expect(ReplayPath("layout deleted by the operator", store.root.path, action, check));
}

// ---- Disks of another array ----

// Every file under a folder with its bytes.
std::map<std::string, std::string> Tree(const std::string& folder) {
    std::map<std::string, std::string> files;
    std::error_code error;
    for (const auto& e : fs::recursive_directory_iterator(folder, error))
        files[fs::relative(e.path(), folder).string()] = e.is_regular_file() ? ReadText(e.path().string()) : "/";
    return files;
}

// A three-disk array holding two jobs, the second archived, with no rebuild running: their
// rasters go to `rasters`, their names are returned.
std::set<std::string> ArrayWithTwoJobs(Store& store, uint32_t firstSeed, std::map<std::string, Raster>& rasters) {
    store.CreateArray(3);
    store.Start();
    store.environment.now = [] { return int64_t{2000000100}; };
    std::set<std::string> filed;
    for (uint32_t seed : {firstSeed, firstSeed + 1}) {
        const Raster raster(18, 200, Pattern::kMixed, seed);
        const std::string name = store.Receive(raster, 18, seed != firstSeed);
        rasters.emplace(name, raster);
        filed.insert(name);
    }
    store.array->StopRebuild();
    return filed;
}

// Member D of another array that stored a job and ran degraded once, put under drive `letter`.
// Without an identifier its file is what the program wrote before identifiers.
void AddStranger(Store& store, char letter, bool withId) {
    Store other;
    other.CreateArray(3);
    other.Start();
    other.environment.now = [] { return int64_t{2000000100}; };  // the names ours carry
    ASSERT_FALSE(other.Receive(Raster(16, 200, Pattern::kRandom, 90), 16, false).empty());
    MoveDrive(other, 'E', true);
    other.Start();
    MoveDrive(other, 'E', false);
    other.array->StopRebuild();
    if (!withId) other.WriteIdentity('D', "1 3 1 2");
    fs::create_directories(store.Drive(letter));
    fs::copy(other.Jovarex('D'), store.Jovarex(letter), fs::copy_options::recursive);
}

// A member of another array put in our first member's slot, or beside our members as disk G:
// at every cut of the start that sees it nothing of ours is lost and the stranger is as it
// was; put our D back and the array is whole and stays so with any one disk lost.
TEST(PowerCut, ForeignMemberInASlotAndBesideTheMembers) {
    for (bool inSlot : {true, false})
        for (bool withId : {true, false}) {
            Store store;
            std::map<std::string, Raster> rasters;
            const std::set<std::string> filed = ArrayWithTwoJobs(store, 61, rasters);
            ASSERT_EQ(filed.count(""), 0u);
            if (inSlot) MoveDrive(store, 'D', true);
            const char letter = inSlot ? 'D' : 'G';
            AddStranger(store, letter, withId);
            const auto stranger = Tree(store.Jovarex(letter));
            const auto action = [&] {
                store.Start();
                FsRecorder::Mark("started");
            };
            const auto check = [&](const CrashState&) {
                Violations v;
                store.Start();
                if (!inSlot) store.CheckStart(v);
                store.CheckJobs(v, filed, rasters);
                CheckNoneCountedFailed(store, v);
                if (Tree(store.Jovarex(letter)) != stranger) v.push_back("the stranger was written");
                if (store.array->Letter(0) == letter && inSlot) v.push_back("the stranger was made a member");
                if (!inSlot) return v;
                fs::rename(store.Drive('D'), store.root.path + "/stranger");
                MoveDrive(store, 'D', false);
                store.Start();
                for (const std::string& text : CheckDiskBack(store, filed, rasters)) v.push_back("our D back: " + text);
                MoveDrive(store, 'D', true);
                fs::rename(store.root.path + "/stranger", store.Drive('D'));
                return v;
            };
            Expect(ReplayPath(
                std::string("foreign member ") + (inSlot ? "in a slot" : "beside") + (withId ? "" : " (no identifier)"),
                store.root.path, action, check));
        }
}

// ---- Damaged identity records ----

// E missed a run in which a job was received; then the records of D and F are damaged so that
// nothing tells E is behind. Whatever the start makes of that, no job that reads whole is
// counted failed, every job listed reads back, and once the files E lacks are restored any one
// disk can be lost.
TEST(PowerCut, DamagedIdentityRecordsOnTwoMembers) {
    Store store;
    store.CreateArray(3);
    store.Start();
    std::map<std::string, Raster> rasters;
    store.environment.now = [] { return int64_t{2000000150}; };
    const Raster before(20, 200, Pattern::kMixed, 31);
    const std::string old = store.Receive(before, 20, false);
    ASSERT_FALSE(old.empty());
    rasters.emplace(old, before);
    MoveDrive(store, 'E', true);
    store.Start();
    const Raster during(20, 200, Pattern::kRandom, 32);
    const std::string received = store.Receive(during, 20, true);
    ASSERT_FALSE(received.empty());
    rasters.emplace(received, during);
    store.array->StopRebuild();
    MoveDrive(store, 'E', false);
    store.WriteIdentity('D', "1 3 1");
    store.WriteIdentity('F', "3 3 x 2");
    const std::set<std::string> filed{old, received};
    const auto action = [&] {
        store.Start();
        FsRecorder::Mark("started");
    };
    const auto check = [&](const CrashState&) {
        Violations v;
        store.Start();
        store.CheckStart(v);
        store.CheckJobs(v, filed, rasters);
        CheckNoneFailed(store, v, rasters);
        for (char lost : {'D', 'E', 'F'}) {
            MoveDrive(store, lost, true);
            store.Start();
            Violations degraded;
            store.CheckJobs(degraded, filed, rasters);
            CheckNoneFailed(store, degraded, rasters);
            for (const std::string& text : degraded)
                v.push_back(std::string("then without disk ") + lost + ": " + text);
            MoveDrive(store, lost, false);
            store.Start();
        }
        return v;
    };
    Expect(ReplayPath("damaged identity records", store.root.path, action, check));
}

// ---- Identity records that disagree, and strangers whose record is damaged ----

// Member `member` of another array of `count` disks that stored a job under a name ours carries,
// put under drive `letter` with the record `record`.
void AddDamagedStranger(Store& store, char letter, int count, char member, const std::string& record) {
    Store other;
    other.CreateArray(count);
    other.Start();
    other.environment.now = [] { return int64_t{2000000100}; };
    ASSERT_FALSE(other.Receive(Raster(16, 200, Pattern::kRandom, 90), 16, false).empty());
    other.array->StopRebuild();
    other.WriteIdentity(member, record);
    fs::create_directories(store.Drive(letter));
    fs::copy(other.Jovarex(member), store.Jovarex(letter), fs::copy_options::recursive);
}

// The record with field `n` (from 0) replaced; only the first `keep` fields kept.
std::string WithField(const std::string& record, int n, const std::string& value, int keep) {
    std::istringstream in(record);
    std::string field, out;
    for (int i = 0; i < keep && in >> field; ++i) out += (i ? " " : "") + (i == n ? value : field);
    return out;
}

// One record or one disk says something the others do not. At every cut of the start that
// sees it, every job filed reads back and none is counted failed, and a disk not proven ours
// is as it was; once it is put right (or gone and our own disk back) the array is whole and
// stays so with any one disk lost.
TEST(PowerCut, RecordsThatDisagreeOrAreDamaged) {
    struct Case {
        const char* name;
        std::function<void(Store&)> prepare;
        char untouched;                     // a disk to leave as it was; 0 none
        std::function<void(Store&)> right;  // puts it right after the start
    };
    const auto older = [](Store& store) {
        for (char letter : {'D', 'E', 'F'}) store.WriteIdentity(letter, WithField(store.Identity(letter), -1, "", 5));
    };
    std::string fRecord;
    const Case cases[] = {
        {"count on F, no check",
         [&](Store& store) {
             older(store);
             fRecord = store.Identity('F');
             store.WriteIdentity('F', WithField(fRecord, 1, "4", 5));
         },
         'F', [&](Store& store) { store.WriteIdentity('F', fRecord); }},
        {"identifier on D and E",
         [](Store& store) {
             for (char letter : {'D', 'E'}) {
                 std::string id = WithField(store.Identity(letter), -1, "", 5).substr(8);
                 id[letter - 'D'] = id[letter - 'D'] == '0' ? '1' : '0';
                 store.WriteIdentity(letter, WithField(store.Identity(letter), 4, id, 6));
             }
         },
         0, nullptr},
        {"stranger in the parity's slot",
         [](Store& store) {
             MoveDrive(store, 'F', true);
             AddDamagedStranger(store, 'F', 3, 'F', "3 3 x");
         },
         'F',
         [](Store& store) {
             fs::remove_all(store.Drive('F'));
             MoveDrive(store, 'F', false);
         }},
        {"stranger beside the members", [](Store& store) { AddDamagedStranger(store, 'G', 4, 'G', "4 4 x"); }, 'G',
         [](Store& store) { fs::remove_all(store.Drive('G')); }},
        {"E says index 1, D away",
         [](Store& store) {
             MoveDrive(store, 'D', true);
             store.WriteIdentity('E', WithField(store.Identity('E'), 0, "1", 6));
         },
         0, [](Store& store) { MoveDrive(store, 'D', false); }},
    };
    for (const Case& c : cases) {
        Store store;
        std::map<std::string, Raster> rasters;
        const std::set<std::string> filed = ArrayWithTwoJobs(store, 71, rasters);
        ASSERT_EQ(filed.count(""), 0u);
        c.prepare(store);
        const auto stranger = c.untouched ? Tree(store.Jovarex(c.untouched)) : std::map<std::string, std::string>{};
        const auto action = [&] {
            store.Start();
            FsRecorder::Mark("started");
        };
        const auto check = [&](const CrashState&) {
            Violations v;
            store.Start();
            store.CheckJobs(v, filed, rasters);
            CheckNoneCountedFailed(store, v);
            if (c.untouched && Tree(store.Jovarex(c.untouched)) != stranger)
                v.push_back(std::string("disk ") + c.untouched + " was written");
            if (c.right) c.right(store);
            store.Start();
            for (const std::string& text : CheckDiskBack(store, filed, rasters)) v.push_back("put right: " + text);
            return v;
        };
        Expect(ReplayPath(std::string("records: ") + c.name, store.root.path, action, check));
    }
}

// ---- A member's data file cut short ----

// One member's data file of a job is cut to half its size. The start reads the job through the
// parity and restores the file; wherever a cut stops that, the next start finds the job listed,
// whole and not counted failed, restores the file byte for byte, and any one disk can be lost.
TEST(PowerCut, DataFileCutShortIsRestored) {
    for (int member = 0; member < 3; ++member) {
        Store store;
        store.CreateArray(3);
        store.Start();
        std::map<std::string, Raster> rasters;
        const Raster raster(20, 200, Pattern::kMixed, 41);
        const std::string name = store.Receive(raster, 20, false);
        ASSERT_FALSE(name.empty());
        rasters.emplace(name, raster);
        const std::string file = store.MemberFile(member, "data", name + ".data");
        const std::string whole = ReadText(file);
        fs::resize_file(file, whole.size() / 2);
        const std::set<std::string> filed{name};
        const auto action = [&] {
            store.Start();
            FsRecorder::Mark("started");
        };
        const auto check = [&](const CrashState&) {
            store.Start();
            if (ReadText(file) != whole) return Violations{"the short data file is not restored byte for byte"};
            return CheckDiskBack(store, filed, rasters);
        };
        Expect(ReplayPath(std::string("data file cut short on disk ") + static_cast<char>('D' + member),
                          store.root.path, action, check));
    }
}

// ---- Jobs of the version before content records ----

// Jobs stored without a content record get one at the first start where their parity checks,
// written on every member. Wherever a cut stops that, the next start finishes it: every member
// then carries the one record, it describes what the member's files hold, the jobs read back
// as sent and any one disk can be lost.
TEST(PowerCut, PreviousVersionJobsGivenTheirContentRecord) {
    Store store;
    store.CreateArray(3);
    store.Start();
    std::map<std::string, Raster> rasters;
    std::set<std::string> filed;
    for (uint32_t seed : {51u, 52u}) {
        const Raster raster(18, 200, Pattern::kMixed, seed);
        const std::string name = store.Receive(raster, 18, seed == 52u);
        ASSERT_FALSE(name.empty());
        rasters.emplace(name, raster);
        filed.insert(name);
    }
    store.array->StopRebuild();
    for (const std::string& name : filed)
        for (int m = 0; m < 3; ++m) ASSERT_TRUE(fs::remove(JobContent::Path(*store.array, m, name)));
    const auto action = [&] {
        store.Start();
        FsRecorder::Mark("started");
    };
    const auto check = [&](const CrashState&) {
        store.Start();
        Violations v;
        for (const std::string& name : filed) {
            const JobContent content = JobContent::Load(*store.array, name);
            if (!content.Sound()) {
                v.push_back("job " + name + " has no content record after a whole start");
                continue;
            }
            for (int m = 0; m < 3; ++m) {
                JobContentRecord copy;
                if (!JobContent::ReadRecord(JobContent::Path(*store.array, m, name), &copy) ||
                    std::memcmp(&copy, &content.Record(), sizeof copy) != 0)
                    v.push_back("job " + name + ": member " + std::to_string(m) + " lacks the record the others carry");
                const std::pair<std::string, JobContent::Kind> files[] = {
                    {store.MemberFile(m, "data", name + ".data"), JobContent::Kind::kData},
                    {store.MemberFile(m, "data", name + ".index"), JobContent::Kind::kIndex},
                    {store.MemberFile(m, "source", name + ".image"), JobContent::Kind::kInfo}};
                for (const auto& [path, kind] : files)
                    if (content.CheckWhole(path, m, kind) != FileMatch::kMatch)
                        v.push_back("job " + name + ": the record does not describe " + path);
            }
        }
        for (const std::string& text : CheckDiskBack(store, filed, rasters)) v.push_back(text);
        return v;
    };
    Expect(ReplayPath("previous version's jobs given their content record", store.root.path, action, check));
}

// With two of three disks gone the start writes nothing to the one left and counts no job failed.
TEST(PowerCut, FailedArrayStartWritesNothing) {
    Store store;
    store.CreateArray(3);
    store.Start();
    store.environment.now = [] { return int64_t{2000000150}; };
    ASSERT_FALSE(store.Receive(Raster(12, 200, Pattern::kMixed, 3), 12, false).empty());
    store.array->StopRebuild();
    MoveDrive(store, 'E', true);
    MoveDrive(store, 'F', true);
    const auto before = Tree(store.Drive('D'));
    store.Start();
    EXPECT_EQ(store.array->Health(), DiskArray::kFailed);
    EXPECT_EQ(Tree(store.Drive('D')), before);
    Violations v;
    CheckNoneCountedFailed(store, v);
    EXPECT_TRUE(v.empty()) << v[0];
}

// ---- A member back after jobs were deleted, a layout rewritten and a name used again ----

// The layout's title as the program reads it, "" when it does not load.
std::string LayoutTitle(Store& store, const std::string& name) {
    Layout read(store.layouts);
    return read.Init(name.c_str()) ? std::string(read.title) : std::string();
}

// While `away` is gone: a job is deleted, another deleted and its name given to a new job, and
// a layout rewritten. Then the disk comes back; at every cut of that start, and with any one
// disk lost afterwards, every job reads back as the job now listed under its name and the
// layout as rewritten. The start recorded and the starts that check take their turns as told,
// so every run records and checks the same operations.
void MemberBackAfterChanges(char away, Store::Turns recorded, Store::Turns checked) {
    Store store;
    store.CreateArray(3);
    store.Start();
    std::map<std::string, Raster> rasters;
    store.environment.now = [] { return int64_t{2000000400}; };
    const Raster reusedOld(22, 200, Pattern::kRandom, 51);
    const Raster deleted(16, 200, Pattern::kMixed, 52);
    const Raster kept(20, 200, Pattern::kMixed, 53);
    const std::string reused = store.Receive(reusedOld, 22, false);
    const std::string gone = store.Receive(deleted, 16, false);
    const std::string placed = store.Receive(kept, 20, true);
    ASSERT_FALSE(reused.empty() || gone.empty() || placed.empty());
    rasters.emplace(placed, kept);
    const std::string layout = store.PlaceLayout(placed, "First");
    store.array->StopRebuild();

    MoveDrive(store, away, true);
    store.Start();
    for (const std::string& name : {reused, gone}) {
        {
            QueueDatabase::Guard lock({&store.tables->source});
            store.tables->source.Remove(store.tables->source.IndexOf(name.c_str()), true);
        }
        StoredJob::DeleteJobFiles(*store.array, name.c_str());
    }
    {
        Layout rewritten(store.layouts);
        ASSERT_TRUE(rewritten.Init(layout.c_str()));
        std::snprintf(rewritten.title, sizeof rewritten.title, "%s", "Second");
        ASSERT_TRUE(rewritten.Write());
    }
    // The clock and the counter where they stood when the deleted job was named.
    store.environment.now = [] { return int64_t{2000000400}; };
    store.environment.jobNameCounter = 0;
    const Raster reusedNew(22, 200, Pattern::kSparse, 54);
    const std::string again = store.Receive(reusedNew, 22, false);
    ASSERT_FALSE(again.empty());
    rasters.emplace(again, reusedNew);
    store.array->StopRebuild();
    MoveDrive(store, away, false);
    std::set<std::string> filed;
    for (const auto& [name, raster] : rasters) filed.insert(name);
    const std::string goneFile = store.Jovarex(away) + "/data/" + gone + ".data";

    const auto check = [&](const CrashState& state) {
        Violations v;
        store.turns = checked;
        store.Start();
        store.CheckStart(v);
        store.CheckJobs(v, filed, rasters);
        CheckNoneFailed(store, v, rasters);
        if (LayoutTitle(store, layout) != "Second")
            v.push_back("the layout reads \"" + LayoutTitle(store, layout) + "\"");
        if (state.marks.count("back") && fs::exists(goneFile))
            v.push_back("the deleted job's files stay on " + goneFile);
        for (char lost : {'D', 'E', 'F'}) {
            MoveDrive(store, lost, true);
            store.Start();
            Violations degraded;
            store.CheckJobs(degraded, filed, rasters);
            if (LayoutTitle(store, layout) != "Second")
                degraded.push_back("the layout reads \"" + LayoutTitle(store, layout) + "\"");
            for (const std::string& text : degraded)
                v.push_back(std::string("then without disk ") + lost + ": " + text);
            MoveDrive(store, lost, false);
            store.Start();
        }
        return v;
    };
    const auto action = [&] {
        store.turns = recorded;
        store.Start();
        FsRecorder::Mark("back");
    };
    const char* order = recorded == Store::Turns::kTablesFirst ? ", tables first" : ", rebuild first";
    Expect(ReplayPath(std::string("member back after changes (") + away + order + ")", store.root.path, action, check));
    EXPECT_EQ(again, reused) << "the deleted job's name was not used again: the case is not shown";
}

// The start after a cut takes the other turns than the start cut: a rebuild done before the
// tables load must not make the member's copies of before count.
TEST(PowerCut, FirstMemberBackAfterDeleteRewriteAndReuse) {
    MemberBackAfterChanges('D', Store::Turns::kTablesFirst, Store::Turns::kRebuildFirst);
    MemberBackAfterChanges('D', Store::Turns::kRebuildFirst, Store::Turns::kTablesFirst);
}

TEST(PowerCut, ParityMemberBackAfterDeleteRewriteAndReuse) {
    MemberBackAfterChanges('F', Store::Turns::kTablesFirst, Store::Turns::kRebuildFirst);
    MemberBackAfterChanges('F', Store::Turns::kRebuildFirst, Store::Turns::kTablesFirst);
}

// ---- Parameters, accounts and a restored settings backup ----

struct Folder {
    Folder() {
        fs::remove(temp.path);
        temp.path = MakeScratchFolder();
    }
    TempFolder temp;
    std::string Path(const std::string& file) const { return temp.path + "/" + file; }
};

// The old and the new contents of files a write path replaces; a file of neither is torn.
void CheckWhole(Violations& v, const std::string& path, const std::string& before, const std::string& after,
                bool completed, bool mayBeAbsent) {
    if (!fs::exists(path)) {
        if (!mayBeAbsent || completed) v.push_back(path + " is missing");
        return;
    }
    const std::string now = ReadText(path);
    if (now == after) return;
    if (now != before)
        v.push_back(path + " holds " + std::to_string(now.size()) + " bytes of neither version");
    else if (completed)
        v.push_back(path + " holds its old version after the write completed");
}

struct ParmSet {
    explicit ParmSet(const std::string& folder) : registry(Settings(folder)), use(registry) {}
    static zkf::ZKFparms::Settings Settings(const std::string& folder) {
        zkf::ZKFparms::Settings s;
        s.folder = folder;
        s.settle = std::chrono::hours(1);
        s.poll = std::chrono::hours(1);
        return s;
    }
    zkf::ZKFparms registry;
    zkf::ZKFparms::ScopedCurrent use;
    int32_t speed = 0;
    double gain = 0;
    zkf::ZKFparm a{"Print.Speed", 0, 10, 1000, &speed, 0u, "%.0lf"};
    zkf::ZKFparm b{"Print.Gain", 0, 1.5, 10, &gain, 0u, "%.2lf"};
    char name[32] = {};
    zkf::ZKFparm c{"Panel.Name", "Printer", name, 0u, ""};
};

TEST(PowerCut, ParameterSave) {
    Folder folder;
    {
        ParmSet parms(folder.temp.path);
        parms.registry.Load();
        parms.registry.SaveModified(false);
    }
    const std::string speedBefore = ReadText(folder.Path("Print.par"));
    const std::string panelBefore = ReadText(folder.Path("Panel.par"));
    std::string speedAfter, panelAfter, speedLater;
    const auto action = [&] {
        ParmSet parms(folder.temp.path);
        parms.registry.Load();
        parms.a.SetText("250");
        parms.b.SetText("3.25");
        parms.c.SetText("Line 2 printer");
        parms.registry.SaveModified(false);
        FsRecorder::Mark("saved");
        speedAfter = ReadText(folder.Path("Print.par"));
        panelAfter = ReadText(folder.Path("Panel.par"));
        // A later change of one group leaves the other as it was.
        parms.b.SetText("4.5");
        parms.registry.SaveModified(false);
        FsRecorder::Mark("saved again");
        speedLater = ReadText(folder.Path("Print.par"));
    };
    const auto check = [&](const CrashState& state) {
        Violations v;
        const bool saved = state.marks.count("saved") > 0;
        if (saved)
            CheckWhole(v, folder.Path("Print.par"), speedAfter, speedLater, state.marks.count("saved again") > 0,
                       false);
        else
            CheckWhole(v, folder.Path("Print.par"), speedBefore, speedAfter, saved, false);
        CheckWhole(v, folder.Path("Panel.par"), panelBefore, panelAfter, saved, false);
        ParmSet parms(folder.temp.path);
        parms.registry.Load();
        if (saved && (parms.speed != 250 || parms.c.Text() != "Line 2 printer"))
            v.push_back("saved values not loaded: " + std::to_string(parms.speed) + ", " + parms.c.Text());
        return v;
    };
    Expect(ReplayPath("parameter save", folder.temp.path, action, check));
}

TEST(PowerCut, AccountAdded) {
    Folder folder;
    const std::string admins = folder.Path("admins.dat");
    const std::string users = folder.Path("users.dat");
    {
        zkf::OperatorAccounts accounts;
        accounts.LoadAccounts(admins, users);
        ASSERT_EQ(accounts.AddUser(zkf::OperatorAccounts::kUsers, "anna", "first", "first", 2),
                  zkf::OperatorAccounts::kAdded);
    }
    const auto action = [&] {
        zkf::OperatorAccounts accounts;
        accounts.LoadAccounts(admins, users);
        accounts.AddUser(zkf::OperatorAccounts::kUsers, "bert", "second", "second", 3);
        FsRecorder::Mark("added");
        accounts.AddUser(zkf::OperatorAccounts::kAdministrators, "chef", "third", "third", 5);
        FsRecorder::Mark("admin added");
        accounts.ChangePassword("anna", "fourth");
        FsRecorder::Mark("password changed");
    };
    const auto check = [&](const CrashState& state) {
        Violations v;
        for (const std::string& path : {admins, users})
            if (fs::exists(path) && fs::file_size(path) % sizeof(zkf::UserRecord) != 0) v.push_back(path + " is torn");
        zkf::OperatorAccounts accounts;
        accounts.LoadAccounts(admins, users);
        if (!accounts.AccountExists("anna")) v.push_back("account anna was lost");
        if (state.marks.count("added") && !accounts.AccountExists("bert")) v.push_back("added account bert was lost");
        if (state.marks.count("admin added") && !accounts.AccountExists("chef"))
            v.push_back("added administrator chef was lost");
        std::string name;
        if (state.marks.count("password changed") && accounts.LoginUser(&name, "fourth") == 0)
            v.push_back("anna's new password was lost");
        return v;
    };
    Expect(ReplayPath("account added", folder.temp.path, action, check));
}

TEST(PowerCut, SettingsBackupRestored) {
    Folder source;
    Folder target;
    WriteText(source.Path("ZKF.par"), "ZKF.AdminsLogoutTimer=25\n");
    WriteText(source.Path("users.dat"), std::string(128, 'u'));
    fs::create_directories(source.Path("Skins/Custom"));
    WriteText(source.Path("Skins/Custom/skin.cfg"), "colour=blue\n");
    WriteText(source.Path("Print.par"), std::string(9000, 'p'));
    const zkf::ParameterBackup::FileSpec files[] = {
        {"[TITLE]", "Settings"},   {"ZKF.par", "Parameters"},         {"users.dat", "Users"},
        {"Print.par", "Printing"}, {"Skins/Custom/skin.cfg", "Skin"}, {nullptr, nullptr}};
    const std::vector<uint8_t> image = zkf::ParameterBackup::MakeBackup("Test backup", files, source.temp.path);
    std::string message;
    const auto listing = zkf::ParameterBackup::ReadBackupMemory(image.data(), image.size(), message);
    ASSERT_TRUE(listing) << message;
    WriteText(target.Path("ZKF.par"), "ZKF.AdminsLogoutTimer=10\n");
    WriteText(target.Path("users.dat"), std::string(64, 'o'));
    const auto action = [&] {
        std::string text;
        zkf::ParameterBackup::RestoreFiles(*listing, nullptr, 0, &text, target.temp.path);
        FsRecorder::Mark("restored");
    };
    const auto check = [&](const CrashState& state) {
        Violations v;
        const bool restored = state.marks.count("restored") > 0;
        CheckWhole(v, target.Path("ZKF.par"), "ZKF.AdminsLogoutTimer=10\n", "ZKF.AdminsLogoutTimer=25\n", restored,
                   false);
        CheckWhole(v, target.Path("users.dat"), std::string(64, 'o'), std::string(128, 'u'), restored, false);
        CheckWhole(v, target.Path("Skins/Custom/skin.cfg"), "", "colour=blue\n", restored, true);
        CheckWhole(v, target.Path("Print.par"), "", std::string(9000, 'p'), restored, true);
        return v;
    };
    Expect(ReplayPath("settings backup restored", target.temp.path, action, check));
    zkf::ZKFparms::Current().ResumeSaving();
}

}  // namespace
