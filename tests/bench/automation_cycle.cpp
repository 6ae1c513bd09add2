// The automation loop in "-debug_auto" with 32 simulated drives on the real 1 ms cycle timer:
// prints the distribution of cycle times and of the lateness of each cycle against its 1 ms slot,
// and the ratio of the loaded loop's lateness to an empty loop's measured in the same run.
// JX_BENCH_SECONDS sets the length of each run (default 10). Without CAP_SYS_NICE the loop runs
// at normal priority, which shows in the tail.
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "framework/automation/cycle/ZKFauto.h"
#include "framework/automation/drives/ZKFfb.h"
#include "framework/automation/fieldbus/ACC_FIELDBUS.h"
#include "framework/automation/fieldbus/AutomationFlags.h"
#include "platform/os/Environment.h"

using namespace zkf;

namespace {

int64_t NowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

// Stands for an axis with a little work per cycle: follows its target through its PDO images.
class BenchDrive : public ZKFfb {
public:
    BenchDrive(ACC_FIELDBUS& bus, const char* name) : ZKFfb(bus, name, "virtual_can:", 0) {
        bus.AddRxPdo(Device(), &rx, 0, 0);
        bus.AddTxPdo(Device(), &tx, 0);
        BindPosition(0, &position);
    }
    void AfterInputs() override { Axis(0)->position = static_cast<int32_t>(rx); }
    void AfterOutputs() override {
        tx = static_cast<uint64_t>(position + 1);
        SimulatePdo(1, 1, tx);
    }
    uint64_t rx = 0, tx = 0;
    int32_t position = 0;
};

struct Recorder {
    ZKFauto* automation = nullptr;
    std::vector<int64_t> wakes;       // ns
    std::vector<int64_t> cycleTicks;  // the previous cycle's time
};

void Record(void* argument) {
    auto* r = static_cast<Recorder*>(argument);
    r->wakes.push_back(NowNs());
    r->cycleTicks.push_back(r->automation->Statistics().lastCycleTicks.load());
}

struct Distribution {
    double median = 0, p99 = 0, max = 0;
};

Distribution Of(std::vector<double> values) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    auto at = [&](double q) { return values[static_cast<size_t>(q * static_cast<double>(values.size() - 1))]; };
    return {at(0.5), at(0.99), values.back()};
}

struct Result {
    Distribution cycleMs;
    Distribution latenessMs;
    size_t cycles = 0;
    size_t missedSlots = 0;
};

Result Run(int drives, int seconds) {
    AutomationTiming timing;
    timing.beforeLoopMs = 0;
    timing.loopExitMs = 0;
    ACC_FIELDBUS bus(SystemAutomationClock(), timing);
    std::vector<std::unique_ptr<BenchDrive>> list;
    ZKFauto automation(bus);
    automation.SetDebugFile("/nonexistent-folder/debug.dat");
    Recorder recorder{&automation, {}, {}};
    recorder.wakes.reserve(static_cast<size_t>(seconds) * 1100);
    recorder.cycleTicks.reserve(static_cast<size_t>(seconds) * 1100);
    for (int i = 0; i < drives; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "Drive%02d", i);
        list.push_back(std::make_unique<BenchDrive>(bus, name));
        automation.AddDrive(list.back().get());
    }
    automation.AddFunction(Record, &recorder);
    automation.SetMode(2);  // the 1 ms timer, not woken by fieldbus input
    automation.Start();
    timespec wait{seconds, 0};
    while (nanosleep(&wait, &wait) != 0) {}
    automation.Stop();

    Result result;
    result.cycles = recorder.wakes.size();
    std::vector<double> lateness, cycle;
    for (size_t k = 1; k < recorder.wakes.size(); ++k) {
        // How much later than one period after the previous wake this one came; a wake more than
        // a period late means the timer folded slots it could not deliver.
        int64_t interval = recorder.wakes[k] - recorder.wakes[k - 1];
        lateness.push_back(static_cast<double>(std::max<int64_t>(0, interval - 1000000)) / 1e6);
        if (interval > 2000000) ++result.missedSlots;
        cycle.push_back(static_cast<double>(recorder.cycleTicks[k]) / kAutoTicksPerMs);
    }
    result.latenessMs = Of(lateness);
    result.cycleMs = Of(cycle);
    return result;
}

void Print(const char* name, const Result& r) {
    std::printf(
        "%-10s cycles %7zu folded %5zu  cycle ms median %.4f p99 %.4f max %.4f  lateness ms median %.4f p99 %.4f max "
        "%.4f\n",
        name, r.cycles, r.missedSlots, r.cycleMs.median, r.cycleMs.p99, r.cycleMs.max, r.latenessMs.median,
        r.latenessMs.p99, r.latenessMs.max);
}

}  // namespace

int main() {
    TheAutomationFlags().debugAuto = true;
    const int seconds = static_cast<int>(plat::EnvironmentNumber("JX_BENCH_SECONDS", 10, 1, 3600));
    Result baseline = Run(0, seconds);
    Result loaded = Run(32, seconds);
    Print("empty", baseline);
    Print("32 drives", loaded);
    double ratio = baseline.latenessMs.p99 > 0 ? loaded.latenessMs.p99 / baseline.latenessMs.p99 : 0;
    std::printf("p99 lateness: %.4f ms (goal <= 0.2 ms), ratio to the empty loop %.2f\n", loaded.latenessMs.p99, ratio);
    return 0;
}
