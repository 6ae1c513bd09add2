#pragma once
// Where the gateway CPUs are and how the start-up treats them. CPU n sits at the machine
// network's address with last byte n; the network is the setting JX_GATEWAY_NETWORK (its first
// three bytes, default "192.168.10"). Tests point it at 127.A.B and may move the ports.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zkf {

struct GatewaySettings {
    static constexpr const char* kNetworkSetting = "JX_GATEWAY_NETWORK";
    static constexpr const char* kDefaultNetwork = "192.168.10";

    uint32_t network = 0xC0A80A00;  // host order, last byte 0
    uint16_t commandPort = 50000;
    uint16_t dataPort = 50001;
    // How long the lines may report "still working" after their set-up.
    int32_t statusDoneTimeoutMs = 30000;
    // Pause between two connect tries of one pass, so a booting CPU is not hammered.
    int32_t connectPauseMs = 100;
    // Connection passes before the start gives up; 0 waits until the start is stopped.
    int32_t maxPasses = 0;
    // Joined with "-no_guarding" and "-no_watchdog" from the command line.
    bool noGuarding = false;
    bool noWatchdog = false;
    // Folders searched for the firmware files; empty: the update folders of the program.
    std::vector<std::string> updateFolders;
    // Address resolution before a firmware update; null: the neighbour probe below.
    std::function<bool(uint32_t address)> probeAddress;

    uint32_t CpuAddress(int cpu) const { return (network & 0xFFFFFF00u) | static_cast<uint32_t>(cpu & 0xFF); }
    // False when text is not three dotted bytes ("192.168.10").
    bool SetNetwork(const std::string& text);
    static GatewaySettings FromEnvironment();
};

// Loopback answers at once; elsewhere one datagram starts the neighbour resolution and the
// kernel's neighbour table says whether the address answered.
bool ProbeNeighbour(uint32_t address);

}  // namespace zkf
