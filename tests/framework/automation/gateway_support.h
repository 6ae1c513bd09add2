#pragma once
// What the gateway tests share: shortened timings, a wait for another thread's doing, and a
// drive behind a gateway node whose PDOs the test reads and sets.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "framework/automation/drives/ZKFfb.h"
#include "framework/automation/fieldbus/ACC_FIELDBUS.h"

namespace zkf::test {

using namespace std::chrono_literals;

// Waits for a condition that another thread makes true; the deadline only ends a failing test.
inline bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

inline AutomationTiming ShortTiming() {
    AutomationTiming t;
    t.beforeLoopMs = 0;
    t.loopExitMs = 0;
    t.restartGapMs = 0;
    t.connectWindowMs = 400;
    t.passGapMs = 20;
    t.afterResetMs = 50;
    t.beforeScanMs = 0;
    t.statusPollMs = 10;
    t.afterInitialTxPdoMs = 0;
    t.commandTimeoutMs = 3000;
    t.watchdogPeriodMs = 20;
    t.dataTimeoutMs = 400;
    t.watchdogDelayMs = 2000;
    t.firmwareReceiveMs = 3000;
    t.addressProbeCount = 1;
    t.addressProbeMs = 0;
    t.beforeNodeUpdateMs = 0;
    t.afterUpdateMs = 0;
    return t;
}

// A drive behind a gateway node: RxPDO 1 status word, RxPDO 2 position; TxPDO 1 control word,
// TxPDO 2 target. The loop thread copies them to and from atomics the test reads and sets.
class GatewayAxis : public ZKFfb {
public:
    GatewayAxis(ACC_FIELDBUS& bus, const char* name, const char* keyword, uint8_t supervision, int rxPdos, int txPdos)
        : ZKFfb(bus, name, keyword, 0) {
        if (!Device()) return;
        Device()->supervision = supervision;
        for (int k = 0; k < rxPdos; ++k) bus.AddRxPdo(Device(), &rx_[k], 0, 0);
        for (int k = 0; k < txPdos; ++k) bus.AddTxPdo(Device(), &tx_[k], 0);
    }
    void AfterInputs() override {
        status = rx_[0];
        position = rx_[1];
    }
    void AfterOutputs() override {
        tx_[0] = control.load();
        tx_[1] = target.load();
    }
    int32_t OnStart() override { return startState.load(); }
    std::atomic<uint64_t> status{0}, position{0}, control{0}, target{0};
    std::atomic<int32_t> startState{0};

private:
    uint64_t rx_[8] = {};
    uint64_t tx_[8] = {};
};

}  // namespace zkf::test
