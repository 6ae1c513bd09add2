/*
 * Serves one client of the control port, relaying fixed-size command blocks to the printer and the
 * printer's one-byte replies back. Run tries to connect to the printer, then reads blocks until
 * the client falls silent, sends a short block or a command ends the session. HandleCommand
 * forwards each block and dispatches on its leading text to a handler that reads the rest of that
 * command's payload. When the printer fails, it is only dropped for this session: payloads are
 * still read from the client so the stream stays in step, and the client gets 0 wherever a printer
 * byte was expected.
 */
#include "engine/rip/ControlChannel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "engine/printer/PrinterInfoBlock.h"
#include "engine/store/StoreLog.h"
#include "framework/core/application/WriteFilter.h"
#include "platform/os/DriveMap.h"
#include "platform/os/FileOps.h"
#include "platform/os/SystemControl.h"

namespace jx {

namespace {

// Largest piece relayed or written at once; buffers are sized min(length, 64 KiB), so a 10-byte
// payload allocates 10 bytes.
constexpr size_t kChunkSize = 64 * 1024;

// Compares only the prefix's own bytes, so a block that starts with "local" matches whatever
// follows it.
bool BeginsWith(const uint8_t block[ControlChannel::kBlockSize], const char* prefix) {
    const size_t length = std::strlen(prefix);
    return std::memcmp(block, prefix, length) == 0;
}

// Payload lengths arrive low byte first: the bytes 10 00 00 00 give 16.
uint32_t LittleEndian32(const uint8_t bytes[4]) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

}  // namespace

std::string ControlChannel::DefaultUpdatePackagePath() {
    return plat::DriveFolder('C') + "/Updates/fw_update.pkg";
}

void ControlChannel::Run() {
    // Sends to the client use the data timeout for the whole session; receives switch between the
    // idle and data timeouts in the loop.
    SetSendTimeout(settings_.clientDataTimeoutMs);
    zkf::ZKFsocket printer;
    printer.SetReceiveTimeout(settings_.printerReplyTimeoutMs);
    printer.SetSendTimeout(settings_.printerReplyTimeoutMs);
    printer_ = &printer;
    printerUp_ = ConnectPrinter(printer);
    for (;;) {
        // A new command is awaited under the idle timeout; once its block has arrived, the rest of
        // its payload is read under the data timeout.
        SetReceiveTimeout(settings_.clientIdleTimeoutMs);
        uint8_t block[kBlockSize];
        const int32_t received = Receive(block, kBlockSize);
        // A receive of 0 bytes while an idle timeout is set is logged as silence; any other short
        // receive ends the session without a log line.
        if (received == 0 && settings_.clientIdleTimeoutMs > 0) {
            zkf::TheLog().Write(NetworkLogSource(), "ControlPort: client %s silent for %d ms, dropped",
                                PeerText().c_str(), settings_.clientIdleTimeoutMs);
            break;
        }
        if (received != kBlockSize) break;
        SetReceiveTimeout(settings_.clientDataTimeoutMs);
        if (HandleCommand(block) == Next::kEndClient) break;
    }
    // The socket lives on Run's stack, so the pointer and the up flag are cleared before it goes
    // out of scope.
    printer_ = nullptr;
    printerUp_ = false;
}

// Returns false without trying when the printer is reported offline or has no address. It also
// returns false while the last attempt failed less than printerDownHoldMs ago: with a 5000 ms
// hold, a failure at time t blocks every try until t+5000.
bool ControlChannel::ConnectPrinter(zkf::ZKFsocket& printer) {
    if (settings_.printerOffline && settings_.printerOffline()) return false;
    const std::string address = settings_.printerAddress ? settings_.printerAddress() : std::string();
    if (address.empty()) return false;
    const auto hold = std::chrono::milliseconds(settings_.printerDownHoldMs);
    {
        std::lock_guard lock(printerDown_->mutex);
        if (printerDown_->known && std::chrono::steady_clock::now() - printerDown_->since < hold) return false;
    }
    const bool up = printer.Connect(kPrinterLinkName, address.c_str(), settings_.printerPort,
                                    settings_.printerConnectSeconds, false);
    // The mutex is not held during Connect, which can take up to printerConnectSeconds; every
    // attempt then rewrites the down mark, and a success clears it.
    std::lock_guard lock(printerDown_->mutex);
    printerDown_->known = !up;
    printerDown_->since = std::chrono::steady_clock::now();
    return up;
}

ControlChannel::Next ControlChannel::HandleCommand(const uint8_t block[kBlockSize]) {
    // Every block reaches the printer first, also the ones this server handles itself.
    if (printerUp_) ToPrinter(block, kBlockSize);
    if (BeginsWith(block, "local")) return FinalReply();
    if (BeginsWith(block, "fw_update")) return HandleFirmwareUpdate();
    if (BeginsWith(block, "jx_update")) return HandleOwnUpdate();
    if (BeginsWith(block, "copyfile")) return HandleCopyFile();
    if (BeginsWith(block, "set_date")) return HandleSetDate();
    return FinalReply();
}

// Relays one printer byte, or 0 when there is none; only a failed send to the client ends the
// session.
ControlChannel::Next ControlChannel::FinalReply() {
    return ToClient(FromPrinter()) ? Next::kCommand : Next::kEndClient;
}

// The payload is always read, also without a printer, so it is never taken for commands.
ControlChannel::Next ControlChannel::HandleFirmwareUpdate() {
    uint8_t length[4];
    if (!FromClient(length, 4)) return Next::kEndClient;
    if (printerUp_) ToPrinter(length, 4);
    // The length goes to the printer ahead of the payload; after a firmware update the session
    // always ends, whatever the printer replied.
    if (!ClientToPrinter(LittleEndian32(length))) return Next::kEndClient;
    ToClient(FromPrinter());
    return Next::kEndClient;
}

ControlChannel::Next ControlChannel::HandleOwnUpdate() {
    uint8_t length[4];
    if (!FromClient(length, 4)) return Next::kEndClient;
    bool clientOk = true;
    // The package is kept only while the printer is up; otherwise it is read and discarded. The
    // client gets 1 or 0, and updateStored runs only after a package was stored.
    const bool stored = StoreUpdatePackage(LittleEndian32(length), printerUp_, &clientOk);
    if (!clientOk) return Next::kEndClient;
    ToClient(stored ? 1 : 0);
    if (stored && settings_.updateStored) settings_.updateStored();
    return Next::kEndClient;
}

// Without the printer's first byte the client would send data nobody asked for; it gets 0 and
// the connection ends, so it never falls out of step.
bool ControlChannel::PassPrinterAcknowledgement() {
    bool ok = false;
    const uint8_t first = FromPrinter(&ok);
    if (!ok) {
        ToClient(0);
        return false;
    }
    return ToClient(first);
}

ControlChannel::Next ControlChannel::HandleCopyFile() {
    if (!PassPrinterAcknowledgement()) return Next::kEndClient;
    uint8_t name[kFileNameSize];
    uint8_t length[4];
    if (!FromClient(name, kFileNameSize)) return Next::kEndClient;
    if (printerUp_) ToPrinter(name, kFileNameSize);
    if (!FromClient(length, 4)) return Next::kEndClient;
    if (printerUp_) ToPrinter(length, 4);
    // A client that stops partway through the file ends the session; the printer's reply is
    // relayed only after the whole payload.
    if (!ClientToPrinter(LittleEndian32(length))) return Next::kEndClient;
    return FinalReply();
}

ControlChannel::Next ControlChannel::HandleSetDate() {
    if (!PassPrinterAcknowledgement()) return Next::kEndClient;
    PrinterSystemTime time;
    static_assert(sizeof time == kSystemTimeSize);
    if (!FromClient(&time, kSystemTimeSize)) return Next::kEndClient;
    if (printerUp_) ToPrinter(&time, kSystemTimeSize);
    // The clock is set only on the embedded edition and only from a valid time. A failure is only
    // logged: the client still gets the printer's reply.
    if (settings_.embeddedEdition && settings_.embeddedEdition()) {
        if (!time.IsValid() || !plat::TheSystemControl().SetClock(time.UtcSeconds(), time.milliseconds))
            zkf::TheLog().Write(NetworkLogSource(), "ControlPort: set_date: clock not set");
    }
    return FinalReply();
}

bool ControlChannel::ToPrinter(const void* data, int32_t length) {
    if (!printerUp_) return false;
    // A short send counts as a failure and drops the printer.
    if (printer_->Send(data, length) == length) return true;
    DropPrinter();
    return false;
}

uint8_t ControlChannel::FromPrinter(bool* ok) {
    uint8_t value = 0;
    // Without a printer no receive is tried and 0 is returned with ok false; a failed receive
    // drops the printer.
    const bool received = printerUp_ && printer_->Receive(&value, 1) == 1;
    if (printerUp_ && !received) DropPrinter();
    if (ok) *ok = received;
    return received ? value : 0;
}

// A printer that failed once is out of step: the rest of this client's session runs without it.
void ControlChannel::DropPrinter() {
    printerUp_ = false;
    // Reached only while printerUp_ is true, when printer_ points at Run's socket.
    printer_->Disconnect();
}

bool ControlChannel::FromClient(void* data, int32_t length) {
    return Receive(data, length) == length;
}

bool ControlChannel::ToClient(uint8_t value) {
    return Send(&value, 1) == 1;
}

bool ControlChannel::ClientToPrinter(uint64_t length) {
    // For example, 150000 bytes arrive as 65536, 65536 and 18928; if the printer drops partway,
    // the rest is still read from the client.
    std::vector<uint8_t> chunk(std::min<uint64_t>(length, kChunkSize));
    while (length > 0) {
        const int32_t size = int32_t(std::min<uint64_t>(length, chunk.size()));
        if (!FromClient(chunk.data(), size)) return false;
        if (printerUp_) ToPrinter(chunk.data(), size);
        length -= uint64_t(size);
    }
    return true;
}

// Streamed into a temporary file that is made durable and renamed, so a package is installed
// only when it arrived whole. The payload is read to its end in every case.
bool ControlChannel::StoreUpdatePackage(uint32_t length, bool keep, bool* clientOk) {
    // An empty setting selects the default path on drive C.
    const std::string path =
        settings_.updatePackagePath.empty() ? DefaultUpdatePackagePath() : settings_.updatePackagePath;
    const std::string temporary = path + ".part";
    zkf::TheLog().Write(NetworkLogSource(), "ControlPort: jx_update of %u bytes from %s", length, PeerText().c_str());
    int fd = -1;
    // A package over maxUpdatePackageBytes, or one arriving while the printer is down, is still
    // read but fd stays -1, so the call returns false after the loop.
    if (keep && length <= settings_.maxUpdatePackageBytes) {
        std::error_code error;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            zkf::TheLog().Write(NetworkLogSource(), "ControlPort: cannot create %s (%d)", temporary.c_str(), errno);
    } else if (keep) {
        zkf::TheLog().Write(NetworkLogSource(), "ControlPort: update package too large");
    }
    bool written = fd >= 0;
    std::vector<uint8_t> chunk(std::min<uint64_t>(length, kChunkSize));
    uint64_t left = length;
    while (left > 0) {
        const int32_t size = int32_t(std::min<uint64_t>(left, chunk.size()));
        if (!FromClient(chunk.data(), size)) {
            *clientOk = false;
            break;
        }
        // After the first failed write, nothing more is written, but reading goes on to the end of
        // the payload.
        if (written && !plat::WriteAll(fd, chunk.data(), size_t(size))) written = false;
        left -= uint64_t(size);
    }
    if (fd < 0) return false;
    // The data is flushed to disk before the name changes, so the final path never names a partly
    // written package.
    written = written && *clientOk && ::fsync(fd) == 0;
    if (::close(fd) != 0) written = false;
    // A failed write, a client that stopped early or a failed rename removes the temporary file
    // and leaves the final path as it was.
    if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        zkf::TheLog().Write(NetworkLogSource(), "ControlPort: update package not stored");
        ::unlink(temporary.c_str());
        return false;
    }
    // A failed commit is reported as a failure even though the file has already been renamed into
    // place.
    if (zkf::WriteFilter::CommitFile(path) != 0) {
        zkf::TheLog().Write(NetworkLogSource(), "ControlPort: update package not committed");
        return false;
    }
    zkf::TheLog().Write(NetworkLogSource(), "ControlPort: update package stored");
    return true;
}

std::string ControlChannel::PeerText() const {
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    // Falls back to "?" when the peer's address cannot be read.
    char text[INET_ADDRSTRLEN] = "?";
    if (::getpeername(Handle(), reinterpret_cast<sockaddr*>(&peer), &size) == 0)
        ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    return text;
}

}  // namespace jx
