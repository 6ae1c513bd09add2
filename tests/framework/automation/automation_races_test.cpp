// The automation object, its drives and its debug table are ended, let go and rewritten on one
// thread while another reads them. Each case runs the two threads one after the other, ordered
// only by a relaxed flag that orders nothing for the thread sanitizer: what keeps them apart is
// the code's own locking, and a missing lock shows as a race every time, not once in a while.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/automation/cycle/ZKFauto.h"
#include "framework/automation/drives/ZKFfb.h"
#include "tests/framework/automation/automation_support.h"

namespace zkf::test {
namespace {

constexpr auto kUnordered = std::memory_order_relaxed;

void WaitFor(const std::atomic<bool>& flag) {
    while (!flag.load(kUnordered)) std::this_thread::yield();
}

// first on a thread of its own, then second on this one.
void OneAfterTheOther(const std::function<void()>& first, const std::function<void()>& second) {
    std::atomic<bool> done{false};
    std::thread thread([&] {
        first();
        done.store(true, kUnordered);
    });
    WaitFor(done);
    second();
    thread.join();
}

// A monitor's hold may be the last reference to a drive: the drive is then deleted on the
// monitor's thread while the automation's stop lets the fieldbus's devices go.
TEST(AutomationRaces, TheLastHoldDeletesADriveWhileTheFieldbusLetsItsDeviceGo) {
    FlagsReset flags;
    struct Case {
        const char* name;
        bool driveFirst;
    } cases[] = {{"drive deleted, then devices released", true}, {"devices released, then drive deleted", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        ACC_FIELDBUS bus(clock);
        ZKFdrv* drive = new ZKFfb(bus, "Gate", "tarvo_gwx:1 can0:5", 0);
        DriveHold monitor(drive);
        ZKFauto::ReleaseDrive(drive);  // the application lets it go
        const std::function<void()> lastHoldEnds = [&] { monitor.Reset(); };
        const std::function<void()> stopReleases = [&] { bus.ReleaseDevices(); };
        if (c.driveFirst) {
            OneAfterTheOther(lastHoldEnds, stopReleases);
        } else {
            OneAfterTheOther(stopReleases, lastHoldEnds);
        }
        EXPECT_EQ(bus.DeviceCount(), 0);
        EXPECT_EQ(bus.Lookup(1, 0, 5), nullptr);
    }
}

}  // namespace
}  // namespace zkf::test
