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

// Where the other thread is in a hook, and where the object's end is.
struct HookGate {
    std::atomic<bool> inHook{false};
    std::atomic<bool> ending{false};
};

// An application's automation object with state of its own that its hooks write.
class RecordingAuto : public ZKFauto {
public:
    RecordingAuto(ACC_FIELDBUS& bus, HookGate& gate) : ZKFauto(bus), gate_(gate) {}
    ~RecordingAuto() override {
        gate_.ending.store(true, kUnordered);
        Withdraw();
    }
    bool OnError(FormattedError& error) override {
        Record(error.text);
        return false;
    }
    void OnEvent(const char* text) override { Record(text); }

private:
    // Finishes only once the end has begun: its members then go as soon as the base lets them.
    void Record(const char* text) {
        gate_.inHook.store(true, kUnordered);
        WaitFor(gate_.ending);
        seen_.emplace_back(text);
    }
    HookGate& gate_;
    std::vector<std::string> seen_;
};

TEST(AutomationRaces, AnOverridingSubclassWithdrawsBeforeItsMembersGo) {
    FlagsReset flags;
    ZKFauto::RegisterDriveErrors();
    FakeClock clock;
    ACC_FIELDBUS bus(clock);
    struct Case {
        const char* hook;
        std::function<void()> reach;
    } cases[] = {
        {"OnError, from a drive's error", [] { ZKFdrv::RaiseError(nullptr, -1, 507, 0, 0, 0, nullptr); }},
        {"OnEvent, from the fieldbus's start", [] { ZKFauto::FieldbusCallback("Updating Gate..."); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hook);
        HookGate gate;
        auto automation = std::make_unique<RecordingAuto>(bus, gate);
        std::thread other(c.reach);
        WaitFor(gate.inHook);
        automation.reset();
        other.join();
        EXPECT_FALSE(AutoHold()) << "withdrawn";
        c.reach();  // reaches no hook once the object is gone
    }
}

// A subclass's end, early: the loop stops and readers find no object; the base's end repeats it.
TEST(AutomationRaces, WithdrawingStopsTheLoopAndCanBeRepeated) {
    FlagsReset flags;
    FakeClock clock;
    ACC_FIELDBUS bus(clock);
    struct Ending : ZKFauto {
        using ZKFauto::Withdraw;
        using ZKFauto::ZKFauto;
    } automation(bus);
    automation.SetDebugFile("/nonexistent-folder/debug.dat");
    TheAutomationFlags().debugAuto = true;
    automation.SetWaiterFactory([](int32_t, int) {
        return std::make_unique<ScriptedWaiter>([](uint64_t) { return ScriptedWaiter::Step{}; }, UINT64_MAX, [] {});
    });
    ASSERT_TRUE(automation.Start());
    ASSERT_TRUE(automation.IsRunning());
    automation.Withdraw();
    EXPECT_FALSE(automation.IsRunning());
    EXPECT_FALSE(AutoHold());
    automation.Withdraw();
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

// The drive monitor's title buttons save the debug flags on the panel's thread while the
// application starts the automation, which reloads them.
TEST(AutomationRaces, SavingTheDebugFlagsBesideAStartThatReloadsThem) {
    FlagsReset flags;
    TheAutomationFlags().noAuto = true;
    FakeClock clock;
    ACC_FIELDBUS bus(clock);
    const std::filesystem::path debugFile =
        std::filesystem::temp_directory_path() / ("jx-races-debug-" + std::to_string(getpid()) + ".dat");
    std::filesystem::remove(debugFile);
    ZKFfb gate(bus, "Gate", "tarvo_gwx:1 can1:9", 0);
    ZKFauto automation(bus);
    automation.SetDebugFile(debugFile.string());
    ASSERT_TRUE(automation.AddDrive(&gate));
    gate.logLevel = 5;
    gate.Device()->logTx = true;
    OneAfterTheOther([&] { EXPECT_TRUE(automation.SaveDebugFlags()); }, [&] { EXPECT_TRUE(automation.Start()); });
    EXPECT_EQ(gate.logLevel.load(), 5) << "the start reads what was saved";
    EXPECT_TRUE(gate.Device()->logTx.load());
    EXPECT_FALSE(gate.Device()->logRx.load());
    std::filesystem::remove(debugFile);
}

}  // namespace
}  // namespace zkf::test
