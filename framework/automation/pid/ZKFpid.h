#pragma once
// A PID controller for control loops run from the automation cycle: proportional, clamped
// integral, derivative and feed-forward terms, a dead band, output limits, calibrations, and a
// 350-sample history that the PID monitor draws. Named controllers join a registry.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "framework/core/util/Stopwatch.h"

namespace zkf {

struct PidSample {
    double input = 0;
    double feedForwardInput = 0;
    double error = 0;
    double output = 0;
    double p = 0;
    double i = 0;
    double d = 0;
    double ff = 0;
};

struct PidCalibration {
    double scale = 1.0;
    double offset = 0;
};

// A consistent copy of a controller for the monitors, which run beside the loop.
struct PidView {
    double setPoint = 0, input = 0, feedForwardInput = 0, error = 0, output = 0, p = 0, i = 0, d = 0, ff = 0;
    double kp = 0, ki = 0, kd = 0;
    int32_t setting = 0;
    int64_t periodTicks = 0;
    uint64_t historyIndex = 0;  // samples taken; slot k % 350 holds sample k
    PidSample history[350];
    uint8_t marks[350] = {};
};

class ZKFpid;

// A controller value that the application writes on its own thread (the loop's, in a cycle
// function) while the monitors copy it on theirs: relaxed atomic loads and stores, which cost
// what plain ones do. Used like the plain value; one writer at a time.
template <typename T>
class PidValue {
public:
    PidValue(T value = T{}) : value_(value) {}  // NOLINT: stands in for a plain field
    PidValue(const PidValue&) = delete;
    PidValue& operator=(const PidValue& other) { return *this = T(other); }
    PidValue& operator=(T value) {
        value_.store(value, std::memory_order_relaxed);
        return *this;
    }
    operator T() const { return value_.load(std::memory_order_relaxed); }  // NOLINT
    PidValue& operator+=(T value) { return *this = T(*this) + value; }
    PidValue& operator-=(T value) { return *this = T(*this) - value; }

private:
    std::atomic<T> value_;
};

// A registered controller as a reader on another thread keeps it: the serial tells a controller
// from a later one made at the same address.
struct PidHandle {
    ZKFpid* pid = nullptr;
    uint64_t serial = 0;
    std::string name;
};

class ZKFpid {
public:
    static constexpr int kHistorySize = 350;
    static constexpr int kMaxRegistered = 141;
    static constexpr size_t kNameSize = 35;

    explicit ZKFpid(const char* name = nullptr);
    ~ZKFpid();
    ZKFpid(const ZKFpid&) = delete;
    ZKFpid& operator=(const ZKFpid&) = delete;

    // Names and registers the controller once; a second call changes nothing.
    void SetName(const char* name);
    void Unregister();
    void SetEnabled(uint8_t enabled) { enabled_ = enabled; }
    void SetOutputLimits(double minimum, double maximum);
    void SetSetting(int32_t setting);
    // Each maps x to y through the line through two points. Equal x (or, for the output, equal y)
    // leave the previous calibration in place: the line would divide by zero.
    void SetCalibrationA(double x1, double y1, double x2, double y2);
    void SetCalibrationB(double x1, double y1, double x2, double y2);
    void SetOutputCalibration(double x1, double y1, double x2, double y2);
    void Reset();
    double Compute();
    void LogState();
    // 0 = no history. Written by the monitor while the loop computes.
    void SetHistoryPeriod(int32_t ms) { historyPeriodMs_.store(ms > 0 ? ms : 0, std::memory_order_relaxed); }
    int32_t HistoryPeriod() const { return historyPeriodMs_.load(std::memory_order_relaxed); }

    // Gains and inputs, set by the application without the controller's lock.
    PidValue<double> kp = 0, ki = 0, kd = 0, feedForwardGain = 0, deadBand = 0;
    PidValue<double> rawSetPoint = 0, setPoint = 0, rawInput = 0, input = 0;
    PidValue<double> feedForwardInput = 0;
    PidValue<double> derivativeFactor = 0;
    PidValue<double> integralMinimum = -100.0, integralMaximum = 100.0;
    PidCalibration calibrationA, calibrationB, outputCalibration;

    // Results of the last step.
    double RawOutput() const { return rawOutput_; }
    double Output() const { return output_; }
    double Error() const { return error_; }
    double P() const { return p_; }
    double I() const { return i_; }
    double D() const { return d_; }
    double FF() const { return ff_; }
    uint8_t Enabled() const { return enabled_; }
    double OutputMinimum() const { return outputMinimum_; }
    double OutputMaximum() const { return outputMaximum_; }
    int32_t Setting() const { return setting_; }
    const char* Name() const { return name_; }
    int64_t PeriodTicks() const { return period_; }

    // History: total samples taken, and the sample and second mark of a ring slot.
    uint64_t HistoryIndex() const { return historyIndex_.load(std::memory_order_acquire); }
    PidSample HistorySample(int slot) const;
    uint8_t HistoryMark(int slot) const;

    // The registry in order. The pointers are for the controllers' owners; readers on other
    // threads take handles and reach a controller only through WithRegistered.
    static std::vector<ZKFpid*> Registered();
    static std::vector<PidHandle> RegisteredHandles();
    // Runs the action while the handle's controller is still registered (under the registry's
    // lock, so it cannot be destroyed meanwhile); false when it is gone.
    static bool WithRegistered(const PidHandle& handle, const std::function<void(ZKFpid&)>& action);

    // Time functions: the current performance-counter value, and the history stopwatch's last
    // interval in ms (0 while it does not run).
    static int64_t Now();
    double LastIntervalMs() const;
    // Taken under the lock Compute holds while it writes.
    void View(PidView& view) const;

private:
    void SampleHistory();

    uint8_t enabled_ = 0;
    char name_[kNameSize] = {};
    uint8_t logSource_ = 0;
    double outputMinimum_ = 0, outputMaximum_ = 100.0;
    double rawOutput_ = 0, output_ = 0;
    double error_ = 0, previousError_ = 0;
    double p_ = 0, i_ = 0, d_ = 0, ff_ = 0;
    std::atomic<int32_t> setting_{0};
    int64_t lastStamp_ = 0;
    int64_t period_ = 0;
    PidSample history_[kHistorySize];
    uint8_t marks_[kHistorySize] = {};
    Stopwatch historyWatch_;
    std::atomic<int32_t> historyPeriodMs_{0};
    std::atomic<uint64_t> historyIndex_{0};
    bool registered_ = false;
    uint64_t serial_ = 0;
    mutable std::mutex viewMutex_;
};

}  // namespace zkf
