#pragma once
// The gateway CPUs of one fieldbus manager: their connections (one per CPU, shared by the nodes
// behind it), the start-up that brings them up when the fieldbus starts (connection passes,
// firmware check and update, line and node set-up, RxPDO registration, then the threads), the
// send of each cycle's TxPDOs and the shutdown. Install() plugs it into the manager.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/automation/gateway/GWX310.h"
#include "framework/automation/gateway/GatewaySettings.h"

namespace zkf {

class ACC_DEV_GWX;
class ACC_FIELDBUS;

class GatewayCpus {
public:
    static constexpr int kCpus = 33;  // CPUs 1-32

    explicit GatewayCpus(ACC_FIELDBUS& bus, GatewaySettings settings = GatewaySettings::FromEnvironment());
    // Shuts the CPUs down and takes the hooks out of the manager.
    ~GatewayCpus();
    GatewayCpus(const GatewayCpus&) = delete;
    GatewayCpus& operator=(const GatewayCpus&) = delete;

    void Install();
    GatewaySettings& Settings() { return settings_; }

    // False leaves the manager's error latch set (or a node state reported on its drive).
    bool InitGatewayCpus();
    void ShutdownGatewayCpus();
    bool FlushTxPdos();

    // Stops a start that waits for a CPU (from any thread); the start then fails with 441.
    void CancelStart() { cancel_.store(true); }
    // The CPU the start is waiting for ("" when none) and the connection pass.
    std::string WaitingFor() const;
    int Pass() const { return pass_.load(); }

    GWX310* Connection(int cpu) const;
    int ConnectedCount() const;

private:
    bool ConnectPasses(bool& updated);
    bool CheckVersions(bool& updated);
    bool UpdateCpu(GWX310& connection, bool canProcessor, const char* title);
    bool Failed(GWX310& connection);
    bool FirmwareFailed(GWX310& connection, const char* why);
    bool SetUpLines();
    void ScanLines(GWX310& connection);
    bool SetUpNodes();
    bool WaitLinesReady(GWX310& connection);
    bool StartNodes();
    bool StartLines();
    void Post(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Sleeps on the manager's clock in short steps; false when the start was stopped.
    bool Sleep(int32_t ms);
    GWX310& ConnectionFor(int cpu);

    ACC_FIELDBUS* bus_;
    GatewaySettings settings_;
    std::unique_ptr<GWX310> connections_[kCpus];
    std::vector<int> cpus_;            // CPUs of this start, in the order their nodes came
    std::vector<ACC_DEV_GWX*> nodes_;  // enabled gateway nodes of this start
    bool noGuarding_ = false;
    bool noWatchdog_ = false;
    int cpuFileVersion_ = 0, canFileVersion_ = 0;
    std::string cpuFile_, canFile_;
    bool cpuUpdated_[kCpus] = {};
    bool canUpdated_[kCpus] = {};
    std::atomic<bool> cancel_{false};
    std::atomic<int> pass_{0};
    mutable std::mutex waitingMutex_;
    std::string waitingFor_;
};

// Turns a failed start step into one precise error (false after latching it; true when the CPU
// reports nothing wrong).
bool GwxQueryError(GWX310& connection);

// The program's gateway CPUs, installed in the program's fieldbus manager on first use.
GatewayCpus& TheGatewayCpus();

// Registers the CPU's gateway messages once per program run (templates are never removed).
void RegisterGatewayMessages(int cpu, const char* cpuName);

}  // namespace zkf
