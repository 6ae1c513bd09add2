#pragma once
// The connection to one gateway CPU, shared by every node behind it: the command channel
// (64-byte requests and replies, one at a time under the command mutex), the data channel (PDO,
// status and EMCY records in; TxPDO records out), the thread that reads the data channel and the
// watchdog thread that keeps the CPU's master supervision fed.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "framework/automation/drives/ZKFdrv.h"
#include "framework/automation/fieldbus/GatewayTransport.h"
#include "framework/automation/gateway/DataPacket.h"
#include "framework/automation/gateway/GatewaySettings.h"
#include "framework/automation/gateway/GatewayWire.h"
#include "platform/net/Socket.h"
#include "platform/os/Thread.h"

namespace zkf {

class ACC_DEV_GWX;
class ACC_FIELDBUS;

class GWX310;
struct GatewayCpuStatistics;

// The connections by CPU number. The gateway CPUs and every connection share it: a connection
// lives as long as a node counts it, and takes itself out of the table when it goes.
struct GatewayConnectionTable {
    static constexpr int kCpus = 33;  // CPUs 1-32
    std::mutex mutex;
    GWX310* connections[kCpus] = {};
};

class GWX310 final : public ZKFdrv, public GatewayTransport, private gwx::DataPacketSink {
public:
    static constexpr int kTxRecords = 64;

    // Made by the gateway CPUs for the first node of the CPU, with one reference (that node's);
    // ZKFauto::RetainDrive and ZKFauto::ReleaseDrive count the others.
    GWX310(ACC_FIELDBUS& bus, const GatewaySettings& settings, int cpu, std::shared_ptr<GatewayConnectionTable> table);
    ~GWX310() override;

    int Cpu() const { return cpu_; }
    ACC_FIELDBUS& Bus() const { return *bus_; }
    const GatewaySettings& Settings() const { return settings_; }
    // Taken at every start, before the connection's threads run.
    void UseSettings(const GatewaySettings& settings) { settings_ = settings; }
    uint8_t Log() const { return logSource_; }
    uint32_t lineMask = 0;  // bit n: a configured node on line n (0, 1, 3)

    // 0 failed (441 latched), 1 connected to the user program, 2 only the boot loader answers.
    // Command connects are tried until connectWindowMs has passed or cancel is set.
    int Connect(const std::atomic<bool>* cancel);
    // Stops both threads, then closes both channels.
    void Disconnect();
    bool Connected() const;

    // Sends one request and, except for the watchdog, reads its reply. True when the reply
    // came whole with byte 0 = 0. A reply that failed to come closes the command channel: a
    // late reply would otherwise answer the next request.
    bool Command(const gwx::Frame& request, gwx::Frame* reply = nullptr);

    void StartThreads(bool watchdog);
    // Ends the watchdog (it sends the watchdog-off request on its way out) and joins it.
    void StopWatchdog();
    // The next loss of the data channel is a shutdown, not a failure.
    void BeginShutdown() { stopping_.store(true); }
    bool CallbackRunning() const { return callbackRunning_.load(); }

    // Sends the TxPDO records queued since the last call.
    bool FlushTxPdos();
    // Kept in the manager's CPU record, where the gateway monitor reads them.
    GatewayCpuStatistics& Statistics() const { return *statistics_; }

    // GatewayTransport
    bool QueueTxPdos(ACC_DEV_GWX& device) override;
    bool SdoWrite(ACC_DEV_GWX& device, uint16_t index, uint8_t subIndex, uint32_t size, const void* data) override;
    uint32_t SdoRead(ACC_DEV_GWX& device, uint16_t index, uint8_t subIndex, uint32_t size, void* buffer,
                     bool report) override;
    uint64_t Firmware(ACC_DEV_GWX& device, const char* file) override;
    void Release(ACC_DEV_GWX& device) override;

    // The node at line and node of this CPU when it is one of this connection's nodes.
    ACC_DEV_GWX* KnownNode(int line, int node) const;

private:
    // 1 whole, 0 time-out, -1 closed or failed.
    int ReadExact(int fd, void* buffer, size_t length);
    void CloseCommandLocked();
    bool SendTxLocked();
    void CallbackThread();
    void WatchdogThread();
    void Raise(int32_t code, uint32_t v1, uint32_t v2, uint32_t v3, const char* text = nullptr);

    // DataPacketSink
    void OnStatus(const gwx::StatusRecord& record) override;
    void OnCanStatus(const gwx::CanStatusRecord& record) override;
    void OnBridge(const gwx::BridgeRecord& record) override;
    void OnEmcy(const gwx::EmcyWireRecord& record) override;
    void OnRxPdo(const gwx::RxPdoWireRecord& record, size_t remaining, size_t recordLength) override;
    void OnProblem(const char* text) override;

    ACC_FIELDBUS* bus_;
    GatewaySettings settings_;
    int cpu_;
    std::shared_ptr<GatewayConnectionTable> table_;
    GatewayCpuStatistics* statistics_;
    uint8_t logSource_ = 0;

    mutable std::mutex commandMutex_;
    plat::net::Socket command_;
    plat::net::Socket data_;  // closed only once the callback thread has ended
    std::atomic<int> dataFd_{-1};

    std::mutex txMutex_;
    gwx::TxPdoRecord tx_[kTxRecords];
    int txCount_ = 0;

    std::atomic<bool> stopping_{false};
    std::atomic<bool> callbackRunning_{false};
    std::atomic<bool> watchdogRunning_{false};
    std::mutex watchdogMutex_;
    std::condition_variable watchdogWake_;
    plat::Thread callback_;
    plat::Thread watchdog_;

    bool firstStatus_ = true;
    // Time-stamp base of the stamped RxPDO records (callback thread only).
    bool stampBaseSet_ = false;
    int64_t stampBaseTicks_ = 0;
    uint32_t stampBaseMs_ = 0;
    int64_t stampAverage_ = 0;
    int stampSamples_ = 0;
};

}  // namespace zkf
