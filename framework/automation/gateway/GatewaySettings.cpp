/*
 * Reads the gateway network from the environment and tells whether a CPU address has a complete
 * entry in the kernel's ARP table.
 */
#include "framework/automation/gateway/GatewaySettings.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/net/Ipv4.h"
#include "platform/net/SocketOps.h"
#include "platform/os/Environment.h"

namespace zkf {

bool GatewaySettings::SetNetwork(const std::string& text) {
    uint32_t address = 0;
    if (!plat::net::ParseIpv4((text + ".0").c_str(), address)) return false;
    network = address;
    return true;
}

GatewaySettings GatewaySettings::FromEnvironment() {
    GatewaySettings settings;
    // A malformed setting keeps the default network.
    settings.SetNetwork(plat::EnvironmentText(kNetworkSetting, kDefaultNetwork));
    return settings;
}

bool ProbeNeighbour(uint32_t address) {
    if ((address >> 24) == 127) return true;
    int error = 0;
    plat::net::Socket udp = plat::net::OpenUdpSocket({plat::net::kAnyAddress, 0}, false, error);
    if (udp) {
        sockaddr_in to = plat::net::ToSockaddr({address, 9});
        // The empty datagram only triggers address resolution; neither its outcome nor a failed
        // socket is checked.
        plat::net::SendDatagram(udp.Fd(), "", 0, to, sizeof to);
    }
    // IP address, HW type, Flags (0x2: complete), HW address, Mask, Device.
    std::ifstream table("/proc/net/arp");
    std::string line;
    const std::string wanted = plat::net::FormatIpv4(address);
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string ip, type, flags;
        fields >> ip >> type >> flags;
        // Flags are hex; bit 0x2 marks a complete entry.
        if (ip == wanted && (std::strtoul(flags.c_str(), nullptr, 16) & 0x2)) return true;
    }
    return false;
}

}  // namespace zkf
