#pragma once
// Answers the RIP's discovery datagrams on UDP with this machine's data-port address.
#include <cstdint>
#include <string_view>

#include "framework/core/net/ZKFsocket.h"

namespace jx {

class PrinterState;

class NetworkResponder : public zkf::ZKFsocket {
public:
    static constexpr const char* kName = "JX-Responder";
    static constexpr uint16_t kDefaultPort = 9101;
    static constexpr int kDatagramSize = 64;

    explicit NetworkResponder(const PrinterState* printer = nullptr) : printer_(printer) {}
    NetworkResponder(const NetworkResponder& other) = default;
    ~NetworkResponder() override { Close(); }

    std::unique_ptr<zkf::ZKFsocket> Clone() const override { return std::make_unique<NetworkResponder>(*this); }
    void Run() override;

    // True when the datagram asks for us; then reply holds the answer.
    static bool BuildReply(const uint8_t request[kDatagramSize], std::string_view address,
                           uint8_t reply[kDatagramSize]);

private:
    const PrinterState* printer_ = nullptr;
};

}  // namespace jx
