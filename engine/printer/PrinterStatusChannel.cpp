/*
 * Implements a client for the printer's status port, plus an offline mode that answers from reply
 * files. A live request sends one code byte and reads a little-endian u16 length and then that
 * many bytes. A relay does the same with a u32 length and streams the bytes to a sink. Any short
 * send or receive sets outOfStep_, and the next request reconnects to the address kept by
 * ConnectLink. mutex_ serialises requests, link changes and replyFolder_. interruptMutex_ lets
 * Interrupt reach the live descriptor while a request holds mutex_, and requests stay refused
 * until AllowRequests.
 */
#include "engine/printer/PrinterStatusChannel.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/os/FileOps.h"

namespace jx {

namespace {

// Bounded: the shared link must not hold every RIP status connection while it waits.
constexpr int kReconnectSeconds = 2;

// unique_ptr never calls its deleter on a null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

File OpenFile(const std::string& path, const char* mode) {
    return File(std::fopen(path.c_str(), mode));
}

}  // namespace

PrinterStatusChannel::PrinterStatusChannel() = default;

// Only the offline flag, the time-out and the folder are copied, so the copy starts with no
// remembered address, not out of step, and not interrupted.
PrinterStatusChannel::PrinterStatusChannel(const PrinterStatusChannel& other) : zkf::ZKFsocket(other) {
    offline_.store(other.offline_.load());
    replyTimeoutMs_.store(other.replyTimeoutMs_.load());
    std::lock_guard lock(other.mutex_);
    replyFolder_ = other.replyFolder_;
}

PrinterStatusChannel::~PrinterStatusChannel() = default;

std::unique_ptr<zkf::ZKFsocket> PrinterStatusChannel::Clone() const {
    return std::make_unique<PrinterStatusChannel>(*this);
}

// Any code at or past kCount yields "", like code 3 whose table entry is empty; for example, code
// 9 gives "".
const char* PrinterStatusChannel::RequestName(uint8_t code) {
    return code < PrinterRequest::kCount ? kRequestNames[code] : "";
}

void PrinterStatusChannel::SetReplyFolder(const std::string& folder) {
    std::lock_guard lock(mutex_);
    // Mapping empty to "." makes ReplyPath give "./XR_STATUS" rather than "/XR_STATUS" at the
    // filesystem root.
    replyFolder_ = folder.empty() ? "." : folder;
}

// Reads replyFolder_ without locking, so every caller must already hold mutex_.
std::string PrinterStatusChannel::ReplyPath(uint8_t code) const {
    return replyFolder_ + "/" + RequestName(code);
}

// Clearing outOfStep_ stops a request from reconnecting to the old address. The time-outs are set
// before Connect so every later read is bounded. error receives LastError even on success.
bool PrinterStatusChannel::ConnectLink(const std::string& address, uint16_t port, int timeoutSeconds, int* error) {
    std::lock_guard lock(mutex_);
    address_ = address;
    port_ = port;
    outOfStep_ = false;
    linkUp_.store(false);
    DropConnection();
    if (Interrupted()) return false;
    SetReceiveTimeout(replyTimeoutMs_.load());
    SetSendTimeout(replyTimeoutMs_.load());
    const bool connected = Connect(kLinkName, address.c_str(), port, timeoutSeconds, false) && AdoptConnection();
    linkUp_.store(connected);
    if (error) *error = LastError();
    return connected;
}

void PrinterStatusChannel::CloseLink() {
    std::lock_guard lock(mutex_);
    linkUp_.store(false);
    outOfStep_ = false;
    address_.clear();
    DropConnection();
}

// Takes only interruptMutex_, because a blocked request holds mutex_. shutdown makes its pending
// Receive fail, and interrupted_ then makes ConnectLink and ReconnectLocked refuse.
void PrinterStatusChannel::Interrupt() {
    std::lock_guard lock(interruptMutex_);
    interrupted_ = true;
    if (liveSocket_ >= 0) shutdown(liveSocket_, SHUT_RDWR);
}

void PrinterStatusChannel::AllowRequests() {
    std::lock_guard lock(interruptMutex_);
    interrupted_ = false;
}

bool PrinterStatusChannel::Interrupted() {
    std::lock_guard lock(interruptMutex_);
    return interrupted_;
}

// Checked under the lock Interrupt uses. An Interrupt racing with Connect is either seen here,
// closing the new socket, or comes after liveSocket_ is set and shuts it down.
bool PrinterStatusChannel::AdoptConnection() {
    std::lock_guard lock(interruptMutex_);
    if (interrupted_) {
        Disconnect();
        return false;
    }
    liveSocket_ = Handle();
    return true;
}

void PrinterStatusChannel::DropConnection() {
    {
        std::lock_guard lock(interruptMutex_);
        liveSocket_ = -1;
    }
    Disconnect();
}

// Caller holds mutex_. A failed try leaves outOfStep_ true, so each later request tries again for
// at most kReconnectSeconds.
bool PrinterStatusChannel::ReconnectLocked() {
    DropConnection();
    linkUp_.store(false);
    if (address_.empty() || Interrupted()) return false;
    SetReceiveTimeout(replyTimeoutMs_.load());
    SetSendTimeout(replyTimeoutMs_.load());
    const bool connected = Connect(kLinkName, address_.c_str(), port_, kReconnectSeconds, false) && AdoptConnection();
    outOfStep_ = !connected;
    linkUp_.store(connected);
    return connected;
}

PrinterReply PrinterStatusChannel::Request(uint8_t code) {
    if (offline_.load()) {
        std::lock_guard lock(mutex_);
        return RequestOffline(code);
    }
    std::lock_guard lock(mutex_);
    return RequestLive(code);
}

// For example, prefix bytes 0x10 0x02 give length 0x0210 = 528. A zero length returns an empty
// reply, not nothing. After any short transfer the stream position is unknown, hence fail().
PrinterReply PrinterStatusChannel::RequestLive(uint8_t code) {
    if (outOfStep_ && !ReconnectLocked()) return std::nullopt;
    if (!IsConnected()) return std::nullopt;
    auto fail = [this]() -> PrinterReply {
        outOfStep_ = true;
        return std::nullopt;
    };
    if (Send(&code, 1) != 1) return fail();
    uint8_t prefix[2];
    if (Receive(prefix, sizeof prefix) != int32_t(sizeof prefix)) return fail();
    const uint16_t length = uint16_t(prefix[0] | (prefix[1] << 8));
    std::vector<uint8_t> reply(length);
    if (length != 0 && Receive(reply.data(), length) != int32_t(length)) return fail();
    return reply;
}

PrinterStatusChannel::RelayResult PrinterStatusChannel::Relay(uint8_t code, const RelaySink& sink) {
    if (offline_.load()) return RelayResult::kNoReply;
    std::lock_guard lock(mutex_);
    if (outOfStep_ && !ReconnectLocked()) return RelayResult::kNoReply;
    if (!IsConnected()) return RelayResult::kNoReply;
    uint8_t prefix[4];
    if (Send(&code, 1) != 1 || Receive(prefix, sizeof prefix) != int32_t(sizeof prefix)) {
        outOfStep_ = true;
        return RelayResult::kNoReply;
    }
    const uint32_t length =
        uint32_t(prefix[0]) | uint32_t(prefix[1]) << 8 | uint32_t(prefix[2]) << 16 | uint32_t(prefix[3]) << 24;
    // With no begin the reply is still read to the end. For example, prefix 00 00 02 00 gives
    // 131072 bytes, which arrive as two 65536-byte pieces. A zero length reads nothing and returns
    // kRelayed.
    bool handing = sink.begin ? sink.begin(length) : false;
    // The peer's length is never allocated: the reply passes through one bounded piece.
    std::vector<uint8_t> piece(std::min(length, kRelayPieceBytes));
    for (uint32_t left = length; left > 0;) {
        const uint32_t size = std::min(left, kRelayPieceBytes);
        if (Receive(piece.data(), int32_t(size)) != int32_t(size)) {
            outOfStep_ = true;
            return RelayResult::kBroken;
        }
        if (handing) handing = sink.piece ? sink.piece({piece.data(), size}) : false;
        left -= size;
    }
    return RelayResult::kRelayed;
}

// Reads the whole file in 4096-byte chunks. An empty file gives an empty reply, while a missing
// file or a read error gives nothing.
PrinterReply PrinterStatusChannel::RequestOffline(uint8_t code) const {
    if (RequestName(code)[0] == '\0') return std::nullopt;
    File file = OpenFile(ReplyPath(code), "rb");
    if (!file) return std::nullopt;
    std::vector<uint8_t> reply;
    uint8_t chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) reply.insert(reply.end(), chunk, chunk + got);
    if (std::ferror(file.get())) return std::nullopt;
    return reply;
}

// The path is built under mutex_, but the durable write runs after releasing it, so requests do
// not wait on disk I/O.
bool PrinterStatusChannel::WriteReplyFile(uint8_t code, std::span<const uint8_t> reply) const {
    if (RequestName(code)[0] == '\0') return false;
    std::string path;
    {
        std::lock_guard lock(mutex_);
        path = ReplyPath(code);
    }
    return plat::WriteFileDurably(path, reply.data(), reply.size());
}

int DumpPrinterStatus(PrinterStatusChannel& channel) {
    int written = 0;
    // Stops at the null entry at index kCount; the empty name of code 3 is skipped.
    for (uint8_t code = 1; PrinterStatusChannel::kRequestNames[code] != nullptr; ++code) {
        const char* name = PrinterStatusChannel::kRequestNames[code];
        if (name[0] == '\0') continue;
        PrinterReply reply = channel.Request(code);
        if (!reply) continue;
        if (channel.IsOffline()) continue;  // the files are the source; never truncate them while reading
        if (channel.WriteReplyFile(code, *reply)) ++written;
    }
    return written;
}

// A 40-byte reply sets state and percent but leaves millimetresPrinted 0. Bytes 48–51 are copied
// in host byte order.
PrinterStatusFields PrinterStatusFields::From(std::span<const uint8_t> reply) {
    PrinterStatusFields fields;
    if (reply.size() > 0) fields.state = reply[0];
    if (reply.size() > 39) fields.percent = reply[39];
    if (reply.size() >= 52)
        std::memcpy(&fields.millimetresPrinted, reply.data() + 48, sizeof fields.millimetresPrinted);
    return fields;
}

}  // namespace jx
