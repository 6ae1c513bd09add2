#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "framework/core/net/ZKFsocket.h"

namespace jx {

// Request codes of the printer's status port, one byte on the wire.
namespace PrinterRequest {
constexpr uint8_t kStatus = 1;
constexpr uint8_t kInkConfig = 2;
constexpr uint8_t kRelay = 3;  // only relayed for the RIP, with its own framing
constexpr uint8_t kPrinterInfo = 4;
constexpr uint8_t kPrintModeList = 5;
constexpr uint8_t kExtendedCommands = 6;
constexpr uint8_t kJovarexInfo = 7;
constexpr uint8_t kCount = 8;
}  // namespace PrinterRequest

using PrinterReply = std::optional<std::vector<uint8_t>>;

// Client of the printer controller's status port: one request byte out, a reply with a u16
// length back. Offline, requests are answered from reply files named after the request.
// One instance may be shared by several threads: each request with its reply, and the
// connect and close of the link, run under the channel's mutex.
class PrinterStatusChannel : public zkf::ZKFsocket {
public:
    static constexpr const char* kLinkName = "PrinterStatus";
    static constexpr uint16_t kDefaultPort = 9101;
    static constexpr int kDefaultReplyTimeoutMs = 10000;
    // Request names by code, ended by a null entry; empty names are never requested.
    static constexpr const char* kRequestNames[PrinterRequest::kCount + 1] = {"",
                                                                              "XR_STATUS",
                                                                              "XR_INKCONFIG",
                                                                              "",
                                                                              "XR_PRINTERINFO",
                                                                              "XR_PRINTMODE_LIST",
                                                                              "XR_EXTENDED_COMMANDS",
                                                                              "XR_JOVAREX_INFO",
                                                                              nullptr};

    PrinterStatusChannel();
    PrinterStatusChannel(const PrinterStatusChannel& other);
    ~PrinterStatusChannel() override;

    std::unique_ptr<zkf::ZKFsocket> Clone() const override;
    void Run() override {}

    // Closes any previous connection first. timeoutSeconds 0 keeps trying (one try a second).
    // error (when given) receives the system's error of a failed connect.
    bool ConnectLink(const std::string& address, uint16_t port, int timeoutSeconds, int* error = nullptr);
    void CloseLink();
    bool IsLinkUp() const { return linkUp_.load(); }

    // A fresh reply, or nothing on any failure. A reply that does not arrive in time leaves the
    // connection out of step, so it is closed and the next request connects again (bounded).
    PrinterReply Request(uint8_t code);

    enum class RelayResult { kNoReply, kRelayed, kBroken };
    // Takes a relayed reply: begin once with its length, then piece with its bytes in order,
    // never more than kRelayPieceBytes at a time. Either returning false means the receiver
    // is gone: the rest is still read and discarded, so the link stays in step.
    struct RelaySink {
        std::function<bool(uint32_t length)> begin;
        std::function<bool(std::span<const uint8_t> piece)> piece;
    };
    static constexpr uint32_t kRelayPieceBytes = 64 * 1024;
    // Sends code and streams its u32-length reply to the sink under the channel's lock, with
    // the reply time-out on every read. kNoReply: begin was not called (offline, no link, or
    // no length came); kBroken: the link failed after begin and is reconnected next time.
    RelayResult Relay(uint8_t code, const RelaySink& sink);

    // Any thread: the request or relay waiting on the printer fails now, and every later one at
    // once (no reconnection), until AllowRequests. The program's stop must not wait for a
    // printer that does not answer.
    void Interrupt();
    void AllowRequests();

    void SetOffline(bool offline) { offline_.store(offline); }
    bool IsOffline() const { return offline_.load(); }
    // Where offline reply files are read and dumps are written (default: the working directory).
    void SetReplyFolder(const std::string& folder);
    void SetReplyTimeout(int milliseconds) { replyTimeoutMs_.store(milliseconds); }

    // Writes a reply file as offline mode reads it, durably (a power cut leaves the old or the new).
    bool WriteReplyFile(uint8_t code, std::span<const uint8_t> reply) const;

    static const char* RequestName(uint8_t code);

private:
    PrinterReply RequestLive(uint8_t code);
    PrinterReply RequestOffline(uint8_t code) const;
    bool ReconnectLocked();
    std::string ReplyPath(uint8_t code) const;
    // Under mutex_: a connection made is shown to Interrupt (false, and closed, once interrupted);
    // one closed is withdrawn from it first, so it never shuts a descriptor reused by another.
    bool AdoptConnection();
    void DropConnection();
    bool Interrupted();

    mutable std::mutex mutex_;
    std::atomic<bool> offline_{false};
    std::atomic<bool> linkUp_{false};
    std::atomic<int> replyTimeoutMs_{kDefaultReplyTimeoutMs};
    std::string address_;            // under mutex_
    uint16_t port_ = kDefaultPort;   // under mutex_
    bool outOfStep_ = false;         // under mutex_
    std::string replyFolder_ = ".";  // under mutex_
    std::mutex interruptMutex_;
    int liveSocket_ = -1;       // under interruptMutex_
    bool interrupted_ = false;  // under interruptMutex_
};

// The function names the rest of the engine uses.
inline PrinterReply PrinterStatusRequest(PrinterStatusChannel& channel, uint8_t code) {
    return channel.Request(code);
}

// Requests every named code and writes each reply, unchanged, to a file of the request's
// name in the channel's reply folder. Returns how many files were written.
int DumpPrinterStatus(PrinterStatusChannel& channel);

// The XR_STATUS fields this program reads; a field the reply does not cover reads as 0, so a
// short reply means "not ready".
struct PrinterStatusFields {
    static constexpr uint8_t kReady = 8;
    static constexpr uint8_t kPrinting = 9;

    uint8_t state = 0;
    uint8_t percent = 0;
    uint32_t millimetresPrinted = 0;

    static PrinterStatusFields From(std::span<const uint8_t> reply);
};

}  // namespace jx
