/*
 * Checks small utilities: CRC-32 in one call and in pieces, time formatting under a chosen TZ, the
 * stopwatch driven by a fake tick source, the seeded random generators, and the search for update
 * files over folders. ZoneGuard and the stopwatch fixture change process-wide state, TZ and the
 * tick source, and restore it when they end. Tests that switch the embedded edition or a drive
 * folder switch them back before returning, so later tests see the defaults.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/update/UpdateFileSearch.h"
#include "framework/core/util/Crc32.h"
#include "framework/core/util/RandomGenerator.h"
#include "framework/core/util/Stopwatch.h"
#include "framework/core/util/TimeText.h"
#include "platform/os/DriveMap.h"
#include "platform/os/SystemSettings.h"

using namespace zkf;

namespace fs = std::filesystem;

namespace {

// Expected values come from python3's zlib.crc32.
TEST(UtilCrc32, MatchesStandardCrc) {
    std::vector<uint8_t> ramp(1000);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint8_t>(i * 7 + 3);
    const std::string fox = "The quick brown fox jumps over the lazy dog";
    EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(Crc32("a", 1), 0xE8B7BE43u);
    EXPECT_EQ(Crc32(fox.data(), static_cast<int64_t>(fox.size())), 0x414FA339u);
    EXPECT_EQ(Crc32(ramp.data(), static_cast<int64_t>(ramp.size())), 0x17BC2A46u);
    // A zero or negative length gives 0.
    EXPECT_EQ(Crc32("abc", 0), 0u);
    EXPECT_EQ(Crc32("abc", -5), 0u);
    // Checked in pieces, as large files are.
    EXPECT_EQ(Crc32Continue(Crc32Continue(0, fox.data(), 10), fox.data() + 10, fox.size() - 10), 0x414FA339u);
    // Starting from 0, one continue call gives the same value as Crc32.
    EXPECT_EQ(Crc32Continue(0, ramp.data(), ramp.size()), 0x17BC2A46u);
    // A zero-length continuation returns the running value unchanged.
    EXPECT_EQ(Crc32Continue(0x414FA339u, "abc", 0), 0x414FA339u);
}

// Sets TZ for one scope and calls tzset so local-time conversion sees it; the destructor restores
// the old value, or unsets TZ if there was none.
class ZoneGuard {
public:
    explicit ZoneGuard(const char* zone) {
        if (const char* old = getenv("TZ")) saved_ = old, hadZone_ = true;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneGuard() {
        if (hadZone_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string saved_;
    bool hadZone_ = false;
};

// One FormatTime call: the zone in force, the flags, seconds since the epoch or a duration, the
// milliseconds, whether to force UTC, and the exact expected text.
struct TimeCase {
    const char* zone;
    int flags;
    int64_t seconds;
    int milliseconds;
    bool utc;
    const char* expected;
};

constexpr int64_t kSample = 1700000000;  // 14/11/2023 22:13:20 UTC, 23:13:20 in Berlin

TEST(UtilFormatTime, FormatsEachFlagInItsZone) {
    // Berlin is one hour ahead at kSample, so its clock reads 23:13:20 unless utc is set. One hour
    // later Berlin passes midnight: the short clock reads 00:13 and the compact date moves on a
    // day. A duration of 86400+3600+60+1 seconds reads 1:01:01:01, days first.
    const TimeCase cases[] = {
        {"UTC", kTimeDate | kTimeClock | kTimeMilliseconds, kSample, 7, false, "14/11/23 22:13:20.007"},
        {"UTC", kTimeLongDate | kTimeClock, kSample, 0, false, "14/11/2023 22:13:20"},
        {"UTC", kTimeCompactDate, kSample, 0, false, "231114"},
        {"UTC", kTimeShortClock, kSample, 0, false, "22:13"},
        {"UTC", kTimeDate, kSample, 0, false, "14/11/23 "},
        {"Europe/Berlin", kTimeDate | kTimeClock, kSample, 0, false, "14/11/23 23:13:20"},
        {"Europe/Berlin", kTimeDate | kTimeClock, kSample, 0, true, "14/11/23 22:13:20"},
        {"Europe/Berlin", kTimeShortClock, kSample + 3600, 0, false, "00:13"},
        {"Europe/Berlin", kTimeCompactDate, kSample + 3600, 0, false, "231115"},
        // Durations ignore the zone and the other flags.
        {"Europe/Berlin", kTimeDuration | kTimeDate, 86400 + 3600 + 60 + 1, 0, false, "1:01:01:01"},
        {"UTC", kTimeDuration, 3600 * 23 + 59 * 60 + 59, 0, false, "23:59:59"},
        {"UTC", kTimeDuration, 0, 0, false, "0:00:00"},
        // Time 0 shows a zero date; a blank parts it from a following clock only.
        {"UTC", kTimeDate, 0, 0, false, "00/00/00"},
        {"UTC", kTimeLongDate, 0, 0, false, "00/00/0000"},
        {"UTC", kTimeDate | kTimeClock, 0, 0, false, "00/00/00 00:00:00"},
    };
    for (const TimeCase& c : cases) {
        // The guard is rebuilt for each case and restored when the iteration ends.
        ZoneGuard zone(c.zone);
        EXPECT_STREQ(FormatTime(c.flags, c.seconds, c.milliseconds, c.utc), c.expected)
            << c.zone << " flags " << c.flags << " time " << c.seconds;
    }
}

// The embedded edition is expected to format in UTC even with TZ set to Berlin, giving 22:13:20
// rather than 23:13:20. It is switched off before the check, so a failure does not leave it on.
TEST(UtilFormatTime, EmbeddedEditionShowsUtc) {
    ZoneGuard zone("Europe/Berlin");
    plat::SetEmbeddedEdition(true);
    std::string text = FormatTime(kTimeClock, kSample, 0, false);
    plat::SetEmbeddedEdition(false);
    EXPECT_EQ(text, "22:13:20");
}

// FormatTime returns a pointer to text it holds; ten results in a row must still read as written,
// so they cannot share one buffer. Four threads then format 2000 durations each of t hours and
// i%60 seconds (t 2, i 75 gives 2:00:15), and any mismatch shows buffers shared across threads.
TEST(UtilFormatTime, TenResultsStayValidAndThreadsDoNotShareBuffers) {
    ZoneGuard zone("UTC");
    std::vector<const char*> texts;
    for (int i = 0; i < 10; ++i) texts.push_back(FormatTime(kTimeDuration, i, 0, true));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(texts[i], "0:00:0" + std::to_string(i));

    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &mismatches] {
            for (int i = 0; i < 2000; ++i) {
                int64_t seconds = t * 3600 + i % 60;
                const char* text = FormatTime(kTimeDuration, seconds, 0, true);
                char expected[32];
                snprintf(expected, sizeof expected, "%d:00:%02d", t, i % 60);
                if (std::string(text) != expected) ++mismatches[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int m : mismatches) EXPECT_EQ(m, 0);
}

// Tick source for the stopwatch tests; AdvanceMs moves it forward.
int64_t g_fakeTicks = 0;
int64_t FakeTicks() {
    return g_fakeTicks;
}

class UtilStopwatchTest : public ::testing::Test {
protected:
    // Starts fake time at a nonzero tick and installs it; TearDown clears it with nullptr so other
    // tests do not read fake ticks.
    void SetUp() override {
        g_fakeTicks = 5'000'000;
        SetStopwatchTickSource(&FakeTicks);
    }
    void TearDown() override { SetStopwatchTickSource(nullptr); }
    // Converts milliseconds to ticks: kStopwatchFrequency ticks per second, divided by 1000 per
    // millisecond.
    static void AdvanceMs(int64_t ms) { g_fakeTicks += ms * (kStopwatchFrequency / 1000); }
};

// An unstarted watch and one started with false both read 0. Start(true) counts from the current
// tick, so 1234 ms later ElapsedMs reads 1234.
TEST_F(UtilStopwatchTest, ElapsedCountsFromStartAndZeroWhenNotStarted) {
    Stopwatch watch;
    EXPECT_EQ(watch.ElapsedMs(), 0);
    watch.Start(false);
    EXPECT_EQ(watch.ElapsedMs(), 0);
    watch.Start(true);
    AdvanceMs(1234);
    EXPECT_EQ(watch.ElapsedMs(), 1234);
}

// The first call only starts the watch. 99 ms is too short; at 100 ms it fires, stores the
// interval in ticks in lastInterval and restarts, so 50 ms later it is not due and ElapsedMs reads
// 50.
TEST_F(UtilStopwatchTest, IntervalElapsedStartsThenFiresAndRestarts) {
    Stopwatch watch;
    EXPECT_FALSE(watch.IntervalElapsed(100));  // starts it
    AdvanceMs(99);
    EXPECT_FALSE(watch.IntervalElapsed(100));
    AdvanceMs(1);
    EXPECT_TRUE(watch.IntervalElapsed(100));
    EXPECT_EQ(watch.lastInterval, 100 * (kStopwatchFrequency / 1000));
    AdvanceMs(50);
    EXPECT_FALSE(watch.IntervalElapsed(100));  // restarted at the last firing
    EXPECT_EQ(watch.ElapsedMs(), 50);
}

// The base is a tick count for 400 years; 200 days elapsed from there must come out exact, so the
// millisecond conversion must hold at that size within int64.
TEST_F(UtilStopwatchTest, YearsOfUptimeDoNotOverflow) {
    g_fakeTicks = int64_t{400} * 365 * 86400 * kStopwatchFrequency;
    Stopwatch watch;
    watch.Start(true);
    AdvanceMs(int64_t{200} * 86400 * 1000);
    EXPECT_EQ(watch.ElapsedMs(), int64_t{200} * 86400 * 1000);
}

// Uses the real tick source: a 20 ms sleep must move StopwatchNow forward and show at least 20 ms
// elapsed.
TEST(UtilStopwatch, RealClockMovesForward) {
    Stopwatch watch;
    watch.Start(true);
    int64_t before = StopwatchNow();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GT(StopwatchNow(), before);
    EXPECT_GE(watch.ElapsedMs(), 20);
}

// Sequences from an independent python3 model of the generator.
TEST(UtilRandom, SeededSequenceIsFixed) {
    // Runs in a fresh thread, which keeps the reseeding away from the test thread's own draws.
    // Each seed must give its fixed values, and 1000 further draws must be nonnegative.
    std::thread([] {
        SeedRandom(1);
        const int32_t expected[] = {269167349, 1169529124, 889801541, 1254073978, 374297457};
        for (int32_t value : expected) EXPECT_EQ(ThreadRandom(), value);
        SeedRandom(0xDEADBEEF);
        const int32_t expected2[] = {1366818464, 139157858, 1269386014};
        for (int32_t value : expected2) EXPECT_EQ(ThreadRandom(), value);
        for (int i = 0; i < 1000; ++i) EXPECT_GE(ThreadRandom(), 0);
    }).join();
}

// The record form gives the seeded sequence whatever the shared generator draws meanwhile.
TEST(UtilRandom, RecordFormKeepsItsOwnSequence) {
    // ThreadRandom is drawn before each Next, and a and b are interleaved, yet each record must
    // give its seed's own sequence, the same values the thread generator gave above.
    RandomState a(1), b(0xDEADBEEF);
    const int32_t expectedA[] = {269167349, 1169529124, 889801541, 1254073978, 374297457};
    const int32_t expectedB[] = {1366818464, 139157858, 1269386014};
    for (int i = 0; i < 5; ++i) {
        ThreadRandom();
        EXPECT_EQ(a.Next(), expectedA[i]);
        if (i < 3) {
            EXPECT_EQ(b.Next(), expectedB[i]);
        }
    }
}

// Each test gets a root named from the pid and the test name, holding two search folders, emptied
// before the test and removed after it.
class UtilUpdateSearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("util_update_" + std::to_string(getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "first");
        fs::create_directories(root_ / "second");
    }
    void TearDown() override { fs::remove_all(root_); }
    void Touch(const fs::path& path) { std::ofstream(path) << "x"; }
    std::string Folder(const char* name) { return (root_ / name).string(); }
    fs::path root_;
};

// gw-10 beats gw-9 as a number, though "9" sorts after "10" as text, and the tie on 10 goes to the
// first folder. The other extension, the other prefix, the hidden file and the folder named like a
// match are all skipped.
TEST_F(UtilUpdateSearchTest, HighestNumberWinsAndFirstFolderKeepsTies) {
    Touch(root_ / "first" / "gw-9.bin");
    Touch(root_ / "first" / "gw-10.bin");
    Touch(root_ / "second" / "gw-10.bin");
    Touch(root_ / "second" / "gw-7.bin");
    Touch(root_ / "second" / "gw-99.txt");                   // other extension
    Touch(root_ / "second" / "other-50.bin");                // other prefix
    Touch(root_ / "second" / ".gw-80.bin");                  // hidden
    fs::create_directories(root_ / "second" / "gw-90.bin");  // a folder
    std::string path;
    EXPECT_EQ(FindNewestFileIn({Folder("first"), Folder("second")}, "gw", "bin", &path), 10);
    EXPECT_EQ(path, Folder("first") + "/gw-10.bin");
}

// gw-x has no number, and the missing folder is skipped without failing. With nothing found the
// result is 0 and the path stays as it was; a null path is accepted too.
TEST_F(UtilUpdateSearchTest, NothingFoundGivesZeroAndLeavesPath) {
    Touch(root_ / "first" / "gw-x.bin");
    std::string path = "unchanged";
    EXPECT_EQ(FindNewestFileIn({Folder("first"), Folder("missing")}, "gw", "bin", &path), 0);
    EXPECT_EQ(path, "unchanged");
    EXPECT_EQ(FindNewestFileIn({Folder("first")}, "gw", "bin", nullptr), 0);
}

// By default two relative folders are searched in order; in the embedded edition only the C
// drive's folder plus /Updates is searched. Both settings are reset at the end.
TEST(UtilUpdateFolders, EmbeddedEditionSearchesItsOneFolder) {
    EXPECT_EQ(UpdateSearchFolders(), (std::vector<std::string>{"VA-Zudeduzov/Updates", "./Updates"}));
    plat::SetDriveFolder('C', "/srv/c");
    plat::SetEmbeddedEdition(true);
    EXPECT_EQ(UpdateSearchFolders(), std::vector<std::string>{"/srv/c/Updates"});
    plat::SetEmbeddedEdition(false);
    plat::SetDriveFolder('C', "");
}

}  // namespace
