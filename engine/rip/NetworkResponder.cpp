/*
 * Answers discovery datagrams. Run receives each datagram, takes the data-port address from the
 * printer state when one was given, and hands both to BuildReply. Only a datagram that BuildReply
 * accepts is answered, with a full datagram sent back to its sender. A receive error ends the loop
 * and is logged unless errno is ESHUTDOWN.
 */
#include "engine/rip/NetworkResponder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "engine/printer/PrinterState.h"
#include "engine/store/StoreLog.h"

namespace jx {

namespace {

constexpr char kSearch[] = "RIZovuz";
constexpr char kQuestion[] = "WhoRU";
constexpr char kAnswer[] = "HereIM";
constexpr int kQuestionOffset = 8;
constexpr int kAddressOffset = 16;

}  // namespace

bool NetworkResponder::BuildReply(const uint8_t request[kDatagramSize], std::string_view address,
                                  uint8_t reply[kDatagramSize]) {
    // Each sizeof counts the terminator, so the zero byte after the search text and after the
    // question must match as well.
    if (std::memcmp(request, kSearch, sizeof kSearch) != 0 ||
        std::memcmp(request + kQuestionOffset, kQuestion, sizeof kQuestion) != 0)
        return false;
    // The reply starts as a copy of the request, so every byte outside the answer and the address
    // is echoed back.
    std::memcpy(reply, request, kDatagramSize);
    // The answer and its terminator take 7 bytes, offsets 8 to 14; offset 15 keeps the request's
    // byte.
    std::memcpy(reply + kQuestionOffset, kAnswer, sizeof kAnswer);
    // The address field runs to the end of the datagram and always keeps its terminator.
    const size_t length = std::min<size_t>(address.size(), kDatagramSize - kAddressOffset - 1);
    std::memcpy(reply + kAddressOffset, address.data(), length);
    // A 60-character address is cut to 64 - 16 - 1 = 47 bytes, and the terminator lands at offset
    // 63.
    reply[kAddressOffset + length] = 0;
    return true;
}

void NetworkResponder::Run() {
    zkf::TheLog().Write(NetworkLogSource(), "Responder running...");
    for (;;) {
        uint8_t request[kDatagramSize] = {};
        zkf::UdpPeer peer;
        const int32_t received = ReceiveFrom(peer, request, kDatagramSize);
        if (received < 0) {
            if (errno != ESHUTDOWN) zkf::TheLog().Write(NetworkLogSource(), "Responder error %d", errno);
            break;
        }
        // An empty datagram is ignored: it must not end the responder for everyone.
        if (received == 0) continue;
        std::string address;
        // Without a printer state the address is empty, so the reply holds only a terminator at
        // offset 16.
        if (printer_) address = std::string(printer_->Info().DataPortAddress());
        uint8_t reply[kDatagramSize];
        // The request was zero-filled first, so the bytes a short datagram lacks are compared as
        // zeros.
        if (!BuildReply(request, address, reply)) continue;
        // A short send is only logged, and the loop goes on serving.
        if (SendTo(peer, reply, kDatagramSize) != kDatagramSize)
            zkf::TheLog().Write(NetworkLogSource(), "Responder error %d", errno);
    }
    zkf::TheLog().Write(NetworkLogSource(), "Responder terminated.");
}

}  // namespace jx
