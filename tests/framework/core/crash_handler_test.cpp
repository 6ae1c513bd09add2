// The crash handler's pieces that run in a live process: the crash lines, the stack's names and
// lines, and the crash lines' way into the log file. The faults themselves are in tests/e2e.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "framework/core/application/CrashHandler.h"
#include "framework/core/log/ZKFlog.h"
#include "platform/os/StackWalk.h"

using namespace zkf;
namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

__attribute__((noinline)) std::vector<uintptr_t> CaptureHere() {
    uintptr_t raw[16];
    const int n = plat::CaptureStack(raw, 16);
    asm volatile("");
    return std::vector<uintptr_t>(raw, raw + n);
}

// The clock the log stamps with: time() reads a coarse clock that may still show the second
// before one the log has already stamped.
time_t RealtimeSeconds() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec;
}

}  // namespace

TEST(CrashLines, FramesBecomeLinesWithNameAndLineOrNameOnly) {
    const std::string longName(300, 'x');
    const auto lines = BuildCrashLines("EXCEPTION_INT_DIVIDE_BY_ZERO", {
                                                                           {0x1000, "Divide(int)", 42},
                                                                           {0x2000, "", 7},  // no name: left out
                                                                           {0x3000, "main", 0},
                                                                           {0x4000, longName, 3},
                                                                       });
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "FATAL ERROR: EXCEPTION_INT_DIVIDE_BY_ZERO");
    EXPECT_EQ(lines[1], "    Divide(int):42");
    EXPECT_EQ(lines[2], "    main");
    EXPECT_EQ(lines[3], "    " + std::string(ZKFlog::kTextSize - 1 - 4, 'x'));  // a log entry's length
}

TEST(CrashLines, WalkEndsAtARepeatedFrame) {
    const uintptr_t recursion[] = {0x10, 0x20, 0x30, 0x30, 0x30, 0x40};
    EXPECT_EQ(WalkUntilRepeat(recursion, 6), (std::vector<uintptr_t>{0x10, 0x20, 0x30}));
    const uintptr_t ends[] = {0x10, 0, 0x20};
    EXPECT_EQ(WalkUntilRepeat(ends, 3), (std::vector<uintptr_t>{0x10}));
}

TEST(CrashLines, KeepsCopiesOfTheFirst112) {
    CrashLineList list;
    std::string text = "line";
    for (int i = 0; i < 120; ++i) list.Add(text + std::to_string(i));
    text = "changed";
    ASSERT_EQ(list.Count(), CrashLineList::kMaxLines);
    EXPECT_STREQ(list.Line(0), "line0");
    EXPECT_STREQ(list.Line(111), "line111");
    EXPECT_STREQ(list.Line(112), "");
}

TEST(CrashStack, NamesTheCallerWithItsSourceLine) {
    const auto addresses = CaptureHere();
    ASSERT_GE(addresses.size(), 2u);
    const auto frames = plat::DescribeFrames(addresses, false);
    ASSERT_EQ(frames.size(), addresses.size());
    // A sanitizer's interceptor of the walk may come first.
    const auto here = std::find_if(frames.begin(), frames.end(), [](const plat::StackFrame& f) {
        return f.name.find("CaptureHere()") != f.name.npos;
    });
    ASSERT_NE(here, frames.end());
    EXPECT_GT(here->line, 0);
    ASSERT_NE(here + 1, frames.end());
    EXPECT_NE((here + 1)->name.find("CrashStack_NamesTheCallerWithItsSourceLine_Test::TestBody()"), std::string::npos)
        << (here + 1)->name;
}

TEST(CrashStack, WithoutTheLineProgramExportedNamesRemainWithoutLines) {
    plat::SetLineProgram("/nonexistent/addr2line");
    // An exported function of a library, known by its mangled name.
    void* exported = dlsym(RTLD_DEFAULT, "_ZSt9terminatev");
    ASSERT_NE(exported, nullptr);
    const auto frames =
        plat::DescribeFrames({reinterpret_cast<uintptr_t>(exported), reinterpret_cast<uintptr_t>(&CaptureHere)}, true);
    plat::SetLineProgram("");
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].name, "std::terminate()");
    EXPECT_EQ(frames[0].line, 0);
    // The test program's own functions are not exported: no name, so the frame is left out.
    EXPECT_EQ(frames[1].name, "");
    EXPECT_EQ(BuildCrashLines("X", frames), (std::vector<std::string>{"FATAL ERROR: X", "    std::terminate()"}));
}

TEST(CrashLog, LinesReachTheFileWhileOtherThreadsLogHeavily) {
    std::string folder = (fs::temp_directory_path() / "jx-crash-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(folder.data()));
    {
        ZKFlog log(folder);
        log.OpenFile(false);
        std::atomic<bool> stop{false};
        std::vector<std::thread> noise;
        for (int t = 0; t < 4; ++t)
            noise.emplace_back([&, t] {
                for (long i = 0; !stop; ++i) log.Write(0, "noise %d line %ld", t, i);
            });
        while (log.TotalCount() < 3 * ZKFlog::kRingSize) std::this_thread::yield();
        const std::vector<std::string> crash = {"FATAL ERROR: EXCEPTION_UNKNOWN", "    Crashed():12"};
        // The bound is for a writer that hangs; under load the writer may need long.
        EXPECT_TRUE(log.WriteCrashLines(crash, std::chrono::seconds(120)));
        // Read while the noise goes on: the lines are in a file already.
        std::string text;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().extension() == ".log") text += ReadAll(e.path());
        EXPECT_NE(text.find(" ZKF: FATAL ERROR: EXCEPTION_UNKNOWN\n"), std::string::npos);
        EXPECT_NE(text.find(" ZKF:     Crashed():12\n"), std::string::npos);
        stop = true;
        for (auto& t : noise) t.join();
        log.Stop();
    }
    fs::remove_all(folder);
}

TEST(CrashLog, DirectLinesHaveTheLogFilesFormat) {
    char path[] = "/tmp/jx-crash-direct-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    struct tm now {};
    const time_t before = RealtimeSeconds();
    localtime_r(&before, &now);
    WriteLogLinesDirect(fd, {"FATAL ERROR: EXCEPTION_UNKNOWN", "    main:3"});
    WriteLogLineFromSignal(fd, "FATAL ERROR: EXCEPTION_STACK_OVERFLOW", now.tm_gmtoff);
    const time_t after = RealtimeSeconds();
    close(fd);
    std::istringstream in(ReadAll(path));
    unlink(path);

    const std::regex format(R"((\d\d/\d\d/\d\d \d\d:\d\d:\d\d)\.\d{3} ZKF: (.*))");
    std::vector<std::string> texts;
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, format)) << line;
        texts.push_back(m[2]);
        // The stamp is local time of a moment during the writes.
        bool matches = false;
        for (time_t t = before; t <= after; ++t) {
            struct tm tm {};
            localtime_r(&t, &tm);
            char stamp[32];
            strftime(stamp, sizeof stamp, "%d/%m/%y %H:%M:%S", &tm);
            matches |= m[1] == stamp;
        }
        EXPECT_TRUE(matches) << line;
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"FATAL ERROR: EXCEPTION_UNKNOWN", "    main:3",
                                               "FATAL ERROR: EXCEPTION_STACK_OVERFLOW"}));
}
