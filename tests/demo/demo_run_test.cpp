// The demonstration as a newcomer meets it: `scripts/run` itself, without options, with no
// display and its standard input at /dev/null as in CI, and the README's commands as written.
// The README's job command sends a job to the program, a second `scripts/run` finds the first
// running, the README's account command gives the remote display a login, a layout of the job
// waits ready in the job queue when the demonstration is started again, and the program prints
// it into the demonstration's printer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "engine/queues/Layout.h"
#include "engine/queues/QueueDatabase.h"
#include "engine/store/StoredJob.h"
#include "tests/e2e/rip_print_support.h"
#include "tests/e2e/startup_support.h"

namespace {

using namespace std::chrono_literals;
using namespace jx;
using namespace ripprint;

constexpr char kTitle[] = "Demo job";

// scripts/run in a process group of its own, so nothing it started outlives the test.
class Demonstration {
public:
    explicit Demonstration(const startup::ProgramFolder& folder) : folder_(folder) {
        // Its scratch folders go where the test can see them gone.
        std::filesystem::create_directories(folder / "tmp");
        std::vector<std::string> settings = {"JX_PROGRAM_DIR=" + folder.root(), "JX_LOCK_DIR=" + (folder / "lock"),
                                             "TMPDIR=" + (folder / "tmp")};
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            // Headless, as on a machine without a desktop.
            if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
                entry.rfind("JX_", 0) == 0 || entry.rfind("TMPDIR=", 0) == 0)
                continue;
            settings.push_back(entry);
        }
        std::vector<char*> envp;
        for (std::string& s : settings) envp.push_back(s.data());
        envp.push_back(nullptr);
        const std::string script = JX_SOURCE_DIR "/scripts/run";
        char* argv[] = {const_cast<char*>(script.c_str()), nullptr};
        const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        const int out = ::open((folder / "run.out").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(122);
            execve(argv[0], argv, envp.data());
            _exit(121);
        }
        ::close(in);
        ::close(out);
    }
    ~Demonstration() { Stop(); }

    // Ctrl-C's way: SIGTERM to the script, then its exit code.
    int Stop() {
        if (pid_ <= 0) return -1;
        kill(pid_, SIGTERM);
        const int code = startup::WaitExit(pid_, 60s);
        kill(-pid_, SIGKILL);
        pid_ = -1;
        return code;
    }

    size_t LogCount(const std::string& text) const { return startup::LogCount(folder_, text); }
    std::string Output() const { return startup::ReadText(folder_ / "run.out"); }

private:
    const startup::ProgramFolder& folder_;
    pid_t pid_ = -1;
};

// The README's command that starts with `start` (a code line of its own, indented), as written.
std::string ReadmeCommand(const std::string& start) {
    std::istringstream readme(startup::ReadText(JX_SOURCE_DIR "/README.md"));
    for (std::string line; std::getline(readme, line);) {
        const size_t text = line.find_first_not_of(' ');
        if (text != std::string::npos && text >= 4 && line.compare(text, start.size(), start) == 0)
            return line.substr(text);
    }
    return {};
}

// The web's answer to the remote display's page: its status code and body.
std::string FetchRemotePage(const std::string& credentials) {
    return Shell("curl -s --max-time 10 -w '\\n%{http_code}' " + (credentials.empty() ? "" : "-u " + credentials) +
                 " http://127.0.0.1/jovarex/remote");
}

// A layout of the one received job, filed ready in the job queue while the program is down.
void QueueLayoutOfTheJob(const startup::ProgramFolder& folder) {
    OfflineArray offline(folder);
    const std::string name = offline.SourceName(kTitle);
    ASSERT_FALSE(name.empty()) << "the job was not filed";
    StoredJob job(offline.environment);
    ASSERT_TRUE(job.Init(name.c_str(), true));
    Layout layout(offline.layouts);
    layout.Init(nullptr);
    ASSERT_TRUE(layout.AddPlacement(&job, 0, 0, job.Header().width, job.Header().lines, 0, 0));
    std::snprintf(layout.title, sizeof layout.title, "%s", kTitle);
    layout.printMode = job.PrintMode();
    layout.printMode.direction = job.Header().direction;
    layout.copies = 1;
    layout.ComputeExtents();
    layout.RenderThumbnail();
    ASSERT_TRUE(layout.Write());
    ASSERT_GE(offline.tables.out.AddLayout(layout, kJobReady, true), 0);
    layout.ReleaseJobs();
}

TEST(Demonstration, RunWithoutOptionsPrintsAJob) {
    const std::string sendJob = ReadmeCommand("python3 tests/peers/sim_rip.py send ");
    ASSERT_NE(sendJob.find(kTitle), std::string::npos) << "the README sends no job titled " << kTitle;
    const std::string addAccount = ReadmeCommand("scripts/add-account --folder build/program ");
    ASSERT_FALSE(addAccount.empty()) << "the README adds no account";
    // Port 80 needs root; elsewhere the web's pages are not this test's to check.
    const bool web = geteuid() == 0;
    startup::ProgramFolder folder(JX_BINARY_DIR "/jovarex");
    {
        Demonstration demo(folder);
        // The RIP's listeners open once the printer's status port answered.
        ASSERT_TRUE(WaitUntil([&] { return demo.LogCount("JX-DataPort: waiting connection") > 0; }, 240s))
            << demo.Output();
        const std::string sent = Shell("cd " JX_SOURCE_DIR " && " + sendJob);
        EXPECT_NE(sent.find("\"sent\": true"), std::string::npos) << sendJob << "\n" << sent;
        ASSERT_TRUE(WaitUntil([&] { return demo.LogCount("XE: end of data") > 0; }, 60s)) << "the job was not received";

        // A second demonstration in the same program folder says the first runs and ends.
        const std::string second = Shell("JX_PROGRAM_DIR=" + folder.root() +
                                         " " JX_SOURCE_DIR "/scripts/run </dev/null 2>&1; echo \"exit $?\"");
        EXPECT_NE(second.find("is already running"), std::string::npos) << second;
        EXPECT_NE(second.find("exit 0"), std::string::npos) << second;
        EXPECT_EQ(second.find("Traceback"), std::string::npos) << second;

        if (web) {
            ASSERT_TRUE(WaitUntil([&] { return demo.LogCount("HTTP: waiting connection") > 0; }, 60s));
            const std::string refused = FetchRemotePage("");
            EXPECT_TRUE(refused.ends_with("\n401")) << refused;
            EXPECT_NE(refused.find("No operator account exists yet"), std::string::npos) << refused;
        }
        ASSERT_EQ(demo.Stop(), 0) << demo.Output();
    }
    QueueLayoutOfTheJob(folder);
    // The README's account, added while the program is stopped, into this test's program folder.
    std::string account = addAccount;
    account.replace(account.find("build/program"), std::string("build/program").size(), folder.root());
    const std::string added = Shell("cd " JX_SOURCE_DIR " && " + account + " 2>&1; echo \"exit $?\"");
    ASSERT_NE(added.find("exit 0"), std::string::npos) << account << "\n" << added;
    const std::vector<std::string> words = [&] {
        std::istringstream in(addAccount);
        std::vector<std::string> all;
        for (std::string word; in >> word;) all.push_back(word);
        return all;
    }();
    ASSERT_GE(words.size(), 6u) << addAccount;
    const std::string credentials = words[words.size() - 3] + ":" + words[words.size() - 2];

    Demonstration demo(folder);
    // "connecting to" and "connected to" come before either; a refused connect ends the print.
    constexpr char kRefused[] = "PrinterData: connect 127.0.0.2:9100 failed";
    const auto ended = [&] { return demo.LogCount("Print end (") > 0 || demo.LogCount(kRefused) > 0; };
    ASSERT_TRUE(WaitUntil(ended, 240s)) << "the layout was not printed\n" << demo.Output();
    EXPECT_EQ(demo.LogCount(kRefused), 0u) << "the demonstration's printer has no data port";
    EXPECT_EQ(demo.LogCount("Print end (completed)"), 1u);
    if (web) {
        const std::string remote = FetchRemotePage(credentials);
        EXPECT_TRUE(remote.ends_with("\n200")) << credentials << "\n" << remote.substr(0, 300);
    }
    EXPECT_EQ(demo.Stop(), 0) << demo.Output();
    // Nothing of the demonstration's printer is left behind.
    EXPECT_TRUE(std::filesystem::is_empty(folder / "tmp"));
}

}  // namespace
