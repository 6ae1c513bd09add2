/*
 * Exercises the fieldbus core without hardware: keyword parsing, device creation and its limits,
 * the receive ring and direct PDOs, transmit-on-change, SDO byte conversion and transfers, PDO
 * configuration, the error latch, and the start and release rules. Each test builds its own
 * ACC_FIELDBUS on a FakeClock, and FlagsReset restores automation flags a test changes, such as
 * debugAuto. Devices come from CreateDevice keywords or from a RecordingDevice that keeps every
 * SDO call. Inputs reach the bound variables only when ReadInputs runs, so tests deliver values
 * first and read them afterwards.
 */
#include <gtest/gtest.h>

#include "framework/automation/drives/ZKFfb.h"
#include "framework/automation/fieldbus/ACC_DEV_GWX.h"
#include "framework/automation/fieldbus/ACC_DEV_XAT.h"
#include "framework/automation/fieldbus/ACC_FIELDBUS.h"
#include "framework/automation/fieldbus/DeviceKeyword.h"
#include "framework/automation/fieldbus/FieldbusCodes.h"
#include "framework/automation/fieldbus/SdoConversion.h"
#include "framework/automation/fieldbus/SdoRequest.h"
#include "tests/framework/automation/automation_support.h"

namespace zkf::test {
namespace {

// Kind is non-zero only when the keyword starts the text, while cpu, line and node are still
// parsed further in. A line that does not exist clears line and node but keeps the CPU, as the
// can2 case shows, and the virtual keyword reports CPU 32.
TEST(DeviceKeyword, ParsesEachKindTolerantly) {
    using T = DeviceKeyword::Type;
    struct Case {
        const char* text;
        T type;
        uint16_t kind;
        int64_t cpu, line, node;
    } cases[] = {
        {"ixxat_can:5", T::Ixxat, 1, 0, 0, 5},
        {"x ixxat_can:5", T::Ixxat, 0, 0, 0, 0},  // not at the start: no kind, no node
        {"tarvo_gwx:3 can1:7", T::Gateway, 2, 3, 1, 7},
        {"tarvo_gwx:12,can3:20", T::Gateway, 2, 12, 3, 20},
        {"tarvo_gwx:4 can2:9", T::Gateway, 2, 4, 0, 0},  // line 2 does not exist
        {"node tarvo_gwx:3 can1:7", T::Gateway, 0, 3, 0, 0},
        {"modbus:x", T::Modbus, 0, 0, 0, 0},
        {"virtual_can:", T::Virtual, 0, 32, 0, 0},
        {"modbus: ixxat_can:2", T::Ixxat, 0, 0, 0, 0},  // search order: IXXAT first
        {"foo", T::None, 0, 0, 0, 0},
        {"", T::None, 0, 0, 0, 0},
    };
    // Streaming the text into each expectation names the failing case in the output.
    for (const Case& c : cases) {
        DeviceKeyword k = ParseDeviceKeyword(c.text);
        EXPECT_EQ(k.type, c.type) << c.text;
        EXPECT_EQ(k.kind, c.kind) << c.text;
        EXPECT_EQ(k.cpu, c.cpu) << c.text;
        EXPECT_EQ(k.line, c.line) << c.text;
        EXPECT_EQ(k.node, c.node) << c.text;
    }
    // A null text is accepted and yields no type.
    EXPECT_EQ(ParseDeviceKeyword(nullptr).type, T::None);
}

// CPU 0 and 33, node 32, a node number too large for any integer and an unknown keyword are each
// refused with a null device.
TEST(Fieldbus, CreateDeviceChecksEveryIndexFromTheKeyword) {
    FlagsReset flags;
    FakeClock clock;
    ACC_FIELDBUS bus(clock);
    EXPECT_EQ(bus.CreateDevice("a", "tarvo_gwx:0 can0:1", nullptr), nullptr);
    EXPECT_EQ(bus.CreateDevice("a", "tarvo_gwx:33 can0:1", nullptr), nullptr);
    EXPECT_EQ(bus.CreateDevice("a", "tarvo_gwx:1 can0:32", nullptr), nullptr);
    EXPECT_EQ(bus.CreateDevice("a", "ixxat_can:99999999999", nullptr), nullptr);
    EXPECT_EQ(bus.CreateDevice("a", "foo", nullptr), nullptr);
    ACC_DEV* gw = bus.CreateDevice("gw", "tarvo_gwx:3 can1:7", nullptr);
    ASSERT_NE(gw, nullptr);
    EXPECT_NE(dynamic_cast<ACC_DEV_GWX*>(gw), nullptr);
    EXPECT_EQ(bus.Lookup(3, 1, 7), gw);
    EXPECT_EQ(bus.DistinctCpus(), 1);
    EXPECT_TRUE(gw->enabled);
    EXPECT_EQ(bus.KindMask(), 2);
    ACC_DEV* xat = bus.CreateDevice("x", "ixxat_can:5", nullptr);
    EXPECT_EQ(bus.Lookup(0, 0, 5), xat);
    EXPECT_EQ(bus.KindMask(), 3);
    // Virtual devices fill the table up to kMaxDevices; one more is refused and the count stays at
    // the limit.
    for (int i = bus.DeviceCount(); i < ACC_FIELDBUS::kMaxDevices; ++i) {
        ASSERT_NE(bus.CreateDevice("v", "virtual_can:", nullptr), nullptr);
    }
    EXPECT_EQ(bus.CreateDevice("v", "virtual_can:", nullptr), nullptr);
    EXPECT_EQ(bus.DeviceCount(), ACC_FIELDBUS::kMaxDevices);
}

// With debugAuto the drive's device is created but left disabled, and SimulatePdo feeds its
// RxPDOs: PDO 1 lands in the first registered entry, an unconfigured PDO number is dropped, and an
// SDO write to the disabled device still reports success.
TEST(Fieldbus, DebugAutoCreatesDisabledDevicesAndSimulatesInputs) {
    FlagsReset flags;
    TheAutomationFlags().debugAuto = true;
    FakeClock clock;
    ACC_FIELDBUS bus(clock);
    ZKFfb drive(bus, "sim", "virtual_can:", 0);
    ACC_DEV* dev = drive.Device();
    ASSERT_NE(dev, nullptr);
    EXPECT_FALSE(dev->enabled);
    uint64_t in = 0;
    bus.AddRxPdo(dev, &in, 0, 0);
    drive.SimulatePdo(1, 1, 0x1234);
    drive.SimulatePdo(1, 9, 1);  // no such PDO: ignored
    EXPECT_TRUE(bus.ReadInputs());
    EXPECT_EQ(in, 0x1234u);
    // Bit 0 of changedMask marks rx[0] as updated by the last ReadInputs.
    EXPECT_EQ(dev->changedMask.load(), 1u);
    EXPECT_TRUE(bus.SdoWriteValue(dev, 0x2000, 1, 4, 7, nullptr));
}

TEST(Fieldbus, RingDeliversOneValuePerPdoPerCycleAndDropsWhenFull) {
    FlagsReset flags;
    FakeClock clock;
    ACC_FIELDBUS bus(clock);
    ACC_DEV* dev = bus.CreateDevice("d", "virtual_can:", nullptr);
    uint64_t a = 0, b = 0;
    bus.AddRxPdo(dev, &a, 0, 0);
    bus.AddRxPdo(dev, &b, 0, 0);
    // PDO 0 gets two values (10, then 11) and PDO 1 one; the ring hands over one value per PDO per
    // ReadInputs, so 11 waits for the second read.
    bus.DeliverRxPdo(*dev, 0, 10, 1);
    bus.DeliverRxPdo(*dev, 1, 20, 1);
    bus.DeliverRxPdo(*dev, 0, 11, 2);
    // PDO index 5 was never added, so the delivery is refused and nothing is stored.
    EXPECT_FALSE(bus.DeliverRxPdo(*dev, 5, 1, 1));  // not configured
    // A stored delivery signals the receive event.
    EXPECT_TRUE(bus.RxEvent().TryTake());
    bus.ReadInputs();
    EXPECT_EQ(a, 10u);
    EXPECT_EQ(b, 20u);
    // Both PDOs changed in the first read (mask 0b11 = 3), only PDO 0 in the second (mask 1), and
    // its stamp is the one passed with value 11.
    EXPECT_EQ(dev->changedMask.load(), 3u);
    bus.ReadInputs();
    EXPECT_EQ(a, 11u);
    EXPECT_EQ(dev->changedMask.load(), 1u);
    EXPECT_EQ(dev->rx[0].stamp.load(), 2u);

    // The ring is flooded with kRingSize + 5 deliveries to PDO 0 of values 100, 101, and so on;
    // only the first kRingSize are stored.
    const uint64_t mark = TheLog().TotalCount();
    int stored = 0;
    for (int k = 0; k < ACC_DEV::kRingSize + 5; ++k) stored += bus.DeliverRxPdo(*dev, 0, 100 + k, 0);
    EXPECT_EQ(stored, ACC_DEV::kRingSize) << "the ring holds 128 values";
    const FieldbusError overrun = bus.LatchedError();
    EXPECT_EQ(overrun.code, kFbInternalQueueOverrun);
    EXPECT_EQ(overrun.value1, uint32_t((32 * 6 + 0) * 32 + 0)) << "(CPU x 6 + line) x 32 + node";
    EXPECT_EQ(overrun.value2, 1u) << "the PDO number";
    std::vector<std::string> logged;
    // Only log lines naming RxPDO1 are kept, each cut to start at that tag.
    for (const std::string& line : LogLinesSince(mark)) {
        if (line.find("RxPDO1=") != std::string::npos) logged.push_back(line.substr(line.find("RxPDO1=")));
    }
    ASSERT_EQ(logged.size(), 8u) << "the 8 newest, once for the whole overrun";
    // The held values are 100 to 227, and the log runs newest first: 227 = 0xE3 first, down to the
    // eighth newest, 220 = 0xDC.
    EXPECT_EQ(logged.front(), "RxPDO1=0x00000000000000E3") << "value 100 + 127, the newest held";
    EXPECT_EQ(logged.back(), "RxPDO1=0x00000000000000DC");
    // The read after the overrun takes the oldest held value, 100; the deliveries beyond the
    // ring's size (228 to 232) were the ones dropped.
    bus.ReadInputs();
    EXPECT_EQ(a, 100u) << "the oldest value survives a full ring";
    EXPECT_FALSE(bus.ReadInputs()) << "a latched error makes the read fail";
}

// A direct PDO skips the ring: of two deliveries only the newest, 2, reaches the variable, and an
// unchanged value sets no changed bit on the next read.
TEST(Fieldbus, DirectPdosTakeTheNewestValueAndForcingAppliesMasks) {
    FlagsReset flags;
    FakeClock clock;
    ACC_FIELDBUS bus(clock);
    ACC_DEV* dev = bus.CreateDevice("d", "virtual_can:", nullptr);
    uint64_t direct = 0, plain = 0;
    bus.AddRxPdo(dev, &direct, 0, RxPdoEntry::kDirect);
    bus.AddRxPdo(dev, &plain, 0, 0);
    bus.DeliverRxPdo(*dev, 0, 1, 0);
    bus.DeliverRxPdo(*dev, 0, 2, 0);
    bus.ReadInputs();
    EXPECT_EQ(direct, 2u);
    EXPECT_EQ(dev->changedMask.load(), 1u);
    bus.ReadInputs();
    EXPECT_EQ(dev->changedMask.load(), 0u) << "an unchanged direct value is not delivered again";

    // The plain PDO's variable is preset to 0xF0 with masks on rx[1]; once the forcing flag is in
    // rxFlagUnion it ends as 0x100, which matches (0xF0 & 0x0F) | 0x100.
    plain = 0xF0;
    dev->rx[1].andMask = 0x0F;
    dev->rx[1].orMask = 0x100;
    bus.ReadInputs();
    EXPECT_EQ(plain, 0xF0u) << "masks only apply to forcing PDOs";
    dev->rxFlagUnion |= RxPdoEntry::kForcing;
    bus.ReadInputs();
    EXPECT_EQ(plain, 0x100u);
}

// TxPDO COB-IDs follow the PDO number for node 0: 0x200 for the first, 0x300 for the second. The
// first WriteOutputs sends both, even the one with no variable, the second sends nothing, and
// changing out sends just that PDO, so txSent and the queued count reach 3.
TEST(Fieldbus, TxPdoIsSentInTheFirstCycleThenOnlyOnChange) {
    FlagsReset flags;
    FakeClock clock;
    ACC_FIELDBUS bus(clock);
    ACC_DEV* dev = bus.CreateDevice("d", "virtual_can:", nullptr);
    uint64_t out = 0x55;
    bus.AddTxPdo(dev, &out, 0);
    bus.AddTxPdo(dev, nullptr, 0);
    EXPECT_EQ(dev->tx[0].cobId, 0x200);
    EXPECT_EQ(dev->tx[1].cobId, 0x300);
    // logTx puts each sent TxPDO into the log as TxPDO<n>= followed by 16 hex digits.
    dev->logTx = true;
    uint64_t mark = TheLog().TotalCount();
    EXPECT_TRUE(bus.WriteOutputs());
    EXPECT_EQ(dev->txSent.load(), 2u);
    EXPECT_TRUE(bus.WriteOutputs());
    EXPECT_EQ(dev->txSent.load(), 2u);
    out = 0x56;
    bus.WriteOutputs();
    EXPECT_EQ(dev->txSent.load(), 3u);
    EXPECT_EQ(bus.txPdosQueued.load(), 3u);
    auto lines = LogLinesSince(mark);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "TxPDO1=0x0000000000000056"), lines.end());
}

// Each digit of the conversion reverses a group of that many bytes in turn: "24" on six bytes
// swaps the first two and reverses the next four. A digit 1, an empty string or null copies the
// bytes, the 'x' in "x4" takes no bytes, and a group longer than the bytes left stops the
// conversion with the rest copied. The 0xEE preset would show any byte left unwritten.
TEST(Fieldbus, ConversionTable) {
    struct Case {
        const char* conversion;
        std::vector<uint8_t> in, out;
    } cases[] = {
        {"24", {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, {0x22, 0x11, 0x66, 0x55, 0x44, 0x33}},
        {"1", {1, 2, 3}, {1, 2, 3}},
        {"", {1, 2}, {1, 2}},
        {nullptr, {1, 2}, {1, 2}},
        {"x4", {1, 2, 3, 4}, {4, 3, 2, 1}},
        {"44444", {1, 2, 3, 4, 5}, {4, 3, 2, 1, 5}},  // longer than the data: stops, rest copied
        {"4", {1, 2}, {1, 2}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out(c.in.size(), 0xEE);
        ConvertSdoBytes(c.conversion, c.in.data(), out.data(), static_cast<uint32_t>(c.in.size()));
        EXPECT_EQ(out, c.out) << (c.conversion ? c.conversion : "null");
    }
}

// RecordingDevice keeps each SDO call; a write with conversion "4" reaches the device reversed.
TEST(Fieldbus, SdoTransfersAreCountedAndBounded) {
    FakeClock clock;
    ACC_FIELDBUS bus(clock);
    RecordingDevice dev(bus);
    uint8_t data[4] = {1, 2, 3, 4};
    EXPECT_TRUE(bus.SdoWrite(&dev, 0x6040, 0, 4, data, "4"));
    EXPECT_EQ(dev.calls.back().data, (std::vector<uint8_t>{4, 3, 2, 1}));
    uint8_t big[200] = {};
    // The 200-byte write is refused before the device is called: the final count of 4 calls is the
    // first write, the read and the two list writes.
    EXPECT_FALSE(bus.SdoWrite(&dev, 0x6040, 0, 200, big, nullptr));
    dev.readBytes = {0xAA, 0xBB};
    // The read is capped to the 2 bytes asked and then reversed by "2", so buffer[0] holds 0xBB.
    dev.readSize = 200;  // a device that claims more than was asked
    uint8_t buffer[2] = {};
    EXPECT_EQ(bus.SdoRead(&dev, 0x1000, 0, 2, buffer, "2"), 2u);
    EXPECT_EQ(buffer[0], 0xBB);
    // cycleSdo counts transfers and their bytes until ClearCycleStatistics resets them; the
    // refused write is not counted.
    EXPECT_EQ(bus.cycleSdo.writes.load(), 1u);
    EXPECT_EQ(bus.cycleSdo.writeBytes.load(), 4u);
    EXPECT_EQ(bus.cycleSdo.reads.load(), 1u);
    bus.ClearCycleStatistics();
    EXPECT_EQ(bus.cycleSdo.writes.load(), 0u);
    // An entry with no data pointer writes its value field (0x0102 in 2 bytes); the zeroed entry
    // ends the list.
    SdoListWrite list[] = {{0x2000, 1, 2, nullptr, 0x0102, nullptr}, {0x2000, 2, 1, data, 0, nullptr}, {}};
    EXPECT_TRUE(bus.SdoWriteList(&dev, list));
    EXPECT_EQ(dev.calls.size(), 4u);
}

TEST(Fieldbus, ConfigurePdosWritesTheCommunicationAndMappingObjects) {
    FakeClock clock;
    ACC_FIELDBUS bus(clock);
    RecordingDevice dev(bus);
    // Node 5 enters every COB-ID below, and the one read is answered with an entry count of 3.
    dev.node = 5;
    dev.readBytes = {3};  // the TxPDO object has 3 entries: inhibit time yes, event timer no
    dev.readSize = 1;
    // By the expectations below, a -1 leaves that object unwritten, and the zero COB-ID base of
    // the third entry switches that RxPDO off with nothing else written.
    PdoCommunication comm[] = {{PdoCommunication::kRxPdo, 1, 0x200, 255, -1, -1},
                               {PdoCommunication::kTxPdo, 2, 0x280, 1, 10, 100},
                               {PdoCommunication::kRxPdo, 3, 0, 0, 0, 0},
                               {}};
    PdoMapping map[] = {{2, 1, {0x60410010, 0x60640020, 0}}, {}};
    EXPECT_TRUE(bus.ConfigurePdos(&dev, comm, map));
    // RxPDO n uses object 0x1400 + n - 1 and TxPDO n uses 0x1800 + n - 1, with COB-ID = base +
    // node (0x200 + 5 = 0x205, 0x280 + 5 = 0x285). The TxPDO's entry count is read first; with 3
    // entries the inhibit time goes to sub 3 and the event timer of 100 is not written. The
    // switched-off RxPDO gets 0x80000005, bit 31 over the node, and the mapping at 0x1A00 is
    // written as count 0, both entries, then count 2.
    struct Expect {
        bool write;
        uint16_t index;
        uint8_t sub;
        uint32_t size;
        uint32_t value;
    } expected[] = {
        {true, 0x1400, 1, 4, 0x205},      {true, 0x1400, 2, 1, 255}, {false, 0x1801, 0, 1, 0},
        {true, 0x1801, 1, 4, 0x285},      {true, 0x1801, 2, 1, 1},   {true, 0x1801, 3, 2, 10},
        {true, 0x1402, 1, 4, 0x80000005}, {true, 0x1A00, 0, 1, 0},   {true, 0x1A00, 1, 4, 0x60410010},
        {true, 0x1A00, 2, 4, 0x60640020}, {true, 0x1A00, 0, 1, 2},
    };
    ASSERT_EQ(dev.calls.size(), std::size(expected));
    for (size_t k = 0; k < std::size(expected); ++k) {
        const SdoCall& c = dev.calls[k];
        EXPECT_EQ(c.write, expected[k].write) << k;
        EXPECT_EQ(c.index, expected[k].index) << k;
        EXPECT_EQ(c.subIndex, expected[k].sub) << k;
        EXPECT_EQ(c.size, expected[k].size) << k;
        if (c.write) {
            uint32_t value = 0;
            // Only the first c.size bytes are copied into the zeroed 32-bit value, so 1- and
            // 2-byte writes compare correctly.
            std::memcpy(&value, c.data.data(), c.size);
            EXPECT_EQ(value, expected[k].value) << k;
        }
    }
}

// The latch keeps the first error with its values and text; a later code does not replace it, and
// this error can be cleared.
TEST(Fieldbus, LatchKeepsTheFirstErrorAndLoopStoppingCodes) {
    FakeClock clock;
    ACC_FIELDBUS bus(clock);
    bus.RaiseFieldBusError(0, 414, 1, 2, 3, "first");
    bus.RaiseFieldBusError(0, 419, 0, 0, 0, nullptr);
    FieldbusError e = bus.LatchedError();
    EXPECT_EQ(e.code, 414);
    EXPECT_EQ(e.value3, 3u);
    EXPECT_EQ(e.text, "first");
    EXPECT_TRUE(bus.ClearFieldBusError());
    // Raised on a fresh bus each, these codes stay latched: ClearFieldBusError returns false and
    // the code remains.
    for (int32_t code : {419, 420, 421, 427}) {
        ACC_FIELDBUS fresh(clock);
        fresh.RaiseFieldBusError(2, code, 0, 0, 0, nullptr);
        EXPECT_FALSE(fresh.ClearFieldBusError()) << code;
        EXPECT_EQ(fresh.LatchedCode(), code);
    }
}

// Node state 1 latches kFbRestartRequired with the node, 9, as value2; an unknown state and a null
// device are passed only to show they are tolerated.
TEST(Fieldbus, NodeStateOneAsksForARestart) {
    FlagsReset flags;
    FakeClock clock;
    ACC_FIELDBUS bus(clock);
    ACC_DEV* dev = bus.CreateDevice("d", "ixxat_can:9", nullptr);
    bus.ReportNodeState(dev, 1);
    EXPECT_EQ(bus.LatchedCode(), kFbRestartRequired);
    EXPECT_EQ(bus.LatchedError().value2, 9u);
    bus.ReportNodeState(dev, 99);
    bus.ReportNodeState(nullptr, 1);
}

// The fake clock records requested sleeps instead of sleeping: the first start sleeps 0 ms, and a
// restart 1000 ms after the stop sleeps 2000 ms.
TEST(Fieldbus, SecondStartWaitsForTheRestartGap) {
    FlagsReset flags;
    FakeClock clock;
    ACC_FIELDBUS bus(clock);
    bus.CreateDevice("x", "ixxat_can:1", nullptr);
    EXPECT_TRUE(bus.StartFieldBus(nullptr));
    EXPECT_EQ(clock.sleptMs, 0) << "a first start never waits";
    bus.StopFieldBus();
    FakeClock::Advance(1000 * kAutoTicksPerMs);
    EXPECT_TRUE(bus.StartFieldBus(nullptr));
    EXPECT_EQ(clock.sleptMs, 2000);
}

// With no gateway hooks a gateway node fails the start with kFbInitFailure and refuses SDO writes.
// SetGatewayHooks is refused until the failed start is stopped and while the loop is flagged as
// running; once accepted, the next start calls the init hook once and succeeds.
TEST(Fieldbus, GatewayNodesWithoutAConnectionFailTheStart) {
    FlagsReset flags;
    FakeClock clock;
    ACC_FIELDBUS bus(clock);
    ACC_DEV* dev = bus.CreateDevice("g", "tarvo_gwx:1 can0:2", nullptr);
    EXPECT_FALSE(bus.StartFieldBus(nullptr));
    EXPECT_EQ(bus.LatchedCode(), kFbInitFailure);
    uint8_t b = 0;
    EXPECT_FALSE(dev->SdoWrite(1, 0, 1, &b));
    int inits = 0;
    GatewayHooks hooks{[&](ACC_FIELDBUS&) { return ++inits > 0; }, nullptr, nullptr, nullptr};
    EXPECT_FALSE(bus.SetGatewayHooks(hooks)) << "the failed start is not stopped yet";
    bus.StopFieldBus();
    bus.SetLoopRunning(true);
    EXPECT_FALSE(bus.SetGatewayHooks(hooks)) << "the loop may be calling them";
    bus.SetLoopRunning(false);
    EXPECT_TRUE(bus.SetGatewayHooks(hooks));
    EXPECT_TRUE(bus.StartFieldBus(nullptr));
    EXPECT_EQ(inits, 1);
}

// Not started, the read returns 0 and latches kFbNotConnected; started, full reads and writes
// pass; disabled, the read reports 1 byte and leaves it at 0.
TEST(Fieldbus, IxxatDeviceAnswersAsItsStateSays) {
    FlagsReset flags;
    FakeClock clock;
    ACC_FIELDBUS bus(clock);
    ACC_DEV* dev = bus.CreateDevice("x", "ixxat_can:4", nullptr);
    uint8_t buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(dev->SdoRead(1, 0, 4, buffer, true), 0u);
    EXPECT_EQ(bus.LatchedCode(), kFbNotConnected);
    bus.ClearFieldBusError();
    dev->started = true;
    EXPECT_EQ(dev->SdoRead(1, 0, 4, buffer, true), 4u);
    EXPECT_TRUE(dev->SdoWrite(1, 0, 4, buffer));
    dev->enabled = false;
    EXPECT_EQ(dev->SdoRead(1, 0, 4, buffer, true), 1u);
    EXPECT_EQ(buffer[0], 0) << "the one byte reported read is not stale";
}

// Releasing deletes the gateway device, so its drive then reports none, while the virtual device
// stays with its drive but leaves the bus's table, lookup and kind mask.
TEST(Fieldbus, ReleaseDevicesDeletesConnectedKindsAndTheirOwnersForgetThem) {
    FlagsReset flags;
    FakeClock clock;
    ACC_FIELDBUS bus(clock);
    ZKFfb gateway(bus, "g", "tarvo_gwx:2 can0:3", 0);
    ZKFfb simulated(bus, "s", "virtual_can:", 0);
    ASSERT_NE(gateway.Device(), nullptr);
    ACC_DEV* kept = simulated.Device();
    bus.ReleaseDevices();
    EXPECT_EQ(gateway.Device(), nullptr);
    EXPECT_EQ(simulated.Device(), kept) << "a simulated device stays with its drive";
    EXPECT_EQ(bus.DeviceCount(), 0);
    EXPECT_EQ(bus.Lookup(2, 0, 3), nullptr);
    EXPECT_EQ(bus.KindMask(), 0);
}

// Request objects: the buffer holds what went over the wire, the caller's side is converted;
// a node that is not enabled succeeds with no transfer, one not started is not connected.
TEST(Fieldbus, SdoRequestsConvertThroughTheirBufferAndHonourTheNodeState) {
    FlagsReset flags;
    FakeClock clock;
    ACC_FIELDBUS bus(clock);
    RecordingDevice device(bus);
    device.enabled = true;
    device.node = 9;
    // Conversion "4" reverses 11 22 33 44 into target, which a little-endian uint32 reads as
    // 0x11223344, while Buffer() keeps the original order.
    device.readBytes = {0x11, 0x22, 0x33, 0x44};

    uint32_t target = 0;
    SdoRequest read(&device, 0x6064, 0, 4, SdoRequest::Kind::kRead, &target, "4");
    EXPECT_TRUE(read.Execute());
    EXPECT_EQ(read.Received(), 4u);
    EXPECT_EQ(read.Buffer()[0], 0x11) << "the buffer keeps the bytes as read";
    EXPECT_EQ(target, 0x11223344u) << "reversed into the destination";

    const uint16_t source[2] = {0x0102, 0x0304};
    // Conversion "22" swaps each 2-byte half: on a little-endian host the source bytes 02 01 04 03
    // go out as 01 02 03 04.
    SdoRequest write(&device, 0x6040, 1, 4, SdoRequest::Kind::kWrite, const_cast<uint16_t*>(source), "22");
    EXPECT_TRUE(write.Execute());
    ASSERT_EQ(device.calls.size(), 2u);
    EXPECT_EQ(device.calls[1].data, (std::vector<uint8_t>{0x01, 0x02, 0x03, 0x04}));
    EXPECT_EQ(bus.cycleSdo.writes.load(), 1u) << "counted like every transfer";

    uint8_t big[200] = {};
    // A 129-byte write fails before reaching the device, so the call count below stays at 2.
    EXPECT_FALSE(SdoRequest(&device, 0x2000, 0, 129, SdoRequest::Kind::kWrite, big).Execute());

    device.enabled = false;
    EXPECT_TRUE(SdoRequest(&device, 0x2000, 0, 4, SdoRequest::Kind::kWrite, big).Execute());
    EXPECT_TRUE(SdoRequest(&device, 0x2000, 0, 4, SdoRequest::Kind::kRead, big).Execute());
    EXPECT_EQ(device.calls.size(), 2u) << "no transfer for a node that is not enabled";

    // A gateway node that was never started fails Execute and latches kFbNotConnected with node 6
    // as value2.
    ACC_DEV* gateway = bus.CreateDevice("g", "tarvo_gwx:1 can1:6", nullptr);
    EXPECT_FALSE(SdoRequest(gateway, 0x2000, 0, 4, SdoRequest::Kind::kWrite, big).Execute());
    EXPECT_EQ(bus.LatchedCode(), kFbNotConnected);
    EXPECT_EQ(bus.LatchedError().value2, 6u) << "with the node";
}

}  // namespace
}  // namespace zkf::test
