#pragma once
// The RIP's status port: each request byte is answered locally (6), relayed with its own
// u32 framing (3), or passed to the printer's status link and answered with a u16 length.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "engine/printer/PrinterStatusChannel.h"
#include "framework/core/net/ZKFsocket.h"

namespace jx {

// The printer's shared status link as the status port uses it. Each request with its reply
// runs under the link's lock.
class StatusLink {
public:
    using RelayResult = PrinterStatusChannel::RelayResult;
    // Called once with the reply's length, then with its bytes in pieces; false stops the
    // hand-over (the link still reads the rest, so it stays in step).
    using RelaySink = PrinterStatusChannel::RelaySink;

    virtual ~StatusLink() = default;
    virtual PrinterReply Request(uint8_t code) = 0;
    // Sends code and streams the u32-length reply to the sink. kNoReply: nothing was handed
    // on; kBroken: the reply broke off after begin was called.
    virtual RelayResult Relay(uint8_t code, const RelaySink& sink) = 0;
};

// StatusLink over the application's PrinterStatusChannel.
class PrinterStatusLink : public StatusLink {
public:
    explicit PrinterStatusLink(PrinterStatusChannel& channel) : channel_(channel) {}
    PrinterReply Request(uint8_t code) override { return PrinterStatusRequest(channel_, code); }
    RelayResult Relay(uint8_t code, const RelaySink& sink) override { return channel_.Relay(code, sink); }

private:
    PrinterStatusChannel& channel_;
};

class StatusReporter : public zkf::ZKFsocket {
public:
    static constexpr const char* kListenerName = "JX-StatusPort";
    static constexpr uint16_t kDefaultPort = 9101;
    static constexpr uint8_t kLocalRequest = 6;
    static constexpr uint8_t kReadyState = 8;
    static constexpr int kSendTimeoutMs = 10000;

    // Every connection's clone shares the link.
    explicit StatusReporter(std::shared_ptr<StatusLink> link = nullptr) : link_(std::move(link)) {}
    StatusReporter(const StatusReporter& other) = default;
    ~StatusReporter() override { Close(); }

    std::unique_ptr<zkf::ZKFsocket> Clone() const override { return std::make_unique<StatusReporter>(*this); }
    void Run() override;

private:
    bool AnswerLocal();
    bool AnswerRelayed(uint8_t code);
    bool AnswerFromPrinter(uint8_t code);

    std::shared_ptr<StatusLink> link_;
};

}  // namespace jx
