// Network adapters: validation, the `ip` argument vectors, and listing.
#include <gtest/gtest.h>

#include "os_test_support.h"
#include "platform/os/NetworkAdapters.h"

// A valid quad has exactly four decimal parts, each from 0 to 255. It has no spaces, no empty part
// and nothing after the last part, and a four-digit part such as 0001 is refused even though its
// value is 1.
TEST(NetworkAdapters, DottedQuadsMasksAndNames) {
    struct Quad {
        const char* text;
        bool ok;
    };
    for (const Quad& q : std::initializer_list<Quad>{{"192.168.1.10", true},
                                                     {"0.0.0.0", true},
                                                     {"255.255.255.255", true},
                                                     {"256.1.1.1", false},
                                                     {"1.2.3", false},
                                                     {"1.2.3.4.5", false},
                                                     {"1.2.3.4 ", false},
                                                     {" 1.2.3.4", false},
                                                     {"1..3.4", false},
                                                     {"1.2.3.4;reboot", false},
                                                     {"0001.2.3.4", false},
                                                     {"", false}})
        EXPECT_EQ(plat::IsDottedQuad(q.text), q.ok) << q.text;

    struct Mask {
        const char* text;
        int prefix;
    };
    for (const Mask& m : std::initializer_list<Mask>{{"255.255.255.0", 24},
                                                     {"255.255.252.0", 22},
                                                     {"255.255.255.255", 32},
                                                     {"0.0.0.0", 0},
                                                     {"255.0.255.0", -1},
                                                     {"0.255.255.255", -1},
                                                     {"255.255.255", -1}})
        EXPECT_EQ(plat::MaskPrefixLength(m.text), m.prefix) << m.text;

    // Names are limited to 15 bytes, the Linux limit that leaves room for the terminating NUL. A
    // leading dash, a space, a slash or an empty name is also refused.
    EXPECT_TRUE(plat::IsInterfaceName("DataPort-10GbE"));
    EXPECT_TRUE(plat::IsInterfaceName("eth0"));
    EXPECT_FALSE(plat::IsInterfaceName("DataPort-10GbE-x"));  // 16 bytes
    EXPECT_FALSE(plat::IsInterfaceName("-all"));
    EXPECT_FALSE(plat::IsInterfaceName("eth0 up"));
    EXPECT_FALSE(plat::IsInterfaceName("a/b"));
    EXPECT_FALSE(plat::IsInterfaceName(""));
}

TEST(NetworkAdapters, StaticAddressRunsIpWithValidatedArguments) {
    TempFolder tmp;
    const std::string record = tmp / "calls";
    const std::string ip = tmp / "ip";
    // The fake ip appends its arguments as one line per call, so the record shows exactly which
    // calls ran and in what order.
    WriteScript(ip, "echo \"$*\" >> '" + record + "'\n");
    const std::string failing = tmp / "ip-fails";
    WriteScript(failing, "exit 2\n");
    // The dhclient path names a file that is never written; only ip is exercised here.
    plat::SetNetworkTools(ip, tmp / "dhclient");

    EXPECT_TRUE(plat::SetAdapterStatic("DataPort-1GbE", "10.1.2.3", "255.255.0.0"));
    EXPECT_EQ(ReadText(record),
              "-4 addr flush dev DataPort-1GbE\n"
              "-4 addr add 10.1.2.3/16 dev DataPort-1GbE\n"
              "link set dev DataPort-1GbE up\n");
    std::filesystem::remove(record);
    // With a gateway, the default route is replaced through that adapter as well.
    EXPECT_TRUE(plat::SetAdapterStatic("eth1", "10.1.2.3", "255.255.255.0", "10.1.2.1"));
    EXPECT_NE(ReadText(record).find("-4 route replace default via 10.1.2.1 dev eth1\n"), std::string::npos);
    std::filesystem::remove(record);

    // Each bad argument (a command after the address, a broken mask, a dash name, a non-quad
    // gateway) is refused before ip runs.
    EXPECT_FALSE(plat::SetAdapterStatic("eth1", "10.1.2.3; reboot", "255.255.255.0"));
    EXPECT_FALSE(plat::SetAdapterStatic("eth1", "10.1.2.3", "255.0.255.0"));
    EXPECT_FALSE(plat::SetAdapterStatic("-eth1", "10.1.2.3", "255.255.255.0"));
    EXPECT_FALSE(plat::SetAdapterStatic("eth1", "10.1.2.3", "255.255.255.0", "gateway"));
    EXPECT_FALSE(std::filesystem::exists(record));  // nothing ran

    plat::SetNetworkTools(failing, tmp / "dhclient");
    // A tool that exits with a non-zero status (2 here) makes the call fail.
    EXPECT_FALSE(plat::SetAdapterStatic("eth1", "10.1.2.3", "255.255.255.0"));
    // The real tool names are put back so that later tests do not run the scripts inside the
    // removed folder.
    plat::SetNetworkTools("ip", "dhclient");
}

TEST(NetworkAdapters, ListsTheLoopback) {
    const auto adapters = plat::ListNetworkAdapters();
    // This relies on the machine having a loopback adapter named lo that carries 127.0.0.1.
    const auto lo = std::find_if(adapters.begin(), adapters.end(), [](auto& a) { return a.name == "lo"; });
    ASSERT_NE(lo, adapters.end());
    EXPECT_NE(std::find(lo->ipv4Addresses.begin(), lo->ipv4Addresses.end(), "127.0.0.1"), lo->ipv4Addresses.end());
}
