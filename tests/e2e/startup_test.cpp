// Start-up and exit of the real program and of the start-up probe: one instance, exit
// codes, restart, working directory, signals, fonts on the embedded edition.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "startup_support.h"

using namespace startup;

namespace {

const std::string kJovarex = JX_BINARY_DIR "/jovarex";
const std::string kProbe = JX_BINARY_DIR "/jx_startup_probe";

// A copy's listeners stay on an address of its own: on the machine's every address they would
// take the printer ports from the simulators of tests running beside it, and tests' clients
// would reach it.
std::string OwnAddress() {
    return "127.91." + std::to_string(getpid() % 250 + 1) + "." + std::to_string(getpid() / 250 % 250 + 1);
}
const std::vector<std::pair<std::string, std::string>> kOwnListeners = {{"JX_LISTEN_ADDRESS", OwnAddress()}};

}  // namespace

TEST(Startup, RunsUntilSignalledAndLogsEveryLineBeforeTheStop) {
    for (int signal : {SIGTERM, SIGINT}) {
        ProgramFolder folder(kJovarex);
        const pid_t pid = Start(folder, {"-no_printer"}, "/", kOwnListeners);
        const std::string log = WaitForLogText(folder, " ZKF: Starting log\n");
        ASSERT_FALSE(log.empty()) << "no log file with the start-up lines";
        // Named by the time it was opened.
        EXPECT_TRUE(std::regex_match(fs::path(log).filename().string(),
                                     std::regex(R"(20\d\d-\d\d-\d\d \d\d\.\d\d\.\d\d\.log)")))
            << log;
        EXPECT_TRUE(Running(pid));
        kill(pid, signal);
        EXPECT_EQ(WaitExit(pid, 20s), 0) << "signal " << signal;
        const auto lines = Lines(log);
        ASSERT_GE(lines.size(), 4u);
        EXPECT_TRUE(lines[0].ends_with(" ZKF: Starting log")) << lines[0];
        EXPECT_TRUE(lines[1].ends_with(" Fbwf: Loading library...")) << lines[1];
        EXPECT_NE(ReadText(log).find("ZKF: Signal " + std::to_string(signal) + ": closing\n"), std::string::npos)
            << ReadText(log);
        EXPECT_NE(ReadText(folder / "Logs/history.index").find(fs::path(log).filename().string()), std::string::npos);
    }
}

// The bounds are for a loaded machine running the sanitizer suite in parallel: a copy that stops
// at all stops in a few seconds.
TEST(Startup, ASecondCopyWithRunOnceEndsAtOnce) {
    // The copies come and go quickly and none of them needs a display of the machine.
    const std::vector<std::pair<std::string, std::string>> kHeadless = {{"JX_DISPLAY", "headless"},
                                                                        {"JX_LISTEN_ADDRESS", OwnAddress()}};
    ProgramFolder folder(kJovarex);
    const pid_t first = Start(folder, {"-run_once"}, "/", kHeadless);
    ASSERT_FALSE(WaitForLogText(folder, " ZKF: Starting log\n").empty());
    for (const char* arg : {"-run_once", "x-run_once-y"}) {
        const pid_t second = Start(folder, {arg}, "/", kHeadless);
        EXPECT_EQ(WaitExit(second, 60s), 0) << arg;
    }
    EXPECT_EQ(LogFiles(folder).size(), 1u);  // the second copies never opened a log
    // Without the option a second copy goes on, and counts as running once the first ends.
    const pid_t third = Start(folder, {"-no_printer"}, "/", kHeadless);
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(Running(third));
    EXPECT_TRUE(Running(first));
    kill(first, SIGTERM);
    EXPECT_EQ(WaitExit(first, 90s), 0);
    EXPECT_EQ(WaitExit(Start(folder, {"-run_once"}, "/", kHeadless), 60s), 0);
    kill(third, SIGTERM);
    EXPECT_EQ(WaitExit(third, 90s), 0);
    // With no copy left, a "-run_once" copy runs.
    const pid_t last = Start(folder, {"-run_once"}, "/", kHeadless);
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(Running(last));
    kill(last, SIGTERM);
    EXPECT_EQ(WaitExit(last, 90s), 0);
}

TEST(Startup, ExitCodesPassThrough) {
    for (int code : {0, 3, 7, 2}) {
        ProgramFolder folder(kProbe);
        const pid_t pid = Start(folder, {}, "/", {{"JX_PROBE_EXIT", std::to_string(code)}});
        EXPECT_EQ(WaitExit(pid, 20s), code);
    }
}

TEST(Startup, ExitCodeOneWaitsFiveSeconds) {
    ProgramFolder folder(kProbe);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = Start(folder, {}, "/", {{"JX_PROBE_EXIT", "1"}});
    EXPECT_EQ(WaitExit(pid, 30s), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 5s);
}

TEST(Startup, MinusOneRestartsWithTheSameArgumentsEvenWithRunOnce) {
    for (const auto& args :
         {std::vector<std::string>{"-no_auto", "a b"}, std::vector<std::string>{"-run_once", "-no_auto"}}) {
        ProgramFolder folder(kProbe);
        const std::string marker = folder / "runs";
        const pid_t pid =
            Start(folder, args, "/",
                  {{"JX_PROBE_MARKER", marker}, {"JX_PROBE_MODE", "restart_once"}, {"JX_PROBE_EXIT", "5"}});
        // exec in place: the same process ends with the second run's code.
        EXPECT_EQ(WaitExit(pid, 20s), 5);
        const auto runs = Lines(marker);
        ASSERT_EQ(runs.size(), 2u) << ReadText(marker);
        EXPECT_EQ(runs[0], runs[1]);
        std::string expected = "run cwd=" + folder.root() + " args=" + folder.binary();
        for (const auto& a : args) expected += " " + a;
        EXPECT_EQ(runs[0], expected);
    }
}

TEST(Startup, WorksInItsOwnFolderWhereverItIsStarted) {
    ProgramFolder folder(kProbe);
    std::ofstream(folder / "settings.txt") << "from the program folder";
    const std::string marker = folder / "runs";
    const pid_t pid = Start(folder, {}, "/tmp", {{"JX_PROBE_MARKER", marker}, {"JX_PROBE_READ", "settings.txt"}});
    EXPECT_EQ(WaitExit(pid, 20s), 0);
    EXPECT_EQ(ReadText(marker),
              "run cwd=" + folder.root() + " args=" + folder.binary() + " read=from the program folder\n");
}

TEST(Startup, TheExitStopsTheLogWithEveryLineWritten) {
    ProgramFolder folder(kProbe);
    const pid_t pid = Start(folder, {}, "/", {{"JX_PROBE_LOG", "1"}, {"JX_PROBE_EXIT", "3"}});
    EXPECT_EQ(WaitExit(pid, 20s), 3);
    const auto files = LogFiles(folder);
    ASSERT_EQ(files.size(), 1u);
    const std::string text = ReadText(files[0]);
    EXPECT_NE(text.find("ZKF: probe line 99\n"), std::string::npos) << text;
}

TEST(Startup, EmbeddedEditionInstallsNewFontsWithoutRestarting) {
    ProgramFolder folder(kProbe);
    const std::string system = folder / "system-fonts";
    fs::create_directories(folder / "Fonts/sub.ttf");
    fs::create_directory(system);
    std::ofstream(folder / "Fonts/new.ttf") << "new font";
    std::ofstream(folder / "Fonts/kept.ttf") << "shipped";
    std::ofstream(folder / "Fonts/.hidden.ttf") << "hidden";
    std::ofstream(system + "/kept.ttf") << "installed before";
    const std::string marker = folder / "runs";
    const pid_t pid = Start(folder, {}, "/",
                            {{"JX_EMBEDDED", "1"},
                             {"JX_FONT_FOLDER", system},
                             {"JX_PROBE_LOG", "1"},
                             {"JX_PROBE_MARKER", marker},
                             {"JX_PROBE_EXIT", "0"}});
    EXPECT_EQ(WaitExit(pid, 20s), 0);
    EXPECT_EQ(ReadText(system + "/new.ttf"), "new font");
    EXPECT_EQ(ReadText(system + "/kept.ttf"), "installed before");
    EXPECT_FALSE(fs::exists(system + "/.hidden.ttf"));
    EXPECT_FALSE(fs::exists(system + "/sub.ttf"));
    EXPECT_EQ(Lines(marker).size(), 1u);  // start-up went on to Main
    const std::string log = ReadText(LogFiles(folder).at(0));
    EXPECT_NE(log.find("ZKF: Font installed: new.ttf\n"), std::string::npos) << log;
    EXPECT_NE(log.find("ZKF: 1 fonts installed in " + system + "\n"), std::string::npos) << log;

    // Not on the standard edition.
    ProgramFolder plain(kProbe);
    fs::create_directory(plain / "Fonts");
    std::ofstream(plain / "Fonts/other.ttf") << "x";
    const pid_t second = Start(plain, {}, "/", {{"JX_EMBEDDED", "0"}, {"JX_FONT_FOLDER", system}});
    EXPECT_EQ(WaitExit(second, 20s), 0);
    EXPECT_FALSE(fs::exists(system + "/other.ttf"));
}

TEST(Startup, LoadsAccountsAndLanguagesAndLeavesTheirFilesAsTheyWere) {
    ProgramFolder folder(kJovarex);
    // One administrator "boss" with password "1234", as the original machines write it.
    std::string admins(64, '\0');
    admins.replace(0, 4, "boss");
    admins.replace(32, 4, "\x10\xe7\x00\x95", 4);
    admins[62] = 4;
    admins[63] = 3;
    const std::string languages =
        "\xEF\xBB\xBF"
        "English;Deutsch\r\nEnglish;Deutsch\r\nYes,Ja\r\nNo,Nein\r\n";
    std::ofstream(folder / "admins.dat", std::ios::binary) << admins;
    std::ofstream(folder / "Languages.csv", std::ios::binary) << languages;

    const pid_t pid = Start(folder, {"-no_printer"}, "/", kOwnListeners);
    const std::string log = WaitForLogText(folder, "Languages.csv loaded: 2 languages, 2 texts\n");
    EXPECT_FALSE(log.empty()) << "the log does not say the languages were loaded";
    kill(pid, SIGTERM);
    EXPECT_EQ(WaitExit(pid, 20s), 0);
    const std::string text = log.empty() ? std::string{} : ReadText(log);
    EXPECT_NE(text.find("Accounts loaded: 1 administrators from admins.dat, 0 users from users.dat\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(ReadText(folder / "admins.dat"), admins);
    EXPECT_EQ(ReadText(folder / "Languages.csv"), languages);
    EXPECT_TRUE(fs::exists(folder / "users.dat"));
    EXPECT_EQ(fs::file_size(folder / "users.dat"), 0u);
}
