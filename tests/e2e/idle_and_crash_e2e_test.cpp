// The real program without a display, as a machine operated through the web runs it: an
// administrator logged in from the web is logged out after the logout timer set on the web, and a
// fault brings up a headless crash screen that ends by itself with exit code 3, even where SDL
// could open a screen nobody looks at; SIGTERM ends a crash screen that would wait longer.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/rip_print_support.h"
#include "tests/e2e/startup_support.h"
#include "tests/engine/printer_sim_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ripprint::Shell;
using ripprint::ThreadNamed;
using ripprint::WaitUntil;

// Whether a thread blocks a signal, from its SigBlk mask.
bool BlocksSignal(pid_t pid, pid_t thread, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + std::to_string(thread) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigBlk:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

// The staged program folder with an administrator who may set parameters, run without a printer
// and without a display; the web at its own loopback address.
class HeadlessProgram {
public:
    HeadlessProgram() : folder_(JX_BINARY_DIR "/jovarex"), host_(SimPrinter::UniqueHost()) {
        Shell(std::string(JX_SOURCE_DIR "/scripts/stage '") + JX_BINARY_DIR + "' '" + folder_.root() + "'");
        Shell(std::string(JX_SOURCE_DIR "/scripts/add-account --folder '") + folder_.root() + "' chief chiefpw 4");
    }
    // A crash-screen copy that a failed run left is ended with the program.
    ~HeadlessProgram() {
        if (pid_ <= 0) return;
        std::vector<pid_t> children;
        std::ifstream list("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children");
        for (pid_t child; list >> child;) children.push_back(child);
        kill(pid_, SIGKILL);
        startup::WaitExit(pid_, 10s);
        for (pid_t child : children) kill(child, SIGKILL);
    }
    bool Staged() const { return fs::exists(folder_ / "admins.dat") && fs::exists(folder_ / "HTTP"); }
    const startup::ProgramFolder& Folder() const { return folder_; }

    // Started once its web pages answer.
    bool Start(const std::vector<std::pair<std::string, std::string>>& env) {
        std::vector<std::pair<std::string, std::string>> all = {
            {"JX_DISPLAY", "headless"}, {"JX_LISTEN_ADDRESS", host_}, {"JX_HTTP_PORT", "80"}};
        all.insert(all.end(), env.begin(), env.end());
        pid_ = startup::Start(folder_, {"-no_printer"}, folder_.root(), all);
        return pid_ > 0 &&
               WaitUntil([&] { return Web("/jovarex/access").find("Access control") != std::string::npos; }, 60s);
    }
    // The page as the administrator sees it.
    std::string Web(const std::string& path) const {
        return Shell("curl -s --max-time 5 -u chief:chiefpw -H 'X-Requested-With: curl' 'http://" + host_ + path + "'");
    }
    // The exit code; a program still running at the bound is left to the destructor.
    int WaitExit(std::chrono::milliseconds bound) {
        int status = 0;
        const bool ended = WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, bound);
        if (!ended) return startup::kTimedOut;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    }
    pid_t Pid() const { return pid_; }
    std::string Log() const {
        std::string text;
        for (const std::string& f : startup::LogFiles(folder_)) text += startup::ReadText(f);
        return text;
    }

private:
    startup::ProgramFolder folder_;
    std::string host_;
    pid_t pid_ = -1;
};

}  // namespace

TEST(IdleLogoutEndToEnd, AnAdministratorLoggedInOnThePanelIsLoggedOutAfterTheTimerSetOnTheWeb) {
    HeadlessProgram program;
    ASSERT_TRUE(program.Staged());
    ASSERT_TRUE(program.Start({}));
    // The machine's panel logged in as Admin from the web, under the default of 10 minutes.
    ASSERT_NE(program.Web("/jovarex/access_authenticate?level=3").find("Admin (Admin)"), std::string::npos);
    // The timer set on the web afterwards counts for that login at once: one minute.
    const std::string set = program.Web("/jovarex/set_parm?ZKF.AdminsLogoutTimer=1");
    ASSERT_NE(program.Web("/jovarex/json/parms").find("\"ZKF.AdminsLogoutTimer\""), std::string::npos) << set;
    ASSERT_TRUE(
        WaitUntil([&] { return program.Web("/jovarex/access").find("No user logged in") != std::string::npos; }, 150s))
        << "still logged in";
    kill(program.Pid(), SIGTERM);
    EXPECT_EQ(program.WaitExit(30s), 0);
    const std::string log = program.Log();
    const size_t warned = log.find("'Admin' will be logged out without a touch on the panel");
    const size_t ended = log.find("'Admin' logged out after 1 minutes without a touch on the panel");
    ASSERT_NE(ended, std::string::npos) << log;
    EXPECT_LT(warned, ended) << "warned first";
}

TEST(CrashScreenEndToEnd, HeadlessTheCrashScreenEndsByItselfWithThreeAndSigtermEndsAWaitingOne) {
    struct Case {
        const char* what;
        const char* seconds;  // the crash screen's wait
        bool sigterm;         // sent once the screen shows
        bool onReporter;      // the fault sent to the thread that reports crashes
    } const cases[] = {
        {"the wait ends it", "2", false, false},
        {"SIGTERM ends it", "3600", true, false},
        {"the crash reporter leaves a fault sent to the process to others", "3600", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HeadlessProgram program;
        ASSERT_TRUE(program.Staged());
        const std::string shown = program.Folder() / "crash.png";
        // SDL could open a screen here (the offscreen driver); headless is what the program asks.
        std::vector<std::pair<std::string, std::string>> env = {{"SDL_VIDEODRIVER", "offscreen"},
                                                                {"JX_CRASH_SCREEN_SECONDS", c.seconds},
                                                                {"JX_CRASH_SCREEN_SNAPSHOT", shown}};
#if defined(__SANITIZE_THREAD__)
        // A crashed program ends with _exit and joins no thread (the crashed one never returns);
        // the sanitizer would count the finished ones as leaks and replace the exit code.
        const char* options = std::getenv("TSAN_OPTIONS");
        env.emplace_back("TSAN_OPTIONS", std::string(options ? options : "") + ":report_thread_leaks=0");
#endif
        ASSERT_TRUE(program.Start(env));
        if (c.onReporter) {
            // A fault sent to the process is never the waiting reporter's to take.
            const pid_t reporter = ThreadNamed(program.Pid(), "jx-crash");
            ASSERT_GT(reporter, 0) << "no crash reporter thread";
            EXPECT_TRUE(BlocksSignal(program.Pid(), reporter, SIGSEGV)) << "the reporter may take a fault";
        }
        kill(program.Pid(), SIGSEGV);
        if (c.sigterm) {
            ASSERT_TRUE(WaitUntil([&] { return fs::exists(shown); }, 60s)) << "no headless crash screen";
            kill(program.Pid(), SIGTERM);
        }
        EXPECT_EQ(program.WaitExit(120s), 3);
        EXPECT_TRUE(fs::exists(shown)) << "the crash screen was not headless";
        EXPECT_NE(program.Log().find("FATAL ERROR: EXCEPTION_"), std::string::npos) << program.Log();
    }
}
