// The lock that keeps a folder to one process: refused while another holds it, free again once
// the holder's process is gone, however it ended.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "os_test_support.h"
#include "platform/os/FolderLock.h"

using plat::FolderLock;

namespace {

std::string FileText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(FolderLock, HeldByAnotherProcessUntilItDies) {
    TempFolder tmp;
    const std::string path = tmp.path() + "/InUse.lock";
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        FolderLock lock;
        const char ok = lock.Take(path) == FolderLock::Result::kTaken ? 'y' : 'n';
        if (write(ready[1], &ok, 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    const std::string written = FileText(path);
    FolderLock lock;
    int holder = 0;
    EXPECT_EQ(lock.Take(path, &holder), FolderLock::Result::kHeldElsewhere);
    EXPECT_EQ(holder, child);
    EXPECT_FALSE(lock.Held());
    EXPECT_EQ(FileText(path), written);  // the refused one writes nothing
    // Killed, not ended: the kernel drops the lock with the process.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(lock.Take(path, &holder), FolderLock::Result::kTaken);
    EXPECT_EQ(FileText(path), std::to_string(getpid()) + "\n");
    // Within one process, too, a second taker is refused until the first lets go.
    FolderLock second;
    EXPECT_EQ(second.Take(path), FolderLock::Result::kHeldElsewhere);
    lock.Release();
    EXPECT_EQ(second.Take(path), FolderLock::Result::kTaken);
    // A folder that takes no file is no sign of another holder.
    EXPECT_EQ(FolderLock().Take(tmp.path() + "/missing/InUse.lock"), FolderLock::Result::kUnavailable);
    close(ready[0]);
    close(ready[1]);
}
