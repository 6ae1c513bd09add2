#pragma once
// Network interfaces: listing, and setting an IPv4 address through the `ip` tool, run from
// an argument vector with every argument validated first.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

struct NetworkAdapter {
    std::string name;
    std::array<uint8_t, 6> hardwareAddress{};
    std::vector<std::string> ipv4Addresses;
};

// Every interface, in interface index order, whether or not it has an IPv4 address.
std::vector<NetworkAdapter> ListNetworkAdapters();

// Four decimal numbers 0-255 separated by dots, nothing else.
bool IsDottedQuad(const std::string& text);
// The prefix length of a contiguous dotted-quad mask, or -1.
int MaskPrefixLength(const std::string& mask);
// A name the kernel accepts that cannot be read as an option: 1-15 bytes of letters,
// digits and "-_.:@", not beginning with "-".
bool IsInterfaceName(const std::string& name);

// Replaces the interface's IPv4 addresses with address/mask and brings it up; with a
// gateway, also the default route through it. False on invalid input or a failed command.
bool SetAdapterStatic(const std::string& adapter, const std::string& address, const std::string& mask,
                      const std::string& gateway = "");
// Hands the interface to a DHCP client (dhclient).
bool SetAdapterDhcp(const std::string& adapter);

// Tests run a stand-in for `ip` and `dhclient`.
void SetNetworkTools(const std::string& ipProgram, const std::string& dhcpProgram);

}  // namespace plat
