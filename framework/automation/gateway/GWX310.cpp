/*
 * Drives one gateway CPU over two TCP channels. The command channel carries fixed-size request and
 * reply frames one at a time under commandMutex_. The data channel carries length-prefixed packets
 * from the CPU, which the callback thread reads and ParseDataPacket decodes into the On* handlers,
 * and it carries TxPDO records to the CPU, batched in tx_ under txMutex_. Connect opens both
 * channels, StartThreads then runs the callback thread and, when asked, a watchdog thread, and
 * Disconnect stops them and closes the sockets. Each gateway node behind the CPU uses the object
 * as its GatewayTransport.
 */
#include "framework/automation/gateway/GWX310.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "framework/automation/cycle/RealtimePriority.h"
#include "framework/automation/cycle/ZKFauto.h"
#include "framework/automation/fieldbus/ACC_DEV_GWX.h"
#include "framework/automation/fieldbus/ACC_FIELDBUS.h"
#include "framework/automation/fieldbus/FieldbusCodes.h"
#include "framework/automation/gateway/FirmwareUpdate.h"
#include "framework/core/log/ZKFlog.h"
#include "platform/net/SocketOps.h"

namespace zkf {

namespace {

using Steady = std::chrono::steady_clock;

int64_t MsSince(Steady::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - t).count();
}

void SetOption(int fd, int level, int name, int value) {
    setsockopt(fd, level, name, &value, sizeof value);
}

std::string DriveName(int cpu) {
    char name[32];
    std::snprintf(name, sizeof name, "CPU-GWX-%d", cpu);
    return name;
}

// Rates come as counts per 50000; the product does not fit 32 bits for large counts.
uint32_t Rate(uint32_t value) {
    // The result is a percentage of 50000: 50000 gives 100 and 12500 gives 25.
    return static_cast<uint32_t>(uint64_t{value} * 100 / 50000);
}

}  // namespace

GWX310::GWX310(ACC_FIELDBUS& bus, const GatewaySettings& settings, int cpu,
               std::shared_ptr<GatewayConnectionTable> table)
    : ZKFdrv(DriveName(cpu).c_str()),
      bus_(&bus),
      settings_(settings),
      cpu_(cpu),
      table_(std::move(table)),
      statistics_(&bus.Cpu(cpu)->statistics) {
    // The unit id is 1000 plus the CPU, so CPU 2 is unit 1002; statistics_ points at the bus's
    // record for this CPU.
    SetUnitId(1000 + static_cast<uint32_t>(cpu));
}

GWX310::~GWX310() {
    {
        // Out of the table first: whoever found it there has finished with it once this lock is ours.
        std::lock_guard lock(table_->mutex);
        if (table_->connections[cpu_] == this) table_->connections[cpu_] = nullptr;
    }
    StopWatchdog();
    Disconnect();
}

// Whichever node lets go, the whole connection goes to ZKFauto::ReleaseDrive, and the node itself
// is ignored.
void GWX310::Release(ACC_DEV_GWX&) {
    ZKFdrv* self = this;
    ZKFauto::ReleaseDrive(self);
}

void GWX310::Raise(int32_t code, uint32_t v1, uint32_t v2, uint32_t v3, const char* text) {
    // Errors raised through here pass 2 as the first argument, while the node transfers below pass
    // 0.
    bus_->RaiseFieldBusError(2, code, v1, v2, v3, text);
}

ACC_DEV_GWX* GWX310::KnownNode(int line, int node) const {
    auto* device = dynamic_cast<ACC_DEV_GWX*>(bus_->Lookup(cpu_, line, node));
    // Only a gateway node whose transport is this connection is returned, and any other node at
    // that address gives null.
    return device && device->Transport() == this ? device : nullptr;
}

bool GWX310::Connected() const {
    std::lock_guard lock(commandMutex_);
    return command_.IsOpen();
}

// Returns 1 with both channels open to the user process, 2 when only the data port answered (the
// boot loader), and 0 on failure or cancellation. The command port is retried until
// connectWindowMs has passed since the first try, with each try bounded by the time left and by
// commandTimeoutMs, and connectPauseMs between tries.
int GWX310::Connect(const std::atomic<bool>* cancel) {
    if (logSource_ == 0) {
        char name[16];
        std::snprintf(name, sizeof name, "GWX310[%d]", cpu_);
        logSource_ = TheLog().RegisterSource(name);
    }
    TheLog().Write(logSource_, "Connect");
    // Disconnecting first makes a repeated Connect stop the old threads and sockets before it
    // opens new ones.
    Disconnect();
    const AutomationTiming& timing = bus_->Timing();
    const uint32_t address = settings_.CpuAddress(cpu_);
    const auto first = Steady::now();
    plat::net::Socket command;
    for (;;) {
        if (cancel && cancel->load()) break;
        const int64_t left = timing.connectWindowMs - MsSince(first);
        if (left <= 0) break;
        plat::net::ConnectResult r = plat::net::ConnectTcp(
            {address, settings_.commandPort}, static_cast<int>(std::min<int64_t>(left, timing.commandTimeoutMs)));
        if (r.socket) {
            command = std::move(r.socket);
            break;
        }
        // Only a failure to create the socket ends the loop at once, raising 441 with the CPU and
        // the error; other connect failures are retried.
        if (r.socketFailed) {
            Raise(441, static_cast<uint32_t>(cpu_), static_cast<uint32_t>(r.error), 0);
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(settings_.connectPauseMs));
    }
    // A cancel during the retries returns 0 without touching the data port.
    if (cancel && cancel->load()) return 0;
    plat::net::ConnectResult d = plat::net::ConnectTcp({address, settings_.dataPort}, timing.commandTimeoutMs);
    if (!d.socket) {
        TheLog().Write(logSource_, "Connect failed (%d)", d.error);
        Raise(441, static_cast<uint32_t>(cpu_), static_cast<uint32_t>(d.error), 0);
        return 0;
    }
    // Here the data port answered but the command port never did within the window; this is
    // reported as the boot loader, and the data socket is not stored.
    if (!command) {
        TheLog().Write(logSource_, "Connected to bootloader");
        return 2;
    }
    const int fd = d.socket.Fd();
    SetOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    SetOption(fd, SOL_SOCKET, SO_SNDBUF, 64);
    // Every receive has a time-out: a mute CPU must never hang the start or a command.
    plat::net::SetReceiveTimeout(fd, timing.commandTimeoutMs);
    plat::net::SetSendTimeout(fd, timing.commandTimeoutMs);
    plat::net::SetReceiveTimeout(command.Fd(), timing.commandTimeoutMs);
    plat::net::SetSendTimeout(command.Fd(), timing.commandTimeoutMs);
    {
        // Both locks are held so that Command and SendTxLocked never see one channel swapped and
        // the other not.
        std::scoped_lock lock(commandMutex_, txMutex_);
        command_ = std::move(command);
        data_ = std::move(d.socket);
        // dataFd_ is the copy that the threads read without a lock.
        dataFd_.store(fd);
        txCount_ = 0;
    }
    // Clearing stopping_ lets read errors be logged again and a lost data channel be raised again.
    stopping_.store(false);
    firstStatus_ = true;
    stampBaseSet_ = false;
    TheLog().Write(logSource_, "Connected to userproc");
    return 1;
}

// The order matters. stopping_ is set so the reads that fail next stay quiet, and the sockets are
// shut down so a receive blocked in the callback thread returns. The data socket is closed only
// after that thread has joined, so its descriptor stays valid while the thread reads. "Disconnect"
// is logged only if a channel was open.
void GWX310::Disconnect() {
    bool any = false;
    stopping_.store(true);
    {
        std::lock_guard lock(commandMutex_);
        any = command_.IsOpen() || data_.IsOpen();
        CloseCommandLocked();
        if (data_) plat::net::ShutdownBoth(data_.Fd());
    }
    StopWatchdog();
    callback_.Join();
    {
        std::scoped_lock lock(commandMutex_, txMutex_);
        dataFd_.store(-1);
        data_.Close();
        txCount_ = 0;
    }
    if (any) TheLog().Write(logSource_, "Disconnect");
}

// The caller holds commandMutex_; once the channel is closed, every later Command returns false at
// once.
void GWX310::CloseCommandLocked() {
    if (!command_) return;
    plat::net::ShutdownBoth(command_.Fd());
    command_.Close();
}

// Returns 1 once length bytes have arrived, 0 on a time-out even partway through the buffer, and
// -1 when the peer closed or the receive failed. Failures are logged only when not stopping, so
// Disconnect's shutdown stays quiet.
int GWX310::ReadExact(int fd, void* buffer, size_t length) {
    auto* at = static_cast<uint8_t*>(buffer);
    size_t got = 0;
    while (got < length) {
        plat::net::IoResult r = plat::net::ReceiveSome(fd, at + got, length - got);
        if (r.Ok() && r.count == 0) return -1;
        if (!r.Ok()) {
            if (plat::net::IsTimeoutError(r.error)) {
                TheLog().Write(logSource_, "Read timeout");
                return 0;
            }
            if (!stopping_.load()) TheLog().Write(logSource_, "Read error code: %d", r.error);
            return -1;
        }
        got += static_cast<size_t>(r.count);
    }
    return 1;
}

// Sends one frame and, except for watchdog frames, reads one frame back, all under commandMutex_
// so concurrent callers never interleave. The reply counts as success when its first byte is 0.
bool GWX310::Command(const gwx::Frame& request, gwx::Frame* replyOut) {
    std::lock_guard lock(commandMutex_);
    if (!command_) return false;
    const uint32_t code = request.U32(0);
    plat::net::IoResult sent = plat::net::SendAll(command_.Fd(), request.bytes, gwx::kFrameSize);
    if (!sent.Ok()) {
        TheLog().Write(logSource_, "Write error code: %d", sent.error);
        // A failed watchdog send raises 427 with 101 and leaves the channel open, while any other
        // failed send closes it.
        if (code == gwx::kWatchdog) {
            Raise(kFbGatewayFailure, static_cast<uint32_t>(cpu_), 101, 0);
        } else {
            CloseCommandLocked();
        }
        return false;
    }
    if (code == gwx::kWatchdog) return true;
    gwx::Frame reply;
    // A reply that is not read whole closes the channel, so a late reply cannot be taken as the
    // answer to the next command.
    if (ReadExact(command_.Fd(), reply.bytes, gwx::kFrameSize) != 1) {
        TheLog().Write(logSource_, "Command %u: no reply; command channel closed", code);
        CloseCommandLocked();
        return false;
    }
    if (replyOut) *replyOut = reply;
    return reply.bytes[0] == 0;
}

// ---- Threads ----

void GWX310::StartThreads(bool watchdog) {
    char name[16];
    callbackRunning_.store(true);
    std::snprintf(name, sizeof name, "GWX.Rx%d", cpu_);
    callback_ = plat::Thread(name, [this] { CallbackThread(); });
    if (watchdog) {
        watchdogRunning_.store(true);
        std::snprintf(name, sizeof name, "GWX.Wd%d", cpu_);
        watchdog_ = plat::Thread(name, [this] { WatchdogThread(); });
    }
}

void GWX310::StopWatchdog() {
    {
        // The flag changes under watchdogMutex_, so the thread cannot check it, miss the notify
        // and then sleep a full period.
        std::lock_guard lock(watchdogMutex_);
        watchdogRunning_.store(false);
    }
    watchdogWake_.notify_all();
    watchdog_.Join();
}

// Sends a watchdog frame, waits watchdogPeriodMs or until stopped, and logs any round longer than
// watchdogDelayMs. A failed send ends the thread at once without the closing frame, while a normal
// stop sends WatchdogRequest(false) last.
void GWX310::WatchdogThread() {
    {
        std::lock_guard lock(commandMutex_);
        if (command_) SetOption(command_.Fd(), IPPROTO_TCP, TCP_NODELAY, 1);
    }
    TheLog().Write(logSource_, "WatchDog Thread Started");
    const AutomationTiming& timing = bus_->Timing();
    bool first = true;
    while (watchdogRunning_.load()) {
        const auto start = Steady::now();
        if (!Command(gwx::WatchdogRequest(true))) {
            TheLog().Write(logSource_, "WatchDog Thread Aborted");
            return;
        }
        if (first) {
            first = false;
            const int fd = dataFd_.load();
            // After the first watchdog frame, the data channel's receive limit changes from
            // commandTimeoutMs to dataTimeoutMs.
            if (fd >= 0) plat::net::SetReceiveTimeout(fd, timing.dataTimeoutMs);
        }
        {
            std::unique_lock lock(watchdogMutex_);
            watchdogWake_.wait_for(lock, std::chrono::milliseconds(timing.watchdogPeriodMs),
                                   [this] { return !watchdogRunning_.load(); });
        }
        const int64_t period = MsSince(start);
        if (period > timing.watchdogDelayMs && watchdogRunning_.load()) {
            TheLog().Write(logSource_, "Master WatchDog Delayed (%d ms)", static_cast<int>(period));
        }
    }
    Command(gwx::WatchdogRequest(false));
    TheLog().Write(logSource_, "WatchDog Thread Ended");
}

// Each packet is a two-byte little-endian length followed by that many bytes, so 0x10, 0x02
// announces 528 bytes. The descriptor is read once, and Disconnect keeps it open until this thread
// has joined.
void GWX310::CallbackThread() {
    AskRealtimePriority(kGatewayRealtimePriority, "Callback Thread", logSource_);
    TheLog().Write(logSource_, "Callback Thread started!");
    const int fd = dataFd_.load();
    uint8_t packet[gwx::kPacketBuffer];
    for (;;) {
        uint8_t prefix[2] = {};
        int r = ReadExact(fd, prefix, sizeof prefix);
        size_t length = prefix[0] | size_t{prefix[1]} << 8;
        if (r == 1 && length > sizeof packet) {
            // Too big for the buffer: read it away in pieces so the stream stays in step.
            TheLog().Write(logSource_, "Callback: packet size larger than 1500 bytes! (rx_len=%zu)", length);
            // The loop stops at the first failed read, and a packet that is read away completely
            // is skipped whole.
            for (size_t left = length; left > 0 && r == 1;) {
                size_t piece = std::min(left, sizeof packet);
                r = ReadExact(fd, packet, piece);
                left -= piece;
            }
            if (r == 1) {
                TheLog().Write(logSource_, "Callback: packet of %zu bytes skipped", length);
                continue;
            }
        }
        if (r == 1) r = ReadExact(fd, packet, length);
        if (r != 1) {
            // A lost data channel stops every input of this CPU: say so unless we hung up.
            if (!stopping_.load()) Raise(kFbGatewayFailure, static_cast<uint32_t>(cpu_), 102, 0);
            TheLog().Write(logSource_, "Callback Thread ended.");
            break;
        }
        // Packets above 1500 bytes that still fit the buffer are parsed anyway. First each
        // record's code is logged, stepping by the length bytes and stopping at a length below 2.
        if (length > gwx::kOversizedPacket) {
            TheLog().Write(logSource_, "Callback: packet size larger than 1500 bytes! (rx_len=%zu)", length);
            for (size_t at = 0; at + 1 < length && packet[at + 1] >= 2; at += packet[at + 1]) {
                TheLog().Write(logSource_, "Callback: code %d", packet[at]);
            }
        }
        const int64_t begin = bus_->Clock().Now();
        // maxRxPerPacket keeps the most records seen in one packet, and lastPacketTicks holds the
        // latest packet's parse time in bus clock ticks.
        uint32_t records = static_cast<uint32_t>(gwx::ParseDataPacket(packet, length, *this));
        if (records > statistics_->maxRxPerPacket.load()) statistics_->maxRxPerPacket.store(records);
        bus_->lastPacketTicks.store(static_cast<uint32_t>(bus_->Clock().Now() - begin), std::memory_order_relaxed);
    }
    callbackRunning_.store(false);
}

// ---- Data channel records ----

void GWX310::OnProblem(const char* text) {
    TheLog().Write(logSource_, "%s", text);
}

void GWX310::OnStatus(const gwx::StatusRecord& s) {
    statistics_->statusRecords.fetch_add(1);
    // A failure is raised only while nothing is latched, and that packet's statistics are then
    // skipped.
    if (s.failure && bus_->LatchedCode() == 0) {
        const uint32_t* w = s.words;
        TheLog().Write(logSource_, "Failure: %X,%X,%X,%X,%X,%X,%X,%X", w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9]);
        Raise(kFbGatewayFailure, static_cast<uint32_t>(cpu_), 91, 0);
        return;
    }
    statistics_->temperature.store(s.words[3] >> 2);
    for (int l = 0; l < 2; ++l) {
        const uint32_t* w = s.words + 4 + 4 * l;
        statistics_->line[l].averageRate.store(Rate(w[0]));
        statistics_->line[l].counterHigh.store(w[1]);
        statistics_->line[l].maxAverageRate.store(Rate(w[2]));
        statistics_->line[l].maxInstantRate.store(Rate(w[3]));
    }
    statistics_->instantLoop.store(s.words[12]);
    statistics_->maxLoop.store(s.words[13]);
    // The reset counter is taken only from the first status after each Connect.
    if (firstStatus_) {
        firstStatus_ = false;
        statistics_->resetCounter.store(s.words[14]);
        TheLog().Write(logSource_, "ResetCounter=%d", static_cast<int>(s.words[14]));
    }
}

void GWX310::OnCanStatus(const gwx::CanStatusRecord& c) {
    const bool line0 = c.line0Status & gwx::kLineNodeProblem, line1 = c.line1Status & gwx::kLineNodeProblem;
    // Nothing is logged or queried unless the general status is 1, 8 or 10, or a line flags a node
    // problem.
    if (!(c.general == 1 || c.general == 8 || c.general == 10 || line0 || line1)) return;
    TheLog().Write(logSource_, "LCanGenStatus: %d", static_cast<int>(c.general));
    TheLog().Write(logSource_, "LCan0Status: 0x%X, LCan0Error: 0x%X, LCan1Status: 0x%X, LCan1Error: 0x%X",
                   c.line0Status, c.line0Error, c.line1Status, c.line1Error);
    TheLog().Write(logSource_, "GeneralInfo1: 0x%08X, GeneralInfo2: 0x%08X, GeneralInfo3: 0x%08X", c.info[0], c.info[1],
                   c.info[2]);
    for (int line = 0; line < 2; ++line) {
        if (!(line == 0 ? line0 : line1)) continue;
        gwx::Frame reply;
        // The query runs on the command channel from the callback thread, so it waits for any
        // command or watchdog frame already in progress.
        if (!Command(gwx::NodeErrorRequest(static_cast<uint8_t>(line)), &reply)) {
            TheLog().Write(logSource_, "    Can: %d, node error query failed", line);
            continue;
        }
        gwx::NodeErrorReply e = gwx::ReadNodeErrorReply(reply);
        TheLog().Write(logSource_, "    Can: %d, Node: %d, Module: %d", e.line, e.node, e.module);
        TheLog().Write(logSource_, "    Level: %d,%d,%d", e.level[0], e.level[1], e.level[2]);
        TheLog().Write(logSource_, "    Err/Warns: %d,%d,%d,%d,%d", e.errWarn[0], e.errWarn[1], e.errWarn[2],
                       e.errWarn[3], e.errWarn[4]);
        // Level 1001 raises 427 with 94 and the line plus 1. Level 1002 raises a node error with
        // the node's name, or "?" when the node is unknown here: 419 for lost guarding, else 446
        // for an unexpected preoperational state, else 447.
        if (e.level[0] == 1001) {
            Raise(kFbGatewayFailure, static_cast<uint32_t>(cpu_), 94, static_cast<uint32_t>(line + 1));
        } else if (e.level[0] == 1002) {
            char text[48];
            ACC_DEV_GWX* device = KnownNode(line, e.node);
            std::snprintf(text, sizeof text, " (%s)", device ? device->name : "?");
            int32_t code = e.flags & gwx::kNodeGuardingLost           ? kFbNodeguardFailure
                           : e.flags & gwx::kUnexpectedPreoperational ? 446
                                                                      : 447;
            Raise(code, static_cast<uint32_t>(cpu_), static_cast<uint32_t>(line), e.node, text);
        }
    }
}

void GWX310::OnBridge(const gwx::BridgeRecord& b) {
    TheLog().Write(logSource_, "ETH_BRIDGE_STATE: Error=%d, Status=0x%X, PowerError=0x%X", b.error, b.status,
                   b.powerError);
    // A bridge error of 1 takes precedence over the event; event 8 raises 454 for a negative power
    // value and 453 otherwise.
    if (b.error == 1) {
        Raise(kFbGatewayFailure, static_cast<uint32_t>(cpu_), 95, 0);
    } else if (b.event == 8) {
        Raise(b.powerValue < 0 ? 454 : 453, static_cast<uint32_t>(cpu_), 0, 0);
    }
}

void GWX310::OnEmcy(const gwx::EmcyWireRecord& e) {
    ACC_DEV_GWX* device = KnownNode(e.line, e.node);
    // An EMCY for an unknown node is dropped, and each new one overwrites the record of a known
    // node.
    if (!device) return;
    TheLog().Write(device->logSource, "EMCY: value=0x%04X, register=%d, err_data=%02X,%02X,%02X,%02X,%02X", e.errorCode,
                   e.errorRegister, e.data[0], e.data[1], e.data[2], e.data[3], e.data[4]);
    device->emcy.errorCode = e.errorCode;
    device->emcy.errorRegister = e.errorRegister;
    std::memcpy(device->emcy.manufacturer, e.data, sizeof e.data);
}

void GWX310::OnRxPdo(const gwx::RxPdoWireRecord& p, size_t remaining, size_t recordLength) {
    ACC_DEV_GWX* device = KnownNode(p.line, p.node);
    if (!device) return;
    const int64_t now = bus_->Clock().Now();
    // The first stamped record pairs the local clock with the remote milliseconds, and each later
    // one compares the time elapsed on both sides. With the remote base at 1000 ms, a stamp of
    // 1500 ms and 520 local ms since the base give an offset of 20. The remote difference is taken
    // in 32 bits, so a wrapped remote counter still gives the right span.
    if (p.stamped) {
        if (!stampBaseSet_) {
            stampBaseSet_ = true;
            stampBaseTicks_ = now;
            stampBaseMs_ = p.stampMs;
            stampAverage_ = 0;
            stampSamples_ = 0;
        } else {
            const int64_t localMs = (now - stampBaseTicks_) / kAutoTicksPerMs;
            const int64_t offset = localMs - int64_t{static_cast<uint32_t>(p.stampMs - stampBaseMs_)};
            if (stampSamples_ < 50) {
                // The first 50 offsets are halved into stampAverage_ starting from 0, so the
                // newest counts most; after that, an offset more than 10000 above the average is
                // logged as jitter.
                stampAverage_ = (stampAverage_ + offset) / 2;
                ++stampSamples_;
            } else if (offset - stampAverage_ > 10000) {
                TheLog().Write(logSource_, "RxPDO%d-Jitter=%d", p.pdo, static_cast<int>(offset - stampAverage_));
            }
            // After 30 minutes of local time the base is dropped, and the next stamped record sets
            // a new one.
            if (localMs > 1800 * 1000) {
                TheLog().Write(logSource_, "Resyncing Timestamps");
                stampBaseSet_ = false;
            }
        }
    }
    // The parser limits pdo to 1-8, so pdo - 1 indexes the device's watches and is also the index
    // given to DeliverRxPdo.
    RxPdoWatch& watch = device->watches[p.pdo - 1];
    if (watch.armed.load(std::memory_order_relaxed)) {
        // The field is the value shifted right by at most 63 bits and masked by the 32-bit mask,
        // and it matches only when strictly between low and high.
        const int64_t field = static_cast<int64_t>((p.value >> std::min<uint32_t>(watch.shift, 63)) & watch.mask);
        if (watch.low < field && field < watch.high) {
            const int64_t us = now / (kAutoTicksPerMs / 1000);
            const int64_t delta = us - watch.lastMatch;
            // A match is logged only when it comes more than minimumIntervalUs and less than a
            // second after the previous match. The logged count is how many records of this length
            // would fit in the rest of the packet. lastMatch moves on every match, whether logged
            // or not.
            if (delta > watch.minimumIntervalUs && delta < 1000000) {
                TheLog().Write(logSource_, "++++++++++++++++++++++++++++ PDO%d, delta=%d, val=%lld, count=%d", p.pdo,
                               static_cast<int>(delta), static_cast<long long>(field),
                               static_cast<int>(remaining / recordLength));
            }
            watch.lastMatch = us;
        }
    }
    // Every record of a known node is delivered, watched or not, with the bus's current received
    // count.
    bus_->DeliverRxPdo(*device, p.pdo - 1, p.value, bus_->rxPdosReceived.load(std::memory_order_relaxed));
}

// ---- Transport of the nodes ----

bool GWX310::SendTxLocked() {
    // The caller holds txMutex_. The count is cleared before sending, so a failed send drops the
    // batch rather than resending it with the next one.
    if (txCount_ == 0) return true;
    if (static_cast<uint32_t>(txCount_) > statistics_->maxTxPerSend.load()) statistics_->maxTxPerSend.store(txCount_);
    const int fd = dataFd_.load();
    const size_t bytes = sizeof(gwx::TxPdoRecord) * static_cast<size_t>(txCount_);
    txCount_ = 0;
    if (fd < 0) return false;
    plat::net::IoResult r = plat::net::SendAll(fd, tx_, bytes);
    if (!r.Ok()) {
        TheLog().Write(logSource_, "Write error code: %d", r.error);
        return false;
    }
    return true;
}

// Queues one record for each TxPDO whose masked value, (source & andMask) | orMask, differs from
// the last one queued, so unchanged PDOs send nothing. lastValue is updated when a record is
// queued, not when it is sent. The records wait in tx_ until the buffer fills or FlushTxPdos runs.
bool GWX310::QueueTxPdos(ACC_DEV_GWX& device) {
    std::lock_guard lock(txMutex_);
    bool ok = true;
    for (int k = 0; k < device.txCount; ++k) {
        TxPdoEntry& pdo = device.tx[k];
        const uint64_t value =
            (*pdo.source & pdo.andMask.load(std::memory_order_relaxed)) | pdo.orMask.load(std::memory_order_relaxed);
        if (value == pdo.lastValue.load(std::memory_order_relaxed)) continue;
        if (device.logTx.load(std::memory_order_relaxed)) {
            TheLog().Write(device.logSource, "TxPDO%d=0x%016llX", k + 1, static_cast<unsigned long long>(value));
        }
        pdo.lastValue.store(value, std::memory_order_relaxed);
        device.txSent.fetch_add(1, std::memory_order_relaxed);
        bus_->txPdosQueued.fetch_add(1, std::memory_order_relaxed);
        // A full buffer goes out now, so a large cycle keeps its order and loses nothing.
        if (txCount_ == kTxRecords) ok = SendTxLocked() && ok;
        gwx::TxPdoRecord& record = tx_[txCount_++];
        record = gwx::TxPdoRecord{};
        record.line = device.line;
        record.node = device.node;
        record.pdo = static_cast<uint8_t>(k + 1);
        record.value = value;
    }
    return ok;
}

bool GWX310::FlushTxPdos() {
    std::lock_guard lock(txMutex_);
    return SendTxLocked();
}

bool GWX310::SdoWrite(ACC_DEV_GWX& device, uint16_t index, uint8_t subIndex, uint32_t size, const void* data) {
    // An unstarted node raises 426 with its node number. A request too large for a frame raises
    // 414 with 4, and a failed command raises 414 with 0.
    if (!device.started.load()) {
        bus_->RaiseFieldBusError(0, kFbNotConnected, 0, device.node, 0, nullptr);
        return false;
    }
    gwx::Frame request;
    if (!gwx::SdoWriteRequest(request, device.line, device.node, index, subIndex, size, data)) {
        TheLog().Write(logSource_, "SendSDO refused: node=%d id=0x%X subid=%d: %u bytes do not fit", device.node, index,
                       subIndex, size);
        bus_->RaiseFieldBusError(0, kFbSdoWriteFailure, 4, device.node, 0, nullptr);
        return false;
    }
    if (Command(request)) return true;
    TheLog().Write(logSource_, "SendSDO failed: node=%d id=0x%X subid=%d", device.node, index, subIndex);
    bus_->RaiseFieldBusError(0, kFbSdoWriteFailure, 0, device.node, 0, nullptr);
    return false;
}

uint32_t GWX310::SdoRead(ACC_DEV_GWX& device, uint16_t index, uint8_t subIndex, uint32_t size, void* buffer,
                         bool report) {
    if (!device.started.load()) {
        bus_->RaiseFieldBusError(0, kFbNotConnected, 0, device.node, 0, nullptr);
        return 0;
    }
    // The read asks for at most kSdoReadMaxData bytes, whatever size the caller's buffer has.
    const uint8_t asked = static_cast<uint8_t>(std::min(size, gwx::kSdoReadMaxData));
    gwx::Frame reply;
    if (Command(gwx::SdoReadRequest(device.line, device.node, index, subIndex, asked), &reply)) {
        uint32_t got = gwx::ReadSdoReply(reply, asked, buffer);
        // A reply with no data counts as a failure, and 413 is raised only when report is set.
        if (got > 0) return got;
    }
    TheLog().Write(logSource_, "ReadSDO failed: node=%d id=0x%X subid=%d len=%u", device.node, index, subIndex, size);
    if (report) bus_->RaiseFieldBusError(0, 413, 0, device.node, 0, nullptr);
    return 0;
}

uint64_t GWX310::Firmware(ACC_DEV_GWX& device, const char* file) {
    // A null file asks the CPU to reset instead; either way the result is 1 for success and 0
    // otherwise.
    if (!file) return Command(gwx::ResetRequest()) ? 1 : 0;
    bus_->Clock().SleepMs(bus_->Timing().beforeNodeUpdateMs);
    // After waiting beforeNodeUpdateMs, node firmware goes through the boot loader with mode
    // kModeNode and last byte 3.
    return GwxUpdateFirmware(*this, device.name, file, gwx::kModeNode, device.line, device.node, 3) ? 1 : 0;
}

}  // namespace zkf
