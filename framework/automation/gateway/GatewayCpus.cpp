/*
 * Brings a fieldbus's gateway CPUs up at each start and takes them down again, through the hooks
 * that Install hands the bus. InitGatewayCpus gathers the enabled gateway nodes and binds each one
 * to its CPU's shared GWX310 connection. It then repeats connect passes and version checks until
 * neither flashes firmware, and after that sets up the lines, sets up and starts the nodes, starts
 * the lines and launches each connection's threads. The connection table and its mutex are shared
 * with every connection, and cancel_ is polled by Sleep and by Connect. Each failing step latches
 * a fieldbus error and returns false; GwxQueryError asks the CPU for the detail.
 */
#include "framework/automation/gateway/GatewayCpus.h"

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "framework/automation/cycle/ZKFauto.h"
#include "framework/automation/drives/ZKFdrv.h"
#include "framework/automation/fieldbus/ACC_DEV_GWX.h"
#include "framework/automation/fieldbus/ACC_FIELDBUS.h"
#include "framework/automation/fieldbus/FieldbusCodes.h"
#include "framework/automation/gateway/FirmwareUpdate.h"
#include "framework/core/application/ZKFapp.h"
#include "framework/core/log/ZKFlog.h"
#include "framework/core/messages/MessageTable.h"
#include "framework/core/update/UpdateFileSearch.h"

namespace zkf {

namespace {

constexpr int32_t kFbCpuCommandFailed = 443;
constexpr int32_t kFbUpgradeFailed = 430;
// Ends a line's node list in the CPU record; ScanLines stops reading the list here.
constexpr uint8_t kEndOfList = 0xFF;

// False when no application exists.
bool HasOption(const char* option) {
    ZKFapp* app = TheApp();
    return app && app->GetCommandLine().Has(option);
}

// The CAN processor reports more digits than the version compared: its first four.
uint32_t FirstFourDigits(uint32_t version) {
    while (version >= 10000) version /= 10;
    // For example, 1234567 becomes 123456, then 12345, then 1234; any value under 10000 comes back
    // unchanged.
    return version;
}

}  // namespace

// Registers the message texts once per CPU number for the life of the process. The static bitset,
// guarded by its static mutex, turns calls from later starts into no-ops, and a CPU number out of
// range is ignored.
void RegisterGatewayMessages(int cpu, const char* cpuName) {
    static std::mutex mutex;
    static std::bitset<GatewayCpus::kCpus> done;
    std::lock_guard lock(mutex);
    if (cpu < 0 || cpu >= GatewayCpus::kCpus || done[cpu]) return;
    done[cpu] = true;
    struct Text {
        int32_t code;
        int values;  // how many of v2, v3 count
        uint32_t v2, v3;
        uint32_t flags;
        const char* text;
    };
    static constexpr Text kTexts[] = {
        {441, 0, 0, 0, 18, "<CPU connection failed>"},
        {443, 0, 0, 0, 18, "<CPU command failed>|<Can't get detailed error info>"},
        {444, 1, 1, 0, 18, "<CAN:0 no devices found>"},
        {444, 1, 2, 0, 18, "<CAN:1 no devices found>"},
        {445, 0, 0, 0, 18, "<Node not ready>|CAN:$2 Node:$3"},
        {446, 0, 0, 0, 18, "<Unexpected preoperational>|CAN:$2 Node:$3"},
        {447, 0, 0, 0, 18, "<Node general failure>|CAN:$2 Node:$3"},
        {453, 0, 0, 0, 18, "<Ethernet failure>"},
        {454, 0, 0, 0, 18, "<Power failure>"},
        {459, 0, 0, 0, 18, "<Unknown GWX310 error>"},
        {427, 2, 94, 1, 144, "<Connection lost>|<CAN:0 error>"},
        {427, 2, 94, 2, 144, "<Connection lost>|<CAN:1 error>"},
        {427, 1, 95, 0, 144, "<Connection lost>|<Master heartbeat lost>"},
        {427, 1, 91, 0, 144, "<Connection lost>|<Unhandled exception>"},
        {427, 1, 101, 0, 144, "<Connection lost>|<Heartbeat write failed>"},
        {427, 1, 102, 0, 144, "<Connection lost>|<Heartbeat read failed>"},
        {419, 0, 0, 0, 0, "<Nodeguard failure>|CAN:$2 Node:$3"},
        {420, 0, 0, 0, 0, "<Heartbeat failure>|CAN:$2 Node:$3"},
    };
    MessageTable& table = TheMessageTable();
    // The CPU number is the first value of every message key, so each CPU gets its own set of
    // texts.
    const uint32_t n = static_cast<uint32_t>(cpu);
    for (const Text& t : kTexts) {
        std::string text = std::string("FieldBus (") + cpuName + ")|" + t.text;
        if (t.values == 0) {
            table.RegisterMessage1(t.code, n, text.c_str(), t.flags);
        } else if (t.values == 1) {
            table.RegisterMessage2(t.code, n, t.v2, text.c_str(), t.flags);
        } else {
            table.RegisterMessage3(t.code, n, t.v2, t.v3, text.c_str(), t.flags);
        }
    }
}

// Only stores the bus and settings; nothing reaches the bus until Install.
GatewayCpus::GatewayCpus(ACC_FIELDBUS& bus, GatewaySettings settings) : bus_(&bus), settings_(std::move(settings)) {}

// The connections are shut down before the hooks are cleared, so the bus can no longer call into
// an object that is going away.
GatewayCpus::~GatewayCpus() {
    ShutdownGatewayCpus();
    bus_->SetGatewayHooks({});
}

// The four hooks capture this: start, shutdown, TxPDO flush, and the transport lookup for a node.
// Each lookup adds one reference through GetGatewayConnection.
bool GatewayCpus::Install() {
    return bus_->SetGatewayHooks(
        {[this](ACC_FIELDBUS&) { return InitGatewayCpus(); }, [this](ACC_FIELDBUS&) { ShutdownGatewayCpus(); },
         [this](ACC_FIELDBUS&) { return FlushTxPdos(); },
         [this](ACC_DEV_GWX& node) -> GatewayTransport* { return GetGatewayConnection(node.cpu); }});
}

// Returns the CPU's connection with one more reference, or nullptr when cpu is outside 1 to 32.
GWX310* GatewayCpus::GetGatewayConnection(int cpu) {
    if (cpu < 1 || cpu >= kCpus) return nullptr;
    std::lock_guard lock(table_->mutex);
    GWX310*& connection = table_->connections[cpu];
    // One whose last node let it go is on its way out (it leaves the table once it has this
    // lock): it is not taken again, a new one replaces it.
    uint32_t count = connection ? connection->references.load() : 0;
    // The count rises only while it is nonzero, and a failed compare_exchange_weak reloads count.
    // If the last reference drops meanwhile, the loop ends at 0 and a new connection takes the
    // slot. For example, count 2 becomes 3 and the same connection is returned; count 0 makes a
    // new one, which starts with its own single reference.
    while (count != 0 && !connection->references.compare_exchange_weak(count, count + 1)) {}
    if (count == 0) connection = new GWX310(*bus_, settings_, cpu, table_);
    return connection;
}

// A plain look-up under the table lock; no reference is counted.
GWX310* GatewayCpus::Connection(int cpu) const {
    if (cpu < 1 || cpu >= kCpus) return nullptr;
    std::lock_guard lock(table_->mutex);
    return table_->connections[cpu];
}

// The action runs with the table mutex held. That std::mutex is not recursive, so an action must
// not call Connection or GetGatewayConnection.
void GatewayCpus::ForEachConnection(const std::function<void(GWX310&)>& action) const {
    std::lock_guard lock(table_->mutex);
    for (GWX310* connection : table_->connections) {
        if (connection) action(*connection);
    }
}

int GatewayCpus::ConnectedCount() const {
    int count = 0;
    ForEachConnection([&count](GWX310& c) { count += c.Connected() ? 1 : 0; });
    return count;
}

std::string GatewayCpus::WaitingFor() const {
    std::lock_guard lock(waitingMutex_);
    return waitingFor_;
}

// Text longer than the 160-byte buffer is cut off by vsnprintf. It goes to the bus only when a
// callback is set.
void GatewayCpus::Post(const char* format, ...) {
    char text[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (FieldbusEventCallback callback = bus_->Callback()) callback(text);
}

// Sleeps in slices of at most 50 ms and checks cancel_ before each one; 120 ms, for instance, runs
// as 50, 50 and 20. Returns false on cancellation, including one that arrives during the last
// slice. A ms of 0 or less just reports !cancel_.
bool GatewayCpus::Sleep(int32_t ms) {
    for (int32_t left = ms; left > 0; left -= 50) {
        if (cancel_.load()) return false;
        bus_->Clock().SleepMs(std::min(left, 50));
    }
    return !cancel_.load();
}

// Always returns false, so a caller can return Failed(c) directly. GwxQueryError latches the CPU's
// own detail first.
bool GatewayCpus::Failed(GWX310& connection) {
    GwxQueryError(connection);
    // A step failed but the CPU reports nothing: the failure must still show.
    if (bus_->LatchedCode() == 0) {
        bus_->RaiseFieldBusError(0, kFbCpuCommandFailed, static_cast<uint32_t>(connection.Cpu()), 0, 0, nullptr);
    }
    return false;
}

// Logs the reason and raises 430 with the CPU number and a " (GWX310[n])" suffix; always false.
bool GatewayCpus::FirmwareFailed(GWX310& connection, const char* why) {
    TheLog().Write(connection.Log(), "Firmware: %s", why);
    char text[48];
    std::snprintf(text, sizeof text, " (GWX310[%d])", connection.Cpu());
    bus_->RaiseFieldBusError(0, kFbUpgradeFailed, static_cast<uint32_t>(connection.Cpu()), 0, 0, text);
    return false;
}

bool GatewayCpus::InitGatewayCpus() {
    cancel_.store(false);
    noGuarding_ = settings_.noGuarding || HasOption("-no_guarding");
    noWatchdog_ = settings_.noWatchdog || HasOption("-no_watchdog");
    // Zero means unset. These defaults reach every guarded node in SetUpNodes.
    if (bus_->guardTimeMs == 0) bus_->guardTimeMs = 250;
    if (bus_->lifeFactor == 0) bus_->lifeFactor = 5;
    const std::vector<std::string> folders =
        settings_.updateFolders.empty() ? UpdateSearchFolders() : settings_.updateFolders;
    cpuFile_.clear();
    canFile_.clear();
    // A version of 0 means no file was found. The path is then cleared, so UpdateCpu reports the
    // file as missing instead of flashing it.
    cpuFileVersion_ = FindNewestFileIn(folders, "GWX310M", "mhx", &cpuFile_);
    canFileVersion_ = FindNewestFileIn(folders, "GWX310C", "mhx", &canFile_);
    if (cpuFileVersion_ == 0) cpuFile_.clear();
    if (canFileVersion_ == 0) canFile_.clear();

    cpus_.clear();
    nodes_.clear();
    for (int i = 0; i < bus_->DeviceCount(); ++i) {
        auto* node = dynamic_cast<ACC_DEV_GWX*>(bus_->Device(i));
        // Only enabled nodes of the gateway kind whose CPU lies in 1 to 32 take part.
        if (!node || !node->enabled.load() || node->kind != ACC_DEV::kKindGateway) continue;
        if (node->cpu < 1 || node->cpu >= kCpus) continue;
        // A node made before these hooks were in place (none, or another set's) takes ours now.
        GWX310* mine = Connection(node->cpu);
        if (!mine || node->Transport() != mine) node->SetTransport(GetGatewayConnection(node->cpu));
        GWX310& connection = ConnectionOf(node->cpu);
        if (std::find(cpus_.begin(), cpus_.end(), node->cpu) == cpus_.end()) {
            cpus_.push_back(node->cpu);
            connection.lineMask = 0;
            connection.UseSettings(settings_);
            RegisterGatewayMessages(node->cpu, bus_->CpuName(node->cpu).c_str());
        }
        connection.lineMask |= 1u << node->line;
        nodes_.push_back(node);
    }
    // Cleared at each start, so each processor can be flashed at most once per start.
    std::fill(std::begin(cpuUpdated_), std::end(cpuUpdated_), false);
    std::fill(std::begin(canUpdated_), std::end(canUpdated_), false);

    // A pass that flashed a boot-loader CPU starts the passes over. A version check that flashed
    // one left it disconnected, so the passes run again. The loop ends when a version check finds
    // nothing to update, or when a second update of the same processor fails.
    for (;;) {
        bool updated = false;
        if (!ConnectPasses(updated)) return false;
        if (updated) continue;
        if (!CheckVersions(updated)) return false;
        if (!updated) break;
    }
    {
        std::lock_guard lock(waitingMutex_);
        waitingFor_.clear();
    }
    // The order matters, and the short-circuit stops at the first failure, whose error is already
    // latched.
    if (!SetUpLines() || !SetUpNodes() || !StartNodes() || !StartLines()) return false;
    // Threads are started only once the lines run; the watchdog is left out when it is disabled.
    for (int cpu : cpus_) ConnectionOf(cpu).StartThreads(!noWatchdog_);
    return true;
}

// Each pass tries the CPUs in order and skips the ones already connected, so a later pass resumes
// where an earlier one stopped. The first CPU not reached ends the pass. The error is cleared at
// every pass, so only the latest failure stays latched. A maxPasses of 0 retries without limit.
bool GatewayCpus::ConnectPasses(bool& updated) {
    for (int pass = 1;; ++pass) {
        pass_.store(pass);
        bus_->ClearFieldBusError();
        bool all = true;
        for (int cpu : cpus_) {
            GWX310& connection = ConnectionOf(cpu);
            if (connection.Connected()) continue;
            const std::string name = bus_->CpuName(cpu);
            {
                std::lock_guard lock(waitingMutex_);
                waitingFor_ = name;
            }
            Post("<Connecting %s>... (%d)", name.c_str(), pass);
            const int result = connection.Connect(&cancel_);
            // Cancellation is checked before the result. A cancelled connect latches 441 with
            // ECANCELED in place of whatever Connect raised.
            if (cancel_.load()) {
                TheLog().Write(connection.Log(), "Start stopped while waiting for the CPU");
                bus_->ClearFieldBusError();
                bus_->RaiseFieldBusError(0, 441, static_cast<uint32_t>(cpu), ECANCELED, 0, nullptr);
                return false;
            }
            if (result == 2) {
                // Only the boot loader answers: the CPU needs its firmware before anything else.
                if (!UpdateCpu(connection, false, "FieldBus CPU(BL)")) return false;
                updated = true;
                return true;
            }
            if (result == 0) {
                TheLog().Write(connection.Log(), "Not reached in pass %d", pass);
                all = false;
                break;
            }
        }
        if (all) return true;
        // Gives up with Connect's 441 still latched.
        if (settings_.maxPasses > 0 && pass >= settings_.maxPasses) return false;
        // A cancel during the gap raises 441 with CPU 0, since no single CPU is meant.
        if (!Sleep(bus_->Timing().passGapMs)) {
            bus_->ClearFieldBusError();
            bus_->RaiseFieldBusError(0, 441, 0, ECANCELED, 0, nullptr);
            return false;
        }
    }
}

// canProcessor false: the CPU's own firmware.
bool GatewayCpus::UpdateCpu(GWX310& connection, bool canProcessor, const char* title) {
    const int cpu = connection.Cpu();
    // A reference into the per-CPU flag array, so setting it marks this processor of this CPU.
    bool& done = canProcessor ? canUpdated_[cpu] : cpuUpdated_[cpu];
    const std::string& file = canProcessor ? canFile_ : cpuFile_;
    // One update per processor and start: a second one would flash for ever.
    if (done) return FirmwareFailed(connection, "still not the wanted version after an update");
    if (file.empty()) return FirmwareFailed(connection, canProcessor ? "no GWX310C file" : "no GWX310M file");
    // Set before flashing, so a failed flash also uses up the one update.
    done = true;
    if (!GwxUpdateFirmware(connection, title, file.c_str(), canProcessor ? gwx::kModeCan : gwx::kModeCpu, 0, 0, 3)) {
        return FirmwareFailed(connection, "update failed");
    }
    return true;
}

// The targets are the newest file versions, or the first CPU's own versions when no file exists. A
// 9999 reported by any CPU becomes the target for all. Only the first CPU that differs is reset
// and updated per call; InitGatewayCpus comes back for the rest. For example, with a CPU file at
// 120, no CAN file, and CPUs at (118, 305) and (120, 305), the first gets its CPU firmware and the
// second passes.
bool GatewayCpus::CheckVersions(bool& updated) {
    struct Versions {
        uint32_t cpu, can;
    };
    std::vector<Versions> versions;
    for (int cpu : cpus_) {
        gwx::Frame reply;
        // One CPU that does not answer the version request fails the whole start.
        if (!ConnectionOf(cpu).Command(gwx::Request(gwx::kVersion), &reply)) return Failed(ConnectionOf(cpu));
        gwx::VersionReply v = gwx::ReadVersionReply(reply);
        // Only the first four digits of the CAN version take part in the comparison.
        versions.push_back({v.cpu, FirstFourDigits(v.can)});
    }
    if (versions.empty()) return true;
    if (ZKFapp* app = TheApp()) {
        char line[48];
        std::snprintf(line, sizeof line, "GWX310 V%u.%u", versions[0].cpu, versions[0].can);
        app->SetInfoLine("FieldBus", line);
    }
    uint32_t cpuTarget = cpuFileVersion_ > 0 ? static_cast<uint32_t>(cpuFileVersion_) : versions[0].cpu;
    uint32_t canTarget = canFileVersion_ > 0 ? static_cast<uint32_t>(canFileVersion_) : versions[0].can;
    for (const Versions& v : versions) {
        if (v.cpu == 9999) cpuTarget = 9999;
        if (v.can == 9999) canTarget = 9999;
    }
    for (size_t i = 0; i < cpus_.size(); ++i) {
        const bool cpuDiffers = versions[i].cpu != cpuTarget, canDiffers = versions[i].can != canTarget;
        if (!cpuDiffers && !canDiffers) continue;
        GWX310& connection = ConnectionOf(cpus_[i]);
        TheLog().Write(connection.Log(), "Firmware V%u.%u, wanted V%u.%u", versions[i].cpu, versions[i].can, cpuTarget,
                       canTarget);
        // Checked before the reset: a CPU must not be sent to its boot loader with nothing to flash.
        const bool can = !cpuDiffers;
        if (can ? canUpdated_[cpus_[i]] : cpuUpdated_[cpus_[i]]) {
            return FirmwareFailed(connection, "still not the wanted version after an update");
        }
        if ((can ? canFile_ : cpuFile_).empty()) {
            return FirmwareFailed(connection, can ? "no GWX310C file" : "no GWX310M file");
        }
        TheLog().Write(connection.Log(), "ResetBoard!");
        // The reply to the reset is not checked; the channels are closed right after it.
        connection.Command(gwx::ResetRequest());
        connection.Disconnect();
        if (!Sleep(bus_->Timing().afterResetMs)) return false;
        TheLog().Write(connection.Log(), "UpdateFirmware!");
        if (!UpdateCpu(connection, can, can ? "CAN Processor" : "FieldBus CPU")) return false;
        // The connection is now closed, so the next connect pass reconnects it.
        updated = true;
        return true;
    }
    return true;
}

bool GatewayCpus::SetUpLines() {
    for (int cpu : cpus_) {
        GWX310& c = ConnectionOf(cpu);
        if (!c.Command(gwx::StartStepRequest()) ||
            !c.Command(gwx::LineSetupRequest(c.lineMask & 1, (c.lineMask & 2) != 0))) {
            return Failed(c);
        }
    }
    for (int cpu : cpus_) {
        const GatewayCpuRecord* record = bus_->Cpu(cpu);
        bool present = false;
        for (int line = 0; line < 3 && record; ++line) present = present || record->linePresent[line];
        if (present) ScanLines(ConnectionOf(cpu));
        if (cancel_.load()) return false;
    }
    return true;
}

void GatewayCpus::ScanLines(GWX310& c) {
    const int cpu = c.Cpu();
    const GatewayCpuRecord* record = bus_->Cpu(cpu);
    GatewayCpuRecord* found = bus_->Cpu(cpu);
    for (auto& mask : found->foundNodes) mask.store(0);
    if (!Sleep(bus_->Timing().beforeScanMs)) return;
    for (int line = 0; line < GatewayCpuRecord::kScannedLines; ++line) {
        if (!record->linePresent[line] || !(c.lineMask & (1u << line))) continue;
        TheLog().Write(c.Log(), "Can%d network scan", line);
        for (int k = 0; k < GatewayCpuRecord::kLineNodes; ++k) {
            const uint8_t n = record->lineNodes[line][k];
            if (n == kEndOfList) break;
            if (n == 0) {
                TheLog().Write(c.Log(), "     >------ GWX310");
                continue;
            }
            ACC_DEV_GWX* node = c.KnownNode(line, n);
            if (!node || !node->enabled.load()) continue;
            const bool answered = c.Command(gwx::SdoReadRequest(static_cast<uint8_t>(line), n, 0x1000, 0, 4));
            if (answered) found->foundNodes[line].fetch_or(1u << n);
            TheLog().Write(c.Log(),
                           answered ? "    +------ %s can_id:%d node_id:%d" : "    +--//-- %s can_id:%d node_id:%d",
                           node->name, line, n);
        }
    }
    gwx::Frame reply;
    if (c.Command(gwx::SdoReadRequest(0, 1, 0x1000, 0, 4)) &&
        c.Command(gwx::SdoReadRequest(0, 1, 0x1008, 0, 17), &reply)) {
        // 17 bytes on the wire, not terminated.
        char name[GatewayCpuRecord::kNameSize] = {};
        gwx::ReadSdoReply(reply, 17, name);
        if (name[0]) bus_->SetCpuName(cpu, name);
    }
}

bool GatewayCpus::SetUpNodes() {
    const uint16_t guardTime = static_cast<uint16_t>(bus_->guardTimeMs);
    const uint8_t lifeFactor = static_cast<uint8_t>(bus_->lifeFactor);
    for (ACC_DEV_GWX* node : nodes_) {
        if (node->line > 1 || node->descriptor[0] == 0) continue;
        const bool guarding = node->supervision & 0x10, heartbeat = node->supervision & 0x20;
        gwx::NodeSetup setup;
        setup.line = node->line;
        setup.node = node->node;
        std::memcpy(setup.descriptor, node->descriptor, sizeof setup.descriptor);
        if (noGuarding_) {
            setup.flags = static_cast<uint8_t>((guarding ? 0x80 : 0) + (heartbeat ? 0x40 : 0));
        } else if (heartbeat) {
            setup.flags = 0x42;
            setup.times[0] = 500;
            setup.times[1] = 1000;
            setup.times[2] = 500;
            setup.times[3] = 1000;
            setup.last = 127;
        } else if (guarding) {
            setup.flags = 0x81;
            setup.guardTime = guardTime;
            setup.lifeFactor = lifeFactor;
        } else {
            continue;
        }
        GWX310& c = ConnectionOf(node->cpu);
        if (!c.Command(gwx::NodeSetupRequest(setup))) return Failed(c);
    }
    for (int cpu : cpus_) {
        GWX310& c = ConnectionOf(cpu);
        if ((c.lineMask & 3) && !WaitLinesReady(c)) return false;
        if (c.lineMask & 8) {
            uint8_t list[8] = {};
            int count = 0;
            for (ACC_DEV_GWX* node : nodes_) {
                if (node->cpu == cpu && node->line == 3 && count < 8) list[count++] = node->node;
            }
            if (!c.Command(gwx::Line3SetupRequest(list))) return Failed(c);
        }
    }
    return true;
}

// Polls the status every statusPollMs (at least 1) until it is done. It gives up at the first poll
// where waited has reached statusDoneTimeoutMs. With a 100 ms poll and a 1000 ms timeout, up to 11
// status requests are sent.
bool GatewayCpus::WaitLinesReady(GWX310& c) {
    if (!c.Command(gwx::Request(gwx::kStartLineSetup))) return Failed(c);
    const int32_t step = std::max(bus_->Timing().statusPollMs, 1);
    for (int32_t waited = 0;; waited += step) {
        gwx::Frame reply;
        if (!c.Command(gwx::Request(gwx::kStatus), &reply)) return Failed(c);
        const uint8_t state = gwx::ReadStatusReply(reply).state;
        if (gwx::IsStatusDone(state)) return true;
        // Any unfinished state waits, but not for ever.
        if (waited >= settings_.statusDoneTimeoutMs) {
            TheLog().Write(c.Log(), "Lines still not ready (state %d)", state);
            return Failed(c);
        }
        if (!Sleep(step)) return false;
    }
}

// A nonzero OnStart result stops the start; a node without an owner counts as 0. States 1 to 8
// have messages; any other state raises kFbInitFailure instead.
bool GatewayCpus::StartNodes() {
    uint8_t sequence = 1;
    for (ACC_DEV_GWX* node : nodes_) {
        node->started.store(true);
        Post("<Initializing %s>...", node->name);
        if (int32_t state = node->WithOwner([](ZKFdrv* owner) { return owner ? owner->OnStart() : 0; })) {
            if (state >= 1 && state <= 8) {
                bus_->ReportNodeState(node, state);
            } else {
                // No message for this state: the start must still fail visibly.
                TheLog().Write(ConnectionOf(node->cpu).Log(), "%s: start state %d", node->name, state);
                bus_->RaiseFieldBusError(0, kFbInitFailure, 0, node->node, 0, nullptr);
            }
            return false;
        }
        GWX310& c = ConnectionOf(node->cpu);
        for (int pdo = 1; pdo <= node->rxCount; ++pdo) {
            // The sequence runs across all nodes and CPUs. A node with two RxPDOs followed by one
            // with three gives 1, 2, then 3, 4, 5; being uint8_t, it wraps after 255.
            if (!c.Command(gwx::RegisterRxPdoRequest(sequence++, node->line, node->node, static_cast<uint8_t>(pdo)))) {
                return Failed(c);
            }
        }
        node->WithOwner([](ZKFdrv* owner) {
            if (owner) owner->ExchangeOutputs();
        });
        node->WriteOutputs();
    }
    return true;
}

// The flush result is ignored. The first failing request of a CPU ends the start, with the detail
// fetched by Failed.
bool GatewayCpus::StartLines() {
    FlushTxPdos();
    if (!Sleep(bus_->Timing().afterInitialTxPdoMs)) return false;
    for (int cpu : cpus_) {
        GWX310& c = ConnectionOf(cpu);
        bool ok = c.Command(gwx::OperationalRequest());
        if (ok && (c.lineMask & 3)) ok = c.Command(gwx::Request(gwx::kStartLines));
        if (ok && (c.lineMask & 8))
            ok = c.Command(gwx::Request(gwx::kStartLine3)) && c.Command(gwx::Line3ModeRequest());
        if (!ok) return Failed(c);
    }
    return true;
}

// c.FlushTxPdos() is evaluated before ok, so every connection is flushed even after a failure; the
// result is false if any one failed.
bool GatewayCpus::FlushTxPdos() {
    bool ok = true;
    ForEachConnection([&ok](GWX310& c) { ok = c.FlushTxPdos() && ok; });
    return ok;
}

// Three separate walks: every connection is marked as stopping before any watchdog ends, and all
// watchdogs end before shutdown requests are sent. Each walk holds the table mutex.
void GatewayCpus::ShutdownGatewayCpus() {
    ForEachConnection([](GWX310& c) { c.BeginShutdown(); });
    ForEachConnection([](GWX310& c) { c.StopWatchdog(); });
    ForEachConnection([](GWX310& c) {
        if (c.Connected()) c.Command(gwx::ShutdownRequest());
        c.Disconnect();
    });
    // The nodes of this start may be released next; nothing may point at them any more.
    cpus_.clear();
    nodes_.clear();
}

// Returns true, raising nothing, only when the state is 0 and neither line flags a node problem.
// Otherwise exactly one error is raised and false comes back.
bool GwxQueryError(GWX310& c) {
    ACC_FIELDBUS& bus = c.Bus();
    const uint32_t cpu = static_cast<uint32_t>(c.Cpu());
    gwx::Frame reply;
    if (!c.Command(gwx::Request(gwx::kStatus), &reply)) {
        bus.RaiseFieldBusError(0, kFbCpuCommandFailed, cpu, 0, 0, nullptr);
        return false;
    }
    const gwx::StatusReply status = gwx::ReadStatusReply(reply);
    const bool line0 = status.line0Status & gwx::kLineNodeProblem;
    if (status.state == 0 && !line0 && !(status.line1Status & gwx::kLineNodeProblem)) return true;
    const uint8_t line = line0 ? 0 : 1;
    if (!c.Command(gwx::NodeErrorRequest(line), &reply)) {
        bus.RaiseFieldBusError(0, kFbCpuCommandFailed, cpu, line + 1u, 0, nullptr);
        return false;
    }
    const gwx::NodeErrorReply error = gwx::ReadNodeErrorReply(reply);
    // No devices raises 444 with line + 1, matching the registered CAN texts. A reply without the
    // node-failed flag raises 459. Otherwise 445 carries the line, the node and the node's name,
    // or "?" when the node is not one of this connection's.
    if (error.flags & gwx::kNoDevices) {
        bus.RaiseFieldBusError(0, 444, cpu, line + 1u, 0, nullptr);
    } else if (!(error.flags & gwx::kNodeFailed)) {
        bus.RaiseFieldBusError(0, 459, cpu, 0, 0, nullptr);
    } else {
        char text[48];
        ACC_DEV_GWX* node = c.KnownNode(line, error.node);
        std::snprintf(text, sizeof text, " (%s)", node ? node->name : "?");
        bus.RaiseFieldBusError(0, 445, cpu, line, error.node, text);
    }
    return false;
}

}  // namespace zkf
