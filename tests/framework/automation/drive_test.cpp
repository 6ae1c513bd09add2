/*
 * Tests the drive base class through a small subclass whose I/O channels live in plain fields,
 * together with the SDO dump-line format, SDO dump and load files, and the errors drives raise on
 * their automation. Motion requests and bindings run on a bare drive with no device. SDO transfers
 * go to a RecordingDevice on a fieldbus driven by the fake clock, so every read and write can be
 * counted and inspected. Errors reach a CapturingAuto, which is built on the same bus as the drive
 * and keeps each raised code and text in place of a panel.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "framework/automation/cycle/ZKFauto.h"
#include "framework/automation/drives/DriveMessages.h"
#include "framework/automation/drives/SdoDumpLine.h"
#include "framework/automation/drives/ZKFdrv.h"
#include "framework/automation/drives/ZKFfb.h"
#include "framework/automation/fieldbus/ACC_FIELDBUS.h"
#include "framework/automation/fieldbus/FieldbusCodes.h"
#include "framework/core/messages/MessageTable.h"
#include "tests/framework/automation/automation_support.h"

namespace zkf::test {
namespace {

// A drive class as an application writes one: its I/O channels live in a small image.
class TestDrive : public ZKFdrv {
public:
    // The device may be null, as in the motion and binding tests. The name given here is also the
    // stem of the dump file: the dump test loads back "TestDrv.par" after an SDO list with the
    // suffix "par".
    explicit TestDrive(ACC_DEV* device = nullptr) : ZKFdrv("TestDrv") { SetDevice(device); }
    // Digital channels are bit numbers within the one-byte images, so channel 3 reads bit 3 of
    // inputs. Analog channels index words directly, which has four entries, so only channels 0 to
    // 3 fit.
    void OnBindDigitalInput(int, int channel, uint8_t* v) override { AppendDigitalInput(v, &inputs, channel); }
    void OnBindDigitalOutput(int, int channel, const uint8_t* v) override { AppendDigitalOutput(&outputs, v, channel); }
    void OnBindAnalogInput(int, int channel, uint16_t* v) override { AppendAnalogInput(v, &words[channel]); }
    void OnBindAnalogOutput(int, int channel, const uint16_t* v) override { AppendAnalogOutput(&words[channel], v); }
    // The "ErrorMessage" query gets the error text, and any other name gets the warning. The query
    // returns 0 when the chosen text is empty and 1 otherwise; snprintf cuts the text to size.
    uint64_t Query(const char* name, char* text, size_t size, int) override {
        const std::string& answer = std::string(name) == "ErrorMessage" ? error : warning;
        if (answer.empty()) return 0;
        std::snprintf(text, size, "%s", answer.c_str());
        return 1;
    }
    using ZKFdrv::FinishMotion;
    uint8_t inputs = 0;
    uint8_t outputs = 0;
    uint16_t words[4] = {};
    std::string error, warning;
};

// Captures the errors the drives raise instead of posting them to a panel.
class CapturingAuto : public ZKFauto {
public:
    using ZKFauto::ZKFauto;
    // Withdraws before codes and texts are destroyed, so a hook reached from another thread cannot
    // write into members that are already gone.
    ~CapturingAuto() override { Withdraw(); }
    bool OnError(FormattedError& e) override {
        codes.push_back(e.code);
        texts.emplace_back(e.text);
        return false;
    }
    std::vector<int32_t> codes;
    std::vector<std::string> texts;
};

// Each case runs its requests on one axis and then checks the motion state, the done event and the
// stop request. Every case also checks that the planted error and warning codes were cleared.
TEST(Drive, MotionRequestsAsATable) {
    enum Op { JogOn, JogOff, MoveTo, MoveStop, HomeIt, StopIt, StopDecelIt };
    struct Case {
        const char* name;
        std::vector<Op> ops;
        int axis;
        int32_t state;
        bool eventSet;
        uint8_t stopRequest;
    } cases[] = {
        {"jog off while idle only signals", {JogOff}, 1, 0, true, 0},
        {"jog on", {JogOn}, 1, 3, false, 0},
        {"jog off after jog on", {JogOn, JogOff}, 1, 0, false, 0},
        {"move", {MoveTo}, 1, 4, false, 0},
        {"move mode 3 stops", {JogOn, MoveStop}, 1, 0, false, 1},
        {"home before jog in the state order", {JogOn, HomeIt}, 1, 2, false, 0},
        {"stop with deceleration", {JogOn, StopDecelIt}, 1, 0, false, 2},
        {"stop", {MoveTo, StopIt}, 1, 4, false, 1},
    };
    for (const Case& c : cases) {
        TestDrive drive;
        AxisRecord* axis = drive.Axis(c.axis);
        // Nonzero codes are set first, so every case shows that a motion request resets them to 0.
        axis->errorCode = 7;
        axis->warningCode = 8;
        for (Op op : c.ops) {
            switch (op) {
                case JogOn:
                    // kUnchanged in the fourth argument leaves that jog parameter as it was.
                    drive.Jog(c.axis, 1, 2, 10, ZKFdrv::kUnchanged, 30);
                    break;
                case JogOff:
                    drive.Jog(c.axis, 0, 0, 0, 0, 0);
                    break;
                case MoveTo:
                    drive.Move(c.axis, 1, 500, 1, 2, 3, 4);
                    break;
                case MoveStop:
                    drive.Move(c.axis, 3, 0, 0, 0, 0, 0);
                    break;
                case HomeIt:
                    drive.Home(c.axis, 5, 6);
                    break;
                case StopIt:
                    drive.Stop(c.axis);
                    break;
                case StopDecelIt:
                    drive.StopDecel(c.axis, 99);
                    break;
            }
        }
        EXPECT_EQ(drive.MotionState(c.axis), c.state) << c.name;
        EXPECT_EQ(axis->done.IsSet(), c.eventSet) << c.name;
        EXPECT_EQ(axis->stopRequest.load(), c.stopRequest) << c.name;
        EXPECT_EQ(axis->errorCode.load(), 0) << c.name;
        EXPECT_EQ(axis->warningCode.load(), 0) << c.name;
        // Every case uses axis 1, so axis 0 must stay idle throughout.
        EXPECT_EQ(drive.MotionState(0), 0) << c.name << ": other axes untouched";
    }
}

// Stop applies to one axis only.
TEST(Drive, StoppingOneAxisLeavesTheOthersJogging) {
    TestDrive drive;
    drive.Jog(1, 1, 0, 0, 0, 0);
    drive.Jog(2, 1, 0, 0, 0, 0);
    drive.Stop(2);
    EXPECT_TRUE(drive.IsJogging(1));
    EXPECT_FALSE(drive.IsJogging(2));
    // The last three Jog arguments map to jog[0..2], and kUnchanged skips a slot. This call sets
    // 11 and 33; the next call fills in only the 22.
    drive.Jog(1, 1, 0, 11, ZKFdrv::kUnchanged, 33);
    drive.Jog(1, 1, 0, ZKFdrv::kUnchanged, 22, ZKFdrv::kUnchanged);
    EXPECT_EQ(drive.Axis(1)->jog[0].load(), 11);
    EXPECT_EQ(drive.Axis(1)->jog[1].load(), 22);
    EXPECT_EQ(drive.Axis(1)->jog[2].load(), 33);
    // A fault takes precedence over jogging: MotionState reports -1.
    drive.Axis(3)->fault = 1;
    EXPECT_EQ(drive.MotionState(3), -1);
    // An axis past the table reads as idle, and a jog request on it is ignored.
    EXPECT_EQ(drive.MotionState(9), 0);  // no such axis
    drive.Jog(9, 1, 0, 0, 0, 0);
    EXPECT_FALSE(drive.IsBusy(9));
}

// One cycle runs in this order: inputs are read, then commands are copied into the axis, then
// outputs are written. Unknown status and command names bind nothing, so unknown stays 0.
TEST(Drive, OneExchangeMovesEveryBindingKind) {
    TestDrive drive;
    int32_t position = 0;
    uint8_t ready = 0, unknown = 0, power = 0, bit3 = 0, out5 = 1;
    uint16_t analogIn = 0, analogOut = 0x4242;
    drive.BindPosition(0, &position);
    drive.BindStatus(0, "Ready", &ready);
    drive.BindStatus(0, "Nonsense", &unknown);
    drive.BindCommand(0, "Power", &power);
    drive.BindCommand(0, "Nonsense", &power);
    drive.BindDigitalInput(0, 3, &bit3);
    drive.BindDigitalOutput(0, 5, &out5);
    drive.BindAnalogInput(0, 1, &analogIn);
    drive.BindAnalogOutput(0, 2, &analogOut);
    drive.Axis(0)->position = 1234;
    drive.Axis(0)->ready = 1;
    // 0x08 is bit 3, which is the bit bound to bit3.
    drive.inputs = 0x08;
    drive.words[1] = 777;
    power = 1;
    drive.ExchangeInputs();
    drive.CopyCommands();
    drive.ExchangeOutputs();
    EXPECT_EQ(position, 1234);
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(unknown, 0);
    EXPECT_EQ(bit3, 1);
    EXPECT_EQ(analogIn, 777);
    EXPECT_EQ(drive.Axis(0)->power.load(), 1);
    // out5 = 1 on channel 5 sets bit 5, which is 0x20.
    EXPECT_EQ(drive.outputs, 0x20);
    EXPECT_EQ(drive.words[2], 0x4242);
    // The output image follows the variable on every exchange, so clearing it also clears the bit.
    out5 = 0;
    drive.ExchangeOutputs();
    EXPECT_EQ(drive.outputs, 0);
}

TEST(Drive, BindingIsRefusedWhileTheLoopRuns) {
    TestDrive drive;
    int32_t position = 0;
    // While the drive is frozen, the bind is refused. The exchange therefore leaves position at 0
    // even though the axis holds 5.
    drive.SetFrozen(true);
    drive.BindPosition(0, &position);
    drive.Axis(0)->position = 5;
    drive.ExchangeInputs();
    EXPECT_EQ(position, 0);
}

TEST(Drive, PdoMonitorTableColumnsRowsAndLabels) {
    FlagsReset flags;
    FakeClock clock;
    ACC_FIELDBUS bus(clock);
    ZKFfb drive(bus, "mon", "virtual_can:", 0);
    TestDrive bare;
    int columns = -1, rows = -1;
    // columns and rows start at -1 to prove that a drive without a table still writes 0 to both.
    EXPECT_EQ(bare.GetPdoMonitorTable(&columns, &rows), nullptr);
    EXPECT_EQ(columns, 0);
    EXPECT_EQ(rows, 0);
    ACC_DEV* dev = drive.Device();
    PdoMonitorEntry entries[] = {{100, "Inputs"},  {101, &dev->rx[0]}, {1, "D.IN:0"},   {1, "D.IN:1"}, {1, nullptr},
                                 {100, "Outputs"}, {111, &dev->tx[0]}, {16, "A.OUT:0"}, {0, nullptr}};
    drive.SetPdoMonitorTable(entries, std::size(entries));
    // The shared pointer keeps this snapshot alive for as long as got is used.
    const std::shared_ptr<const PdoMonitorEntry> table = drive.GetPdoMonitorTable(&columns, &rows);
    const PdoMonitorEntry* got = table.get();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(columns, 2);
    EXPECT_EQ(rows, 4);
    // The label replaces the text of entry 3 in place, inside the table already handed out. Entry
    // 2 keeps its original text.
    drive.SetMonitorLabel("D.IN:1", "Door closed");
    EXPECT_STREQ(static_cast<const char*>(got[3].pointer), "Door closed");
    EXPECT_STREQ(static_cast<const char*>(got[2].pointer), "D.IN:0");
}

TEST(Drive, SimulatePdoOnlyWithDebugAuto) {
    FlagsReset flags;
    FakeClock clock;
    ACC_FIELDBUS bus(clock);
    ZKFfb drive(bus, "sim", "virtual_can:", 0);
    bus.AddRxPdo(drive.Device(), nullptr, 0, 0);
    // debugAuto is off here, so the value is dropped.
    drive.SimulatePdo(1, 1, 42);
    EXPECT_EQ(drive.Device()->rx[0].value.load(), 0u);
    TheAutomationFlags().debugAuto = true;
    drive.SimulatePdo(1, 1, 42);
    // Kind 1 sets the received value, and kind 2 sets the last transmitted value.
    drive.SimulatePdo(2, 1, 43);
    EXPECT_EQ(drive.Device()->rx[0].value.load(), 42u);
    EXPECT_EQ(drive.Device()->tx[0].lastValue.load(), 43u);
}

TEST(SdoDumpLine, FormatsAndParsesEveryShape) {
    uint8_t bytes[16];
    for (int k = 0; k < 16; ++k) bytes[k] = static_cast<uint8_t>(0xA0 + k);
    // Bytes are little-endian and shown signed at this size: 0xA1A0 = 41376, and 41376 - 65536 =
    // -24160. The one-byte case that follows shows 0xA0 as 160.
    EXPECT_EQ(SdoDumpLine::Format(0x6040, 0, bytes, 2, "Control"), "0x6040,  0, 2,A0,A1\t\t\t Control = -24160\n");
    EXPECT_EQ(SdoDumpLine::Format(0x100, 5, bytes, 1, "B"), "0x 100,  5, 1,A0\t\t\t B = 160\n");
    // Size 0 prints "Read Error!" in place of bytes and a value.
    EXPECT_EQ(SdoDumpLine::Format(0x1018, 1, bytes, 0, "Id"), "0x1018,  1, 0\t\t\t\t Read Error!\n");
    for (uint32_t size : {1u, 3u, 4u, 10u, 16u}) {
        for (uint8_t sub : {uint8_t{0}, uint8_t{7}, uint8_t{200}}) {
            // The name contains a comma and an equals sign, so the round trip shows that parsing
            // stops after the bytes.
            std::string line = SdoDumpLine::Format(0x2001, sub, bytes, size, "a, b = c");
            SdoDumpLine parsed;
            ASSERT_EQ(SdoDumpLine::Parse(line.c_str(), parsed), SdoDumpLine::Kind::Entry) << line;
            EXPECT_EQ(parsed.index, 0x2001);
            EXPECT_EQ(parsed.subIndex, sub);
            ASSERT_EQ(parsed.size, size);
            EXPECT_EQ(0, std::memcmp(parsed.bytes, bytes, size)) << line;
        }
    }
    // Lines the parser rejects: a size above 16, a byte count that differs from the size, a byte
    // of three digits, a five-digit index, a subindex of 256, an index without 0x, and a non-hex
    // digit. The size-0 "Read Error!" line is also rejected, so it cannot be loaded back. Text
    // after the bytes is accepted.
    struct Case {
        const char* line;
        SdoDumpLine::Kind kind;
    } cases[] = {
        {"# comment", SdoDumpLine::Kind::Comment},
        {"// comment", SdoDumpLine::Kind::Comment},
        {"   \n", SdoDumpLine::Kind::Comment},
        {"0x1018,  1, 0\t Read Error!\n", SdoDumpLine::Kind::Malformed},
        {"0x1018, 1, 17,00", SdoDumpLine::Kind::Malformed},
        {"0x1018, 1, 4,01,02", SdoDumpLine::Kind::Malformed},
        {"0x1018, 1, 1,01,02", SdoDumpLine::Kind::Malformed},
        {"0x1018, 1, 1,1FF", SdoDumpLine::Kind::Malformed},
        {"0x10180, 1, 1,01", SdoDumpLine::Kind::Malformed},
        {"0x1018, 256, 1,01", SdoDumpLine::Kind::Malformed},
        {"1018, 1, 1,01", SdoDumpLine::Kind::Malformed},
        {"0x1018, 1, 1,0G", SdoDumpLine::Kind::Malformed},
        {"0x1018, 1, 1,01 x", SdoDumpLine::Kind::Entry},
    };
    for (const Case& c : cases) {
        SdoDumpLine parsed;
        EXPECT_EQ(SdoDumpLine::Parse(c.line, parsed), c.kind) << c.line;
    }
}

// The current directory is moved into a per-process temp folder, so the relative paths used by
// DumpSdo and LoadSdo land there. TearDown restores the directory before deleting the folder.
class SdoFiles : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() / ("sdo_" + std::to_string(getpid()));
        std::filesystem::create_directories(folder_);
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(folder_);
    }
    void TearDown() override {
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(folder_);
    }
    // The temporary stream is flushed and closed at the end of the statement, before LoadSdo opens
    // the file.
    static void Write(const char* path, const std::string& text) { std::ofstream(path) << text; }
    std::filesystem::path folder_, previous_;
};

// After the dump, loading without verify writes one value per listed entry: two writes. The
// subindex-120 entry carries all 16 bytes that were read.
TEST_F(SdoFiles, DumpThenLoadWritesTheSameValues) {
    FakeClock clock;
    ACC_FIELDBUS bus(clock);
    RecordingDevice dev(bus);
    TestDrive drive(&dev);
    static const SdoListEntry list[] = {{0x6040, 0, "Control"}, {0x2000, 120, "Table"}, {0, 0, nullptr}};
    ASSERT_TRUE(drive.AddSdoList(list, "par"));
    for (int k = 0; k < 16; ++k) dev.readBytes[k] = static_cast<uint8_t>(k * 3);
    dev.readSize = 255;  // a device that answers more than the buffer: clamped to 16
    drive.DumpSdo();
    dev.calls.clear();
    dev.readSize = 0;
    uint8_t changed = 9;
    EXPECT_EQ(drive.LoadSdo("TestDrv.par", false, &changed), ZKFdrv::kLoadOk);
    EXPECT_EQ(changed, 0);
    ASSERT_EQ(dev.calls.size(), 2u);
    EXPECT_EQ(dev.calls[1].subIndex, 120);
    EXPECT_EQ(dev.calls[1].size, 16u);
    EXPECT_EQ(dev.calls[1].data, std::vector<uint8_t>(dev.readBytes.begin(), dev.readBytes.end()));
}

TEST_F(SdoFiles, LoadResultsAsATable) {
    FakeClock clock;
    ACC_FIELDBUS bus(clock);
    RecordingDevice dev(bus);
    TestDrive drive(&dev);
    // With two bytes stored, the verify reads compare against 01,02. SdoRead copies only the
    // smaller of size and 2 bytes.
    dev.readBytes = {0x01, 0x02};
    struct Case {
        const char* name;
        std::string text;
        bool verify;
        bool failReads;
        int result;
        uint8_t changed;
        size_t writes;
    } cases[] = {
        {"comments only", "# a\n// b\n", false, false, 0, 0, 0},
        {"plain write", "0x6040, 0, 2,01,02\n", false, false, 0, 0, 1},
        {"verify skips equal", "0x6040, 0, 2,01,02\n", true, false, 0, 0, 0},
        {"verify writes different", "0x6040, 0, 2,01,03\n", true, false, 0, 1, 1},
        {"failing verify read ends", "0x6040, 0, 2,01,03\n0x6041, 0, 1,05\n", true, true, 5, 0, 0},
        {"malformed goes on", "0x6040, 0, 0\n0x6040, 0, 20,01\n0x6041, 0, 1,05\n", false, false, 5, 0, 1},
        {"line too long", std::string(400, 'x') + "\n0x6041, 0, 1,05\n", false, false, 5, 0, 1},
    };
    for (const Case& c : cases) {
        Write("in.txt", c.text);
        dev.calls.clear();
        dev.failReads = c.failReads;
        uint8_t changed = 0;
        EXPECT_EQ(drive.LoadSdo("in.txt", c.verify, &changed), c.result) << c.name;
        EXPECT_EQ(changed, c.changed) << c.name;
        size_t writes = std::count_if(dev.calls.begin(), dev.calls.end(), [](const SdoCall& s) { return s.write; });
        EXPECT_EQ(writes, c.writes) << c.name;
    }
    // A missing file gives kLoadNotFound, and a null changed pointer is accepted.
    EXPECT_EQ(drive.LoadSdo("missing.txt", false, nullptr), ZKFdrv::kLoadNotFound);
}

TEST(Drive, FailedListedWriteRaises434AndKeepsAnUnrelatedLatch) {
    // Registers the drive message texts so a raised code has text to format.
    RegisterDriveMessages(TheMessageTable());
    FakeClock clock;
    ACC_FIELDBUS bus(clock);
    CapturingAuto automation(bus);
    RecordingDevice dev(bus);
    dev.node = 4;
    dev.failWrites = true;
    TestDrive drive(&dev);
    static const SdoListEntry list[] = {{0x6060, 0, "Mode"}, {0, 0, nullptr}};
    drive.AddSdoList(list, "par");
    // 0x6061 is not in the list, so its failed write raises nothing.
    EXPECT_FALSE(drive.WriteSdoValueChecked(0x6061, 0, 1, 1, nullptr));
    EXPECT_TRUE(automation.codes.empty()) << "an unlisted pair raises nothing";

    // An unrelated error is latched on the bus first, to show that the listed write's own raise
    // does not replace it.
    bus.RaiseFieldBusError(0, 425, 0, 0, 0, nullptr);
    EXPECT_FALSE(drive.WriteSdoValueChecked(0x6060, 0, 1, 1, nullptr));
    ASSERT_EQ(automation.codes.size(), 1u);
    EXPECT_EQ(automation.codes[0], kDrvInvalidParameter);
    EXPECT_EQ(bus.LatchedCode(), 425) << "the earlier error stays latched";

    bus.ClearFieldBusError();
    // Node 4 matches dev.node. This latched error belongs to the device's own failed write, and
    // the check clears it.
    bus.RaiseFieldBusError(0, kFbNotConnected, 0, 4, 0, nullptr);
    EXPECT_FALSE(drive.WriteSdoValueChecked(0x6060, 0, 1, 1, nullptr));
    EXPECT_EQ(bus.LatchedCode(), 0) << "this write's own failure is cleared";
}

TEST(Drive, NodeStatesRaiseTheirCodesOnTheOwner) {
    FlagsReset flags;
    FakeClock clock;
    ACC_FIELDBUS bus(clock);
    CapturingAuto automation(bus);
    ZKFfb drive(bus, "node", "ixxat_can:3", 0);
    for (int state = 2; state <= 8; ++state) bus.ReportNodeState(drive.Device(), state);
    // Node states 2 through 8 map in order to these codes. None of them is latched on the bus.
    EXPECT_EQ(automation.codes, (std::vector<int32_t>{431, 432, 429, 433, 430, 428, 435}));
    EXPECT_EQ(bus.LatchedCode(), 0);
}

TEST(Drive, QueuedSdoValuesAreWrittenOnceAtStart) {
    FlagsReset flags;
    FakeClock clock;
    ACC_FIELDBUS bus(clock);
    ZKFfb drive(bus, "fb", "virtual_can:", 7);
    drive.AddSdo(0x2000, 1, 2, 0x1234);
    // Two queued values: the first is 2 bytes and the second is 4, giving 6 bytes in two writes.
    drive.AddSdo(0x2000, 2, 9, 1);  // size above the value: written as 4 bytes
    EXPECT_EQ(drive.OnStart(), 0);
    EXPECT_EQ(bus.cycleSdo.writes.load(), 2u);
    EXPECT_EQ(bus.cycleSdo.writeBytes.load(), 6u);
    // A second start does not write the queued values again.
    drive.OnStart();
    EXPECT_EQ(bus.cycleSdo.writes.load(), 2u);
    // Flag returns the last constructor argument, 7.
    EXPECT_EQ(drive.Flag(), 7);
}

}  // namespace
}  // namespace zkf::test
