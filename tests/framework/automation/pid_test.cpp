/*
 * Checks the PID controller against values worked out in the test itself, checks its history ring
 * using a fake clock, and checks its list of named controllers. The table test repeats the
 * controller's arithmetic on every step: the dead band, the proportional term, an integral clamped
 * to ±100, the derivative of the error change scaled by two factors, feed-forward, and then the
 * output limits. It compares each term after the last step. The history tests advance the fake
 * clock between Compute calls, because a sample is stored for each whole period that passed
 * between calls.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "framework/automation/pid/ZKFpid.h"
#include "tests/framework/automation/automation_support.h"

namespace zkf::test {
namespace {

TEST(Pid, StepsAgainstValuesComputedHere) {
    struct Case {
        const char* name;
        // derivative is copied to derivativeFactor and multiplies Kd; outMin and outMax go to
        // SetOutputLimits.
        double kp, ki, kd, ffGain, deadBand, derivative, outMin, outMax;
        double setPoint, input, ffInput;
        int steps;
    } cases[] = {
        {"proportional", 2, 0, 0, 0, 0, 0, 0, 100, 10, 4, 0, 1},
        {"integral accumulates", 0, 0.5, 0, 0, 0, 0, 0, 100, 10, 4, 0, 3},
        {"integral clamps at 100 with a large Ki", 0, 1000, 0, 0, 0, 0, -1000, 1000, 10, 4, 0, 2},
        {"output clamps to 0..100", 50, 0, 0, 0, 0, 0, 0, 100, 10, 4, 0, 1},
        {"negative output clamps to the minimum", 50, 0, 0, 0, 0, 0, 0, 100, 4, 10, 0, 1},
        {"dead band zeroes a small error", 1, 1, 0, 0, 7, 0, 0, 100, 10, 4, 0, 2},
        {"dead band 0 keeps a tiny error", 1000, 0, 0, 0, 0, 0, -100, 100, 1e-6, 0, 0, 1},
        {"derivative", 0, 0, 2, 0, 0, 0.5, -100, 100, 10, 4, 0, 2},
        {"feed-forward", 0, 0, 0, 3, 0, 0, 0, 100, 0, 0, 5, 1},
        {"minimum above maximum gives the minimum", 1, 0, 0, 0, 0, 0, 60, 40, 10, 4, 0, 1},
    };
    for (const Case& c : cases) {
        ZKFpid pid;
        pid.SetEnabled(1);
        pid.kp = c.kp;
        pid.ki = c.ki;
        pid.kd = c.kd;
        pid.feedForwardGain = c.ffGain;
        pid.deadBand = c.deadBand;
        pid.derivativeFactor = c.derivative;
        pid.SetOutputLimits(c.outMin, c.outMax);
        pid.setPoint = c.setPoint;
        pid.input = c.input;
        pid.feedForwardInput = c.ffInput;
        // previous holds the last step's error so the derivative sees the change, and i carries
        // over from step to step.
        double i = 0, previous = 0, p = 0, d = 0, ff = 0, out = 0, error = 0;
        for (int s = 0; s < c.steps; ++s) {
            pid.Compute();
            error = c.setPoint - c.input;
            if (std::abs(c.deadBand) > std::abs(error)) error = 0;
            p = error * c.kp;
            // The integral is clamped to ±100 whatever the output limits are. With Ki 1000 the
            // first step gives 6000, which is held at 100, even though the output may range up to
            // ±1000.
            i = std::max(-100.0, std::min(i + error * c.ki, 100.0));
            // With Kd 2 and factor 0.5 the first step gives (6 - 0) × 0.5 × 2 = 6 and the second
            // gives (6 - 6) × 1 = 0, so the derivative row expects 0 after two steps.
            d = (error - previous) * c.derivative * c.kd;
            ff = c.ffGain * c.ffInput;
            // max is applied after min, so when the minimum exceeds the maximum the minimum wins:
            // limits 60 and 40 give max(60, min(6, 40)) = 60.
            out = std::max(c.outMin, std::min(p + ff + i + d, c.outMax));
            previous = error;
        }
        EXPECT_DOUBLE_EQ(pid.P(), p) << c.name;
        EXPECT_DOUBLE_EQ(pid.I(), i) << c.name;
        EXPECT_DOUBLE_EQ(pid.D(), d) << c.name;
        EXPECT_DOUBLE_EQ(pid.FF(), ff) << c.name;
        EXPECT_DOUBLE_EQ(pid.Output(), out) << c.name;
        EXPECT_DOUBLE_EQ(pid.Error(), error) << c.name;
    }
}

// With no input set, P = 1 × (30 - 0) = 30, and the output calibration scales 30 to the raw 300
// that Compute returns. After disabling, Compute keeps returning 300 and P stays 30, even though
// the set point moved to 80.
TEST(Pid, DisabledKeepsItsResultsAndOutputCalibrationMapsTheOutput) {
    ZKFpid pid;
    pid.SetEnabled(1);
    pid.kp = 1;
    pid.setPoint = 30;
    pid.SetOutputCalibration(0, 0, 1000, 100);  // output 0..100 -> raw 0..1000
    EXPECT_DOUBLE_EQ(pid.Compute(), 300.0);
    pid.SetEnabled(0);
    pid.setPoint = 80;
    EXPECT_DOUBLE_EQ(pid.Compute(), 300.0);
    EXPECT_DOUBLE_EQ(pid.P(), 30.0);
}

// The first call's points (0, 10) and (10, 30) give scale (30 - 10) / (10 - 0) = 2 and offset 10.
// The second call's points both have 5 as their first value, which would divide by zero, so the
// scale stays 2. For the output calibration the second and fourth values, here both 7, are equal,
// so its scale stays at 1.0.
TEST(Pid, CalibrationThroughEqualPointsKeepsThePreviousOne) {
    ZKFpid pid;
    pid.SetCalibrationA(0, 10, 10, 30);
    EXPECT_DOUBLE_EQ(pid.calibrationA.scale, 2.0);
    EXPECT_DOUBLE_EQ(pid.calibrationA.offset, 10.0);
    pid.SetCalibrationA(5, 1, 5, 2);
    EXPECT_DOUBLE_EQ(pid.calibrationA.scale, 2.0);
    pid.SetOutputCalibration(1, 7, 2, 7);
    EXPECT_DOUBLE_EQ(pid.outputCalibration.scale, 1.0);
    // A negative setting reads back as 0.
    pid.SetSetting(-3);
    EXPECT_EQ(pid.Setting(), 0);
}

// Each row gives a period in ms and a number of steps of stepMs each, then the expected write
// index and the number of marked ring slots. The index counts every sample stored and does not
// wrap. At 10 ms, 350 samples fill the ring and mark indices 0, 100, 200 and 300; the 351st sample
// lands in slot 0 unmarked, which leaves 3 marks.
TEST(Pid, HistoryRingMarksAndDelayedSteps) {
    FakeClock clock;
    const int64_t ms = kAutoTicksPerMs;
    struct Case {
        const char* name;
        int32_t period;
        int steps;
        int64_t stepMs;
        uint64_t index;
        int marked;
    } cases[] = {
        {"10 ms marks every hundredth", 10, 350, 10, 350, 4},
        {"ring wraps after 350: slot 0 is overwritten unmarked", 10, 351, 10, 351, 3},
        {"2000 ms marks every sample", 2000, 5, 2000, 5, 5},
        {"a delay of 3 periods stores 3 samples", 10, 2, 30, 6, 1},
        {"period 0 keeps no history", 0, 5, 10, 0, 0},
        {"a pause far longer than the ring", 1, 2, 100000, 200000, 0},
    };
    for (const Case& c : cases) {
        ZKFpid pid;
        pid.SetHistoryPeriod(c.period);
        pid.Compute();  // starts the history stopwatch
        for (int s = 0; s < c.steps; ++s) {
            // A step spanning several periods stores one sample per period: 30 ms at a 10 ms
            // period stores 3, so two steps give index 6.
            FakeClock::Advance(c.stepMs * ms);
            pid.input = s;
            pid.Compute();
        }
        EXPECT_EQ(pid.HistoryIndex(), c.index) << c.name;
        int marked = 0;
        // Counts marks over every slot of the ring, so a slot overwritten after being marked no
        // longer counts.
        for (int k = 0; k < ZKFpid::kHistorySize; ++k) marked += pid.HistoryMark(k);
        EXPECT_EQ(marked, c.marked) << c.name;
    }
    ZKFpid pid;
    // Now() reads the same counter that FakeClock advances, which is what lets Advance drive the
    // history.
    EXPECT_EQ(ZKFpid::Now(), FakeTicks()) << "the counter the controller stamps its steps with";
    EXPECT_EQ(pid.LastIntervalMs(), 0.0) << "no history recorded yet";
    pid.SetHistoryPeriod(10);
    // Starts timing. The call 10 ms later stores slot 0 with input 1, and the call 30 ms after
    // that stores three copies with input 2, so the index ends at 4.
    pid.Compute();
    FakeClock::Advance(10 * ms);
    pid.input = 1;
    pid.Compute();
    FakeClock::Advance(30 * ms);
    pid.input = 2;
    pid.Compute();
    EXPECT_DOUBLE_EQ(pid.LastIntervalMs(), 30.0);
    EXPECT_EQ(pid.HistoryIndex(), 4u);
    EXPECT_EQ(pid.HistorySample(0).input, 1);
    for (int k = 1; k < 4; ++k) EXPECT_EQ(pid.HistorySample(k).input, 2) << "delayed step repeats its sample";
    EXPECT_EQ(pid.HistoryMark(0), 1);
    EXPECT_EQ(pid.HistoryMark(1), 0);
}

// A name given at construction is not replaced by a later SetName. The list keeps a before b, and
// both Unregister and destruction remove entries. Sizes and positions are measured from the count
// taken first, so entries already listed do not matter.
TEST(Pid, RegistryHoldsEachNamedControllerOnce) {
    size_t before = ZKFpid::Registered().size();
    {
        ZKFpid a("oven");
        ZKFpid b;
        a.SetName("again");
        EXPECT_STREQ(a.Name(), "oven");
        b.SetName("fan");
        auto list = ZKFpid::Registered();
        ASSERT_EQ(list.size(), before + 2);
        EXPECT_EQ(list[before], &a);
        EXPECT_EQ(list[before + 1], &b);
        a.Unregister();
        EXPECT_EQ(ZKFpid::Registered().back(), &b);
    }
    EXPECT_EQ(ZKFpid::Registered().size(), before);
}

}  // namespace
}  // namespace zkf::test
