#pragma once
// A fieldbus device: one CANopen node with up to 8 received and 8 sent PDOs, owned by a drive.
// The kinds (gateway node, simulated, IXXAT, Modbus) differ only in the virtual operations.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "framework/automation/drives/PdoMonitorEntry.h"
#include "framework/automation/fieldbus/PdoEntries.h"

namespace zkf {

class ACC_FIELDBUS;
class ZKFdrv;

class ACC_DEV {
public:
    static constexpr int kPdoCount = 8;
    static constexpr int kRingSize = 128;
    static constexpr uint16_t kKindIxxat = 1;
    static constexpr uint16_t kKindGateway = 2;

    explicit ACC_DEV(ACC_FIELDBUS& bus) : bus_(&bus) {}
    virtual ~ACC_DEV() = default;
    ACC_DEV(const ACC_DEV&) = delete;
    ACC_DEV& operator=(const ACC_DEV&) = delete;

    // ---- Operations of the device kinds ----
    virtual bool WriteOutputs() { return true; }
    virtual bool Stop() { return true; }
    virtual bool Disconnect() { return true; }
    virtual bool SdoWrite(uint16_t index, uint8_t subIndex, uint32_t size, const void* data) = 0;
    // Returns the size read, 0 on failure; report asks the device to latch its failure.
    virtual uint32_t SdoRead(uint16_t index, uint8_t subIndex, uint32_t size, void* buffer, bool report) = 0;
    virtual bool StartRxPdo(int pdoNumber) { return false; }
    virtual uint64_t Firmware(const char* file) { return 0; }

    // Producer side of the receive ring (one producer thread), which holds kRingSize values. False
    // when the ring is full: the value is dropped rather than overwriting values the loop has not
    // read yet.
    bool PushRx(uint8_t pdo, uint64_t value, uint32_t stamp);
    // Producer side: up to max of the newest values in the ring, newest first.
    int NewestRx(RxPdoRingEntry* out, int max) const;
    // Consumer side (the loop): the oldest entry, or false when empty.
    bool PeekRx(RxPdoRingEntry& out) const;
    void PopRx();

    ACC_FIELDBUS& Bus() const { return *bus_; }

    // ---- The drive that owns the device ----
    // The link is set, cleared and read under one lock: the owner may be deleted on whatever
    // thread lets it go last (a monitor's hold) while the manager lets the device go.
    void SetOwner(ZKFdrv* drive);
    // The owner's destructor: the link ends when it names that drive.
    void Disown(const ZKFdrv* drive);
    // The manager lets the device go: the owner forgets it, and the link ends.
    void ReleaseOwner();
    // call(owner), owner null without one; the owner is not deleted before the call returns.
    template <class Call>
    decltype(auto) WithOwner(Call&& call) {
        std::lock_guard lock(ownerMutex_);
        return call(owner_);
    }

    std::atomic<bool> enabled{false};
    std::atomic<bool> started{false};
    uint16_t kind = 0;
    char name[32] = {};
    uint8_t cpu = 0;
    uint8_t line = 0;
    uint8_t node = 0;
    uint8_t supervision = 0;  // bit 4 node guarding, bit 5 heartbeat
    uint8_t descriptorCpu = 0;
    uint8_t descriptor[8] = {14, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
    EmcyRecord emcy;

    std::atomic<uint32_t> rxReceived{0};
    uint32_t rxAtWindow = 0;
    std::atomic<uint32_t> txSent{0};
    uint32_t txAtWindow = 0;
    std::atomic<uint32_t> rxDropped{0};
    std::atomic<bool> rxOverrun{false};  // the ring was full at the last value received
    std::atomic<uint32_t> changedMask{0};
    std::atomic<uint8_t> rxFlagUnion{0};  // the drive monitor sets kForcing while the loop reads it

    RxPdoEntry rx[kPdoCount];
    TxPdoEntry tx[kPdoCount];
    uint8_t rxCount = 0;
    uint8_t txCount = 0;
    std::atomic<bool> logTx{false};
    std::atomic<bool> logRx{false};
    uint8_t logSource = 0;
    std::vector<PdoMonitorEntry> monitorTable;
    RxPdoWatch watches[kPdoCount];

private:
    ACC_FIELDBUS* bus_;
    std::mutex ownerMutex_;  // before the owner's device lock (ReleaseOwner)
    ZKFdrv* owner_ = nullptr;
    RxPdoRingEntry ring_[kRingSize];
    // Running counts of values written and read; the slot is the count modulo kRingSize.
    std::atomic<uint32_t> writeCount_{0};
    std::atomic<uint32_t> readCount_{0};
};

}  // namespace zkf
