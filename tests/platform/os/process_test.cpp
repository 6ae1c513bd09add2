// Child processes: argument vectors, time-outs, reaping, descriptors, working directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "os_test_support.h"
#include "platform/os/Process.h"

using namespace std::chrono_literals;

// A normal exit reports its code with signal 0. A death by signal reports exitCode -1 and that
// signal. started is false when the program cannot be run: a missing absolute path, a bare name
// found on no PATH entry, or an empty argument vector.
TEST(Process, ExitCodesAndSignalsAreReported) {
    struct Case {
        std::vector<std::string> argv;
        bool started;
        int exitCode;
        int signal;
    };
    const Case cases[] = {
        {{"true"}, true, 0, 0},
        {{"false"}, true, 1, 0},
        {{"sh", "-c", "exit 7"}, true, 7, 0},
        {{"sh", "-c", "kill -TERM $$"}, true, -1, SIGTERM},
        {{"/no/such/program"}, false, -1, 0},
        {{"no-such-program-jx"}, false, -1, 0},
        {{}, false, -1, 0},
    };
    for (const auto& c : cases) {
        const auto r = plat::RunProcess(c.argv, 10s);
        EXPECT_EQ(r.started, c.started) << (c.argv.empty() ? "" : c.argv[0]);
        EXPECT_EQ(r.exitCode, c.exitCode) << (c.argv.empty() ? "" : c.argv[0]);
        EXPECT_EQ(r.signal, c.signal);
        EXPECT_FALSE(r.timedOut);
    }
}

TEST(Process, ArgumentsAreNeverReadByAShell) {
    TempFolder tmp;
    const std::string marker = tmp / "injected";
    const std::string evil = "x; touch " + marker;
    plat::SpawnOptions quiet;
    quiet.quiet = true;
    // printf prints its argument as is. Only a shell would read the ";" and run touch, and the
    // marker's absence shows none did.
    const auto r = plat::RunProcess({"printf", "%s", evil}, 10s, quiet);
    EXPECT_TRUE(r.Succeeded());
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(Process, TimeOutKillsAndReapsTheChild) {
    TempFolder tmp;
    const std::string script = tmp / "hang.sh";
    // A time-out that did not kill would wait far past the suite's own time-out.
    WriteScript(script, "echo $$ > '" + (tmp / "pid") + "'\nexec sleep 1000\n");
    const auto r = plat::RunProcess({script}, 300ms);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.signal, SIGKILL);
    const pid_t pid = std::stoi(ReadText(tmp / "pid"));
    // Signal 0 only tests whether the pid exists. A zombie would still exist, so failure here
    // means the child was reaped.
    EXPECT_NE(kill(pid, 0), 0);  // gone, not a zombie
}

TEST(Process, ChildrenGetOnlyStdioAndTheirWorkingDirectory) {
    TempFolder tmp;
    // A descriptor opened without close-on-exec must still not reach the child.
    const int opened = open((tmp / "leak").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(opened, 0);
    const int leaky = dup2(opened, 47);  // a number the listing itself never uses
    close(opened);
    ASSERT_EQ(leaky, 47);
    const std::string out = tmp / "out";
    plat::SpawnOptions root;
    root.workingDirectory = "/";
    // In sh -c, the word after the script fills $0 and out becomes $1, so the path never passes
    // through the script text.
    const auto r = plat::RunProcess({"sh", "-c", "pwd > \"$1\"; ls /proc/self/fd >> \"$1\"", "sh", out}, 10s, root);
    close(leaky);
    ASSERT_TRUE(r.Succeeded());
    std::istringstream lines(ReadText(out));
    std::string cwd;
    std::getline(lines, cwd);
    EXPECT_EQ(cwd, "/");
    // Descriptor 47 must be absent from the child's list even though it lacks close-on-exec.
    for (std::string fd; std::getline(lines, fd);) EXPECT_NE(fd, std::to_string(leaky));
}

TEST(Process, DetachedChildrenAreReaped) {
    ASSERT_TRUE(plat::SpawnDetached({"true"}));
    ASSERT_TRUE(plat::SpawnDetached({"false"}));
    EXPECT_FALSE(plat::SpawnDetached({"/no/such/program"}));
    // The pause gives the detached children time to exit before ReapDetached collects them.
    std::this_thread::sleep_for(200ms);
    plat::ReapDetached();
    // No child of ours is left, alive or zombie.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}
