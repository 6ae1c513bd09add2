#pragma once
// The gateway CPUs of one fieldbus manager: their connections (one per CPU, shared and counted
// by the nodes behind it, made when the first node is), the start-up that brings them up when
// the fieldbus starts (connection passes, firmware check and update, line and node set-up,
// RxPDO registration, then the threads), the send of each cycle's TxPDOs and the shutdown.
// Install() plugs it into the manager, before the manager makes any node.
#include <atomic>
#include <functional>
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
    // Shuts the CPUs down and takes the hooks out of the manager. Connections that nodes still
    // count live on with them.
    ~GatewayCpus();
    GatewayCpus(const GatewayCpus&) = delete;
    GatewayCpus& operator=(const GatewayCpus&) = delete;

    // False when the manager refuses (its fieldbus runs).
    bool Install();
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

    // The CPU's connection with one more reference (the count of ZKFauto::RetainDrive), made on
    // first use. The node that asked lets it go (ZKFauto::ReleaseDrive) when it is deleted.
    GWX310* GetGatewayConnection(int cpu);
    // The CPU's connection while a node counts it, else null.
    GWX310* Connection(int cpu) const;
    int ConnectedCount() const;
    // The CPUs of the running start; 0 once they are shut down.
    int CpuCount() const { return static_cast<int>(cpus_.size()); }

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
    // The connection of a CPU of this start (its nodes hold it).
    GWX310& ConnectionOf(int cpu) const { return *Connection(cpu); }
    // Runs the action on every connection under the table's lock, so none is freed meanwhile.
    void ForEachConnection(const std::function<void(GWX310&)>& action) const;

    ACC_FIELDBUS* bus_;
    GatewaySettings settings_;
    std::shared_ptr<GatewayConnectionTable> table_ = std::make_shared<GatewayConnectionTable>();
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

// The program's gateway CPUs, plugged into the program's fieldbus manager when both are built.
GatewayCpus& TheGatewayCpus();

// Registers the CPU's gateway messages once per program run (templates are never removed).
void RegisterGatewayMessages(int cpu, const char* cpuName);

}  // namespace zkf
