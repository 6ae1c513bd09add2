/*
 * Lists interfaces from the kernel's name index, then fills in hardware and IPv4 addresses from
 * getifaddrs. It configures an interface by running the ip and DHCP client programs as argument
 * vectors, each with a 30-second limit. Every argument is checked by IsDottedQuad,
 * MaskPrefixLength or IsInterfaceName before any program runs. The program names live in a
 * mutex-guarded, never-freed table that SetNetworkTools replaces; callers copy a name under the
 * lock and run the program after releasing it, so a slow program does not block other callers.
 */
#include "platform/os/NetworkAdapters.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "platform/os/Process.h"

namespace plat {
namespace {

constexpr std::chrono::seconds kToolTimeout{30};

struct Tools {
    std::mutex mutex;
    std::string ip = "ip";
    std::string dhcp = "dhclient";
};

Tools& TheTools() {
    static auto* tools = new Tools();
    return *tools;
}

bool RunTool(const std::vector<std::string>& argv) {
    SpawnOptions options;
    options.quiet = true;
    return RunProcess(argv, kToolTimeout, options).Succeeded();
}

}  // namespace

std::vector<NetworkAdapter> ListNetworkAdapters() {
    std::vector<NetworkAdapter> adapters;
    if (struct if_nameindex* names = if_nameindex()) {
        // The array ends with an entry whose index is 0 and whose name is null.
        for (struct if_nameindex* n = names; n->if_index != 0 && n->if_name; ++n) {
            NetworkAdapter a;
            a.name = n->if_name;
            adapters.push_back(std::move(a));
        }
        if_freenameindex(names);
    }
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* i = list; i; i = i->ifa_next) {
            if (!i->ifa_addr || !i->ifa_name) continue;
            if (i->ifa_addr->sa_family == AF_PACKET) {
                // Read here rather than from /sys, which shows the namespace it was mounted in.
                const auto* ll = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
                // Only an address of exactly six bytes is copied; any other length leaves the
                // zeros.
                for (auto& a : adapters)
                    if (a.name == i->ifa_name && ll->sll_halen == a.hardwareAddress.size())
                        std::copy(ll->sll_addr, ll->sll_addr + ll->sll_halen, a.hardwareAddress.begin());
                continue;
            }
            if (i->ifa_addr->sa_family != AF_INET) continue;
            char text[INET_ADDRSTRLEN];
            const auto* sin = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
            if (!inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) continue;
            // An interface gets one text entry per IPv4 address it carries, in getifaddrs order.
            for (auto& a : adapters)
                if (a.name == i->ifa_name) a.ipv4Addresses.emplace_back(text);
        }
        freeifaddrs(list);
    }
    return adapters;
}

bool IsDottedQuad(const std::string& text) {
    int parts = 0;
    size_t i = 0;
    while (i <= text.size()) {
        size_t digits = 0;
        unsigned value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255) return false;
        ++parts;
        if (i == text.size()) break;
        if (text[i] != '.' || parts == 4) return false;
        ++i;
    }
    return parts == 4;
}

int MaskPrefixLength(const std::string& mask) {
    in_addr a;
    if (!IsDottedQuad(mask) || inet_pton(AF_INET, mask.c_str(), &a) != 1) return -1;
    const uint32_t bits = ntohl(a.s_addr);
    const uint32_t inverted = ~bits;
    if ((inverted & (inverted + 1)) != 0) return -1;  // ones must all lead
    return __builtin_popcount(bits);
}

bool IsInterfaceName(const std::string& name) {
    // IFNAMSIZ counts the terminating zero, so at most 15 characters pass.
    if (name.empty() || name.size() >= IFNAMSIZ || name[0] == '-') return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '.' || c == ':' || c == '@';
        if (!ok) return false;
    }
    return name != "." && name != "..";
}

bool SetAdapterStatic(const std::string& adapter, const std::string& address, const std::string& mask,
                      const std::string& gateway) {
    const int prefix = MaskPrefixLength(mask);
    if (!IsInterfaceName(adapter) || !IsDottedQuad(address) || prefix < 0) return false;
    if (!gateway.empty() && !IsDottedQuad(gateway)) return false;
    std::string ip;
    {
        std::lock_guard lock(TheTools().mutex);
        ip = TheTools().ip;
    }
    const std::string cidr = address + "/" + std::to_string(prefix);
    // Flushing first makes the new address replace the old ones rather than join them; a failing
    // step stops the sequence with the earlier steps already applied.
    if (!RunTool({ip, "-4", "addr", "flush", "dev", adapter})) return false;
    if (!RunTool({ip, "-4", "addr", "add", cidr, "dev", adapter})) return false;
    if (!RunTool({ip, "link", "set", "dev", adapter, "up"})) return false;
    if (!gateway.empty() && !RunTool({ip, "-4", "route", "replace", "default", "via", gateway, "dev", adapter}))
        return false;
    return true;
}

bool SetAdapterDhcp(const std::string& adapter) {
    if (!IsInterfaceName(adapter)) return false;
    std::string dhcp;
    {
        std::lock_guard lock(TheTools().mutex);
        dhcp = TheTools().dhcp;
    }
    // dhclient reads -1 as a single attempt to get a lease.
    return RunTool({dhcp, "-1", adapter});
}

void SetNetworkTools(const std::string& ipProgram, const std::string& dhcpProgram) {
    std::lock_guard lock(TheTools().mutex);
    TheTools().ip = ipProgram;
    TheTools().dhcp = dhcpProgram;
}

}  // namespace plat
