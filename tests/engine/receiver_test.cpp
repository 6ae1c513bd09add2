/*
 * Tests the data receiver end to end over a local socket, using jobs sent by the simulated RIP
 * helpers. A fixture builds a disk array, a receiving table and a source table, and a receiver
 * listening on a system-chosen port. The receiver's callbacks record posted events and each job's
 * end under one mutex. Each test sends jobs with SendJobs and then checks the tables, the members'
 * data, source and receiving folders, and new log lines. The tests cover concurrent jobs stored
 * bit-exact, a bad stream ending only its own job, the end waiting while the source list is busy,
 * a failed commit, and a member running out of space.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/queues/QueueDatabase.h"
#include "engine/rip/DataReceiver.h"
#include "framework/core/log/ZKFlog.h"
#include "jobstore_fixture.h"
#include "sim_rip_support.h"
#include "tests/platform/os/small_disk.h"

using namespace zkf;
using namespace jx;

namespace fs = std::filesystem;
using namespace storetest;
using testdisk::SmallDisk;
using namespace std::chrono_literals;

namespace {

// Owns everything a test touches; the receiver is created last and shut first, so it never
// outlives the tables and array it writes to.
class ReceiverFixture : public ArrayFixture {
public:
    // smallLetter: that drive is a tmpfs of smallBytes bytes.
    explicit ReceiverFixture(int disks, char smallLetter = 0, uint64_t smallBytes = 0, int packThreads = 3) {
        // The small disk is made before CreateArray, so that drive letter is already the small
        // tmpfs when the array's folders are created on it.
        if (smallLetter) small = std::make_unique<SmallDisk>(Drive(smallLetter), smallBytes);
        // Mode 'B' has depth 3 and mode 'Q' has depth 4; the first test expects a record's mode id
        // to follow the job's dpd this way.
        modes =
            std::make_shared<std::vector<PrintModeRecord>>(std::vector<PrintModeRecord>{Mode('B', 3), Mode('Q', 4)});
        CreateArray(disks);
        DataReceiverSettings settings;
        settings.environment = &environment;
        settings.receiving = &receiving;
        settings.source = &source;
        // The receiver asks this before moving a finished job to the source table, so a test can
        // hold a job by setting busy.
        settings.sourceListBusy = [this] { return busy.load(); };
        // Called from receiver threads, so the vector is only touched under the mutex, and readers
        // such as Posted lock it as well.
        settings.postEvent = [this](int event) {
            std::lock_guard lock(mutex);
            posted.push_back(event);
        };
        settings.jobEnded = [this](const StoredJob& job) {
            std::lock_guard lock(mutex);
            ended.push_back({job.Header().title, job.GetState(), job.Message()});
        };
        // The "stall" cases rely on these millisecond timeouts to end a silent job with the
        // timeout text within the tests' waits.
        settings.firstTimeoutMs = 1500;
        settings.lineTimeoutMs = 500;
        settings.busyPollMs = 20;
        settings.packThreads = packThreads;
        receiver = std::make_unique<DataReceiver>(settings);
        // Listening on port 0 leaves the choice of port to the system; LocalPort reads the chosen
        // one back for SendJobs.
        EXPECT_TRUE(receiver->Listen(DataReceiver::kListenerName, 0, true, false));
        port = receiver->LocalPort();
    }
    // Stops new connections and ends open ones before the array is rebuilt-stopped and released,
    // so no receiver work reaches a destroyed array.
    ~ReceiverFixture() {
        receiver->Close();
        receiver->CloseConnections();
        if (array) array->StopRebuild();
        array.reset();
    }

    static PrintModeRecord Mode(uint8_t id, uint8_t depth) {
        PrintModeRecord mode = TestMode(depth);
        mode.id = id;
        mode.parameter1 = 1;
        return mode;
    }

    // Counts occurrences of one event, so repeated posts of the same event all count.
    int Posted(int event) {
        std::lock_guard lock(mutex);
        return int(std::count(posted.begin(), posted.end(), event));
    }

    // Names of the files in one folder of every member.
    std::set<std::string> Files(const char* sub) const {
        // A set, so a file with the same name on several members counts once; tests compare its
        // size with jobs times files per job, whatever the disk count.
        std::set<std::string> names;
        for (int m = 0; m < array->ConfiguredDisks(); ++m) {
            const fs::path folder = array->MemberFolder(m) + "/" + sub;
            if (!fs::exists(folder)) continue;
            for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
        }
        return names;
    }

    // Linear search by title under the table's guard; returns an empty name when no record
    // matches.
    std::string SourceNameOf(const std::string& title) {
        QueueDatabase::Guard guard({&source});
        for (int32_t i = 0; i < source.Count(); ++i)
            if (title == source.At(i)->Source().title) return std::string(source.At(i)->Name());
        return {};
    }

    QueueDatabase receiving{QueueDatabase::kRankReceiving};
    QueueDatabase source{QueueDatabase::kRankSource};
    std::atomic<bool> busy{false};
    std::mutex mutex;
    std::vector<int> posted;
    struct Ended {
        std::string title;
        uint8_t state;
        std::string message;
    };
    std::vector<Ended> ended;
    std::unique_ptr<DataReceiver> receiver;
    uint16_t port = 0;
    std::unique_ptr<SmallDisk> small;
};

// Only entries from index from onward are searched, so lines logged by earlier jobs or cases
// cannot satisfy a check.
bool Logged(uint64_t from, const std::string& text) {
    for (const LogEntry& entry : TheLog().Snapshot(from))
        if (std::string(entry.text).find(text) != std::string::npos) return true;
    return false;
}

}  // namespace

// Eight jobs of different widths, depths and channel sets are sent at once, on one disk and on
// four. Job i has i + 1 channels, (c * 3 + i) % 8; for i = 2 that is 2, 5 and 0.
TEST(DataReceiver, EightJobsAtOnceAreStoredBitExact) {
    for (const int disks : {1, 4}) {
        ReceiverFixture f(disks);
        std::vector<RipJob> jobs;
        const uint32_t widths[] = {1, 7, 100, 333, 1000, 2048, 4097, 50};
        const uint32_t lines[] = {1, 5, 20, 40, 13, 9, 30, 64};
        for (int i = 0; i < 8; ++i) {
            RipJob job;
            // The seed differs per disk count and per job, so no two jobs share raster bytes.
            job.seed = 10 * disks + i;
            job.width = widths[i];
            job.lines = lines[i];
            job.dpd = i % 2 ? 4 : 3;
            job.channels.clear();
            for (int c = 0; c <= i; ++c) job.channels.push_back((c * 3 + i) % 8);
            job.shortEvery = i % 3 == 0 ? 4 : 0;
            if (i == 5) {
                job.previewWidth = 20;
                job.previewHeight = 10;
            }
            jobs.push_back(job);
        }
        TempFolder expect;
        // SendJobs writes each job's raster to expect.path as job<i>.raw, which CompareWithRaster
        // checks against what the array stored.
        const std::vector<std::string> results = SendJobs(f.port, jobs, expect.path);
        ASSERT_EQ(results.size(), 8u);
        for (const std::string& result : results) EXPECT_NE(result.find("\"sent\": true"), std::string::npos) << result;
        ASSERT_EQ(f.source.Count(), 8) << disks << " disks";
        EXPECT_EQ(f.receiving.Count(), 0);
        // Sixteen posts for eight jobs is two per job.
        EXPECT_EQ(f.Posted(DataReceiver::kEventSourceQueue), 16);
        EXPECT_TRUE(f.Files("receiving").empty());
        for (size_t i = 0; i < jobs.size(); ++i) {
            const std::string name = f.SourceNameOf(jobs[i].Title());
            ASSERT_FALSE(name.empty()) << jobs[i].Title();
            EXPECT_EQ(CompareWithRaster(f, name, jobs[i], expect.path + "/job" + std::to_string(i) + ".raw"), "")
                << jobs[i].Title() << " on " << disks << " disks";
            QueueDatabase::Guard guard({&f.source});
            const QueueRecord* record = f.source.At(f.source.IndexOf(name.c_str()));
            EXPECT_EQ(record->Source().width, jobs[i].width);
            EXPECT_EQ(record->Source().lines, jobs[i].lines);
            EXPECT_EQ(record->Source().dpd, jobs[i].dpd);
            EXPECT_EQ(record->Source().copies, 2);
            EXPECT_EQ(record->printMode.id, jobs[i].dpd == 4 ? 'Q' : 'B');
            EXPECT_GT(record->sizeMB, 0.0f);
            EXPECT_EQ(record->liveJob, 0u);
        }
    }
}

// Each case sends one faulty job and then one good job, checking that the fault ends only its own
// job. stored counts jobs in the source table and kept counts failed jobs left listed in the
// receiving table.
TEST(DataReceiver, EachBadStreamEndsItsJobAndTheNextJobStillStores) {
    constexpr const char* kParameter = "<Parameter error!>";
    constexpr const char* kTimeout = "<RIP connection timeout!>";
    struct Case {
        const char* fault;
        int line;
        bool recordKept;  // the job was shown (files created) before it failed
        bool stored;
        const char* message;  // the failed job's text; null when it was stored
    };
    // An E before any line ends a job that never began: nothing stored, nothing failed.
    constexpr const char* kNothing = "";
    const Case cases[] = {
        {"a_length", 0, false, false, kParameter},
        {"compression", 1, true, false, "<Invalid data compression!>"},
        {"level0", 0, false, false, kParameter},
        {"level5", 0, false, false, kParameter},
        {"not_x", 0, false, false, "<Command error!>"},
        {"early_e", 2, false, false, "<Incomplete job!>"},
        {"unknown_letters", 0, false, true, nullptr},
        {"zero_length", 0, false, true, nullptr},
        {"channel8", 1, true, false, kParameter},
        {"count_big", 0, false, false, kParameter},
        {"wide", 0, false, false, kParameter},
        {"more_lines", 0, true, false, kParameter},
        {"huge_preview", 0, false, false, "<Receiving preview error!>"},
        {"s_after_d", 1, true, false, kParameter},
        {"g_after_d", 0, false, false, kParameter},
        {"short_s", 0, false, false, kParameter},
        {"short_d", 2, true, false, kParameter},
        {"close", 2, true, false, "<Job aborted by RIP!>"},
        {"no_lines", 0, false, false, kNothing},
        {"stall", 0, false, false, kTimeout},
        {"stall", 3, true, false, kTimeout},
    };
    ReceiverFixture f(3);
    int stored = 0;
    int kept = 0;
    for (const Case& c : cases) {
        RipJob bad;
        // The seed changes with the counts, so each case's bad job differs from the last.
        bad.seed = 100 + stored + kept;
        bad.width = 64;
        bad.lines = 6;
        bad.fault = c.fault;
        bad.faultLine = c.line;
        RipJob good;
        good.seed = 500 + stored;
        good.width = 40;
        good.lines = 3;
        {
            std::lock_guard lock(f.mutex);
            f.ended.clear();
        }
        // Taken before sending, so the log checks see only this case's lines.
        const uint64_t logFrom = TheLog().TotalCount();
        ASSERT_EQ(SendJobs(f.port, {bad}).size(), 1u) << c.fault;
        // The bad job's end is seen before the good one is sent, so the table stays in step.
        for (int i = 0; i < 250; ++i) {
            {
                std::lock_guard lock(f.mutex);
                if (!f.ended.empty()) break;
            }
            std::this_thread::sleep_for(20ms);
        }
        {
            std::lock_guard lock(f.mutex);
            ASSERT_EQ(f.ended.size(), 1u) << c.fault;
            const ReceiverFixture::Ended& end = f.ended[0];
            if (c.message == kNothing) {
                EXPECT_EQ(end.state, StoredJob::kNone) << c.fault;
                EXPECT_EQ(end.message, "") << c.fault;
            } else if (c.message) {
                EXPECT_EQ(end.state, StoredJob::kError) << c.fault;
                EXPECT_EQ(end.message, c.message) << c.fault;
                // The log tells what became of it.
                const char* fate = c.recordKept                        ? "record kept"
                                   : std::string(c.fault) == "early_e" ? "record removed"
                                                                       : "never listed";
                EXPECT_TRUE(Logged(logFrom, " not stored: " + std::string(c.message))) << c.fault;
                EXPECT_TRUE(Logged(logFrom, std::string("lines received: ") + fate)) << c.fault;
            } else {
                EXPECT_EQ(end.state, StoredJob::kStored) << c.fault;
            }
        }
        // Failed records pile up in receiving in case order, so this case's record is at index
        // kept.
        if (c.recordKept) {
            QueueDatabase::Guard guard({&f.receiving});
            ASSERT_EQ(f.receiving.Count(), kept + 1) << c.fault;
            const std::shared_ptr<StoredJob> job = f.receiving.LiveJob(*f.receiving.At(kept));
            ASSERT_TRUE(job) << c.fault;
            EXPECT_EQ(job->Header().title, bad.Title()) << c.fault;
            // Receiving is over even though the job failed; only the state and message record the
            // failure.
            EXPECT_FALSE(job->Receiving()) << c.fault;
            EXPECT_EQ(job->GetState(), StoredJob::kError) << c.fault;
            EXPECT_EQ(job->Message(), c.message) << c.fault;
        }
        ASSERT_EQ(SendJobs(f.port, {good}).size(), 1u) << c.fault;
        // A bad job that still stores adds two to stored with the good job, e.g. "unknown_letters"
        // takes stored from n to n + 2.
        stored += c.stored ? 2 : 1;
        kept += c.recordKept ? 1 : 0;
        EXPECT_EQ(f.source.Count(), stored) << c.fault;
        EXPECT_FALSE(f.SourceNameOf(good.Title()).empty()) << c.fault;
        EXPECT_EQ(f.receiving.Count(), kept) << c.fault;
        EXPECT_TRUE(f.Files("receiving").empty()) << c.fault;
        // Only the stored jobs have files; a failed job was never stored, even for a moment.
        EXPECT_EQ(f.Files("data").size(), size_t(stored) * 3) << c.fault;  // data, index, content record
        EXPECT_EQ(f.Files("source").size(), size_t(stored)) << c.fault;
    }
}

// With busy set, the job must stay in receiving with all its lines written; only clearing busy
// lets it move to source, after which SendJobs returns and the thread can be joined.
TEST(DataReceiver, EndWaitsWhileTheSourceListIsBusy) {
    ReceiverFixture f(2);
    f.busy = true;
    RipJob job;
    job.lines = 4;
    std::thread rip([&] { SendJobs(f.port, {job}); });
    bool waiting = false;
    for (int i = 0; i < 200 && !waiting; ++i) {
        std::this_thread::sleep_for(20ms);
        QueueDatabase::Guard guard({&f.receiving});
        if (f.receiving.Count() == 1) {
            const std::shared_ptr<StoredJob> live = f.receiving.LiveJob(*f.receiving.At(0));
            // Lines written equal to the job's line count marks the point where only the move to
            // source remains.
            waiting = live && live->LinesWritten() == job.lines;
        }
    }
    ASSERT_TRUE(waiting);
    // Leaves the receiver time to poll busy several times, so a job moved despite busy would show
    // up below.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(f.source.Count(), 0);
    EXPECT_EQ(f.receiving.Count(), 1);
    f.busy = false;
    rip.join();
    EXPECT_EQ(f.source.Count(), 1);
    EXPECT_EQ(f.receiving.Count(), 0);
}

// A complete job whose files cannot be filed (a member lost its source folder) stays listed in
// state 4 with the store's text; no file of it is left.
TEST(DataReceiver, CommitFailureKeepsTheRecordInState4) {
    // Holds the finished job with busy, removes member 1's source folder, then releases it so
    // filing fails.
    ReceiverFixture f(3);
    f.busy = true;
    RipJob job;
    job.lines = 4;
    std::thread rip([&] { SendJobs(f.port, {job}); });
    bool waiting = false;
    for (int i = 0; i < 500 && !waiting; ++i) {
        std::this_thread::sleep_for(20ms);
        QueueDatabase::Guard guard({&f.receiving});
        if (f.receiving.Count() == 1) {
            const std::shared_ptr<StoredJob> live = f.receiving.LiveJob(*f.receiving.At(0));
            waiting = live && live->LinesWritten() == job.lines;
        }
    }
    // Removed while the job is held, so the filing that follows busy's release meets a member
    // without its source folder.
    fs::remove_all(f.array->MemberFolder(1) + "/source");
    f.busy = false;
    rip.join();
    // Checked after join, so an early return never leaves the thread joinable.
    ASSERT_TRUE(waiting);
    bool ended = false;
    // Waits up to 500 * 10 ms for the jobEnded callback.
    for (int i = 0; i < 500 && !ended; ++i) {
        std::this_thread::sleep_for(10ms);
        std::lock_guard lock(f.mutex);
        ended = !f.ended.empty();
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(f.ended[0].state, StoredJob::kError);
    EXPECT_NE(f.ended[0].message, "");

    // Both tables are locked so the counts and the live job are read as one state.
    QueueDatabase::Guard guard({&f.receiving, &f.source});
    EXPECT_EQ(f.source.Count(), 0);
    ASSERT_EQ(f.receiving.Count(), 1);
    const std::shared_ptr<StoredJob> live = f.receiving.LiveJob(*f.receiving.At(0));
    ASSERT_TRUE(live);
    EXPECT_EQ(live->GetState(), StoredJob::kError);
    EXPECT_EQ(live->Message(), f.ended[0].message);
    EXPECT_TRUE(f.Files("data").empty());
    EXPECT_TRUE(f.Files("receiving").empty());
}

namespace {

// True only when SendJobs returned one result reporting that the connection was reset.
bool ResetSeen(const std::vector<std::string>& results) {
    return results.size() == 1 && results[0].find("\"reset\": true") != std::string::npos;
}

}  // namespace

// A member that runs out of space while a job is written: the job is never filed as stored.
// With the lines packed on threads the writes fail at the job's end, after E; written on the
// receiving thread they fail while lines still arrive; without a preview from the RIP its info
// file (a preview as large as the job) does not fit at the first line. Every time the RIP's
// connection is reset, the log names the job, the member and the cause, no file of the job is
// left, and the array stores the next job (on the others where the parity lets it run without
// the member).
TEST(DataReceiver, AJobAMemberHasNoRoomForIsNeverFiledAsStored) {
    constexpr const char* kDataError = "<Error writing data file!>";
    struct Case {
        const char* name;
        int disks;
        char full;  // the member that runs out of space
        int packThreads;
        bool preview;
        const char* message;
    };
    const Case cases[] = {
        {"data member, at the end", 3, 'D', 3, true, kDataError},
        {"second data member, at the end", 3, 'E', 3, true, kDataError},
        {"parity member only, at the end", 3, 'F', 3, true, kDataError},
        {"one disk, at the end", 1, 'D', 3, true, kDataError},
        {"data member, while lines arrive", 3, 'D', 0, true, kDataError},
        {"info file, at the first line", 3, 'E', 3, false, "<Cannot write job info!>"},
    };
    for (const Case& c : cases) {
        // The member named by c.full is a 1 MiB tmpfs; packThreads 0 writes lines on the receiving
        // thread instead of pack threads.
        ReceiverFixture f(c.disks, c.full, 1 << 20, c.packThreads);
        // Mounting a tmpfs may need rights the test run lacks; the test is skipped then rather
        // than failed.
        if (!f.small->Mounted()) GTEST_SKIP() << "a small disk needs the right to mount";
        // The first job fits and is stored before the disk is filled to leave 20 KiB, so the next,
        // larger job runs out of space.
        RipJob first;
        first.seed = 1;
        first.width = 200;
        first.lines = 20;
        first.previewWidth = first.previewHeight = 4;
        ASSERT_EQ(SendJobs(f.port, {first}).size(), 1u) << c.name;
        ASSERT_EQ(f.source.Count(), 1) << c.name;
        f.small->FillLeaving(20 << 10);

        RipJob big;
        big.seed = 2;
        big.width = 600;
        big.lines = 120;
        if (c.preview) big.previewWidth = big.previewHeight = 4;
        const uint64_t logFrom = TheLog().TotalCount();
        const std::vector<std::string> results = SendJobs(f.port, {big});
        EXPECT_TRUE(ResetSeen(results)) << c.name << ": " << (results.empty() ? "" : results[0]);
        // Two ends are expected, the first job's and the big one's; this waits up to 5 s.
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard lock(f.mutex);
                if (f.ended.size() == 2) break;
            }
            std::this_thread::sleep_for(10ms);
        }
        {
            std::lock_guard lock(f.mutex);
            ASSERT_EQ(f.ended.size(), 2u) << c.name;
            EXPECT_EQ(f.ended[1].state, StoredJob::kError) << c.name;
            EXPECT_EQ(f.ended[1].message, c.message) << c.name;
        }
        std::string name;
        {
            QueueDatabase::Guard guard({&f.receiving, &f.source});
            EXPECT_EQ(f.source.Count(), 1) << c.name;
            // A job that never began to be stored was never listed.
            const bool listed = c.message == kDataError;
            ASSERT_EQ(f.receiving.Count(), listed ? 1 : 0) << c.name;
            if (listed) {
                const std::shared_ptr<StoredJob> live = f.receiving.LiveJob(*f.receiving.At(0));
                ASSERT_TRUE(live) << c.name;
                EXPECT_EQ(live->GetState(), StoredJob::kError) << c.name;
                EXPECT_EQ(live->Message(), c.message) << c.name;
                name = live->Name();
            }
        }
        // The member index counts from D, e.g. 'E' gives "member 1: No space left on device".
        const std::string cause = "member " + std::to_string(c.full - 'D') + ": No space left on device";
        EXPECT_TRUE(Logged(logFrom, " not stored: " + std::string(c.message) + " (" + cause + ")")) << c.name;
        if (c.message == kDataError) {
            EXPECT_TRUE(Logged(logFrom, "error (28) on member " + std::to_string(c.full - 'D') + ": job " + name))
                << c.name;
            EXPECT_TRUE(Logged(logFrom, "Job " + name + " not stored: ")) << c.name;
            EXPECT_TRUE(Logged(logFrom, "Job " + name + " (" + big.Title() + "), ")) << c.name;
            EXPECT_TRUE(Logged(logFrom, "lines received: record kept")) << c.name;
        } else {
            EXPECT_TRUE(Logged(logFrom, "XL: create file error: " + std::string(c.message) + " (" + cause + ")"))
                << c.name;
            EXPECT_TRUE(Logged(logFrom, "0 of 120 lines received: never listed")) << c.name;
        }
        EXPECT_TRUE(f.Files("receiving").empty()) << c.name;
        EXPECT_EQ(f.Files("source").size(), 1u) << c.name;
        // The member that refused is failed for the run where the parity can stand in for it.
        EXPECT_EQ(f.array->MissingIndex(), c.disks >= 3 ? c.full - 'D' : -1) << c.name;

        // After the space is freed, the same-sized job must store without a reset, bringing the
        // source table to two jobs.
        f.small->Free();
        RipJob after;
        after.seed = 3;
        after.width = 600;
        after.lines = 120;
        const std::vector<std::string> stored = SendJobs(f.port, {after});
        EXPECT_FALSE(ResetSeen(stored)) << c.name;
        EXPECT_EQ(f.source.Count(), 2) << c.name;
        EXPECT_FALSE(f.SourceNameOf(after.Title()).empty()) << c.name;
    }
}
