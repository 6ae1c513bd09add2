// The single-instance lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "os_test_support.h"
#include "platform/os/InstanceLock.h"
#include "platform/os/Process.h"

// Each slash becomes an underscore, and the name is capped at 128 characters, as the 200-character
// input shows.
TEST(InstanceLock, NameComesFromTheProgramPath) {
    EXPECT_EQ(plat::InstanceLock::NameForPath("/opt/jx/jovarex"), "_opt_jx_jovarex");
    EXPECT_EQ(plat::InstanceLock::NameForPath(std::string(200, 'a')).size(), 128u);
}

TEST(InstanceLock, TellsWhetherAnotherCopyHoldsIt) {
    TempFolder tmp;
    // JX_LOCK_DIR moves the lock files into the temporary folder, and the pid in the name keeps
    // parallel runs apart.
    setenv("JX_LOCK_DIR", tmp.path().c_str(), 1);
    const std::string name = "_test_" + std::to_string(getpid());
    {
        plat::InstanceLock first, second, third;
        EXPECT_TRUE(first.Acquire(name));
        EXPECT_FALSE(second.Acquire(name));
        // A refused Acquire still leaves the object counted as holding, so it must be released
        // like a successful one.
        EXPECT_TRUE(second.Held());
        EXPECT_TRUE(plat::InstanceLock().Acquire(name + "_other"));
        // The second copy still runs when the first ends.
        first.Release();
        // Refused even after first let go, because second still counts as holding.
        EXPECT_FALSE(third.Acquire(name));
        second.Release();
        third.Release();
        // Only once second and third have released is the name free again.
        EXPECT_TRUE(first.Acquire(name));
    }
    plat::InstanceLock again;
    EXPECT_TRUE(again.Acquire(name));  // the destructors released it
    unsetenv("JX_LOCK_DIR");
}

TEST(InstanceLock, IsNotInheritedByChildren) {
    TempFolder tmp;
    setenv("JX_LOCK_DIR", tmp.path().c_str(), 1);
    const std::string name = "_child_" + std::to_string(getpid());
    const std::string file = plat::InstanceLock::LockFilePath(name);
    EXPECT_EQ(file.rfind(tmp.path(), 0), 0u);
    plat::InstanceLock lock;
    ASSERT_TRUE(lock.Acquire(name));
    // flock -n fails while we hold it; a child holding an inherited copy would keep it.
    const auto held = plat::RunProcess({"flock", "-n", file, "true"}, std::chrono::seconds(10));
    // flock -n exits with 1 when it cannot take the lock at once, which shows our lock is visible
    // to another process.
    EXPECT_EQ(held.exitCode, 1);
    lock.Release();
    const auto free = plat::RunProcess({"flock", "-n", file, "true"}, std::chrono::seconds(10));
    EXPECT_EQ(free.exitCode, 0);
    unsetenv("JX_LOCK_DIR");
}
