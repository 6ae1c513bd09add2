// The program's own fieldbus: its gateway CPUs are plugged in before anything starts, so an
// automation object with gateway nodes starts with no monitor ever opened, and the gateway
// monitor (F3) opened while the loop runs reads beside it without a race.
#include <gtest/gtest.h>

#include <filesystem>

#include "framework/automation/cycle/ZKFauto.h"
#include "framework/automation/fieldbus/ACC_DEV_GWX.h"
#include "framework/automation/gateway/GatewayCpus.h"
#include "framework/automation/monitors/ZKFdrvMonitor.h"
#include "tests/framework/automation/gateway_sim.h"
#include "tests/framework/automation/gateway_support.h"
#include "tests/framework/automation/monitor_fixture.h"

namespace zkf::test {
namespace {

TEST_F(MonitorFixture, TheProgramsFieldbusStartsGatewayNodesAndTheMonitorOpensWhileTheLoopRuns) {
    FlagsReset flags;
    GatewaySim sim("1", R"({"1": {"nodes": {"0:4": {"drive": true}}}})");
    ASSERT_TRUE(sim.Ready());
    ACC_FIELDBUS& bus = TheFieldbus();
    bus.SetTiming(ShortTiming());
    {
        GatewayAxis lift(bus, "Lift", "tarvo_gwx:1 can0:4", 0, 2, 2);
        ASSERT_NE(static_cast<ACC_DEV_GWX*>(lift.Device())->Transport(), nullptr)
            << "the node has its CPU's connection from the program's fieldbus alone";
        // Where the simulator listens; the start takes the settings.
        GatewaySettings& settings = TheGatewayCpus().Settings();
        ASSERT_TRUE(settings.SetNetwork(sim.Network()));
        settings.updateFolders = {(std::filesystem::temp_directory_path() / "jx-gwx-program-no-updates").string()};
        settings.statusDoneTimeoutMs = 200;
        const PdoMonitorEntry table[] = {{100, "Lift"}, {101, &lift.Device()->rx[0]}, {16, "Status"}, {0, nullptr}};
        lift.SetPdoMonitorTable(table, std::size(table));
        ZKFauto automation;  // on the program's fieldbus
        automation.SetDebugFile("/nonexistent-folder/debug.dat");
        automation.AddDrive(&lift);
        ASSERT_TRUE(automation.Start()) << bus.LatchedCode();
        lift.control = 0x06;
        EXPECT_TRUE(Eventually([&] { return lift.status == 0x21u; })) << "data in";
        EXPECT_TRUE(sim.WaitFor(R"("cpu": 1, "line": 0, "node": 4, "pdo": 1, "value": 6)")) << "data out";

        Key(plat::Key::F3);
        ASSERT_TRUE(monitors->gateway.IsOpen());
        EXPECT_EQ(monitors->gateway.ShownCpus(), std::vector<int>{1});
        for (uint64_t target = 100; target < 105; ++target) {
            lift.target = target;
            Shot(monitors->gateway);
            EXPECT_TRUE(Eventually([&] { return lift.position == target; }));
        }
        EXPECT_TRUE(Eventually([&] { return bus.Cpu(1)->statistics.temperature.load() == 45u; }));
        Key(plat::Key::F3);

        // The drive monitor stays open while the fieldbus releases the device it shows.
        ZKFdrvMonitor driveMonitor;
        driveMonitor.Open(40, 40, &lift);
        ASSERT_TRUE(driveMonitor.IsOpen());
        Shot(driveMonitor);
        automation.Stop();
        EXPECT_EQ(lift.Device(), nullptr);
        Shot(driveMonitor);
        driveMonitor.Close();
    }
    EXPECT_EQ(bus.DeviceCount(), 0);
    EXPECT_EQ(TheGatewayCpus().Connection(1), nullptr) << "the last node took the connection with it";
}

}  // namespace
}  // namespace zkf::test
