/*
 * Computes a PID output from the public set point, input and gains, turns it into a raw value
 * through an output calibration line, and records the signals in a history ring at a period the
 * monitor sets. A process-wide registry lists named controllers, each with a serial. Handles pair
 * a pointer with that serial, and WithRegistered runs an action only while a matching controller
 * is listed, under the registry lock. viewMutex_ guards the computed terms and the ring between
 * Compute, Reset and View.
 */
#include "framework/automation/pid/ZKFpid.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "framework/core/log/ZKFlog.h"

namespace zkf {

namespace {

struct PidRegistry {
    std::mutex mutex;
    std::vector<ZKFpid*> controllers;
    // Serials start at 1 and are never reused, so a handle kept for a destroyed controller can't
    // match a new one at the same address.
    uint64_t nextSerial = 1;
};

PidRegistry& Registry() {
    static PidRegistry registry;
    return registry;
}

// If lo exceeds hi the result is lo; a NaN v also comes out as lo.
double Clamp(double v, double lo, double hi) {
    return std::max(lo, std::min(v, hi));
}

// Fits y = scale * x + offset and writes out only on success, so a refused pair keeps the old
// line. Example: (0, 4) and (10, 24) give scale 2 and offset 4.
bool Line(double x1, double y1, double x2, double y2, PidCalibration& out) {
    if (x2 == x1) return false;
    double scale = (y2 - y1) / (x2 - x1);
    double offset = y1 - scale * x1;
    if (!std::isfinite(scale) || !std::isfinite(offset)) return false;
    out = {scale, offset};
    return true;
}

}  // namespace

ZKFpid::ZKFpid(const char* name) {
    if (name) SetName(name);
}

// Waits for any WithRegistered action holding the registry lock, then removes this controller, so
// monitors stop reaching it.
ZKFpid::~ZKFpid() {
    Unregister();
}

void ZKFpid::SetName(const char* name) {
    // The name is truncated to name_'s size. Past kMaxRegistered controllers, this one is named
    // and logs but stays unregistered: monitors can't list it, and a later SetName may try again.
    if (registered_ || !name) return;
    std::snprintf(name_, sizeof name_, "%s", name);
    char source[48];
    std::snprintf(source, sizeof source, "PID: %s", name_);
    logSource_ = TheLog().RegisterSource(source);
    PidRegistry& registry = Registry();
    std::lock_guard lock(registry.mutex);
    if (registry.controllers.size() >= kMaxRegistered) return;
    registry.controllers.push_back(this);
    registered_ = true;
    serial_ = registry.nextSerial++;
}

void ZKFpid::Unregister() {
    PidRegistry& registry = Registry();
    std::lock_guard lock(registry.mutex);
    std::erase(registry.controllers, this);
    registered_ = false;
}

std::vector<ZKFpid*> ZKFpid::Registered() {
    PidRegistry& registry = Registry();
    std::lock_guard lock(registry.mutex);
    return registry.controllers;
}

std::vector<PidHandle> ZKFpid::RegisteredHandles() {
    PidRegistry& registry = Registry();
    std::lock_guard lock(registry.mutex);
    std::vector<PidHandle> handles;
    for (ZKFpid* pid : registry.controllers) handles.push_back({pid, pid->serial_, pid->name_});
    return handles;
}

// The action runs with the registry lock held, so the controller can't finish unregistering
// meanwhile. The action must not call the registry functions, because they lock the same mutex.
bool ZKFpid::WithRegistered(const PidHandle& handle, const std::function<void(ZKFpid&)>& action) {
    PidRegistry& registry = Registry();
    std::lock_guard lock(registry.mutex);
    for (ZKFpid* pid : registry.controllers) {
        if (pid == handle.pid && pid->serial_ == handle.serial) {
            action(*pid);
            return true;
        }
    }
    return false;
}

int64_t ZKFpid::Now() {
    return StopwatchNow();
}

double ZKFpid::LastIntervalMs() const {
    std::lock_guard lock(viewMutex_);
    if (!historyWatch_.IsStarted()) return 0;
    return static_cast<double>(historyWatch_.lastInterval) * 1000.0 / static_cast<double>(kStopwatchFrequency);
}

void ZKFpid::SetOutputLimits(double minimum, double maximum) {
    outputMinimum_ = minimum;
    outputMaximum_ = maximum;
}

void ZKFpid::SetSetting(int32_t setting) {
    if (setting >= 0) setting_ = setting;
}

void ZKFpid::SetCalibrationA(double x1, double y1, double x2, double y2) {
    if (!Line(x1, y1, x2, y2, calibrationA)) TheLog().Write(logSource_, "%s: calibration A needs two x", name_);
}

void ZKFpid::SetCalibrationB(double x1, double y1, double x2, double y2) {
    if (!Line(x1, y1, x2, y2, calibrationB)) TheLog().Write(logSource_, "%s: calibration B needs two x", name_);
}

void ZKFpid::SetOutputCalibration(double x1, double y1, double x2, double y2) {
    // Maps an output y to a raw value x.
    if (!Line(y1, x1, y2, x2, outputCalibration)) {
        TheLog().Write(logSource_, "%s: output calibration needs two y", name_);
    }
}

void ZKFpid::Reset() {
    std::lock_guard lock(viewMutex_);
    p_ = i_ = d_ = 0;
    // previousError_ and the outputs are kept, so the next derivative still uses the last error.
    // The history restarts at index 0.
    historyIndex_.store(0, std::memory_order_release);
}

double ZKFpid::Compute() {
    std::lock_guard lock(viewMutex_);
    // When disabled, the terms and output stay as they were, history is still recorded and the
    // last raw output is returned.
    if (enabled_) {
        ff_ = feedForwardGain * feedForwardInput;
        error_ = setPoint - input;
        // The comparison is strict: an error exactly as large as |deadBand| still counts.
        if (std::fabs(deadBand) > std::fabs(error_)) error_ = 0;
        p_ = error_ * kp;
        i_ = Clamp(i_ + error_ * ki, integralMinimum, integralMaximum);
        d_ = (error_ - previousError_) * derivativeFactor * kd;
        output_ = Clamp(p_ + ff_ + i_ + d_, outputMinimum_, outputMaximum_);
        previousError_ = error_;
        rawOutput_ = output_ * outputCalibration.scale + outputCalibration.offset;
        int64_t now = StopwatchNow();
        period_ = now - lastStamp_;
        lastStamp_ = now;
    }
    SampleHistory();
    return rawOutput_;
}

void ZKFpid::SampleHistory() {
    int64_t period = historyPeriodMs_.load(std::memory_order_relaxed);
    // Runs under viewMutex_, taken by Compute. A period of 0, which the monitor sets when RUN is
    // off or the window closes, records nothing.
    if (period <= 0 || !historyWatch_.IntervalElapsed(period)) return;
    int64_t elapsedMs = historyWatch_.lastInterval / (kStopwatchFrequency / 1000);
    // n counts the whole periods elapsed, at least one, and each of them gets the current sample
    // so the ring's time axis stays regular. Example: a 100 ms period with 350 ms elapsed gives n
    // = 3.
    uint64_t n = static_cast<uint64_t>(std::max<int64_t>(1, elapsedMs / period));
    // Periods above a second mark every sample instead of dividing by zero.
    uint64_t perSecond = static_cast<uint64_t>(std::max<int64_t>(1, 1000 / period));
    PidSample sample{input, feedForwardInput, error_, output_, p_, i_, d_, ff_};
    uint64_t index = historyIndex_.load(std::memory_order_relaxed);
    // After a long pause only the last ring's worth of the repeated sample can show.
    uint64_t first = n > kHistorySize ? index + n - kHistorySize : index;
    for (uint64_t k = first; k < index + n; ++k) {
        history_[k % kHistorySize] = sample;
        // Marks follow the absolute index. With a period of 200, perSecond is 5, so every fifth
        // index is marked, once per second, even across gaps.
        marks_[k % kHistorySize] = k % perSecond == 0 ? 1 : 0;
    }
    historyIndex_.store(index + n, std::memory_order_release);
}

void ZKFpid::View(PidView& v) const {
    std::lock_guard lock(viewMutex_);
    v.setPoint = setPoint;
    v.input = input;
    v.feedForwardInput = feedForwardInput;
    v.error = error_;
    v.output = output_;
    v.p = p_;
    v.i = i_;
    v.d = d_;
    v.ff = ff_;
    v.kp = kp;
    v.ki = ki;
    v.kd = kd;
    v.setting = setting_;
    v.periodTicks = period_;
    v.historyIndex = historyIndex_.load(std::memory_order_relaxed);
    // The whole ring is copied under the lock, so a plot never mixes two Compute calls.
    std::copy(std::begin(history_), std::end(history_), std::begin(v.history));
    std::copy(std::begin(marks_), std::end(marks_), std::begin(v.marks));
}

PidSample ZKFpid::HistorySample(int slot) const {
    return slot >= 0 && slot < kHistorySize ? history_[slot] : PidSample{};
}

uint8_t ZKFpid::HistoryMark(int slot) const {
    return slot >= 0 && slot < kHistorySize ? marks_[slot] : 0;
}

void ZKFpid::LogState() {
    TheLog().Write(logSource_, "IN: %5.2f, OUT: %5.2f, set: %5.2f, err: %5.2f(p=%5.2f,i=%5.2f,d=%5.2f,ff=%5.2f)",
                   double(rawInput), output_, double(rawSetPoint), error_, p_, i_, d_, ff_);
}

}  // namespace zkf
