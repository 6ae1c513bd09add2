// A program that faults on purpose: the crash lines in its log file, the crash screen shown by
// a fresh copy on the headless back end, and exit code 3.
#include <gtest/gtest.h>

#include <regex>

#include "platform/gfx/ImageCodecs.h"
#include "startup_support.h"

using namespace startup;

namespace {

const std::string kProbe = JX_BINARY_DIR "/jx_crash_probe";

struct Crash {
    int exitCode = 0;
    std::string log;  // every log file, oldest name first
    std::string screen;
};

// SDL_VIDEODRIVER names no driver, so the copy falls back to the headless back end even where a
// display exists; there it double-clicks itself and saves what it showed.
Crash RunProbe(const std::string& kind, int noise = 0) {
    ProgramFolder folder(kProbe);
    const pid_t pid = Start(folder, {}, folder.root(),
                            {{"JX_CRASH_KIND", kind},
                             {"JX_CRASH_NOISE", std::to_string(noise)},
                             {"SDL_VIDEODRIVER", "none"},
                             {"JX_CRASH_SCREEN_DOUBLE_CLICK", "1"},
                             {"JX_CRASH_SCREEN_SNAPSHOT", folder / "screen.png"}});
    Crash crash;
    crash.exitCode = WaitExit(pid, 120s);
    auto files = LogFiles(folder);
    std::sort(files.begin(), files.end());
    for (const auto& f : files) crash.log += ReadText(f);
    crash.screen = folder / "screen.png";
    if (fs::exists(crash.screen)) {
        const std::string kept = std::string(JX_BINARY_DIR) + "/crash_" + kind + ".png";
        fs::copy_file(crash.screen, kept, fs::copy_options::overwrite_existing);
        crash.screen = kept;
    } else {
        crash.screen.clear();
    }
    return crash;
}

// The crash lines: the "FATAL ERROR" entry and the frame entries right after it.
std::vector<std::string> CrashLinesOf(const std::string& log) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    const std::regex entry(R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3} ZKF: (.*))");
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, entry)) continue;
        const std::string text = m[1];
        if (text.starts_with("FATAL ERROR: ") || (!lines.empty() && text.starts_with("    "))) lines.push_back(text);
    }
    return lines;
}

}  // namespace

TEST(Crash, EachFaultIsNamedLoggedWithItsFunctionShownAndEndsWithThree) {
    struct Case {
        const char* kind;
        const char* first;
        const char* function;  // the innermost frame of the program's own code
    };
    const Case cases[] = {
        {"divide", "FATAL ERROR: EXCEPTION_INT_DIVIDE_BY_ZERO", "CrashDivide()"},
        {"null_write", "FATAL ERROR: EXCEPTION_ACCESS_VIOLATION (WRITE)", "CrashNullWrite()"},
        {"null_read", "FATAL ERROR: EXCEPTION_ACCESS_VIOLATION (READ)", "CrashNullRead()"},
        {"stack", "FATAL ERROR: EXCEPTION_STACK_OVERFLOW", "CrashRecurse(int)"},
        {"trap", "FATAL ERROR: EXCEPTION_ILLEGAL_INSTRUCTION", "CrashTrap()"},
        {"abort", "FATAL ERROR: EXCEPTION_UNKNOWN", "CrashApp::Main()"},
        {"throw", "FATAL ERROR: EXCEPTION_UNKNOWN", "CrashThrow()"},
        {"thread_throw", "FATAL ERROR: EXCEPTION_UNKNOWN", "CrashThrow()"},
    };
    for (const Case& c : cases) {
        const Crash crash = RunProbe(c.kind);
        EXPECT_EQ(crash.exitCode, 3) << c.kind;
        const auto lines = CrashLinesOf(crash.log);
        ASSERT_GE(lines.size(), 2u) << c.kind << "\n" << crash.log;
        EXPECT_EQ(lines[0], c.first) << c.kind;
        // The frame of the function: its name, and its source line from the debug information.
        const std::regex frame("    .*" + std::regex_replace(c.function, std::regex(R"([()])"), R"(\$&)") +
                               R"(( \[clone [^\]]*\])?:\d+)");
        EXPECT_TRUE(
            std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return std::regex_match(l, frame); }))
            << c.kind << "\n"
            << crash.log;
        EXPECT_FALSE(crash.screen.empty()) << c.kind << ": no crash screen";
    }
}

TEST(Crash, TheScreenShowsTheCrashLinesOnRed) {
    const Crash crash = RunProbe("null_write");
    ASSERT_FALSE(crash.screen.empty());
    plat::BitmapPtr screen = plat::LoadImageFile(crash.screen);
    ASSERT_TRUE(screen);
    ASSERT_EQ(screen->Width(), 1920);
    ASSERT_EQ(screen->Height(), 1080);
    // One band of text per crash line, the restart text in the last band, red elsewhere.
    auto whiteIn = [&](int x0, int x1, int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if (screen->At(x, y) == plat::Rgb(255, 255, 255)) return true;
        return false;
    };
    const size_t lines = CrashLinesOf(crash.log).size();
    for (size_t i = 0; i < lines; ++i) EXPECT_TRUE(whiteIn(0, 400, 18 * int(i), 18 * int(i) + 18)) << "band " << i;
    EXPECT_FALSE(whiteIn(0, 1920, 18 * int(lines), 1062));
    EXPECT_TRUE(whiteIn(1600, 1920, 1062, 1080));
    EXPECT_FALSE(whiteIn(0, 1000, 1062, 1080));
    EXPECT_EQ(screen->At(1000, 500), plat::Rgb(160, 0, 0));
}

TEST(Crash, LinesReachTheFileWhileOtherThreadsLogHeavily) {
    const Crash crash = RunProbe("divide", 4);
    EXPECT_EQ(crash.exitCode, 3);
    const auto lines = CrashLinesOf(crash.log);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "FATAL ERROR: EXCEPTION_INT_DIVIDE_BY_ZERO");
    EXPECT_NE(crash.log.find("noise 3 line"), std::string::npos);
}

TEST(Crash, AFaultInTheLogWriterStillReachesTheFileAndEndsWithThree) {
    // The writer cannot write its own crash: the lines go straight to the open file.
    const Crash crash = RunProbe("writer");
    EXPECT_EQ(crash.exitCode, 3);
    const auto lines = CrashLinesOf(crash.log);
    ASSERT_GE(lines.size(), 2u) << crash.log;
    EXPECT_EQ(lines[0], "FATAL ERROR: EXCEPTION_UNKNOWN");
    EXPECT_FALSE(crash.screen.empty());
}
