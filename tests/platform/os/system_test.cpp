// Settings, the replaceable system control, program path and termination signals.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "os_test_support.h"
#include "platform/os/ProgramPath.h"
#include "platform/os/SystemControl.h"
#include "platform/os/SystemSettings.h"
#include "platform/os/TerminationSignals.h"

namespace {

class RecordingControl : public plat::SystemControl {
public:
    bool Shutdown(plat::ShutdownMode mode) override {
        last = mode;
        ++calls;
        return true;
    }
    bool SetClock(int64_t seconds, int) override {
        clock = seconds;
        return true;
    }
    plat::ShutdownMode last = plat::ShutdownMode::Halt;
    int calls = 0;
    int64_t clock = 0;
};

}  // namespace

TEST(SystemControl, TestsReplaceIt) {
    RecordingControl fake;
    // While installed, the fake is what TheSystemControl returns. Passing nullptr brings back the
    // default.
    plat::UseSystemControl(&fake);
    EXPECT_TRUE(plat::TheSystemControl().Shutdown(plat::ShutdownMode::Reboot));
    EXPECT_TRUE(plat::TheSystemControl().SetClock(1700000000, 5));
    EXPECT_EQ(fake.last, plat::ShutdownMode::Reboot);
    EXPECT_EQ(fake.clock, 1700000000);
    plat::UseSystemControl(nullptr);
    EXPECT_NE(&plat::TheSystemControl(), &fake);
    EXPECT_FALSE(plat::TheSystemControl().SetClock(0, 1000));  // refused before any system call
}

TEST(SystemSettings, EmbeddedEditionAndFontFolder) {
    // The global settings are saved and restored, so later tests see them unchanged.
    const bool embedded = plat::EmbeddedEdition();
    plat::SetEmbeddedEdition(true);
    EXPECT_TRUE(plat::EmbeddedEdition());
    plat::SetEmbeddedEdition(embedded);
    const std::string folder = plat::SystemFontFolder();
    EXPECT_FALSE(folder.empty());
    plat::SetSystemFontFolder("/tmp/fonts");
    EXPECT_EQ(plat::SystemFontFolder(), "/tmp/fonts");
    plat::SetSystemFontFolder(folder);
}

TEST(ProgramPath, PointsAtThisExecutable) {
    const std::string path = plat::ProgramPath();
    // The check depends on the test binary being named test_platform_os.
    EXPECT_TRUE(path.ends_with("/test_platform_os")) << path;
    EXPECT_EQ(plat::ProgramFolder() + "/test_platform_os", path);
    TempFolder tmp;
    const std::string before = plat::CurrentDirectory();
    ASSERT_TRUE(plat::ChangeDirectory(tmp.path()));
    // Both sides are made canonical, because the temporary path may pass through a symbolic link.
    EXPECT_EQ(std::filesystem::canonical(plat::CurrentDirectory()), std::filesystem::canonical(tmp.path()));
    EXPECT_FALSE(plat::ChangeDirectory(tmp / "missing"));
    // The old directory is restored before tmp removes the current one at the end of the scope.
    ASSERT_TRUE(plat::ChangeDirectory(before));
}

TEST(TerminationWatcher, DeliversSignalsToItsThread) {
    // In a child, so the blocked mask and the signal stay out of the test runner.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Blocking the signals before the watcher starts keeps SIGTERM pending for the watcher.
        // Otherwise its default action would kill the child.
        plat::BlockTerminationSignals();
        std::atomic<int> got{0};
        plat::TerminationWatcher watcher;
        watcher.Start([&](int sig) { got = sig; });
        kill(getpid(), SIGTERM);
        // Polls for at most 500 × 10 ms = 5 s.
        for (int i = 0; i < 500 && !got; ++i) usleep(10000);
        watcher.Stop();
        _exit(got == SIGTERM ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Had the signal not been caught by the watcher, SIGTERM would have ended the child and
    // WIFEXITED would be false.
    ASSERT_TRUE(WIFEXITED(status)) << "killed by the signal";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
