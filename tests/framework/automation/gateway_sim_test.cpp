/*
 * Drives ACC_FIELDBUS and GatewayCpus end to end against the gateway simulator: start order and
 * request contents, shutdown, firmware updates, SDO transfers over the command channel, failures
 * while running, malformed traffic, ring overflow, thread priority, and feeds read while devices
 * go. GatewayTest gives each test a bus on the system clock with short timing and its own firmware
 * folder; StartSim adds a simulator and a GatewayCpus installed for its network, and axes made
 * afterwards join that bus. Tests then check the simulator's recorded requests, the log since
 * logMark, events captured from the bus and the latched error. The fixture stops the bus before
 * the gateways and the simulator are destroyed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>

#include "framework/automation/cycle/RealtimePriority.h"
#include "framework/automation/cycle/ZKFauto.h"
#include "framework/automation/drives/ZKFfb.h"
#include "framework/automation/fieldbus/ACC_DEV_GWX.h"
#include "framework/automation/fieldbus/ACC_FIELDBUS.h"
#include "framework/automation/fieldbus/FieldbusCodes.h"
#include "framework/automation/fieldbus/SdoRequest.h"
#include "framework/automation/gateway/GatewayCpus.h"
#include "framework/automation/monitors/ZKFautoMonitor.h"
#include "framework/automation/pid/ZKFpid.h"
#include "framework/automation/web/MonitorWebResources.h"
#include "framework/http/request/HttpReader.h"
#include "framework/http/request/HttpRequest.h"
#include "framework/http/resources/ZKFhttpresource.h"
#include "tests/framework/automation/automation_support.h"
#include "tests/framework/automation/gateway_sim.h"
#include "tests/framework/automation/gateway_srecord.h"
#include "tests/framework/automation/gateway_support.h"
#include "tests/framework/http/http_test_support.h"

namespace zkf::test {
namespace {

using namespace std::chrono_literals;

// Start events arrive through a plain function pointer, so they go into this global, guarded by
// g_eventsMutex and cleared by each fixture.
std::mutex g_eventsMutex;
std::vector<std::string> g_events;

void CaptureEvent(const char* text) {
    std::lock_guard lock(g_eventsMutex);
    g_events.emplace_back(text);
}

// Returns a copy so callers can iterate without holding the lock.
std::vector<std::string> Events() {
    std::lock_guard lock(g_eventsMutex);
    return g_events;
}

bool Contains(const std::vector<std::string>& lines, const std::string& fragment) {
    for (const std::string& line : lines) {
        if (line.find(fragment) != std::string::npos) return true;
    }
    return false;
}

// A page with nothing added, used to collect the automation monitor's JSON.
class FeedPage : public ZKFhttpresource {};

// Keeps the codes of the errors offered for posting, and posts none.
struct ErrorAuto : ZKFauto {
    using ZKFauto::ZKFauto;
    ~ErrorAuto() override { Withdraw(); }
    bool OnError(FormattedError& e) override {
        codes.push_back(e.code);
        return false;
    }
    std::vector<int32_t> codes;
};

struct GatewayTest : ::testing::Test {
    FlagsReset flags;
    // Members are destroyed in reverse order, so the axes go before the bus they were created on.
    ACC_FIELDBUS bus{SystemAutomationClock(), ShortTiming()};
    std::vector<std::unique_ptr<GatewayAxis>> axes;
    std::unique_ptr<GatewaySim> sim;
    std::unique_ptr<GatewayCpus> gateways;
    std::filesystem::path updates;
    uint64_t logMark = TheLog().TotalCount();

    // The folder is named after the pid and the test, so parallel runs and tests never share one,
    // and it starts empty.
    GatewayTest() {
        std::lock_guard lock(g_eventsMutex);
        g_events.clear();
        updates =
            std::filesystem::temp_directory_path() / ("jx-gwx-" + std::to_string(getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(updates);
        std::filesystem::create_directories(updates);
    }
    ~GatewayTest() override {
        // The bus stops first so nothing still talks to the gateways or the simulator destroyed
        // next.
        bus.StopFieldBus();
        gateways.reset();
        sim.reset();
        std::filesystem::remove_all(updates);
    }

    // A failed ASSERT returns from StartSim only, leaving gateways as it was.
    void StartSim(const std::string& cpus, const std::string& config, GatewaySettings settings = {}) {
        sim = std::make_unique<GatewaySim>(cpus, config);
        ASSERT_TRUE(sim->Ready());
        ASSERT_TRUE(settings.SetNetwork(sim->Network()));
        settings.updateFolders = {updates.string()};
        settings.statusDoneTimeoutMs = 200;
        gateways = std::make_unique<GatewayCpus>(bus, settings);
        gateways->Install();
    }
    GatewayAxis& Axis(const char* name, const char* keyword, uint8_t supervision = 0, int rx = 2, int tx = 2) {
        axes.push_back(std::make_unique<GatewayAxis>(bus, name, keyword, supervision, rx, tx));
        return *axes.back();
    }
    void LineNodes(int cpu, int line, std::initializer_list<uint8_t> nodes) {
        // Slots after the given nodes hold 0xFF before the list goes to SetLineNodes for that CPU
        // and line.
        uint8_t list[GatewayCpuRecord::kLineNodes];
        std::fill(std::begin(list), std::end(list), 0xFF);
        std::copy(nodes.begin(), nodes.end(), list);
        bus.SetLineNodes(cpu, line, list);
    }
    void WriteFirmware(const std::string& name, const std::string& text) {
        std::ofstream(updates / name, std::ios::binary) << text;
    }
    std::vector<std::string> Log() { return LogLinesSince(logMark); }
    // Polls because the simulator reports a failure after the command that caused it has returned.
    bool LatchedSoon(int32_t code) {
        return Eventually([&] { return bus.LatchedCode() == code; });
    }
};

const char* kTwoCpus = R"({"1": {"nodes": {"0:5": {"name": "AXIS-A"}, "1:7": {}}},
                            "2": {"nodes": {"0:3": {}, "0:1": {"name": "CABINET-GATEWAY-2X"}}}})";

TEST_F(GatewayTest, StartsTwoCpusInTheProtocolsOrderAndShutsThemDown) {
    StartSim("1,2", kTwoCpus);
    Axis("A", "tarvo_gwx:1 can0:5", 0x20, 2, 1);  // heartbeat
    Axis("B", "tarvo_gwx:1 can1:7", 0x10, 1, 0);  // node guarding
    Axis("C", "tarvo_gwx:2 can0:3", 0, 1, 1);
    // Node 0 and node 9 are listed on lines but have no axis.
    LineNodes(1, 0, {0, 5});
    LineNodes(1, 1, {7, 9});
    LineNodes(2, 0, {3});
    ASSERT_TRUE(bus.StartFieldBus(&CaptureEvent)) << bus.LatchedCode();
    ASSERT_TRUE(sim->WaitFor(R"("code": 13)"));
    ASSERT_TRUE(sim->WaitCount(R"("ev": "txpdo")", 2)) << "the initial TxPDOs of A and C";

    std::vector<int> cpu1 = sim->Codes(1);
    // Only the first 13 codes are checked; later ones belong to the running bus.
    std::vector<int> start1(cpu1.begin(), cpu1.begin() + 13);
    // Version, line set-up, scan of nodes 5 and 7 and of node 1, two node set-ups, lines,
    // three RxPDO registrations, operational, lines started.
    EXPECT_EQ(start1, (std::vector<int>{0, 5, 15, 3, 3, 3, 1, 1, 6, 7, 10, 10, 10}));
    std::vector<int> cpu2 = sim->Codes(2);
    EXPECT_EQ(std::vector<int>(cpu2.begin(), cpu2.begin() + 10), (std::vector<int>{0, 5, 15, 3, 3, 3, 6, 7, 10, 30}))
        << "node 1 answers and gives its name; node C has no supervision and gets no set-up";
    EXPECT_EQ(bus.CpuName(2), "CABINET-GATEWAY-2") << "the 17 bytes read, kept whole";
    EXPECT_EQ(bus.CpuName(1), "GWX310[1]") << "no node 1 on CPU 1";

    auto requests = sim->Requests(1);
    // Requests 6 and 7 are the two node set-ups (code 1) for nodes 5 and 7; only the bytes the
    // test pins are checked.
    const auto& heartbeat = requests[6].bytes;
    EXPECT_EQ(heartbeat[5], 5);
    EXPECT_EQ(std::vector<uint8_t>(heartbeat.begin() + 7, heartbeat.begin() + 15),
              (std::vector<uint8_t>{14, 0x88, 0x88, 0x80, 0x80, 0x80, 0x80, 0x80}));
    EXPECT_EQ(heartbeat[15], 0x42);
    EXPECT_EQ(heartbeat[22] | heartbeat[23] << 8, 500);
    EXPECT_EQ(heartbeat[24] | heartbeat[25] << 8, 1000);
    EXPECT_EQ(heartbeat[30], 127);
    const auto& guarding = requests[7].bytes;
    EXPECT_EQ(guarding[4], 1);
    EXPECT_EQ(guarding[15], 0x81);
    EXPECT_EQ(guarding[16] | guarding[17] << 8, 250);
    EXPECT_EQ(guarding[20], 5);
    EXPECT_EQ(requests[2].bytes[4], 1) << "line 0 on";
    EXPECT_EQ(requests[2].bytes[5], 1) << "line 1 on";
    EXPECT_EQ(sim->Requests(2)[2].bytes[5], 0) << "CPU 2 has no node on line 1";
    // RxPDO registrations: sequence numbers run over all nodes.
    EXPECT_EQ(requests[10].bytes[4], 1);
    EXPECT_EQ(requests[12].bytes[4], 3);
    EXPECT_EQ(requests[12].bytes[7], 7);
    EXPECT_EQ(sim->Requests(2)[8].bytes[4], 4);

    auto log = Log();
    EXPECT_TRUE(Contains(log, "    +------ A can_id:0 node_id:5"));
    EXPECT_TRUE(Contains(log, "    +------ B can_id:1 node_id:7"));
    EXPECT_TRUE(Contains(log, "     >------ GWX310"));
    EXPECT_TRUE(Contains(Events(), "<Initializing C>..."));
    EXPECT_EQ(gateways->ConnectedCount(), 2);
    EXPECT_EQ(gateways->CpuCount(), 2);
    // foundNodes holds one bit per node per line: node 5 gives 1u << 5 = 0x20.
    EXPECT_EQ(bus.Cpu(1)->foundNodes[0].load(), 1u << 5) << "the scan keeps who answered";
    EXPECT_EQ(bus.Cpu(1)->foundNodes[1].load(), 1u << 7);
    EXPECT_EQ(bus.Cpu(2)->foundNodes[0].load(), 1u << 3) << "node 1 is no configured node: read, not probed";

    // Sync makes sure every request the simulator saw has been read before the shutdown codes are
    // checked.
    bus.StopFieldBus();
    ASSERT_TRUE(sim->Sync());
    cpu1 = sim->Codes(1);
    ASSERT_GE(cpu1.size(), 2u);
    EXPECT_EQ(cpu1.back(), 25);
    auto last = sim->Requests(1);
    const auto& off = last[last.size() - 2].bytes;
    EXPECT_EQ(off[0], 13);
    EXPECT_EQ(off[8] | off[12], 0) << "the watchdog-off request ends the watchdog";
    EXPECT_EQ(gateways->ConnectedCount(), 0);
    EXPECT_EQ(gateways->CpuCount(), 0);
    EXPECT_EQ(bus.LatchedCode(), 0) << "a shutdown is no lost connection";
}

TEST_F(GatewayTest, WithoutGuardingAndWatchdogNodesGetNoTimesAndNoWatchdogIsSent) {
    GatewaySettings settings;
    settings.noGuarding = true;
    settings.noWatchdog = true;
    StartSim("1", kTwoCpus, settings);
    Axis("A", "tarvo_gwx:1 can0:5", 0x20, 1, 0);
    Axis("B", "tarvo_gwx:1 can1:7", 0x10, 1, 0);
    ASSERT_TRUE(bus.StartFieldBus(&CaptureEvent));
    ASSERT_TRUE(sim->Sync());
    auto requests = sim->Requests(1);
    std::vector<std::vector<uint8_t>> setups;
    for (const auto& r : requests) {
        if (r.code == 1) setups.push_back(r.bytes);
    }
    ASSERT_EQ(setups.size(), 2u);
    // Both set-ups still differ in byte 15, while bytes 16 to 30 are all zero and no code 13 is
    // sent at start or stop.
    EXPECT_EQ(setups[0][15], 0x40);
    EXPECT_EQ(setups[1][15], 0x80);
    for (const auto& s : setups) {
        EXPECT_EQ(std::vector<uint8_t>(s.begin() + 16, s.begin() + 31), std::vector<uint8_t>(15, 0));
    }
    bus.StopFieldBus();
    ASSERT_TRUE(sim->Sync());
    for (int code : sim->Codes(1)) EXPECT_NE(code, 13);
}

// The automation loop drives one axis on each of two CPUs through its states, both ways, then
// one CPU gets newer firmware and comes back.
TEST_F(GatewayTest, LoopDrivesAxesOnTwoCpusThenOneCpuIsUpdated) {
    // Both nodes are drives in the simulator, and CPU 2 carries an update version of 101 for the
    // second half.
    StartSim("1,2", R"({"1": {"nodes": {"0:1": {"drive": true}}},
                        "2": {"nodes": {"0:2": {"drive": true}}, "update_cpu_version": 101}})");
    // EventAuto sends the loop's events to CaptureEvent.
    struct EventAuto : ZKFauto {
        using ZKFauto::ZKFauto;
        ~EventAuto() override { Withdraw(); }
        void OnEvent(const char* text) override { CaptureEvent(text); }
    };
    {
        GatewayAxis& a = Axis("A", "tarvo_gwx:1 can0:1");
        GatewayAxis& b = Axis("B", "tarvo_gwx:2 can0:2");
        EventAuto automation(bus);
        automation.SetDebugFile("/nonexistent-folder/debug.dat");
        automation.AddDrive(&a);
        automation.AddDrive(&b);
        ASSERT_TRUE(automation.Start()) << bus.LatchedCode();
        // Each step writes a control word and waits for the matching status; targets are 1000 x
        // step + 1 for A and + 2 for B, so the last step sends 3001 and 3002.
        const std::pair<uint64_t, uint64_t> states[] = {{0x06, 0x21}, {0x07, 0x23}, {0x0F, 0x27}};
        int step = 0;
        for (auto [control, status] : states) {
            ++step;
            for (GatewayAxis* axis : {&a, &b}) {
                axis->control = control;
                axis->target = 1000 * step + (axis == &a ? 1 : 2);
            }
            for (GatewayAxis* axis : {&a, &b}) {
                EXPECT_TRUE(Eventually([&] { return axis->status == status; })) << axis->Name() << " " << control;
                EXPECT_TRUE(Eventually([&] { return axis->position == axis->target; })) << axis->Name();
            }
        }
        // B's last target, 3002, reaches the simulator as PDO 2 of node 2.
        EXPECT_TRUE(sim->WaitFor(R"("cpu": 2, "line": 0, "node": 2, "pdo": 2, "value": 3002)"));
        // Keep the loop busy for a few thousand cycles with a moving target.
        for (uint64_t cycles = 0; cycles < 3000; cycles = automation.Statistics().Snapshot().cycles) {
            a.target = 10000 + cycles;
            std::this_thread::sleep_for(1ms);
        }
        a.target = 99;
        EXPECT_TRUE(Eventually([&] { return a.position == 99u; }));
        EXPECT_TRUE(automation.IsRunning());
        EXPECT_GT(bus.Cpu(1)->statistics.statusRecords.load(), 0u);
        EXPECT_EQ(bus.Cpu(1)->statistics.temperature.load(), 45u);
        automation.Stop();  // also stops the fieldbus and releases its devices
    }

    // CPU 1 now reports version 101, the one firmware file's version, so only CPU 2 is flashed.
    ASSERT_TRUE(sim->Command(R"({"cmd": "set", "cpu": 1, "cpu_version": 101})"));
    WriteFirmware("GWX310M-101.mhx", FirmwareImage(20));
    // New axes, because Stop released the devices of the first pair.
    GatewayAxis& a = Axis("A2", "tarvo_gwx:1 can0:1");
    GatewayAxis& b = Axis("B2", "tarvo_gwx:2 can0:2");
    EventAuto automation(bus);
    automation.SetDebugFile("/nonexistent-folder/debug.dat");
    automation.AddDrive(&a);
    automation.AddDrive(&b);
    ASSERT_TRUE(automation.Start()) << bus.LatchedCode();
    // After Sync every line is already read, so the 0 ms waits check only what has happened.
    ASSERT_TRUE(sim->Sync());
    EXPECT_TRUE(sim->WaitFor(R"("ev": "mode", "cpu": 2, "mode": "boot")", 0ms));
    EXPECT_TRUE(sim->WaitFor(R"("ev": "fw_end", "cpu": 2, "ok": true)", 0ms));
    EXPECT_EQ(sim->CountOf(R"("ev": "fw_start", "cpu": 1)"), 0u) << "CPU 1 already runs the newest firmware";
    EXPECT_TRUE(Contains(Events(), "FieldBus CPU updated. Restarting..."));
    EXPECT_TRUE(Contains(Log(), "ResetBoard!"));
    b.control = 0x06;
    EXPECT_TRUE(Eventually([&] { return b.status == 0x21u; })) << "the updated CPU drives its axis again";
    automation.Stop();
}

TEST_F(GatewayTest, CpuInItsBootLoaderIsFlashedBeforeAnythingElse) {
    StartSim("1", R"({"1": {"boot": true, "update_cpu_version": 150, "nodes": {"0:5": {}}}})");
    Axis("A", "tarvo_gwx:1 can0:5");
    const std::string image = FirmwareImage(20);
    // fw_start reports 20 lines, the size of this image, so the unparseable file beside it is not
    // the one sent.
    WriteFirmware("GWX310M-150.mhx", image);
    WriteFirmware("GWX310M-90.mhx", "not even S-records");
    ASSERT_TRUE(bus.StartFieldBus(&CaptureEvent)) << bus.LatchedCode();
    ASSERT_TRUE(sim->Sync());
    auto lines = sim->Lines();
    std::vector<std::string> blocks;
    for (const auto& line : lines) {
        if (line.find("fw_block") != std::string::npos) blocks.push_back(GatewaySim::Field(line, "lines"));
    }
    EXPECT_EQ(blocks, (std::vector<std::string>{"9", "9", "2"})) << "20 lines go in blocks of 9";
    EXPECT_TRUE(Contains(lines, R"("ev": "fw_start", "cpu": 1, "mode": 14, "lines": 20)"));
    EXPECT_TRUE(Contains(lines, R"("ok": true)"));
    EXPECT_TRUE(Contains(Events(), "Updating FieldBus CPU(BL)..."));
    EXPECT_TRUE(Contains(Events(), "Updating FieldBus CPU(BL)... 100%"));
    EXPECT_EQ(sim->Codes(1).front(), 0) << "the first command goes to the restarted user program";
}

TEST_F(GatewayTest, FirmwareThatCannotBeFlashedEndsTheStart) {
    std::string badSum = FirmwareImage(12);
    // Flipping the low bit of one character after the first "S3" spoils that record's checksum.
    badSum[badSum.find("S3") + 10] ^= 1;
    struct Case {
        const char* name;
        const char* config;
        std::string file;  // empty: no file
        size_t starts;     // boot-loader exchanges begun
    } cases[] = {
        {"bad checksum", R"({"1": {"boot": true}})", badSum, 0},
        {"no firmware file", R"({"1": {"boot": true}})", "", 0},
        {"echo mismatch", R"({"1": {"boot": true, "fw_fault": "echo"}})", FirmwareImage(12), 1},
        {"dropped mid-transfer", R"({"1": {"boot": true, "fw_fault": "drop"}})", FirmwareImage(12), 2},
        {"refused start", R"({"1": {"boot": true, "fw_fault": "start"}})", FirmwareImage(12), 1},
        {"version unchanged", R"({"1": {"cpu_version": 100}})", FirmwareImage(12), 1},
    };
    // Each case stops the bus, releases devices, drops the gateways and empties the folder before
    // a new simulator, so cases share only the fixture's bus.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bus.StopFieldBus();
        bus.ReleaseDevices();
        gateways.reset();
        std::filesystem::remove_all(updates);
        std::filesystem::create_directories(updates);
        StartSim("1", c.config);
        // An empty file field leaves the firmware folder empty.
        if (!c.file.empty()) WriteFirmware("GWX310M-101.mhx", c.file);
        Axis("A", "tarvo_gwx:1 can0:5");
        // logMark moves so Log() covers this case only.
        logMark = TheLog().TotalCount();
        EXPECT_FALSE(bus.StartFieldBus(&CaptureEvent));
        EXPECT_EQ(bus.LatchedCode(), 430) << "upgrade failed";
        EXPECT_EQ(bus.LatchedError().value1, 1u);
        ASSERT_TRUE(sim->Sync());
        // starts counts boot-loader exchanges: none when the file is bad or missing, two when the
        // transfer is dropped.
        EXPECT_EQ(sim->CountOf(R"("ev": "fw_start")"), c.starts);
        EXPECT_LE(sim->CountOf(R"("ok": true)"), 1u) << "never flashed twice in one start";
    }
}

TEST_F(GatewayTest, SdoTransfersThroughTheCommandChannel) {
    StartSim("1", R"({"1": {"nodes": {"0:5": {}}}})");
    GatewayAxis& a = Axis("A", "tarvo_gwx:1 can0:5");
    uint32_t value = 0x12345678;
    // Before the start the node has no live connection, so the write fails with kFbNotConnected.
    EXPECT_FALSE(bus.SdoWrite(a.Device(), 0x2000, 1, 4, &value, nullptr));
    EXPECT_EQ(bus.LatchedCode(), kFbNotConnected) << "not started";
    ASSERT_TRUE(bus.StartFieldBus(&CaptureEvent));

    EXPECT_TRUE(bus.SdoWrite(a.Device(), 0x2000, 1, 4, &value, nullptr));
    uint8_t back[16] = {};
    EXPECT_EQ(bus.SdoRead(a.Device(), 0x2000, 1, 4, back, nullptr), 4u);
    // The bytes come back in the order they were written, low byte first, with no conversion.
    EXPECT_EQ(back[0] | back[1] << 8 | back[2] << 16 | uint32_t(back[3]) << 24, value);

    // The simulator now announces 200 bytes for every SDO read; the read still returns the 2
    // asked, with the low byte 0x78 first.
    ASSERT_TRUE(sim->Command(R"({"cmd": "set", "cpu": 1, "sdo_size": 200})"));
    uint8_t two[2] = {};
    EXPECT_EQ(bus.SdoRead(a.Device(), 0x2000, 1, 2, two, nullptr), 2u) << "a size byte above the request is cut";
    EXPECT_EQ(two[0], 0x78);

    uint8_t big[60] = {};
    // The simulator rejects the 60-byte write; the latch carries value1 4 and the node, 5, as
    // value2.
    EXPECT_FALSE(bus.SdoWrite(a.Device(), 0x2000, 2, 60, big, nullptr));
    FieldbusError error = bus.LatchedError();
    EXPECT_EQ(error.code, kFbSdoWriteFailure);
    EXPECT_EQ(error.value1, 4u) << "invalid parameter";
    EXPECT_EQ(error.value2, 5u);
    bus.ClearFieldBusError();
    // Object 0x3000 answers with an error: the read returns 0, latches 413 and logs the node,
    // index, subindex and length.
    EXPECT_EQ(bus.SdoRead(a.Device(), 0x3000, 0, 4, back, nullptr), 0u);
    EXPECT_EQ(bus.LatchedCode(), 413);
    EXPECT_TRUE(Contains(Log(), "ReadSDO failed: node=5 id=0x3000 subid=0 len=4"));

    // A reply that never comes closes the command channel, so no late reply answers the next one.
    ASSERT_TRUE(sim->Command(R"({"cmd": "mute", "cpu": 1})"));
    bus.ClearFieldBusError();
    EXPECT_EQ(bus.SdoRead(a.Device(), 0x2000, 1, 4, back, nullptr), 0u);
    EXPECT_TRUE(Contains(Log(), "Command 3: no reply; command channel closed"));
    // After the timeout the connection reports itself disconnected and refuses further commands.
    EXPECT_FALSE(gateways->Connection(1)->Connected());
    EXPECT_FALSE(gateways->Connection(1)->Command(gwx::Request(gwx::kVersion)));
}

// An automation start that a node state ends shows one message, the node's, and no empty one.
TEST_F(GatewayTest, ANodeStateFromItsDriveEndsTheStartWithItsOneMessage) {
    StartSim("1", R"({"1": {"nodes": {"0:5": {}}}})");
    // Each start state of the drive maps to the one code posted: 3 to 432, 8 to 435, 9 to
    // kFbInitFailure.
    const struct {
        int32_t state;
        std::vector<int32_t> posted;
    } cases[] = {{3, {432}}, {8, {435}}, {9, {kFbInitFailure}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        GatewayAxis& a = Axis("A", "tarvo_gwx:1 can0:5");
        a.startState = c.state;
        ErrorAuto automation(bus);
        automation.SetDebugFile("/nonexistent-folder/debug.dat");
        automation.AddDrive(&a);
        // Requests from earlier cases are skipped, so only this start is checked for RxPDO
        // registrations (code 10).
        const uint64_t requests = sim->Requests(1).size();
        EXPECT_FALSE(automation.Start());
        EXPECT_EQ(automation.codes, c.posted);
        EXPECT_EQ(bus.DeviceCount(), 0) << "the failed start released the devices";
        ASSERT_TRUE(sim->Sync());
        const std::vector<int> codes = sim->Codes(1);
        for (size_t k = requests; k < codes.size(); ++k) EXPECT_NE(codes[k], 10) << "no RxPDO of a failed node";
    }
}

TEST_F(GatewayTest, MoreTxPdosThanOneSendHoldsAllArrive) {
    std::string nodes;
    for (int n = 1; n <= 9; ++n) nodes += (n > 1 ? ", " : "") + std::string("\"0:") + std::to_string(n) + "\": {}";
    StartSim("1", R"({"1": {"nodes": {)" + nodes + "}}}");
    for (int n = 1; n <= 9; ++n) {
        const std::string keyword = "tarvo_gwx:1 can0:" + std::to_string(n);
        Axis(("N" + std::to_string(n)).c_str(), keyword.c_str(), 0, 0, 8);
    }
    ASSERT_TRUE(bus.StartFieldBus(&CaptureEvent));
    // Nine nodes with eight TxPDOs each give 72 TxPDOs in the first cycle; the largest single send
    // held 64, so they took more than one send.
    EXPECT_TRUE(sim->WaitCount(R"("ev": "txpdo")", 72)) << "9 nodes x 8 TxPDOs in the first cycle";
    ASSERT_TRUE(sim->Sync());
    EXPECT_EQ(sim->CountOf(R"("ev": "txpdo")"), 72u);
    // The last one, PDO 8 of node 9, arrived with value 0.
    EXPECT_TRUE(sim->WaitFor(R"("line": 0, "node": 9, "pdo": 8, "value": 0, "code": 98, "length": 14)", 0ms));
    EXPECT_EQ(bus.Cpu(1)->statistics.maxTxPerSend.load(), 64u);
}

// Each case starts one CPU, then the CPU does something wrong while it runs.
TEST_F(GatewayTest, FailuresOfARunningCpuAreLatched) {
    struct Case {
        const char* name;
        std::string command;
        int32_t code;
        uint32_t value2;
        // A dropped connection may first be seen by the heartbeat's write (101) instead of the
        // data channel's read (102): which thread runs first is the scheduler's choice.
        uint32_t alsoValue2 = 0;
    } cases[] = {
        {"stops answering", R"({"cmd": "mute", "cpu": 1})", kFbGatewayFailure, 102},
        {"drops its connection", R"({"cmd": "drop", "cpu": 1})", kFbGatewayFailure, 102, 101},
        {"failure flag",
         R"({"cmd": "records", "cpu": 1, "hex": [")" + std::string("5b3c0000000000000100") + std::string(100, '0') +
             R"("]})",
         kFbGatewayFailure, 91},
        {"bridge error", R"({"cmd": "records", "cpu": 1, "hex": ["5f14000000000000010000000000000000000000"]})",
         kFbGatewayFailure, 95},
        {"power lost", R"({"cmd": "records", "cpu": 1, "hex": ["5f140000000000000000000000000800ffff0000"]})", 454, 0},
        {"ethernet", R"({"cmd": "records", "cpu": 1, "hex": ["5f14000000000000000000000000080001000000"]})", 453, 0},
    };
    // Each case starts from nothing: stop, release, a new GatewayCpus and a new simulator for CPU
    // 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bus.StopFieldBus();
        bus.ReleaseDevices();
        gateways.reset();
        StartSim("1", R"({"1": {"nodes": {"0:5": {}}}})");
        Axis("A", "tarvo_gwx:1 can0:5");
        ASSERT_TRUE(bus.StartFieldBus(&CaptureEvent));
        ASSERT_TRUE(sim->WaitFor(R"("code": 13)"));
        ASSERT_TRUE(sim->Command(c.command));
        EXPECT_TRUE(LatchedSoon(c.code)) << bus.LatchedCode();
        EXPECT_EQ(bus.LatchedError().value1, 1u);
        const uint32_t value2 = bus.LatchedError().value2;
        // value2 must be the case's expected value, or its alternative when one is given.
        EXPECT_TRUE(value2 == c.value2 || (c.alsoValue2 != 0 && value2 == c.alsoValue2)) << value2;
    }
}

TEST_F(GatewayTest, MalformedPacketsAreSkippedAndTheStreamStaysInStep) {
    StartSim("1", R"({"1": {"nodes": {"0:5": {}}}})");
    GatewayAxis& a = Axis("A", "tarvo_gwx:1 can0:5", 0, 2, 0);
    ASSERT_TRUE(bus.StartFieldBus(&CaptureEvent));
    std::string oversized = "8813" + std::string(5000 * 2, 'a');  // 5000 bytes announced
    ASSERT_TRUE(sim->Command(R"({"cmd": "raw", "cpu": 1, "hex": ")" + oversized + R"("})"));
    // Next come two records logged as having an invalid data length, then a value for a line and
    // node that do not exist.
    ASSERT_TRUE(sim->Command(R"({"cmd": "records", "cpu": 1, "hex": ["6100", "2a0301"]})"));
    // An unknown node and line, then an EMCY and a value for the real one.
    ASSERT_TRUE(sim->Command(R"({"cmd": "rxpdo", "cpu": 1, "line": 5, "node": 31, "pdo": 1, "value": 9})"));
    ASSERT_TRUE(sim->Command(R"({"cmd": "records", "cpu": 1, "hex": ["6012000005000000000010230199aabbccdd"]})"));
    ASSERT_TRUE(sim->Command(R"({"cmd": "rxpdo", "cpu": 1, "line": 0, "node": 5, "pdo": 2, "value": 77})"));
    // No automation loop runs, so the test reads inputs and lets the axis take them itself until
    // 77 arrives.
    EXPECT_TRUE(Eventually([&] {
        bus.ReadInputs();
        a.AfterInputs();
        return a.position == 77u;
    }));
    EXPECT_EQ(a.Device()->emcy.errorCode, 0x2310);
    EXPECT_EQ(a.Device()->emcy.manufacturer[4], 0xDD);
    auto log = Log();
    EXPECT_TRUE(Contains(log, "Callback: packet size larger than 1500 bytes! (rx_len=5000)"));
    EXPECT_TRUE(Contains(log, "Callback: packet of 5000 bytes skipped"));
    EXPECT_TRUE(Contains(log, "Callback: invalid data len"));
    EXPECT_TRUE(Contains(log, "EMCY: value=0x2310, register=1, err_data=99,AA,BB,CC,DD"));
    // None of the bad packets latched an error, and the receive callback still runs.
    EXPECT_EQ(bus.LatchedCode(), 0);
    EXPECT_TRUE(gateways->Connection(1)->CallbackRunning());
}

TEST_F(GatewayTest, AFailedStartStepIsExplainedByTheCpu) {
    struct Case {
        const char* name;
        const char* config;
        int32_t code;
        uint32_t value2, value3;
    } cases[] = {
        {"status query fails too", R"({"refuse": [15, 7]})", 443, 0, 0},
        {"no devices on line 1", R"({"refuse": [15], "line1_status": 32, "node_error": {"flags": 4}})", 444, 2, 0},
        {"unknown error", R"({"refuse": [15], "line0_status": 32, "node_error": {"flags": 0}})", 459, 0, 0},
        {"node not ready", R"({"refuse": [15], "line0_status": 32, "node_error": {"flags": 1024, "node": 5}})", 445, 0,
         5},
        {"nothing to report", R"({"refuse": [15]})", 443, 0, 0},
        {"lines never ready", R"({"status7": [2]})", 459, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bus.StopFieldBus();
        bus.ReleaseDevices();
        gateways.reset();
        StartSim("1", std::string(R"({"*": {"nodes": {"0:5": {}}}, "1": )") + c.config + "}");
        Axis("A", "tarvo_gwx:1 can0:5");
        EXPECT_FALSE(bus.StartFieldBus(&CaptureEvent));
        FieldbusError error = bus.LatchedError();
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.value1, 1u);
        EXPECT_EQ(error.value2, c.value2);
        EXPECT_EQ(error.value3, c.value3);
        // For a node that is not ready, value3 carries the node, 5, and the text carries the axis
        // name.
        if (c.code == 445) {
            EXPECT_EQ(error.text, " (A)");
        }
    }
}

TEST_F(GatewayTest, AStartWaitingForAnAbsentCpuShowsItAndCanBeStopped) {
    GatewaySettings settings;
    const NetworkClaim absent;  // no simulator answers on it
    ASSERT_TRUE(settings.SetNetwork(absent.Network()));
    // A 10 ms pause between connection attempts lets several passes happen quickly.
    settings.connectPauseMs = 10;
    gateways = std::make_unique<GatewayCpus>(bus, settings);
    gateways->Install();
    Axis("A", "tarvo_gwx:3 can0:5");
    std::atomic<int> result{-1};
    // The start blocks while it waits for the CPU, so it runs in its own thread and the test
    // cancels it.
    std::thread starter([&] { result = bus.StartFieldBus(&CaptureEvent) ? 1 : 0; });
    // Waits for at least two passes naming CPU 3 by its default name.
    EXPECT_TRUE(Eventually([&] { return gateways->Pass() >= 2 && gateways->WaitingFor() == "GWX310[3]"; }));
    gateways->CancelStart();
    starter.join();
    EXPECT_EQ(result, 0);
    // Cancelling fails the start with 441 and ECANCELED as value2, and the event shows the pass
    // count.
    EXPECT_EQ(bus.LatchedCode(), 441);
    EXPECT_EQ(bus.LatchedError().value2, uint32_t(ECANCELED));
    EXPECT_TRUE(Contains(Events(), "<Connecting GWX310[3]>... (2)"));
}

// Every node of a CPU shares one connection, made with the first node and gone with the last.
TEST_F(GatewayTest, NodesShareTheirCpusConnectionWhileAnyOfThemExists) {
    gateways = std::make_unique<GatewayCpus>(bus, GatewaySettings{});
    ASSERT_TRUE(gateways->Install());
    // With no simulator, connections appear as soon as devices are created, before any start.
    EXPECT_EQ(gateways->Connection(1), nullptr);
    auto* a = static_cast<ACC_DEV_GWX*>(Axis("A", "tarvo_gwx:1 can0:5").Device());
    auto* b = static_cast<ACC_DEV_GWX*>(Axis("B", "tarvo_gwx:1 can1:7").Device());
    auto* c = static_cast<ACC_DEV_GWX*>(Axis("C", "tarvo_gwx:2 can0:3").Device());
    GWX310* first = gateways->Connection(1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(a->Transport(), first);
    EXPECT_EQ(b->Transport(), first);
    EXPECT_EQ(c->Transport(), gateways->Connection(2));
    // The two nodes on CPU 1 hold two references; releasing the devices drops both CPUs'
    // connections.
    EXPECT_EQ(first->references.load(), 2u);
    EXPECT_STREQ(first->Name(), "CPU-GWX-1");
    EXPECT_EQ(first->UnitId(), 1001u);
    bus.ReleaseDevices();
    EXPECT_EQ(gateways->Connection(1), nullptr);
    EXPECT_EQ(gateways->Connection(2), nullptr);
}

// With "-debug_auto" the loop runs on simulated values: SDO transfers to a gateway node succeed
// without a byte on the wire and post no "<Node not connected>".
TEST_F(GatewayTest, WithDebugAutoSdoTransfersToAGatewayNodeSucceedWithoutTraffic) {
    StartSim("1", R"({"1": {"nodes": {"0:5": {}}}})");
    TheAutomationFlags().debugAuto = true;
    GatewayAxis& a = Axis("A", "tarvo_gwx:1 can0:5");
    ErrorAuto automation(bus);
    automation.SetDebugFile("/nonexistent-folder/debug.dat");
    automation.AddDrive(&a);
    ASSERT_TRUE(automation.Start());
    EXPECT_TRUE(automation.IsRunning());
    // Every SDO path succeeds: a checked write, a request, and a read that returns 4 zeroed bytes.
    EXPECT_TRUE(a.WriteSdoValueChecked(0x6040, 0, 2, 0x0F, nullptr));
    uint32_t value = 0x12345678;
    EXPECT_TRUE(SdoRequest(a.Device(), 0x2000, 1, 4, SdoRequest::Kind::kWrite, &value).Execute());
    uint8_t back[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(bus.SdoRead(a.Device(), 0x2000, 1, 4, back, nullptr), 4u);
    EXPECT_EQ(back[0] | back[3], 0) << "nothing was read: zeros, not stale bytes";
    EXPECT_TRUE(Eventually([&] { return automation.Statistics().cycles.load() > 10; }));
    automation.Stop();
    EXPECT_EQ(bus.LatchedCode(), 0);
    EXPECT_TRUE(automation.codes.empty()) << "no error posted";
    ASSERT_TRUE(sim->Sync());
    EXPECT_TRUE(sim->Requests(1).empty()) << "the CPU never heard from us";
}

// Values that nobody reads fill the node's ring: it keeps 128, latches 425 with where it
// overran, logs the 8 newest once, and hands the 128 over in order.
TEST_F(GatewayTest, AFullReceiveRingKeeps128ValuesAndSaysWhereItOverran) {
    StartSim("1", R"({"1": {"nodes": {"1:5": {}}}})");
    GatewayAxis& a = Axis("A", "tarvo_gwx:1 can1:5", 0, 1, 0);
    ASSERT_TRUE(bus.StartFieldBus(&CaptureEvent));
    for (int packet = 0; packet < 2; ++packet) {
        std::string hex;
        for (int k = 0; k < 65; ++k) {
            char record[40];
            std::snprintf(record, sizeof record, "%s\"6110000105010000%02x%02x000000000000\"", hex.empty() ? "" : ", ",
                          (1000 + packet * 65 + k) & 0xFF, (1000 + packet * 65 + k) >> 8);
            hex += record;
        }
        ASSERT_TRUE(sim->Command(R"({"cmd": "records", "cpu": 1, "hex": [)" + hex + "]}"));
    }
    ASSERT_TRUE(LatchedSoon(kFbInternalQueueOverrun));
    const FieldbusError overrun = bus.LatchedError();
    EXPECT_EQ(overrun.value1, uint32_t((1 * 6 + 1) * 32 + 5)) << "(CPU x 6 + line) x 32 + node";
    EXPECT_EQ(overrun.value2, 1u);
    // All 130 were received, though only 128 are held.
    ASSERT_TRUE(Eventually([&] { return a.Device()->rxReceived.load() == 130u; }));
    std::vector<std::string> newest;
    for (const std::string& line : Log()) {
        if (line.rfind("RxPDO1=", 0) == 0) newest.push_back(line);
    }
    ASSERT_EQ(newest.size(), 8u);
    // The held values are 1000 to 1127, so the newest is 1127 = 0x467 and the eighth newest 1120 =
    // 0x460.
    EXPECT_EQ(newest.front(), "RxPDO1=0x0000000000000467") << "1127, the newest held";
    EXPECT_EQ(newest.back(), "RxPDO1=0x0000000000000460");
    // A latched error makes ReadInputs fail, so it is cleared first; each read then hands over the
    // next held value in order.
    bus.ClearFieldBusError();
    for (uint64_t expected = 1000; expected < 1128; ++expected) {
        bus.ReadInputs();
        a.AfterInputs();
        ASSERT_EQ(a.status.load(), expected);
    }
}

// The receive thread of a CPU asks for a real-time priority above the loop's; where the machine
// refuses it, the log says so.
TEST_F(GatewayTest, TheReceiveThreadRunsAboveTheLoopOrSaysWhyNot) {
    StartSim("1", R"({"1": {"nodes": {"0:5": {}}}})");
    Axis("A", "tarvo_gwx:1 can0:5");
    ASSERT_TRUE(bus.StartFieldBus(&CaptureEvent));
    ASSERT_TRUE(Eventually([&] { return Contains(Log(), "Callback Thread started!"); }));
    // Where the priority was refused there is nothing more to check.
    if (Contains(Log(), "Callback Thread: real-time priority refused")) return;
    bool seen = false;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        // Only the thread named GWX.Rx1, CPU 1's receive thread, is checked.
        if (name != "GWX.Rx1") continue;
        std::ifstream stat(task.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The text after the name's closing parenthesis starts at field 3, the state, so field k
        // sits at index k - 3.
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
        // Fields from the state on: rt_priority and policy are the 40th and 41st of the line.
        EXPECT_GT(std::stoi(f[40 - 3]), kLoopRealtimePriority);
        EXPECT_EQ(std::stoi(f[41 - 3]), SCHED_FIFO);
        seen = true;
    }
    EXPECT_TRUE(seen);
}

// The web's feeds keep reading while the loop ends and the fieldbus releases its devices, and
// while a PID controller the automation feed lists is destroyed: none reads freed memory.
TEST_F(GatewayTest, FeedsPolledWhileTheDevicesAreReleasedReadNothingFreed) {
    StartSim("1", R"({"1": {"nodes": {"0:5": {"drive": true}}}})");
    GatewayAxis& a = Axis("A", "tarvo_gwx:1 can0:5");
    // The monitor table names the axis and shows its first RxPDO, so the PDO feed shows 0x21 once
    // that status arrives.
    const PdoMonitorEntry table[] = {{100, "In"}, {101, &a.Device()->rx[0]}, {16, "Status"}, {0, nullptr}};
    a.SetPdoMonitorTable(table, std::size(table));
    auto pid = std::make_unique<ZKFpid>("Tension");
    ZKFauto automation(bus);
    automation.SetDebugFile("/nonexistent-folder/debug.dat");
    automation.AddDrive(&a);
    ASSERT_TRUE(automation.Start()) << bus.LatchedCode();
    a.control = 0x06;
    ASSERT_TRUE(Eventually([&] { return a.status == 0x21u; }));

    std::atomic<bool> stop{false};
    std::atomic<int> polls{0}, withValues{0};
    // The poller keeps parsing a request and building both feeds until told to stop, counting
    // polls and pages that show the status 0x21.
    std::thread poller([&] {
        ZKF_HTTP_PDOmonitorData pdoFeed;
        FeedPage autoFeed;
        while (!stop.load()) {
            const std::string raw = "GET /jovarex/json/pdo_monitor?id=1 HTTP/1.1\r\n\r\n";
            httptest::MemorySource source(raw, raw.size());
            HttpReader reader(source);
            HttpRequest request;
            if (!ParseHttpRequest(request, reader)) break;
            pdoFeed.Reset();
            pdoFeed.HandleRequest(&request);
            if (pdoFeed.Page().find("0x0000000000000021") != std::string::npos) withValues.fetch_add(1);
            autoFeed.Reset();
            ZKFautoMonitor::WriteJson(autoFeed);
            polls.fetch_add(1);
        }
    });
    ASSERT_TRUE(Eventually([&] { return withValues.load() > 3; }));
    // The PID controller is destroyed while the automation feed is being built, and a few more
    // polls must then complete.
    pid.reset();
    const int before = polls.load();
    ASSERT_TRUE(Eventually([&] { return polls.load() > before + 3; }));
    automation.Stop();  // the loop empties its list; the fieldbus releases the device
    EXPECT_EQ(a.Device(), nullptr);
    const int after = polls.load();
    // Polling goes on after the device is released and must keep completing.
    ASSERT_TRUE(Eventually([&] { return polls.load() > after + 3; }));
    stop = true;
    poller.join();
}

}  // namespace
}  // namespace zkf::test
