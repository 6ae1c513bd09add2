// Arbitrary datagrams against the discovery responder's reply builder: only a true search is
// answered, the reply keeps the request's other bytes, and the announced address always ends
// inside the datagram.
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/rip/NetworkResponder.h"

using namespace jx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr int kSize = NetworkResponder::kDatagramSize;
    uint8_t request[kSize] = {};
    std::memcpy(request, data, size < kSize ? size : kSize);
    // The rest of the input is the address the printer announced, of any length.
    const std::string address =
        size > kSize ? std::string(reinterpret_cast<const char*>(data) + kSize, size - kSize) : std::string("10.0.0.7");
    uint8_t reply[kSize];
    std::memset(reply, 0xEE, sizeof reply);
    const bool answered = NetworkResponder::BuildReply(request, address, reply);
    const bool search = std::memcmp(request, "RIZovuz", 8) == 0 && std::memcmp(request + 8, "WhoRU", 6) == 0;
    if (answered != search) __builtin_trap();
    if (!answered) return 0;
    if (std::memcmp(reply, request, 8) != 0 || std::memcmp(reply + 8, "HereIM", 7) != 0) __builtin_trap();
    if (std::memchr(reply + 16, 0, kSize - 16) == nullptr) __builtin_trap();
    return 0;
}
