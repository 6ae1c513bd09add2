// A process killed in the middle of saving its tables: every table opens afterwards with every
// record saved before. The saving process is this test program itself, run with the disabled
// child test below, which reports each completed save on descriptor 3.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "queue_fixture.h"

using namespace jx;

extern char** environ;

namespace {

using namespace queuetest;

constexpr const char* kRootVariable = "JX_QUEUE_CRASH_ROOT";
constexpr int kProgressFd = 3;
constexpr int kFirstRecords = 300;

std::unique_ptr<DiskArray> AttachArray(const std::string& root) {
    DiskArrayOptions options;
    options.driveFolder = [root](char letter) { return root + "/" + letter; };
    options.listDiskIdentifiers = [] { return std::vector<std::string>{}; };
    auto array = std::make_unique<DiskArray>(options);
    array->SetupDiskArray();
    return array;
}

// Record i of a table: its name tells its position, so a table read back shows any hole.
QueueRecord Numbered(int i) {
    QueueRecord record = MakeRecord(std::to_string(i) + "-0", 1);
    std::memset(record.thumbnail, i & 0xFF, sizeof record.thumbnail);
    return record;
}

// Opens both tables, checks their records are 0..n-1 in order, returns the smaller count.
int CheckTables(const DiskArray& array, std::string* problem) {
    int smallest = INT32_MAX;
    for (const char* name : {"Source.db", "Out.db"}) {
        QueueDatabase table;
        std::vector<int> raised;
        table.SetErrorHandler([&](int32_t code, const char*) { raised.push_back(code); });
        if (!table.Open(&array, name, true, false) || !raised.empty()) *problem = std::string(name) + " damaged";
        QueueDatabase::Guard lock({&table});
        for (int32_t i = 0; i < table.Count(); ++i) {
            const QueueRecord& record = *table.At(i);
            if (record.Name() != std::to_string(i) + "-0" || record.thumbnail[39999] != (i & 0xFF)) {
                *problem = std::string(name) + " record " + std::to_string(i) + " is wrong";
                break;
            }
        }
        smallest = std::min(smallest, table.Count());
    }
    return smallest;
}

TEST(queue_Crash, DISABLED_ChildSavesUntilKilled) {
    const char* root = std::getenv(kRootVariable);
    ASSERT_NE(root, nullptr);
    auto array = AttachArray(root);
    QueueDatabase source(QueueDatabase::kRankSource), out(QueueDatabase::kRankOut);
    source.Open(array.get(), "Source.db", true, false);
    out.Open(array.get(), "Out.db", true, false);
    // A kill between the two saves leaves Source.db one record ahead.
    const int32_t start = std::min(source.Count(), out.Count());
    while (source.Count() > start) source.Remove(start, false);
    while (out.Count() > start) out.Remove(start, false);
    for (int i = start;; ++i) {
        source.InsertAt(Numbered(i), i, false);
        out.InsertAt(Numbered(i), i, false);
        if (!source.Save() || !out.Save()) return;
        const std::string done = std::to_string(i + 1) + "\n";
        if (write(kProgressFd, done.data(), done.size()) < 0) return;
    }
}

TEST(queue_Crash, KilledInTheMiddleOfASaveLosesNothingSaved) {
    Bench bench(3);
    {
        QueueDatabase source, out;
        source.Open(bench.array.get(), "Source.db", false, false);
        out.Open(bench.array.get(), "Out.db", false, false);
        for (int i = 0; i < kFirstRecords; ++i) {
            source.InsertAt(Numbered(i), i, false);
            out.InsertAt(Numbered(i), i, false);
        }
        ASSERT_TRUE(source.Save() && out.Save());
    }
    setenv(kRootVariable, bench.root.path.c_str(), 1);
    int saved = kFirstRecords;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], kProgressFd);
        std::vector<std::string> args = {"/proc/self/exe", "--gtest_filter=queue_Crash.DISABLED_ChildSavesUntilKilled",
                                         "--gtest_also_run_disabled_tests"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t child = -1;
        ASSERT_EQ(posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);

        // Let it complete a few saves, then kill it at a point that moves with the round.
        int acknowledged = saved;
        std::string pending;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (acknowledged < saved + 3 && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 1000) <= 0) continue;
            char buffer[256];
            const ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            pending.append(buffer, static_cast<size_t>(n));
            for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
                acknowledged = std::atoi(pending.substr(0, end).c_str());
        }
        std::this_thread::sleep_for(std::chrono::microseconds(700 * round + 300));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        // Saves acknowledged after the last read also count.
        char buffer[256];
        for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) pending.append(buffer, static_cast<size_t>(n));
        for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
            acknowledged = std::atoi(pending.substr(0, end).c_str());
        close(fds[0]);
        ASSERT_GT(acknowledged, saved) << "the child saved nothing";

        auto array = AttachArray(bench.root.path);
        std::string problem;
        const int count = CheckTables(*array, &problem);
        EXPECT_EQ(problem, "");
        EXPECT_GE(count, acknowledged);
        // Both copies on the parity array are whole tables too.
        for (int member : {0, 1})
            for (const char* name : {"Source.db", "Out.db"})
                EXPECT_GE(SavedRecords(array->MemberFolder(member) + "/" + name), 0);
        saved = count;
    }
    unsetenv(kRootVariable);
}

}  // namespace
