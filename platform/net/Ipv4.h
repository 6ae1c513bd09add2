#pragma once

#include <cstdint>
#include <string>

struct sockaddr_in;

namespace plat::net {

// An IPv4 address in host byte order plus a port.
struct Ipv4Endpoint {
    uint32_t address = 0;
    uint16_t port = 0;
};

constexpr uint32_t kAnyAddress = 0;
constexpr uint32_t kLoopbackAddress = 0x7F000001;

// Strict dotted-quad parsing (no hex, octal or short forms).
bool ParseIpv4(const char* text, uint32_t& address);
std::string FormatIpv4(uint32_t address);

sockaddr_in ToSockaddr(const Ipv4Endpoint& endpoint);
Ipv4Endpoint FromSockaddr(const sockaddr_in& address);

}  // namespace plat::net
