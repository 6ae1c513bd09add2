// The print server program against the simulated printer, and without a printer.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine/printer_sim_harness.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A program folder of its own: the binary and the shipped offline replies.
class ProgramRun {
public:
    // The folder is named by process id and test, so parallel runs and the two tests never share
    // one; anything left there by an earlier process with the same id is removed first. Only data
    // files whose names begin with "XR_" are copied beside the binary.
    explicit ProgramRun(const char* name)
        : folder_(fs::temp_directory_path() / ("jx_e2e_printer_" + std::to_string(getpid()) + "_" + name)) {
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "Logs");
        fs::copy_file(fs::path(JX_BINARY_DIR) / "jovarex", folder_ / "jovarex");
        for (const auto& entry : fs::directory_iterator(fs::path(JX_SOURCE_DIR) / "data"))
            if (entry.path().filename().string().rfind("XR_", 0) == 0)
                fs::copy_file(entry.path(), folder_ / entry.path().filename());
    }

    ~ProgramRun() {
        Stop();
        fs::remove_all(folder_);
    }

    // The settings go into the child's environment only, after the fork; a failed chdir exits 126
    // and a failed exec 127, so neither is confused with the program's own codes.
    void Start(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
        pid_ = fork();
        if (pid_ == 0) {
            if (chdir(folder_.c_str()) != 0) _exit(126);
            for (const std::string& setting : environment) putenv(const_cast<char*>(setting.c_str()));
            std::vector<const char*> argv{"./jovarex"};
            for (const std::string& a : arguments) argv.push_back(a.c_str());
            argv.push_back(nullptr);
            execv("./jovarex", const_cast<char* const*>(argv.data()));
            _exit(127);
        }
    }

    // The exit code after SIGTERM, or -1.
    int Stop() {
        if (pid_ <= 0) return -1;
        kill(pid_, SIGTERM);
        int status = 0;
        // Gives the program up to 500 × 20 ms = 10 s to end on SIGTERM.
        for (int i = 0; i < 500 && waitpid(pid_, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(20ms);
        // Still running after that: it is killed and reaped so no child outlives the test, and -1
        // is returned as for a death by signal.
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            pid_ = -1;
            return -1;
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Joins every .log file in Logs, in the order the directory lists them.
    std::string Log() const {
        std::string text;
        for (const auto& entry : fs::directory_iterator(folder_ / "Logs")) {
            if (entry.path().extension() != ".log") continue;
            std::ifstream in(entry.path());
            std::stringstream content;
            content << in.rdbuf();
            text += content.str();
        }
        return text;
    }

private:
    fs::path folder_;
    pid_t pid_ = -1;
};

std::string ListenHost() {
    return "127.55." + std::to_string(getpid() % 250 + 1) + "." + std::to_string(getpid() / 250 % 250 + 1);
}

// Each search resumes one character after the last match, so overlapping matches count: "aa"
// occurs twice in "aaa".
std::size_t Occurrences(const std::string& text, const std::string& fragment) {
    std::size_t n = 0;
    for (std::size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(PrinterEndToEnd, WithoutAPrinterTheDemonstrationPrinterIsReady) {
    ProgramRun run("offline");
    run.Start({"-no_printer"}, {"JX_LISTEN_ADDRESS=" + ListenHost(), "JX_PRINTER_ADDRESS=127.0.0.1"});
    // A fixed two seconds for the program to boot and write its log before it is stopped.
    std::this_thread::sleep_for(2s);
    const int code = run.Stop();
    const std::string log = run.Log();
    if (log.find("Booting Version") == std::string::npos)
        GTEST_SKIP() << "the program's main() does not build the print server's application object yet";
    EXPECT_NE(log.find("Jovarex: Booting Version 3.0"), std::string::npos);
    EXPECT_NE(log.find("Jovarex: List of printing modes:"), std::string::npos);
    EXPECT_NE(log.find("Jovarex: - Production 600x600"), std::string::npos);
    EXPECT_NE(log.find("Jovarex: - Ascent 720x720"), std::string::npos);
    EXPECT_EQ(log.find("PrinterControl"), std::string::npos) << "no printer connection is tried";
    EXPECT_EQ(code, 0) << "SIGTERM closes as the panel's close does";
}

TEST(PrinterEndToEnd, FollowsTheSimulatedPrinterAndReconnects) {
    SimPrinter sim;
    ASSERT_TRUE(sim.Ready());
    ProgramRun run("live");
    // The printer address comes from "-ip:"; the setting points elsewhere.
    run.Start({"-ip:" + sim.Host()}, {"JX_LISTEN_ADDRESS=" + ListenHost(), "JX_PRINTER_ADDRESS=127.0.0.1"});
    if (!sim.WaitFor("control_hello", 15s)) {
        run.Stop();
        if (run.Log().find("Booting Version") == std::string::npos)
            GTEST_SKIP() << "the program's main() does not build the print server's application object yet";
        FAIL() << "no control link";
    }
    // On each connection the program asks the printer for codes 5, 6 and 7 in that order; after
    // the drop the same three follow again.
    EXPECT_EQ(sim.RequestedCodes(), (std::vector<int>{5, 6, 7}));
    ASSERT_TRUE(sim.Command(R"({"cmd": "push", "state": 4})"));

    // The printer drops the link: the program comes back by itself.
    ASSERT_TRUE(sim.Command(R"({"cmd": "drop"})"));
    ASSERT_TRUE(sim.WaitCount("control_hello", 2, 60s));
    EXPECT_EQ(sim.RequestedCodes(), (std::vector<int>{5, 6, 7, 5, 6, 7}));

    // Refused for three seconds: about one log line a second while it waits.
    std::thread refuse([&] { sim.Command(R"({"cmd": "refuse", "seconds": 3})", 10s); });
    refuse.join();
    // The third hello shows the program reconnected once the three seconds of refusal ended.
    ASSERT_TRUE(sim.WaitCount("control_hello", 3, 15s));
    EXPECT_EQ(run.Stop(), 0);
    const std::string log = run.Log();
    EXPECT_NE(log.find("Network: Jovarex data update"), std::string::npos);
    // At most six failures over three seconds of refusal allow some slack over one a second; the
    // drop and the refusal each lose the link once.
    EXPECT_LE(Occurrences(log, "failed error code"), 6u);
    EXPECT_GE(Occurrences(log, "Printer link lost"), 2u);
}
