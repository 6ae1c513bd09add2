/*
 * Exercises the automation cycle loop under a fake clock. RunLoop installs a waiter factory whose
 * ScriptedWaiter supplies each cycle's ticks and wake reason. After the set count it stops the
 * loop and fulfils a promise, so the test thread can read statistics and log lines afterwards.
 * LoopFixture has a fieldbus on the fake clock with zero start and exit delays, and a debug-file
 * path that does not exist unless DebugFiles points it at a temporary folder. Other tests cover
 * error codes that end the loop, failed and retried starts, slot limits, the saved debug table,
 * axis waits, status texts, drive reference counts and the state registry.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "framework/automation/cycle/ZKFauto.h"
#include "framework/automation/cycle/ZKFautoState.h"
#include "framework/automation/drives/ZKFfb.h"
#include "framework/automation/fieldbus/FieldbusCodes.h"
#include "framework/automation/pid/ZKFpid.h"
#include "tests/framework/automation/automation_support.h"

namespace zkf::test {
namespace {

// Records every error code handed to OnError, so a test can compare the exact sequence posted.
class CapturingAuto : public ZKFauto {
public:
    using ZKFauto::ZKFauto;
    ~CapturingAuto() override { Withdraw(); }
    bool OnError(FormattedError& e) override {
        codes.push_back(e.code);
        return false;
    }
    std::vector<int32_t> codes;
};

// A simulated axis: follows its target one step per cycle and reports Ready at the target.
class SimDrive : public ZKFfb {
public:
    SimDrive(ACC_FIELDBUS& bus, const char* name) : ZKFfb(bus, name, "virtual_can:", 0) {
        bus.AddRxPdo(Device(), &rxImage, 0, 0);
        bus.AddTxPdo(Device(), &txImage, 0);
    }
    // The received image is taken as the axis position. When a moving axis reaches its target the
    // motion is finished, and the axis is ready whenever it is not moving.
    void AfterInputs() override {
        AxisRecord* a = Axis(0);
        int32_t position = static_cast<int32_t>(rxImage);
        a->position = position;
        bool moving = IsMoving(0);
        if (moving && position == a->target.load()) FinishMotion(0);
        a->ready = !IsMoving(0);
    }
    // Each output phase writes the current target, so txImage ends at the last target (1000 for X
    // in the long run).
    void AfterOutputs() override { txImage = static_cast<uint64_t>(Axis(0)->target.load()); }
    // Counts Close calls so a test can check that the loop closes each drive once on exit.
    void Close() override { ++closed; }
    uint64_t rxImage = 0;
    uint64_t txImage = 0;
    int closed = 0;
};

struct LoopFixture : ::testing::Test {
    FlagsReset flags;
    FakeClock clock;
    // Zero before-loop and exit delays, so runs on the fake clock start and end without waiting.
    AutomationTiming timing = [] {
        AutomationTiming t;
        t.beforeLoopMs = 0;
        t.loopExitMs = 0;
        return t;
    }();
    ACC_FIELDBUS bus{clock, timing};
    // A folder that does not exist, so no debug file is found or written here.
    std::string debugFile = "/nonexistent-folder/debug.dat";

    // The waiter runs the given number of scripted cycles, then calls Stop and then fulfils the
    // promise. The captured references are only valid while RunLoop is running.
    void RunLoop(ZKFauto& automation, uint64_t cycles, ScriptedWaiter::Script script) {
        TheAutomationFlags().debugAuto = true;
        automation.SetDebugFile(debugFile);
        std::promise<void> finished;
        automation.SetWaiterFactory([&automation, &finished, cycles, script](int32_t, int) {
            return std::make_unique<ScriptedWaiter>(
                script, cycles, [&automation] { automation.Stop(); }, [&finished] { finished.set_value(); });
        });
        ASSERT_TRUE(automation.Start());
        // Blocks until the waiter's finish callback runs; if it never runs, the test hangs here.
        finished.get_future().wait();
        automation.Stop();
    }
    // A script that gives every cycle the same ticks and wake reason.
    static ScriptedWaiter::Script Every(int64_t ticks, CycleWake wake = CycleWake::Timer) {
        return [=](uint64_t) { return ScriptedWaiter::Step{ticks, wake}; };
    }
};

TEST(AutoCycle, TimerPeriodPerMode) {
    // The timer period in milliseconds for each mode 0 to 7.
    const int32_t expected[] = {1, 5, 1, 2, 3, 4, 5, 5};
    for (uint8_t mode = 0; mode < 8; ++mode) EXPECT_EQ(ZKFauto::PeriodMsForMode(mode), expected[mode]) << int(mode);
}

TEST_F(LoopFixture, WindowValuesWaitForTheFirstTenSeconds) {
    ZKFauto automation(bus);
    // 1 ms cycles: 9999 cycles stay inside the first window.
    RunLoop(automation, 9999, Every(kAutoTicksPerMs));
    AutoStatisticsSnapshot s = automation.Statistics().Snapshot();
    EXPECT_EQ(s.cycles, 10000u);  // the last cycle is the one that found the loop stopped
    EXPECT_EQ(s.averageMs, 0.0f);
    EXPECT_EQ(s.txPdosWindow, 0u);
    EXPECT_EQ(s.slowThresholdMs, 10u) << "0 becomes 10 when the loop starts";
    EXPECT_EQ(s.lastCycleTicks, 0);
}

TEST_F(LoopFixture, StatisticsOfTheFirstWindowSlowAndFastCycles) {
    ZKFauto automation(bus);
    automation.SetMode(0);
    // Blocks of 10 cycles over 20 ms: the first is woken by fieldbus input, the last sleeps 11 ms.
    // The 10 s window closes with cycle 5001, whose end lies past 10000 ms.
    auto script = [](uint64_t cycle) {
        // Cycles 0, 10, ..., 5000 are event wakes, 501 of them, and count as fast in mode 0.
        // Cycles 9, 19, ..., 4999 sleep 11 ms, 500 of them, and are slow. 500 blocks of 20 ms plus
        // the 1 ms of cycle 5000 give 10001 ms over 5001 cycles.
        ScriptedWaiter::Step step{kAutoTicksPerMs, cycle % 10 == 0 ? CycleWake::Event : CycleWake::Timer};
        if (cycle % 10 == 9) step.sleepTicks = 11 * kAutoTicksPerMs;
        return step;
    };
    uint64_t mark = TheLog().TotalCount();
    RunLoop(automation, 5001, script);
    AutoStatisticsSnapshot s = automation.Statistics().Snapshot();
    EXPECT_EQ(s.cycles, 5002u);
    EXPECT_EQ(s.fastCycles, 501u);
    EXPECT_EQ(s.slowCycles, 500u);
    EXPECT_EQ(s.sleepOverruns, 500u);
    // Integer percentages: 50100/5001 = 10 and 50000/5001 = 9.
    EXPECT_EQ(s.fastPercent, 501u * 100 / 5001);
    EXPECT_EQ(s.slowPercent, 500u * 100 / 5001);
    EXPECT_FLOAT_EQ(s.averageMs, 10001.0f / 5001);
    EXPECT_FLOAT_EQ(s.maxAverageMs, 10001.0f / 5001);
    EXPECT_EQ(s.maxCycleTicks, 11 * kAutoTicksPerMs);
    auto lines = LogLinesSince(mark);
    auto count = [&](const std::string& prefix) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    };
    // Every slow cycle logs a "Cycle Abs" line with the running slow-cycle count and a "Slp" line
    // showing the 11 ms sleep. The average still reads 0.0 because the window has not closed when
    // these lines are written.
    EXPECT_EQ(count("Cycle Abs:11ms, MxAbs:11ms, Avg:0.0ms, MxAvg:0.0ms, SC:1 FL:1"), 1);
    EXPECT_EQ(count("Cycle Abs:11ms, MxAbs:11ms, Avg:0.0ms, MxAvg:0.0ms, SC:500 FL:500"), 1);
    EXPECT_EQ(count("Cycle Abs:"), 500);
    EXPECT_EQ(count("Slp: 11.000 Rcv: 0.000, Rd+Exc: 0.000, Fnc+Wr: 0.000, Send: 0.000"), 500);
    EXPECT_EQ(count("TxSdo:"), 0) << "no SDO transfers in these cycles";
    EXPECT_EQ(count("Starting automation loop"), 1);
    EXPECT_EQ(count("Automation loop exit OK"), 1);
}

TEST_F(LoopFixture, EventWakesCountAsFastOnlyInModeZero) {
    ZKFauto automation(bus);
    // Mode 3, so the 100 event wakes leave fastCycles at zero.
    automation.SetMode(3);
    RunLoop(automation, 100, Every(kAutoTicksPerMs, CycleWake::Event));
    EXPECT_EQ(automation.Statistics().Snapshot().fastCycles, 0u);
}

// A cycle function that makes SDO transfers taking 15 ms: slow, but not logged.
void SlowSdoFunction(void* argument) {
    auto* device = static_cast<ACC_DEV*>(argument);
    uint8_t value = 1;
    // The 15 ms pass on the clock outside the SDO write, so the transfer itself takes no time.
    FakeClock::Advance(15 * kAutoTicksPerMs);
    device->Bus().SdoWrite(device, 0x2000, 0, 1, &value, nullptr);
}

TEST_F(LoopFixture, SlowCyclesExplainedBySdoTimeAreNotLogged) {
    RecordingDevice device(bus);
    // Here each write itself takes 15 ms, so every cycle is slow. Each cycle makes one 1-byte
    // write, which gives 6 writes and 6 bytes. No "Cycle Abs" line appears.
    device.writeTicks = 15 * kAutoTicksPerMs;
    ZKFauto automation(bus);
    automation.AddFunction(
        [](void* arg) {
            uint8_t v = 1;
            auto* d = static_cast<ACC_DEV*>(arg);
            d->Bus().SdoWrite(d, 0x2000, 0, 1, &v, nullptr);
        },
        &device);
    uint64_t mark = TheLog().TotalCount();
    RunLoop(automation, 5, Every(kAutoTicksPerMs));
    AutoStatisticsSnapshot s = automation.Statistics().Snapshot();
    // Five scripted cycles and the one that finds the loop stopped.
    EXPECT_EQ(s.slowCycles, 6u);
    EXPECT_EQ(s.sdoWritesTotal, 6u);
    EXPECT_EQ(s.sdoWriteBytesTotal, 6u);
    for (const std::string& line : LogLinesSince(mark)) EXPECT_EQ(line.rfind("Cycle Abs", 0), std::string::npos);
}

TEST_F(LoopFixture, SlowCycleWithSdoTransfersLogsTheSdoLine) {
    ZKFfb drive(bus, "d", "virtual_can:", 0);
    ZKFauto automation(bus);
    automation.AddDrive(&drive);
    automation.AddFunction(SlowSdoFunction, drive.Device());
    uint64_t mark = TheLog().TotalCount();
    // Steps of 0 ticks, so the cycle's only time is the 15 ms spent outside the transfer. The
    // cycle is logged as slow, with one transmitted SDO of 0 ms.
    RunLoop(automation, 1, Every(0));
    auto lines = LogLinesSince(mark);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "TxSdo: 1=0ms, RxSdo: 0=0ms"), lines.end());
}

TEST_F(LoopFixture, LoopStoppingErrorsEndTheLoopOthersAreClearedAndPosted) {
    struct Case {
        int32_t code;
        bool stops;
    } cases[] = {{414, false}, {419, true}, {420, true}, {421, true}, {427, true}, {425, false}};
    for (const Case& c : cases) {
        // A new bus for each case, so a code latched in one case cannot carry into the next.
        ACC_FIELDBUS caseBus(clock, timing);
        CapturingAuto automation(caseBus);
        ACC_FIELDBUS* busPtr = &caseBus;
        RunLoop(automation, 50, [busPtr, c](uint64_t cycle) {
            if (cycle == 10) busPtr->RaiseFieldBusError(2, c.code, 0, 0, 0, nullptr);
            return ScriptedWaiter::Step{kAutoTicksPerMs, CycleWake::Timer};
        });
        EXPECT_EQ(automation.codes, std::vector<int32_t>{c.code}) << c.code;
        uint32_t cycles = automation.Statistics().Snapshot().cycles;
        EXPECT_EQ(cycles, c.stops ? 11u : 51u) << c.code;
        EXPECT_EQ(caseBus.LatchedCode(), c.stops ? c.code : 0) << c.code;
    }
}

TEST_F(LoopFixture, ThousandsOfCyclesWithSimulatedDrivesAndAController) {
    TheAutomationFlags().debugAuto = true;  // devices are created disabled, as in the simulation
    SimDrive x(bus, "X"), y(bus, "Y");
    ZKFpid pid;
    pid.SetEnabled(1);
    pid.kp = 0.5;
    pid.ki = 0.01;
    pid.SetOutputLimits(-100, 100);
    pid.SetHistoryPeriod(10);
    struct Plant {
        SimDrive* drive;
        ZKFpid* pid;
    } plant{&x, &pid};
    ZKFauto automation(bus);
    ASSERT_TRUE(automation.AddDrive(&x));
    ASSERT_TRUE(automation.AddDrive(&y));
    // The controller moves X's simulated position toward its target; Y follows at once.
    automation.AddFunction(
        [](void* arg) {
            auto* p = static_cast<Plant*>(arg);
            p->pid->setPoint = p->drive->Axis(0)->target.load();
            p->pid->input = static_cast<double>(static_cast<int64_t>(p->drive->rxImage));
            double step = p->pid->Compute();
            // Rounds half away from zero: input 990 and step 4.3 give 994.8 + 0.5, which truncates
            // to 995.
            int64_t next = static_cast<int64_t>(p->pid->input + step + (step > 0 ? 0.5 : -0.5));
            p->drive->SimulatePdo(1, 1, static_cast<uint64_t>(next));
        },
        &plant);
    automation.AddFunction(
        [](void* arg) {
            auto* d = static_cast<SimDrive*>(arg);
            d->SimulatePdo(1, 1, static_cast<uint64_t>(d->Axis(0)->target.load()));
        },
        &y);
    x.Move(0, 1, 1000, 0, 0, 0, 0);
    y.Move(0, 1, 250, 0, 0, 0, 0);
    // One bit per entry, in list order. Before the run neither axis is ready, and afterwards both
    // bits are set.
    EXPECT_EQ(ZKFauto::PackFlags({&x, &y}), 0u);
    RunLoop(automation, 12000, Every(kAutoTicksPerMs));

    EXPECT_EQ(x.Axis(0)->position.load(), 1000);
    EXPECT_EQ(y.Axis(0)->position.load(), 250);
    EXPECT_FALSE(x.IsMoving(0));
    EXPECT_EQ(ZKFauto::PackFlags({&x, &y}), 3u);
    EXPECT_EQ(ZKFauto::WaitAxes(0, true, {&x, &y}), 1);
    EXPECT_EQ(x.txImage, 1000u);
    EXPECT_EQ(x.closed, 1) << "the loop closes its drives on exit";
    EXPECT_EQ(automation.DriveCount(), 0);
    // The PID keeps a ring of samples, so the newest sample is at (HistoryIndex − 1) mod
    // kHistorySize.
    EXPECT_GT(pid.HistoryIndex(), 1100u);
    EXPECT_NEAR(pid.HistorySample(static_cast<int>((pid.HistoryIndex() - 1) % ZKFpid::kHistorySize)).input, 1000, 0.5);
    AutoStatisticsSnapshot s = automation.Statistics().Snapshot();
    EXPECT_EQ(s.cycles, 12001u);
    EXPECT_EQ(s.slowCycles, 0u);
    EXPECT_NEAR(s.averageMs, 1.0f, 0.01f);
    EXPECT_EQ(s.txPdosPerDrive[1], 0u) << "Y's target never changed after its first send";
    EXPECT_EQ(bus.DeviceCount(), 0) << "stopping releases the devices";
}

TEST_F(LoopFixture, ListsAreFrozenWhileRunningAndBounded) {
    ZKFauto automation(bus);
    std::vector<std::unique_ptr<ZKFdrv>> drives;
    for (int i = 0; i < ZKFauto::kDriveSlots; ++i) {
        drives.push_back(std::make_unique<ZKFdrv>("n"));
        // The last slot is never filled, so the list holds at most kDriveSlots − 1 drives and
        // asking for that index returns null.
        EXPECT_EQ(automation.AddDrive(drives.back().get()), i < ZKFauto::kDriveSlots - 1) << i;
    }
    EXPECT_EQ(automation.GetDrive(ZKFauto::kDriveSlots - 1), nullptr);
    EXPECT_EQ(automation.GetDrive(-1), nullptr);
    int a = 0, b = 0;
    auto f = [](void*) {};
    EXPECT_TRUE(automation.AddFunction(f, &a));
    // A second add of the same function and argument is accepted without taking a new slot.
    // Otherwise the first add plus kFunctionSlots − 1 more could not fill the 128 slots before the
    // next add fails.
    EXPECT_TRUE(automation.AddFunction(f, &a));
    for (int i = 1; i < ZKFauto::kFunctionSlots; ++i) EXPECT_TRUE(automation.AddFunction(f, &drives[i]));
    EXPECT_FALSE(automation.AddFunction(f, &b)) << "all 128 slots taken";
    // Clear empties the drive list and frees the function slots, so adding succeeds again.
    automation.Clear();
    EXPECT_EQ(automation.DriveCount(), 0);
    EXPECT_TRUE(automation.AddFunction(f, &b));
}

TEST_F(LoopFixture, StartWithNoAutoRunsNeitherFieldbusNorLoop) {
    // With noAuto set, Start reports success but neither the fieldbus nor the loop runs.
    TheAutomationFlags().noAuto = true;
    ZKFfb drive(bus, "gw", "tarvo_gwx:1 can0:1", 0);
    ZKFauto automation(bus);
    automation.SetDebugFile(debugFile);
    automation.AddDrive(&drive);
    EXPECT_TRUE(automation.Start());
    EXPECT_FALSE(automation.IsRunning());
    EXPECT_EQ(bus.LatchedCode(), 0) << "the fieldbus was not started";
}

// The gateway address cannot start on this bus. Start posts kFbInitFailure, closes the other
// drive, empties the drive list and leaves the gateway drive without a device.
TEST_F(LoopFixture, FailedFieldbusStartPostsClosesAndReleases) {
    CapturingAuto automation(bus);
    ZKFfb drive(bus, "gw", "tarvo_gwx:1 can0:1", 0);
    struct Closing : ZKFdrv {
        using ZKFdrv::ZKFdrv;
        void Close() override { ++closed; }
        int closed = 0;
    } other("other");
    automation.SetDebugFile(debugFile);
    automation.AddDrive(&drive);
    automation.AddDrive(&other);
    EXPECT_FALSE(automation.Start());
    EXPECT_EQ(automation.codes, std::vector<int32_t>{kFbInitFailure});
    EXPECT_EQ(other.closed, 1);
    EXPECT_EQ(automation.DriveCount(), 0);
    EXPECT_EQ(drive.Device(), nullptr);
}

TEST_F(LoopFixture, RestartRequiredIsRetriedUntilTheStartSucceeds) {
    int attempts = 0;
    // Only the connect hook is set. It raises kFbRestartRequired twice before succeeding, so Start
    // tries three times and logs the restart line twice.
    bus.SetGatewayHooks({[&](ACC_FIELDBUS& b) {
                             if (++attempts < 3) {
                                 b.RaiseFieldBusError(0, kFbRestartRequired, 0, 1, 0, nullptr);
                                 return false;
                             }
                             return true;
                         },
                         nullptr, nullptr, nullptr});
    ZKFfb drive(bus, "gw", "tarvo_gwx:1 can0:1", 0);
    ZKFauto automation(bus);
    automation.AddDrive(&drive);
    uint64_t mark = TheLog().TotalCount();
    std::promise<void> finished;
    automation.SetWaiterFactory([&automation, &finished](int32_t, int) {
        return std::make_unique<ScriptedWaiter>(
            [](uint64_t) {
                return ScriptedWaiter::Step{kAutoTicksPerMs, CycleWake::Timer};
            },
            3, [&automation] { automation.Stop(); }, [&finished] { finished.set_value(); });
    });
    automation.SetDebugFile(debugFile);
    EXPECT_TRUE(automation.Start());
    finished.get_future().wait();
    automation.Stop();
    EXPECT_EQ(attempts, 3);
    auto lines = LogLinesSince(mark);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Acc.Connect: restart required..."), 2);
}

TEST_F(LoopFixture, NoAutoSetDuringRetriesStartsNoLoop) {
    // The hook sets noAuto while retries are going on, so Start returns true without starting a
    // loop.
    bus.SetGatewayHooks({[&](ACC_FIELDBUS& b) {
                             b.RaiseFieldBusError(0, kFbRestartRequired, 0, 1, 0, nullptr);
                             TheAutomationFlags().noAuto = true;
                             return false;
                         },
                         nullptr, nullptr, nullptr});
    ZKFfb drive(bus, "gw", "tarvo_gwx:1 can0:1", 0);
    ZKFauto automation(bus);
    automation.SetDebugFile(debugFile);
    automation.AddDrive(&drive);
    EXPECT_TRUE(automation.Start());
    EXPECT_FALSE(automation.IsRunning());
}

class DebugFiles : public LoopFixture {
protected:
    void SetUp() override {
        // The folder name includes the process id so that test processes running at the same time
        // use different files; TearDown removes the folder.
        folder_ = std::filesystem::temp_directory_path() / ("auto_" + std::to_string(getpid()));
        std::filesystem::create_directories(folder_);
        debugFile = (folder_ / "debug.dat").string();
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::filesystem::path folder_;
};

TEST_F(DebugFiles, SavedFlagsComeBackAtTheNextStart) {
    TheAutomationFlags().noAuto = true;
    ZKFfb gw(bus, "gw", "tarvo_gwx:1 can1:9", 0);
    ZKFfb far(bus, "far", "tarvo_gwx:1 can3:4", 0);
    {
        ZKFauto automation(bus);
        automation.SetDebugFile(debugFile);
        automation.AddDrive(&gw);
        automation.AddDrive(&far);
        ASSERT_TRUE(automation.Start());
        // Start loads the debug table, and with no file every drive gets level 2.
        EXPECT_EQ(gw.logLevel.load(), 2) << "a missing file gives level 2";
        EXPECT_FALSE(gw.Device()->logTx);
        gw.logLevel = 5;
        gw.Device()->logRx = true;
        far.logLevel = 7;
        EXPECT_TRUE(automation.SaveDebugFlags());
    }
    // SaveDebugFlags writes a file of exactly kFileSize bytes.
    ASSERT_EQ(std::filesystem::file_size(debugFile), DebugTable::kFileSize);
    gw.logLevel = 0;
    gw.Device()->logRx = false;
    ZKFauto automation(bus);
    automation.SetDebugFile(debugFile);
    automation.AddDrive(&gw);
    automation.AddDrive(&far);
    ASSERT_TRUE(automation.Start());
    EXPECT_EQ(gw.logLevel.load(), 5);
    EXPECT_TRUE(gw.Device()->logRx);
    EXPECT_FALSE(gw.Device()->logTx);
    // The table byte is found by gw's address "can1:9", giving row 1 and column 9.
    EXPECT_EQ(automation.DebugFlags().bytes[1][9], 0x25);
    EXPECT_EQ(far.logLevel.load(), 2) << "line 3 has no byte in the table";
}

TEST_F(DebugFiles, HostileFilesGiveDefaultsForWhatIsMissing) {
    struct Case {
        const char* name;
        std::string content;
        uint8_t first, last;
    } cases[] = {
        {"empty", "", 2, 2},
        {"short", std::string("\x35\x01", 2), 0x35, 2},
        {"long", std::string(1000, '\x44'), 0x44, 0x44},
    };
    // An empty file gives defaults throughout. The 2 bytes of the short file are kept and the rest
    // default to 2. The long file fills the table, and the bytes past its size are ignored.
    for (const Case& c : cases) {
        std::ofstream(debugFile, std::ios::binary) << c.content;
        DebugTable table;
        table.Load(debugFile);
        EXPECT_EQ(table.bytes[0][0], c.first) << c.name;
        EXPECT_EQ(table.bytes[2][127], c.last) << c.name;
    }
    DebugTable table;
    // The table has rows 0 to 2 and columns 0 to 127; At returns null outside those.
    EXPECT_EQ(table.At(3, 0), nullptr);
    EXPECT_EQ(table.At(0, 128), nullptr);
    EXPECT_FALSE(table.Save("/nonexistent-folder/debug.dat"));
}

TEST(AutoWaits, ResultsAsATable) {
    ZKFdrv a("a"), b("b");
    struct Case {
        const char* name;
        bool setA, setB, all;
        int32_t errorB;
        int32_t timeout;
        int expected;
    } cases[] = {
        {"any: one set", true, false, false, 0, 10, 1},
        {"all: both set", true, true, true, 0, 10, 1},
        {"all: one missing times out", true, false, true, 0, 1, 0},
        {"an axis with an error", true, true, true, 5, 10, -1},
    };
    for (const Case& c : cases) {
        a.Axis(0)->done.Reset();
        b.Axis(0)->done.Reset();
        if (c.setA) a.Axis(0)->done.Set();
        if (c.setB) b.Axis(0)->done.Set();
        b.Axis(0)->errorCode = c.errorB;
        // WaitAxes accepts either drives or axis records. It returns 1 when the condition is met,
        // 0 on timeout and −1 when an axis has an error.
        EXPECT_EQ(ZKFauto::WaitAxes(c.timeout, c.all, {&a, &b}), c.expected) << c.name;
        EXPECT_EQ(ZKFauto::WaitAxes(c.timeout, c.all, {a.Axis(0), b.Axis(0)}), c.expected) << c.name;
    }
    b.Axis(0)->errorCode = 0;
    // A null drive gives −2. Timeout 0 returns 2 with the move still running. Homing with 1 ms
    // gives 0.
    EXPECT_EQ(ZKFauto::StartAndWait(100, nullptr, 0, JogRequest{}), -2);
    EXPECT_EQ(ZKFauto::StartAndWait(0, &a, 0, MoveRequest{1, 10}), 2);
    EXPECT_TRUE(a.IsMoving(0));
    EXPECT_EQ(ZKFauto::StartAndWait(1, &a, 0, HomeRequest{}), 0);
    EXPECT_EQ(ZKFauto::StartAndWait(100, &a, 0, JogRequest{0}), 1) << "jog off while idle signals at once";
}

TEST(AutoTexts, AxisStatusAndFlags) {
    struct Talking : ZKFdrv {
        using ZKFdrv::ZKFdrv;
        // An empty answer returns 0, which counts as nothing to report.
        uint64_t Query(const char* name, char* text, size_t size, int) override {
            const std::string& answer = std::string(name) == "ErrorMessage" ? error : warning;
            if (answer.empty()) return 0;
            std::snprintf(text, size, "%s", answer.c_str());
            return 1;
        }
        std::string error, warning;
    } d("d");
    int code = 99;
    // Null is "Offline" with −1, then "Not ready!" with 0 and "Ready" with 1. A warning (−2) takes
    // the place of ready, and an error (−3) takes the place of a warning.
    EXPECT_STREQ(ZKFauto::AxisStatusText(nullptr, 0, &code), "Offline");
    EXPECT_EQ(code, -1);
    EXPECT_STREQ(ZKFauto::AxisStatusText(&d, 0, &code), "Not ready!");
    EXPECT_EQ(code, 0);
    d.Axis(0)->ready = 1;
    EXPECT_STREQ(ZKFauto::AxisStatusText(&d, 0, &code), "Ready");
    EXPECT_EQ(code, 1);
    d.warning = "hot";
    EXPECT_STREQ(ZKFauto::AxisStatusText(&d, 0, &code), "Warning: hot");
    EXPECT_EQ(code, -2);
    d.error = "stuck";
    EXPECT_STREQ(ZKFauto::AxisStatusText(&d, 0, &code), "Error: stuck");
    EXPECT_EQ(code, -3);
    EXPECT_STREQ(ZKFauto::ErrorText(&d), "stuck");
    EXPECT_STREQ(ZKFauto::WarningText(nullptr), "");
    EXPECT_EQ(ZKFauto::PackFlags({nullptr, &d}), 2u);
    EXPECT_EQ(ZKFauto::PackFlags({DriveAxis{&d, 1}, DriveAxis{&d, 0}}), 2u);
    std::initializer_list<ZKFdrv*> many = {&d, &d, &d, &d, &d, &d, &d, &d, &d, &d, &d, &d, &d, &d, &d, &d, &d,
                                           &d, &d, &d, &d, &d, &d, &d, &d, &d, &d, &d, &d, &d, &d, &d, &d, &d};
    // 34 entries, of which only the first 32 set bits.
    EXPECT_EQ(ZKFauto::PackFlags(many), 0xFFFFFFFFu) << "entries past 32 are ignored";
}

TEST(AutoDrives, ReleaseDeletesAtZeroAndClearsTheHolder) {
    static int destroyed = 0;
    struct Counted : ZKFdrv {
        using ZKFdrv::ZKFdrv;
        ~Counted() override { ++destroyed; }
    };
    // A new drive starts with one reference. RetainDrive adds a second, and each ReleaseDrive
    // nulls the pointer it was given. The object is deleted only when the last reference goes.
    ZKFdrv* drive = new Counted("c");
    ZKFdrv* second = drive;
    ZKFauto::RetainDrive(drive);
    ZKFauto::ReleaseDrive(drive);
    EXPECT_EQ(drive, nullptr);
    EXPECT_EQ(destroyed, 0);
    ZKFauto::ReleaseDrive(second);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(second, nullptr);
}

TEST(AutoState, RegistryReplacesByNameAndClosesGaps) {
    size_t before = ZKFautoState::Snapshot().size();
    {
        ZKFautoState a("Feeder", {"Idle", "Load", "Run"});
        const char* states[] = {"Off", "On", nullptr};
        ZKFautoState b("Dryer", states);
        ZKFautoState empty("Empty", {});
        EXPECT_EQ(empty.CurrentName(), "");
        auto views = ZKFautoState::Snapshot();
        // Entries are listed in registration order, and each name is shown with a colon appended.
        ASSERT_EQ(views.size(), before + 3);
        EXPECT_EQ(views[before].name, "Feeder:");
        EXPECT_EQ(views[before].state, "Idle");
        // Same name: the entry is replaced in place and the count does not change.
        ZKFautoState a2("Feeder", {"X"});
        views = ZKFautoState::Snapshot();
        ASSERT_EQ(views.size(), before + 3);
        EXPECT_EQ(views[before].state, "X") << "same name replaces in place";
        // Unregistering closes the gap, so "Empty" moves up to before + 1.
        b.Unregister();
        views = ZKFautoState::Snapshot();
        ASSERT_EQ(views.size(), before + 2);
        EXPECT_EQ(views[before + 1].name, "Empty:");
        a.SetState(2);
        // A state index past the list is ignored, so one change is counted and Previous is 0.
        a.SetState(7);
        EXPECT_EQ(a.CurrentName(), "Run");
        EXPECT_EQ(a.Previous(), 0);
        EXPECT_EQ(a.Changes(), 1);
        uint64_t mark = TheLog().TotalCount();
        a.LogState();
        EXPECT_EQ(LogLinesSince(mark).back(), "Feeder: Run");
    }
    // Leaving the scope unregisters everything added in it.
    EXPECT_EQ(ZKFautoState::Snapshot().size(), before);
}

TEST(AutoStatisticsRead, NoAutomationObjectReadsZeros) {
    ASSERT_EQ(TheAuto(), nullptr);
    // With no automation object, reading the statistics gives all zeros.
    AutoStatisticsSnapshot s = ZKFauto::ReadStatistics();
    EXPECT_EQ(s.cycles, 0u);
    EXPECT_EQ(s.maxCycleTicks, 0);
}

}  // namespace
}  // namespace zkf::test
