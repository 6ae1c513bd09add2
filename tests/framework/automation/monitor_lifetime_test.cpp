// Monitors and web feeds read drives, devices, the automation object, CPU records and PID
// controllers that other threads release, destroy or write meanwhile. What they read must stay
// whole while they read it (the address and thread sanitizers see the faults these cases
// provoke), and a monitor blocked on freed memory fails its case instead of hanging it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "framework/automation/monitors/ZKFdrvMonitor.h"
#include "framework/automation/monitors/ZKFpidMonitor.h"
#include "framework/automation/web/MonitorWebResources.h"
#include "framework/http/resources/ZKFhttpresource.h"
#include "tests/framework/automation/monitor_fixture.h"

namespace zkf::test {
namespace {

class FeedPage : public ZKFhttpresource {};

// Runs a step that a lifetime fault can block for ever (a freed mutex) on its own thread. One
// that has not ended after a generous bound fails, and ends the process: it cannot go on beside a
// thread stuck in freed memory.
void RunBounded(const char* what, const std::function<void()>& step) {
    std::promise<void> done;
    std::future<void> ended = done.get_future();
    std::thread worker([&] {
        step();
        done.set_value();
    });
    if (ended.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << what << " did not end";
        std::fprintf(stderr, "%s did not end: blocked on what it reads\n", what);
        std::fflush(stderr);
        std::_Exit(EXIT_FAILURE);
    }
    worker.join();
}

// Runs body while a second thread repeats action, from its first round on, until body returns.
void WhileRepeating(const std::function<void()>& action, const std::function<void()>& body) {
    std::atomic<bool> stop{false};
    std::promise<void> first;
    std::thread repeater([&] {
        action();
        first.set_value();
        while (!stop.load()) action();
    });
    RunBounded("the first round beside", [&] { first.get_future().wait(); });
    body();
    stop = true;
    repeater.join();
}

// A drive that says when it is deleted.
class CountedDrive : public MonitoredDrive {
public:
    CountedDrive(ACC_FIELDBUS& bus, const char* name, bool& deleted) : MonitoredDrive(bus, name), deleted_(deleted) {}
    ~CountedDrive() override { deleted_ = true; }

private:
    bool& deleted_;
};

// The application makes its drives anew for each start of the automation and lets the old ones
// go; a drive monitor opened on an old one holds it for as long as it shows it.
TEST_F(MonitorFixture, DriveMonitorHoldsItsDriveAfterTheApplicationLetsItGo) {
    AutomationWorld world;
    struct Case {
        const char* name;
        bool closeFirst;  // closed by its window, else destroyed with the program's monitors
    } cases[] = {{"closed", true}, {"destroyed", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!monitors) monitors = std::make_unique<MonitorSet>();
        bool deleted = false;
        ZKFdrv* drive = new CountedDrive(world.bus, "Lifter", deleted);
        ZKFdrvMonitor& m = *monitors->automation.DriveMonitor(2);
        m.Open(100, 100, drive);
        ASSERT_TRUE(m.IsOpen());
        Click(m, 60, 20 + 14 * 2 + 5, true);  // a forced input, which the close releases
        ZKFauto::ReleaseDrive(drive);
        EXPECT_FALSE(deleted) << "the open monitor still holds the drive";
        RunBounded("a tick of the monitor on a released drive", [&] { At(Now() + 1000); });
        if (c.closeFirst) {
            RunBounded("the monitor's close", [&] { m.Close(); });
        } else {
            RunBounded("the monitors' destruction", [&] { monitors.reset(); });
        }
        EXPECT_TRUE(deleted) << "the last hold deletes the drive";
    }
}

// A drive whose device went (the automation's Stop releases gateway devices) keeps its last
// values shown and closes cleanly.
TEST_F(MonitorFixture, DriveMonitorOutlivesItsDrivesDevice) {
    AutomationWorld world;
    MonitoredDrive gate(world.bus, "Gate", "tarvo_gwx:1 can0:5");
    ZKFdrvMonitor& m = *monitors->automation.DriveMonitor(0);
    m.Open(100, 100, &gate);
    ASSERT_TRUE(m.IsOpen());
    Click(m, 60, 20 + 14 * 2 + 5, true);
    world.bus.ReleaseDevices();
    ASSERT_EQ(gate.Device(), nullptr);
    RunBounded("ticks and a close without a device", [&] {
        At(Now() + 1000);
        m.Close();
    });
    EXPECT_FALSE(m.IsOpen());
}

// Gateway devices are freed by ReleaseDevices (the automation's Stop) while the log viewer's
// "Debug windows" list, the drive monitor's saving of the debug flags and the drive's table read
// them.
TEST(MonitorLifetime, PdoTablesDebugWindowsAndDebugFlagsReadNothingTheFieldbusFrees) {
    FlagsReset flags;
    FakeClock clock;
    ACC_FIELDBUS bus(clock);
    ZKFauto automation(bus);
    const std::filesystem::path debugFile =
        std::filesystem::temp_directory_path() / ("jx-lifetime-debug-" + std::to_string(getpid()) + ".dat");
    automation.SetDebugFile(debugFile.string());
    const auto gate = [&bus](const char* name) {
        auto drive = std::make_unique<ZKFfb>(bus, name, "tarvo_gwx:1 can0:5", 0);
        ACC_DEV* device = drive->Device();
        const PdoMonitorEntry entries[] = {{100, "In"}, {101, &device->rx[0]}, {16, "Status"}, {0, nullptr}};
        drive->SetPdoMonitorTable(entries, std::size(entries));
        return drive;
    };
    for (int round = 0; round < 50; ++round) {
        const std::unique_ptr<ZKFfb> drive = gate("Gate");
        ASSERT_TRUE(automation.AddDrive(drive.get()));
        WhileRepeating(
            [&] {
                (void)PdoMonitorWindows();
                automation.SaveDebugFlags();
            },
            [&] { bus.ReleaseDevices(); });
        EXPECT_EQ(drive->Device(), nullptr);
        automation.Clear();
    }

    const std::unique_ptr<ZKFfb> drive = gate("Kept");
    int columns = 0, rows = 0;
    const std::shared_ptr<const PdoMonitorEntry> table = drive->GetPdoMonitorTable(&columns, &rows);
    ASSERT_NE(table, nullptr);
    bus.ReleaseDevices();
    EXPECT_EQ(drive->Device(), nullptr);
    EXPECT_EQ(table.get()[2].kind, 16) << "the kept table outlives the release";
    EXPECT_EQ(columns, 1);
    std::filesystem::remove(debugFile);
}

// The web feeds read the automation object while the application destroys it.
TEST(MonitorLifetime, FeedsReadTheAutomationObjectOnlyWhileItLives) {
    FlagsReset flags;
    FakeClock clock;
    ACC_FIELDBUS bus(clock);
    MonitoredDrive feeder(bus, "Feeder");
    const auto poll = [] {
        FeedPage json, html;
        ZKFautoMonitor::WriteJson(json);
        ZKFautoMonitor::WriteHtml(html);
        (void)PdoMonitorWindows();
        (void)ZKFauto::ReadStatistics();
    };
    for (int round = 0; round < 100; ++round) {
        auto automation = std::make_unique<ZKFauto>(bus);
        automation->AddDrive(&feeder);
        WhileRepeating(poll, [&] { RunBounded("the automation's destruction", [&] { automation.reset(); }); });
    }

    // A hold keeps the object whole: its destruction cannot end before the hold does.
    auto automation = std::make_unique<ZKFauto>(bus);
    std::optional<AutoHold> hold(std::in_place);
    ASSERT_EQ(hold->get(), automation.get());
    std::atomic<bool> destroyed{false};
    std::promise<void> destroying;
    std::thread destroyer([&] {
        destroying.set_value();
        automation.reset();
        destroyed = true;
    });
    destroying.get_future().wait();
    EXPECT_FALSE(destroyed.load());
    EXPECT_EQ(hold->get()->DriveCount(), 0);
    RunBounded("the end of the hold", [&] {
        hold.reset();
        destroyer.join();
    });
    EXPECT_TRUE(destroyed.load());
    EXPECT_FALSE(AutoHold()) << "no object once it is gone";
}

// A start rewrites the CPUs' names and numbers while the gateway monitor paints them.
TEST_F(MonitorFixture, GatewayMonitorPaintsCpusWhileAStartNamesThem) {
    FakeClock clock;
    ACC_FIELDBUS bus(clock);
    bus.CreateDevice("first", "tarvo_gwx:1 can0:1", nullptr);
    monitors->gateway.SetSource(&bus);
    std::atomic<int> named{0};
    WhileRepeating(
        [&] {
            const int n = named.fetch_add(1);
            bus.SetCpuName(1, n % 2 ? "Head CPU" : "CABINET-GATEWAY-2");
            const int cpu = 2 + n % 31;
            if (n < 31) bus.CreateDevice("more", ("tarvo_gwx:" + std::to_string(cpu) + " can0:1").c_str(), nullptr);
        },
        [&] {
            for (int k = 0; k < 40; ++k) {
                Key(plat::Key::F3);  // opening lays the columns out from the CPU numbers
                monitors->gateway.Redraw();
                At(Now() + 300);
            }
        });
    EXPECT_GT(named.load(), 0);
    EXPECT_EQ(bus.CpuName(1), named.load() % 2 ? "CABINET-GATEWAY-2" : "Head CPU");
}

// The application writes a controller's inputs and gains each cycle, without its lock, while the
// PID and automation monitors copy them.
TEST_F(MonitorFixture, PidMonitorCopiesAControllerTheLoopWrites) {
    AutomationWorld world;
    world.Run();
    ZKFpidMonitor& m = *monitors->automation.PidMonitor(0);
    m.Open(60, 60, &world.tension);
    ASSERT_TRUE(m.IsOpen());
    std::atomic<int> steps{0};
    WhileRepeating(
        [&] {
            const int n = steps.fetch_add(1);
            world.tension.setPoint = 40 + n % 5;
            world.tension.input = 30 + n % 7;
            world.tension.feedForwardInput = n % 3;
            world.tension.kp = 1.5 + n % 2;
            world.tension.ki += 0.001;
            world.tension.kd = 0.1;
            world.tension.SetSetting(n % 100);
            world.tension.Compute();
        },
        [&] {
            for (int k = 0; k < 40; ++k) {
                At(Now() + 150);
                FeedPage feed;
                ZKFautoMonitor::WriteJson(feed);
            }
        });
    EXPECT_GT(steps.load(), 0);
    m.Close();
}

}  // namespace
}  // namespace zkf::test
