#pragma once
// The fieldbus manager: makes devices from keywords, starts and stops them, latches the first
// fieldbus error, moves received PDO values into their variables and sends changed PDOs once per
// automation cycle, and counts SDO and PDO traffic for the monitors.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/automation/cycle/AutomationClock.h"
#include "framework/automation/cycle/AutomationTiming.h"
#include "framework/automation/fieldbus/ACC_DEV.h"
#include "framework/automation/fieldbus/FieldbusError.h"
#include "framework/automation/fieldbus/PdoConfiguration.h"
#include "framework/automation/fieldbus/ReceiveEvent.h"

namespace zkf {

using FieldbusEventCallback = void (*)(const char* text);

class ACC_DEV_GWX;
class GatewayTransport;

// The gateway CPU protocol plugs in here; without it a gateway node cannot start. attachNode
// hands a new gateway node its CPU's shared connection (null: none).
struct GatewayHooks {
    std::function<bool(ACC_FIELDBUS&)> initCpus;
    std::function<void(ACC_FIELDBUS&)> shutdownCpus;
    std::function<bool(ACC_FIELDBUS&)> flushSends;
    std::function<GatewayTransport*(ACC_DEV_GWX&)> attachNode;
};

// What a CPU reports in its status records, for the gateway monitor. Kept in the manager's
// record, which lives as long as the program, so the monitor never reads a freed connection.
struct GatewayCpuStatistics {
    std::atomic<uint32_t> resetCounter{0};
    std::atomic<uint32_t> temperature{0};
    std::atomic<uint32_t> instantLoop{0};
    std::atomic<uint32_t> maxLoop{0};
    std::atomic<uint32_t> maxTxPerSend{0};
    std::atomic<uint32_t> maxRxPerPacket{0};
    struct Line {
        std::atomic<uint32_t> averageRate{0};
        std::atomic<uint32_t> counterHigh{0};
        std::atomic<uint32_t> maxAverageRate{0};
        std::atomic<uint32_t> maxInstantRate{0};
    } line[2];
    std::atomic<uint32_t> statusRecords{0};
};

// The CPU's name is kept by the manager (ACC_FIELDBUS::CpuName): a start rewrites it while the
// gateway monitor paints it.
struct GatewayCpuRecord {
    static constexpr int kLines = 6;
    static constexpr int kLineNodes = 17;
    static constexpr int kScannedLines = 3;
    static constexpr size_t kNameSize = 18;  // the 17 bytes node 1 reports, kept whole and terminated
    std::atomic<int32_t> cpuNumber{0};       // 0 = no device named this CPU yet
    uint8_t linePresent[kLines] = {};
    uint8_t lineNodes[kLines][kLineNodes] = {};
    // Bit n: node n of that line answered the start-up scan (nodes 0-31).
    std::atomic<uint32_t> foundNodes[kScannedLines] = {};
    GatewayCpuStatistics statistics;
};

// One entry of an SDO write list, ended by index 0.
struct SdoListWrite {
    uint16_t index = 0;
    uint8_t subIndex = 0;
    uint8_t size = 0;
    const void* data = nullptr;  // null: the inline value is written
    uint64_t value = 0;
    const char* conversion = nullptr;
};

class ACC_FIELDBUS {
public:
    static constexpr int kMaxDevices = 64;
    static constexpr int kCpus = 33;
    static constexpr int kLines = 6;
    static constexpr int kNodes = 32;
    static constexpr int kVirtualCpu = 32;
    static constexpr uint32_t kMaxSdoSize = 128;

    explicit ACC_FIELDBUS(AutomationClock& clock = SystemAutomationClock(), AutomationTiming timing = {});
    ~ACC_FIELDBUS();
    ACC_FIELDBUS(const ACC_FIELDBUS&) = delete;
    ACC_FIELDBUS& operator=(const ACC_FIELDBUS&) = delete;

    // ---- Devices ----
    // Null for an unknown keyword, a full list, or a CPU, line or node outside the lookup.
    ACC_DEV* CreateDevice(const char* name, const char* keyword, ZKFdrv* owner);
    int DeviceCount() const { return deviceCount_.load(std::memory_order_acquire); }
    ACC_DEV* Device(int index) const;
    ACC_DEV* Lookup(int cpu, int line, int node) const;
    uint16_t KindMask() const { return kindMask_; }
    // Every device leaves the list and the lookup; gateway and IXXAT devices are let go by the
    // manager and their owners (freed once no monitor or web feed still holds them). The others
    // stay with their owner drives.
    void ReleaseDevices();

    bool StartFieldBus(FieldbusEventCallback callback);
    void StopFieldBus();
    // The automation loop calls WriteOutputs (and with it the gateway hooks) between these two.
    void SetLoopRunning(bool running);
    FieldbusEventCallback Callback() const { return callback_; }

    // ---- Error latch: the first error wins ----
    // stop 1 with a code 419-425 also stops the fieldbus (never from a gateway thread).
    void RaiseFieldBusError(int stop, int32_t code, uint32_t value1, uint32_t value2, uint32_t value3,
                            const char* text);
    // 419, 420, 421 and 427 stay latched (false); anything else is cleared (true).
    bool ClearFieldBusError();
    FieldbusError LatchedError() const;
    int32_t LatchedCode() const { return latchedCode_.load(std::memory_order_acquire); }
    // state 1: restart required (400); 2-8: the node's start-up failure raised on its drive.
    void ReportNodeState(ACC_DEV* device, int state);

    // ---- Per cycle (automation loop thread) ----
    bool ReadInputs();
    bool WriteOutputs();
    void ClearCycleStatistics();

    // Gateway receive side: hands one received PDO value (pdo 0-7) to the device and wakes the
    // loop. A full ring keeps the 128 values the loop has not read, drops the new one, logs the 8
    // newest and latches 425 with ((CPU x 6 + line) x 32 + node, PDO number).
    bool DeliverRxPdo(ACC_DEV& device, int pdo, uint64_t value, uint32_t stamp);

    // ---- Device set-up (application) ----
    bool AddRxPdo(ACC_DEV* device, uint64_t* variable, uint16_t cobId, uint8_t flags);
    bool AddTxPdo(ACC_DEV* device, const uint64_t* variable, uint16_t cobId);
    void SetCpuName(int cpu, const char* text);
    // "GWX310[n]" until node 1 of the CPU names it; "" outside CPUs 0-32.
    std::string CpuName(int cpu) const;
    void SetLineNodes(int cpu, int line, const uint8_t nodes[GatewayCpuRecord::kLineNodes]);
    const GatewayCpuRecord* Cpu(int cpu) const;
    GatewayCpuRecord* Cpu(int cpu);
    int DistinctCpus() const { return distinctCpus_; }

    // ---- SDO transfers with byte-order conversion; each one counts in the cycle's statistics ----
    bool SdoWrite(ACC_DEV* device, uint16_t index, uint8_t subIndex, uint32_t size, const void* data,
                  const char* conversion);
    uint32_t SdoRead(ACC_DEV* device, uint16_t index, uint8_t subIndex, uint32_t size, void* buffer,
                     const char* conversion, bool report = true);
    bool SdoWriteValue(ACC_DEV* device, uint16_t index, uint8_t subIndex, uint32_t size, uint64_t value,
                       const char* conversion);
    bool SdoWriteList(ACC_DEV* device, const SdoListWrite* list);
    bool ConfigurePdos(ACC_DEV* device, const PdoCommunication* communication, const PdoMapping* mapping);

    ReceiveEvent& RxEvent() { return rxEvent_; }
    // The hooks are set before anything calls them: refused (false, logged) while the fieldbus
    // is started or the automation loop runs, so a running call is never swapped.
    bool SetGatewayHooks(GatewayHooks hooks);
    const AutomationTiming& Timing() const { return timing_; }
    void SetTiming(const AutomationTiming& timing) { timing_ = timing; }
    AutomationClock& Clock() const { return *clock_; }
    uint8_t LogSource() const { return logSource_; }

    // Per-cycle SDO statistics (cleared at the start of every cycle) and the PDO totals.
    struct CycleSdo {
        std::atomic<uint32_t> reads{0};
        std::atomic<int64_t> readTicks{0};
        std::atomic<uint32_t> readBytes{0};
        std::atomic<uint32_t> writes{0};
        std::atomic<int64_t> writeTicks{0};
        std::atomic<uint32_t> writeBytes{0};
    };
    CycleSdo cycleSdo;
    std::atomic<uint32_t> rxPdosReceived{0};
    std::atomic<uint32_t> lastPacketTicks{0};
    std::atomic<uint32_t> txPdosQueued{0};
    std::atomic<uint32_t> lastSendTicks{0};
    int32_t guardTimeMs = 0;  // 0 = 250
    int32_t lifeFactor = 0;   // 0 = 5

private:
    bool ReadDeviceInputs(ACC_DEV& device, bool simulated);
    void WriteDeviceOutputs(ACC_DEV& device);
    bool StartGatewayCpus();
    bool HasGatewayNodes() const;
    void RemoveFromLookup(const ACC_DEV* device);
    void LogNewestRing(const ACC_DEV& device);
    void CountSdo(bool write, int64_t ticks, uint32_t bytes);

    AutomationClock* clock_;
    AutomationTiming timing_;
    uint16_t kindMask_ = 0;
    ACC_DEV* devices_[kMaxDevices] = {};
    std::atomic<int> deviceCount_{0};
    // Every device the manager holds; a released one lives on while a reader still holds it.
    std::vector<std::shared_ptr<ACC_DEV>> owned_;
    ReceiveEvent rxEvent_;
    uint8_t logSource_ = 0;
    ACC_DEV* lookup_[kCpus][kLines][kNodes] = {};
    mutable std::mutex latchMutex_;
    FieldbusError latch_;
    std::atomic<int32_t> latchedCode_{0};
    int distinctCpus_ = 0;
    GatewayCpuRecord cpus_[kCpus];
    mutable std::mutex cpuNamesMutex_;
    char cpuNames_[kCpus][GatewayCpuRecord::kNameSize] = {};
    FieldbusEventCallback callback_ = nullptr;
    int64_t lastStop_ = 0;  // clock ticks; 0 = never stopped
    // Guards the hooks against a change while a start or the loop may call them.
    std::mutex hooksMutex_;
    bool started_ = false;
    bool loopRunning_ = false;
    GatewayHooks gateway_;
};

// The program's fieldbus manager, built on first use with the program's gateway CPUs already
// plugged in (gateway/ProgramFieldbus.cpp).
ACC_FIELDBUS& TheFieldbus();

}  // namespace zkf
