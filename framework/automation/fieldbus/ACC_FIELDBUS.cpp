/*
 * Builds devices from configuration keywords and files each one in three places: the published
 * list `devices_`, the CPU/line/node lookup, and `owned_`, which keeps them alive. `StartFieldBus`
 * waits out the restart gap, then starts the gateway CPUs through the plugged-in hooks and each
 * device's receive PDOs. Each cycle, `ReadInputs` copies received values into the bound variables,
 * and `WriteOutputs` hands changed transmit values to the devices. `DeliverRxPdo` is the receive
 * side. It fills each device's ring or direct slots from another thread and wakes the loop. Errors
 * go through a first-wins latch, and SDO transfers are capped at 128 bytes, converted, timed and
 * counted.
 */
#include "framework/automation/fieldbus/ACC_FIELDBUS.h"

#include <cstdio>
#include <cstring>

#include "framework/automation/drives/ZKFdrv.h"
#include "framework/automation/fieldbus/ACC_DEV_GWX.h"
#include "framework/automation/fieldbus/ACC_DEV_MODBUS.h"
#include "framework/automation/fieldbus/ACC_DEV_VIRTUAL.h"
#include "framework/automation/fieldbus/ACC_DEV_XAT.h"
#include "framework/automation/fieldbus/AutomationFlags.h"
#include "framework/automation/fieldbus/DeviceKeyword.h"
#include "framework/automation/fieldbus/FieldbusCodes.h"
#include "framework/automation/fieldbus/SdoConversion.h"
#include "framework/core/log/ZKFlog.h"

namespace zkf {

namespace {

// The monitors and the web read bound variables beside the loop; every write here is atomic.
void StoreVariable(uint64_t* variable, uint64_t value) {
    // Relaxed ordering only keeps a reader from seeing half a value. It orders nothing else, so a
    // monitor may see one PDO updated before another.
    std::atomic_ref<uint64_t>(*variable).store(value, std::memory_order_relaxed);
}

uint64_t LoadVariable(const uint64_t* variable) {
    return std::atomic_ref<const uint64_t>(*variable).load(std::memory_order_relaxed);
}

// Used only when `AddRxPdo` or `AddTxPdo` gets cobId 0. The first four PDOs take these in order,
// and PDOs 5-8 keep 0.
constexpr uint16_t kDefaultRxCobIds[4] = {0x180, 0x280, 0x380, 0x480};
constexpr uint16_t kDefaultTxCobIds[4] = {0x200, 0x300, 0x400, 0x500};

// `CreateDevice` returns before calling this with `Type::None`, so the null result is never
// dereferenced there.
std::shared_ptr<ACC_DEV> MakeDevice(ACC_FIELDBUS& bus, DeviceKeyword::Type type) {
    switch (type) {
        case DeviceKeyword::Type::Ixxat:
            return std::make_shared<ACC_DEV_XAT>(bus);
        case DeviceKeyword::Type::Gateway:
            return std::make_shared<ACC_DEV_GWX>(bus);
        case DeviceKeyword::Type::Modbus:
            return std::make_shared<ACC_DEV_MODBUS>(bus);
        case DeviceKeyword::Type::Virtual:
            return std::make_shared<ACC_DEV_VIRTUAL>(bus);
        case DeviceKeyword::Type::None:
            break;
    }
    return nullptr;
}

}  // namespace

// CPUs 1-32 start as "GWX310[1]" … "GWX310[32]". CPU 0 keeps the zero-filled, empty name.
ACC_FIELDBUS::ACC_FIELDBUS(AutomationClock& clock, AutomationTiming timing) : clock_(&clock), timing_(timing) {
    for (int cpu = 1; cpu < kCpus; ++cpu) std::snprintf(cpuNames_[cpu], sizeof cpuNames_[cpu], "GWX310[%d]", cpu);
}

ACC_FIELDBUS::~ACC_FIELDBUS() {
    // Devices go while the manager they point into is still whole.
    ReleaseDevices();
    // `ReleaseDevices` only drops gateway and IXXAT devices from `owned_`. Every device still held
    // is unhooked from its owner here, before the manager's references go.
    for (const std::shared_ptr<ACC_DEV>& device : owned_) device->ReleaseOwner();
    owned_.clear();
}

ACC_DEV* ACC_FIELDBUS::Device(int index) const {
    // Bounded by the published count, so an index reserved but not yet released reads as null.
    return index >= 0 && index < DeviceCount() ? devices_[index] : nullptr;
}

ACC_DEV* ACC_FIELDBUS::Lookup(int cpu, int line, int node) const {
    // Any coordinate outside 33 × 6 × 32 gives null instead of indexing past the table.
    if (cpu < 0 || cpu >= kCpus || line < 0 || line >= kLines || node < 0 || node >= kNodes) return nullptr;
    return lookup_[cpu][line][node];
}

ACC_DEV* ACC_FIELDBUS::CreateDevice(const char* name, const char* keyword, ZKFdrv* owner) {
    DeviceKeyword parsed = ParseDeviceKeyword(keyword);
    if (parsed.type == DeviceKeyword::Type::None) return nullptr;
    // All checks run before anything is allocated, so a refused keyword leaves no trace but the
    // log line.
    if (DeviceCount() >= kMaxDevices) {
        TheLog().Write(logSource_, "Device %s: more than %d devices", name ? name : "", kMaxDevices);
        return nullptr;
    }
    // Keywords come from configuration; the lookup only has room for CPUs 0-32 and nodes 0-31.
    bool gateway = parsed.type == DeviceKeyword::Type::Gateway;
    if ((gateway && (parsed.cpu < 1 || parsed.cpu > 32)) || parsed.node < 0 || parsed.node >= kNodes ||
        parsed.line < 0 || parsed.line >= kLines) {
        TheLog().Write(logSource_, "Device %s: keyword \"%s\" names no valid CPU, line or node", name ? name : "",
                       keyword);
        return nullptr;
    }
    std::shared_ptr<ACC_DEV> device = MakeDevice(*this, parsed.type);
    device->kind = parsed.kind;
    device->cpu = static_cast<uint8_t>(parsed.cpu);
    device->line = static_cast<uint8_t>(parsed.line);
    device->node = static_cast<uint8_t>(parsed.node);
    device->descriptorCpu = device->cpu;
    // Only the first gateway device naming a CPU stamps its number. Two nodes on CPU 3 therefore
    // raise `distinctCpus_` by one.
    if (gateway && cpus_[parsed.cpu].cpuNumber.load() == 0) {
        cpus_[parsed.cpu].cpuNumber.store(static_cast<int32_t>(parsed.cpu));
        ++distinctCpus_;
    }
    ACC_DEV*& slot = lookup_[device->cpu][device->line][device->node];
    // A duplicate CPU/line/node is still listed, but `Lookup` keeps returning the first device
    // made there.
    if (!slot) slot = device.get();
    // Longer names are cut to the field size, always terminated. Without a name, the field keeps
    // whatever the device was built with.
    if (name) std::snprintf(device->name, sizeof device->name, "%s", name);
    device->SetOwner(owner);
    kindMask_ |= device->kind;
    // Devices made while the debugAuto flag is set start disabled. A disabled IXXAT node then
    // answers SDO reads with one zero byte.
    device->enabled = !TheAutomationFlags().debugAuto.load();
    if (gateway) {
        // The cast holds because `MakeDevice` built an `ACC_DEV_GWX` for the Gateway type. The
        // hook runs under `hooksMutex_`, so `SetGatewayHooks` cannot swap it mid-call.
        auto& node = static_cast<ACC_DEV_GWX&>(*device);
        std::lock_guard lock(hooksMutex_);
        if (gateway_.attachNode) node.SetTransport(gateway_.attachNode(node));
    }
    if (owner) owner->AttachDevice(device);
    // The slot is filled and the vector grown before the count is stored with release. A thread
    // that reads `DeviceCount` with acquire never meets an empty slot.
    int count = DeviceCount();
    devices_[count] = device.get();
    owned_.push_back(std::move(device));
    deviceCount_.store(count + 1, std::memory_order_release);
    // `device` was moved into `owned_`, so the pointer is read back from the list.
    return devices_[count];
}

void ACC_FIELDBUS::RemoveFromLookup(const ACC_DEV* device) {
    // A full scan of all 6,336 slots, so every coordinate that named the device is cleared, not
    // just the first.
    for (auto& cpu : lookup_) {
        for (auto& line : cpu) {
            for (ACC_DEV*& slot : line) {
                if (slot == device) slot = nullptr;
            }
        }
    }
}

void ACC_FIELDBUS::ReleaseDevices() {
    int count = DeviceCount();
    // The count drops to 0 before slots are nulled, so a reader that loads the count afterwards
    // iterates nothing.
    deviceCount_.store(0, std::memory_order_release);
    for (int i = 0; i < count; ++i) {
        ACC_DEV* device = devices_[i];
        devices_[i] = nullptr;
        RemoveFromLookup(device);
        if (device->kind != ACC_DEV::kKindIxxat && device->kind != ACC_DEV::kKindGateway) continue;
        device->ReleaseOwner();
        std::erase_if(owned_, [device](const std::shared_ptr<ACC_DEV>& own) { return own.get() == device; });
    }
    // A zero mask makes `StartFieldBus` return at once until devices are created again.
    kindMask_ = 0;
}

bool ACC_FIELDBUS::HasGatewayNodes() const {
    for (int i = 0; i < DeviceCount(); ++i) {
        // Decided by the object's dynamic type, not by its kind field.
        if (dynamic_cast<const ACC_DEV_GWX*>(devices_[i])) return true;
    }
    return false;
}

bool ACC_FIELDBUS::SetGatewayHooks(GatewayHooks hooks) {
    std::lock_guard lock(hooksMutex_);
    // `started_` and `loopRunning_` are read under the same mutex that start, stop and the loop
    // flag take, so the check and the swap cannot be split.
    if (started_ || loopRunning_) {
        TheLog().Write(logSource_, "FieldBus: gateway hooks not changed while the fieldbus runs");
        return false;
    }
    gateway_ = std::move(hooks);
    return true;
}

void ACC_FIELDBUS::SetLoopRunning(bool running) {
    std::lock_guard lock(hooksMutex_);
    loopRunning_ = running;
}

bool ACC_FIELDBUS::StartGatewayCpus() {
    // With no gateway nodes this succeeds. With gateway nodes but no `initCpus` hook, it logs and
    // latches `kFbInitFailure`.
    if (!HasGatewayNodes()) return true;
    if (gateway_.initCpus) return gateway_.initCpus(*this);
    TheLog().Write(logSource_, "FieldBus: no gateway connection for the gateway nodes");
    RaiseFieldBusError(0, kFbInitFailure, 0, 0, 0, nullptr);
    return false;
}

bool ACC_FIELDBUS::StartFieldBus(FieldbusEventCallback callback) {
    // No device created means no kind bits and nothing to start, so this reports success without
    // registering a log source.
    if (kindMask_ == 0) return true;
    if (logSource_ == 0) logSource_ = TheLog().RegisterSource("FieldBus");
    {
        std::lock_guard lock(hooksMutex_);
        // Set first, so hooks cannot be replaced during the wait and the CPU start below.
        started_ = true;
    }
    callback_ = callback;
    {
        // The previous run's error is forgotten; otherwise `ReadInputs` would fail from the first
        // cycle.
        std::lock_guard lock(latchMutex_);
        latch_ = FieldbusError{};
        latchedCode_.store(0, std::memory_order_release);
    }
    // Nodes need a pause after a stop before they accept a new start.
    const int64_t gap = int64_t{timing_.restartGapMs} * kAutoTicksPerMs;
    while (lastStop_ != 0 && clock_->Now() - lastStop_ < gap) clock_->SleepMs(timing_.restartPollMs);
    if ((kindMask_ & 2) && !StartGatewayCpus()) return false;
    for (int i = 0; i < DeviceCount(); ++i) {
        // PDO numbers here run from 1 to `rxCount`, and a failed `StartRxPdo` does not fail the
        // start.
        for (int pdo = 1; pdo <= devices_[i]->rxCount; ++pdo) devices_[i]->StartRxPdo(pdo);
    }
    return true;
}

void ACC_FIELDBUS::StopFieldBus() {
    // Every device is stopped before any is disconnected.
    for (int i = 0; i < DeviceCount(); ++i) devices_[i]->Stop();
    for (int i = 0; i < DeviceCount(); ++i) devices_[i]->Disconnect();
    std::function<void(ACC_FIELDBUS&)> shutdown;
    {
        std::lock_guard lock(hooksMutex_);
        // Copied under the lock and called outside it. `std::mutex` is not recursive, so a hook
        // calling back into the manager cannot deadlock on `hooksMutex_`.
        shutdown = gateway_.shutdownCpus;
    }
    if (shutdown) shutdown(*this);
    // Stamped after the shutdown hook returns, so the restart gap counts from the end of shutdown.
    lastStop_ = clock_->Now();
    std::lock_guard lock(hooksMutex_);
    started_ = false;
}

void ACC_FIELDBUS::RaiseFieldBusError(int stop, int32_t code, uint32_t value1, uint32_t value2, uint32_t value3,
                                      const char* text) {
    {
        std::lock_guard lock(latchMutex_);
        // A later error is dropped whole, log line included, while one is latched.
        if (latch_.code != 0) return;
        latch_ = FieldbusError{code, value1, value2, value3, text ? text : ""};
        // Mirrored so `LatchedCode` can read the code without taking the mutex.
        latchedCode_.store(code, std::memory_order_release);
    }
    TheLog().Write(logSource_, "FieldBus error %d (%u, %u, %u)", code, value1, value2, value3);
    // The latch mutex is already released here, so `StopFieldBus` runs without holding it.
    if (stop == 1 && code >= 419 && code <= 425) StopFieldBus();
}

bool ACC_FIELDBUS::ClearFieldBusError() {
    std::lock_guard lock(latchMutex_);
    // A code that `IsLoopStoppingCode` accepts stays latched, and the caller is told by false.
    if (IsLoopStoppingCode(latch_.code)) return false;
    latch_ = FieldbusError{};
    latchedCode_.store(0, std::memory_order_release);
    return true;
}

FieldbusError ACC_FIELDBUS::LatchedError() const {
    std::lock_guard lock(latchMutex_);
    return latch_;
}

void ACC_FIELDBUS::ReportNodeState(ACC_DEV* device, int state) {
    if (!device) return;
    // Indexed by state. Example: state 4 raises 429 on the node's owner drive through `WithOwner`.
    // States 0 and anything above 8 raise nothing.
    static constexpr int32_t kCodes[9] = {0, 0, 431, 432, 429, 433, 430, 428, 435};
    if (state == 1) {
        RaiseFieldBusError(0, kFbRestartRequired, 0, device->node, 0, nullptr);
    } else if (state >= 2 && state <= 8) {
        device->WithOwner([&](ZKFdrv* owner) { ZKFdrv::RaiseError(owner, -1, kCodes[state], 0, 0, 0, nullptr); });
    }
}

bool ACC_FIELDBUS::ReadDeviceInputs(ACC_DEV& device, bool simulated) {
    uint32_t changed = 0;
    if (simulated) {
        // The debug path copies every slot, changed or not, and marks all of them. With `rxCount`
        // 3, `changedMask` becomes 0b111.
        for (int k = 0; k < device.rxCount; ++k) {
            StoreVariable(device.rx[k].variable, device.rx[k].value.load(std::memory_order_relaxed));
            changed |= 1u << k;
        }
        device.changedMask.store(changed, std::memory_order_relaxed);
        return true;
    }
    RxPdoRingEntry entry;
    // The entry is only peeked, and popped after it is stored. An entry that ends the loop stays
    // queued for a later cycle.
    while (device.PeekRx(entry)) {
        // A second value of the same PDO waits for the next cycle, so no value is skipped.
        if (entry.pdo >= ACC_DEV::kPdoCount || (changed & (1u << entry.pdo))) break;
        RxPdoEntry& pdo = device.rx[entry.pdo];
        StoreVariable(pdo.variable, entry.value);
        pdo.stamp.store(entry.stamp, std::memory_order_relaxed);
        changed |= 1u << entry.pdo;
        device.PopRx();
    }
    // Direct PDOs bypass the ring. The acquire load pairs with the release store in
    // `DeliverRxPdo`, and a value is marked changed only if it differs from the variable.
    if (device.rxFlagUnion & RxPdoEntry::kDirect) {
        for (int k = 0; k < device.rxCount; ++k) {
            RxPdoEntry& pdo = device.rx[k];
            uint64_t value = pdo.value.load(std::memory_order_acquire);
            if ((pdo.flags & RxPdoEntry::kDirect) && value != LoadVariable(pdo.variable)) {
                StoreVariable(pdo.variable, value);
                changed |= 1u << k;
            }
        }
    }
    // Once any PDO has forcing, every PDO is masked and marked changed each cycle. The default
    // masks (all ones, zero) leave a value as it is; andMask ~1 with orMask 0 clears bit 0.
    if (device.rxFlagUnion & RxPdoEntry::kForcing) {
        for (int k = 0; k < device.rxCount; ++k) {
            RxPdoEntry& pdo = device.rx[k];
            StoreVariable(pdo.variable, (LoadVariable(pdo.variable) & pdo.andMask.load(std::memory_order_relaxed)) |
                                            pdo.orMask.load(std::memory_order_relaxed));
            changed |= 1u << k;
        }
    }
    // Bit k set means PDO k's variable was written this cycle.
    device.changedMask.store(changed, std::memory_order_relaxed);
    return true;
}

bool ACC_FIELDBUS::ReadInputs() {
    bool simulated = TheAutomationFlags().debugAuto.load(std::memory_order_relaxed);
    for (int i = 0; i < DeviceCount(); ++i) ReadDeviceInputs(*devices_[i], simulated);
    // Reports false as long as any error stays latched, even one from an earlier cycle.
    return LatchedCode() == 0;
}

void ACC_FIELDBUS::WriteDeviceOutputs(ACC_DEV& device) {
    for (int k = 0; k < device.txCount; ++k) {
        TxPdoEntry& pdo = device.tx[k];
        // Example: source 0x12 with the default masks gives 0x12. The next cycle with the same
        // source is skipped.
        uint64_t value =
            (*pdo.source & pdo.andMask.load(std::memory_order_relaxed)) | pdo.orMask.load(std::memory_order_relaxed);
        // Only a changed value is logged, remembered and counted as queued. Nothing is transmitted
        // from here.
        if (value == pdo.lastValue.load(std::memory_order_relaxed)) continue;
        if (device.logTx.load(std::memory_order_relaxed)) {
            TheLog().Write(device.logSource, "TxPDO%d=0x%016llX", k + 1, static_cast<unsigned long long>(value));
        }
        pdo.lastValue.store(value, std::memory_order_relaxed);
        device.txSent.fetch_add(1, std::memory_order_relaxed);
        txPdosQueued.fetch_add(1, std::memory_order_relaxed);
    }
}

bool ACC_FIELDBUS::WriteOutputs() {
    int64_t begin = clock_->Now();
    bool result = true;
    for (int i = 0; i < DeviceCount(); ++i) {
        ACC_DEV& device = *devices_[i];
        if (device.started.load(std::memory_order_acquire)) {
            // `device.WriteOutputs()` is evaluated before `&& result`, so one failing device does
            // not skip the rest.
            result = device.WriteOutputs() && result;
        } else {
            WriteDeviceOutputs(device);
        }
    }
    // `gateway_` is read here without `hooksMutex_`. `SetGatewayHooks` refuses while the loop flag
    // is set, which keeps this read steady.
    if (gateway_.flushSends) result = gateway_.flushSends(*this) && result;
    // The elapsed ticks are cut to 32 bits for the monitor.
    lastSendTicks.store(static_cast<uint32_t>(clock_->Now() - begin), std::memory_order_relaxed);
    return result;
}

void ACC_FIELDBUS::ClearCycleStatistics() {
    cycleSdo.reads = 0;
    cycleSdo.readTicks = 0;
    cycleSdo.readBytes = 0;
    cycleSdo.writes = 0;
    cycleSdo.writeTicks = 0;
    cycleSdo.writeBytes = 0;
}

bool ACC_FIELDBUS::DeliverRxPdo(ACC_DEV& device, int pdo, uint64_t value, uint32_t stamp) {
    // `pdo` is 0-based here. A slot past `rxCount` is rejected before any counter moves.
    if (pdo < 0 || pdo >= device.rxCount) return false;
    device.rxReceived.fetch_add(1, std::memory_order_relaxed);
    rxPdosReceived.fetch_add(1, std::memory_order_relaxed);
    RxPdoEntry& entry = device.rx[pdo];
    bool stored = true;
    if (entry.flags & RxPdoEntry::kDirect) {
        // Direct PDOs keep only the newest value. The release store pairs with the acquire load in
        // `ReadDeviceInputs`.
        entry.value.store(value, std::memory_order_release);
        entry.stamp.store(stamp, std::memory_order_relaxed);
    } else if (!device.PushRx(static_cast<uint8_t>(pdo), value, stamp)) {
        // Logged once per overrun: a loop that stopped reading would otherwise flood the log.
        if (device.rxOverrun.exchange(true, std::memory_order_relaxed) == false) LogNewestRing(device);
        const uint32_t where = (uint32_t{device.cpu} * kLines + device.line) * kNodes + device.node;
        RaiseFieldBusError(2, kFbInternalQueueOverrun, where, static_cast<uint32_t>(pdo + 1), 0, nullptr);
        stored = false;
    } else {
        // A successful push rearms the once-per-overrun log.
        device.rxOverrun.store(false, std::memory_order_relaxed);
    }
    if (device.logRx.load(std::memory_order_relaxed)) {
        TheLog().Write(device.logSource, "RxPDO%d=0x%016llX", pdo + 1, static_cast<unsigned long long>(value));
    }
    // Set even when the value was dropped, so the loop still wakes and drains the ring.
    rxEvent_.Set();
    return stored;
}

void ACC_FIELDBUS::LogNewestRing(const ACC_DEV& device) {
    RxPdoRingEntry newest[8];
    // At most eight entries, with PDO numbers printed 1-based.
    const int count = device.NewestRx(newest, 8);
    for (int k = 0; k < count; ++k) {
        TheLog().Write(device.logSource, "RxPDO%d=0x%016llX", newest[k].pdo + 1,
                       static_cast<unsigned long long>(newest[k].value));
    }
}

bool ACC_FIELDBUS::AddRxPdo(ACC_DEV* device, uint64_t* variable, uint16_t cobId, uint8_t flags) {
    if (!device || device->rxCount >= ACC_DEV::kPdoCount) return false;
    int k = device->rxCount;
    RxPdoEntry& pdo = device->rx[k];
    // Example: a third PDO added with cobId 0 takes `kDefaultRxCobIds[2]`.
    pdo.cobId = cobId != 0 ? cobId : k < 4 ? kDefaultRxCobIds[k] : 0;
    pdo.flags = flags;
    // Without a caller variable, the entry writes into its own storage, so `ReadDeviceInputs`
    // always has a target.
    pdo.variable = variable ? variable : &pdo.ownVariable;
    pdo.andMask = ~uint64_t{0};
    pdo.orMask = 0;
    // The union lets `ReadDeviceInputs` skip the direct and forcing passes when no PDO uses them.
    device->rxFlagUnion |= flags;
    // Only the first seven PDOs mark a descriptor byte (bytes 1-7). An eighth marks none.
    if (k < 7) device->descriptor[k + 1] = 0x88;
    device->rxCount = static_cast<uint8_t>(k + 1);
    return true;
}

bool ACC_FIELDBUS::AddTxPdo(ACC_DEV* device, const uint64_t* variable, uint16_t cobId) {
    if (!device || device->txCount >= ACC_DEV::kPdoCount) return false;
    int k = device->txCount;
    TxPdoEntry& pdo = device->tx[k];
    pdo.cobId = cobId != 0 ? cobId : k < 4 ? kDefaultTxCobIds[k] : 0;
    // A null variable falls back to the entry's own source, so `WriteDeviceOutputs` always has
    // something to read.
    pdo.source = variable ? variable : &pdo.ownSource;
    pdo.andMask = ~uint64_t{0};
    pdo.orMask = 0;
    // Differs from the source, so the first cycle sends it.
    pdo.lastValue = *pdo.source ^ 0xFF;
    device->txCount = static_cast<uint8_t>(k + 1);
    return true;
}

void ACC_FIELDBUS::SetCpuName(int cpu, const char* text) {
    if (cpu < 0 || cpu >= kCpus || !text) return;
    std::lock_guard lock(cpuNamesMutex_);
    // Longer names are cut to 17 characters. The mutex keeps the monitor from painting a
    // half-written name.
    std::snprintf(cpuNames_[cpu], sizeof cpuNames_[cpu], "%s", text);
}

std::string ACC_FIELDBUS::CpuName(int cpu) const {
    if (cpu < 0 || cpu >= kCpus) return "";
    std::lock_guard lock(cpuNamesMutex_);
    // The string is built under the lock, so the caller gets a whole copy.
    return cpuNames_[cpu];
}

void ACC_FIELDBUS::SetLineNodes(int cpu, int line, const uint8_t nodes[GatewayCpuRecord::kLineNodes]) {
    if (cpu < 0 || cpu >= kCpus || line < 0 || line >= kLines || !nodes) return;
    // Copies exactly 17 bytes and marks the line present. Out-of-range arguments change nothing.
    std::memcpy(cpus_[cpu].lineNodes[line], nodes, GatewayCpuRecord::kLineNodes);
    cpus_[cpu].linePresent[line] = 1;
}

const GatewayCpuRecord* ACC_FIELDBUS::Cpu(int cpu) const {
    return cpu >= 0 && cpu < kCpus ? &cpus_[cpu] : nullptr;
}

GatewayCpuRecord* ACC_FIELDBUS::Cpu(int cpu) {
    return cpu >= 0 && cpu < kCpus ? &cpus_[cpu] : nullptr;
}

void ACC_FIELDBUS::CountSdo(bool write, int64_t ticks, uint32_t bytes) {
    if (write) {
        cycleSdo.writes.fetch_add(1, std::memory_order_relaxed);
        cycleSdo.writeTicks.fetch_add(ticks, std::memory_order_relaxed);
        cycleSdo.writeBytes.fetch_add(bytes, std::memory_order_relaxed);
    } else {
        cycleSdo.reads.fetch_add(1, std::memory_order_relaxed);
        cycleSdo.readTicks.fetch_add(ticks, std::memory_order_relaxed);
        cycleSdo.readBytes.fetch_add(bytes, std::memory_order_relaxed);
    }
}

bool ACC_FIELDBUS::SdoWrite(ACC_DEV* device, uint16_t index, uint8_t subIndex, uint32_t size, const void* data,
                            const char* conversion) {
    // Size is capped at 128. Null data is accepted only for a zero-byte write.
    if (!device || size > kMaxSdoSize || (size > 0 && !data)) return false;
    uint8_t converted[kMaxSdoSize];
    // Conversion goes into a local buffer, so the caller's bytes are never changed. Only the
    // device call is timed.
    ConvertSdoBytes(conversion, static_cast<const uint8_t*>(data), converted, size);
    int64_t begin = clock_->Now();
    bool ok = device->SdoWrite(index, subIndex, size, converted);
    CountSdo(true, clock_->Now() - begin, size);
    return ok;
}

uint32_t ACC_FIELDBUS::SdoRead(ACC_DEV* device, uint16_t index, uint8_t subIndex, uint32_t size, void* buffer,
                               const char* conversion, bool report) {
    if (!device || size > kMaxSdoSize || !buffer) return 0;
    // Zero-filled, so bytes a device reports but never wrote reach the caller as 0, not stack
    // contents.
    uint8_t raw[kMaxSdoSize] = {};
    int64_t begin = clock_->Now();
    uint32_t got = device->SdoRead(index, subIndex, size, raw, report);
    // The statistics count the bytes the device reported, before clamping. A 4-byte request
    // answered with 8 counts 8 but copies 4.
    CountSdo(false, clock_->Now() - begin, got);
    // A device may report more than was asked; never copy past the caller's buffer.
    if (got > size) got = size;
    ConvertSdoBytes(conversion, raw, static_cast<uint8_t*>(buffer), got);
    return got;
}

bool ACC_FIELDBUS::SdoWriteValue(ACC_DEV* device, uint16_t index, uint8_t subIndex, uint32_t size, uint64_t value,
                                 const char* conversion) {
    // Sizes 0-8 pass. The first `size` bytes of `value` as stored in memory are sent.
    if (size > sizeof value) return false;
    return SdoWrite(device, index, subIndex, size, &value, conversion);
}

bool ACC_FIELDBUS::SdoWriteList(ACC_DEV* device, const SdoListWrite* list) {
    bool ok = true;
    // A null list writes nothing and succeeds. A bad entry fails the result while the rest are
    // still written.
    for (const SdoListWrite* entry = list; entry && entry->index != 0; ++entry) {
        const void* data = entry->data ? entry->data : &entry->value;
        if (!entry->data && entry->size > sizeof entry->value) {
            ok = false;
            continue;
        }
        ok = SdoWrite(device, entry->index, entry->subIndex, entry->size, data, entry->conversion) && ok;
    }
    return ok;
}

bool ACC_FIELDBUS::ConfigurePdos(ACC_DEV* device, const PdoCommunication* communication, const PdoMapping* mapping) {
    if (!device) return false;
    bool ok = true;
    const uint32_t node = device->node;
    auto write = [&](uint16_t index, uint8_t sub, uint32_t size, uint32_t value) {
        ok = SdoWriteValue(device, index, sub, size, value, nullptr) && ok;
    };
    for (const PdoCommunication* c = communication; c && c->kind != PdoCommunication::kEnd; ++c) {
        if (c->pdo < 1 || c->pdo > 512) {
            ok = false;
            continue;
        }
        bool rx = c->kind == PdoCommunication::kRxPdo;
        // PDOs 1-512 map onto consecutive objects. A transmit PDO 2 uses 0x1801, a receive PDO 2
        // uses 0x1401.
        uint16_t object = static_cast<uint16_t>((rx ? 0x1400 : 0x1800) + c->pdo - 1);
        if (c->cobIdOffset == 0) {
            // An offset of 0 writes only sub-index 1, as the node number with bit 31 set.
            write(object, 1, 4, node | 0x80000000u);
            continue;
        }
        if (rx) {
            write(object, 1, 4, node + static_cast<uint32_t>(c->cobIdOffset));
            write(object, 2, 1, static_cast<uint32_t>(c->transmissionType));
            continue;
        }
        uint8_t entries = 0;
        // A failed read leaves `entries` at 0, so sub-indices 3 and 5 are skipped and `ok` turns
        // false.
        ok = SdoRead(device, object, 0, 1, &entries, nullptr) == 1 && ok;
        if (c->cobIdOffset > 0) write(object, 1, 4, node + static_cast<uint32_t>(c->cobIdOffset));
        if (c->transmissionType >= 0) write(object, 2, 1, static_cast<uint32_t>(c->transmissionType));
        // Example: an object reporting 3 entries takes the inhibit time but not the event timer. A
        // negative setting skips its write.
        if (entries >= 3 && c->inhibitTime >= 0) write(object, 3, 2, static_cast<uint32_t>(c->inhibitTime));
        if (entries >= 5 && c->eventTimer >= 0) write(object, 5, 2, static_cast<uint32_t>(c->eventTimer));
    }
    for (const PdoMapping* m = mapping; m && m->kind != 0; ++m) {
        if (m->pdo < 1 || m->pdo > 512) {
            ok = false;
            continue;
        }
        // Kind 2 selects the 0x1A00 range; every other non-zero kind selects 0x1600.
        uint16_t object = static_cast<uint16_t>((m->kind == 2 ? 0x1A00 : 0x1600) + m->pdo - 1);
        // The count is zeroed first and written only after all entries, so the mapping is never
        // counted while its entries change.
        write(object, 0, 1, 0);
        uint8_t count = 0;
        // Stops at the first zero word or at `kMaxWords`. The count written is the number of
        // entries actually sent.
        while (count < PdoMapping::kMaxWords && m->words[count] != 0) {
            write(object, static_cast<uint8_t>(count + 1), 4, m->words[count]);
            ++count;
        }
        write(object, 0, 1, count);
    }
    return ok;
}

}  // namespace zkf
