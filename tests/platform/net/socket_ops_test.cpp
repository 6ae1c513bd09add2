/*
 * Tests the socket helpers over loopback: address parsing and formatting, descriptor flags,
 * sending to a closed peer, shutting down a blocked datagram receive, and receive timeouts. Each
 * TCP test opens a listener on port 0, reads the port it was given with LocalPort and connects to
 * it, so no test needs a fixed free port.
 */
#include "platform/net/SocketOps.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <thread>

namespace net = plat::net;
using namespace std::chrono_literals;

TEST(Ipv4, ParsesOnlyPlainDottedQuads) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t address;
    };
    const Case cases[] = {
        {"127.0.0.1", true, 0x7F000001},
        {"192.168.10.254", true, 0xC0A80AFE},
        {"0.0.0.0", true, 0},
        {"255.255.255.255", true, ~0u},
        {"256.0.0.1", false, 0},
        {"1.2.3", false, 0},
        {"0x7f.0.0.1", false, 0},
        {"1.2.3.4 ", false, 0},
        {"", false, 0},
        {"printer", false, 0},
        {nullptr, false, 0},
    };
    for (const Case& c : cases) {
        uint32_t address = 0;
        EXPECT_EQ(net::ParseIpv4(c.text, address), c.ok) << (c.text ? c.text : "(null)");
        // The output is checked only for accepted input; nothing is expected of it on failure.
        if (c.ok) {
            EXPECT_EQ(address, c.address) << c.text;
        }
    }
    EXPECT_EQ(net::FormatIpv4(0xC0A80AFE), "192.168.10.254");
}

TEST(SocketOps, DescriptorsAreCloseOnExec) {
    net::ListenResult listener = net::OpenTcpListener({net::kLoopbackAddress, 0}, 5);
    ASSERT_TRUE(listener.socket);
    net::ConnectResult client = net::ConnectTcp({net::kLoopbackAddress, net::LocalPort(listener.socket.Fd())}, 1000);
    ASSERT_TRUE(client.socket);
    net::Ipv4Endpoint peer;
    int error = 0;
    net::Socket accepted = net::AcceptConnection(listener.socket.Fd(), peer, error);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(peer.address, net::kLoopbackAddress);
    net::Socket udp = net::OpenUdpSocket({net::kLoopbackAddress, 0}, true, error);
    // FD_CLOEXEC on every kind of descriptor keeps them from passing into programs started with
    // exec.
    for (int fd : {listener.socket.Fd(), client.socket.Fd(), accepted.Fd(), udp.Fd()})
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
    EXPECT_FALSE(fcntl(client.socket.Fd(), F_GETFL) & O_NONBLOCK);  // handed back blocking
}

TEST(SocketOps, SendToAClosedPeerFailsWithoutSigpipe) {
    // With SIGPIPE at its default action a send without MSG_NOSIGNAL would end the test run.
    auto previous = std::signal(SIGPIPE, SIG_DFL);
    net::ListenResult listener = net::OpenTcpListener({net::kLoopbackAddress, 0}, 5);
    net::ConnectResult client = net::ConnectTcp({net::kLoopbackAddress, net::LocalPort(listener.socket.Fd())}, 1000);
    net::Ipv4Endpoint peer;
    int error = 0;
    net::Socket accepted = net::AcceptConnection(listener.socket.Fd(), peer, error);
    // Once the accepted side is closed, the connection refuses further data.
    accepted.Close();
    std::string block(65536, 'x');
    net::IoResult r;
    // The first sends may still fit in kernel buffers, so up to 100 blocks of 64 KiB are sent
    // until one fails.
    for (int i = 0; i < 100 && r.Ok(); ++i) r = net::SendAll(client.socket.Fd(), block.data(), block.size());
    EXPECT_TRUE(r.error == EPIPE || r.error == ECONNRESET) << r.error;
    std::signal(SIGPIPE, previous);
}

TEST(SocketOps, ShutdownWakesABlockedDatagramReceive) {
    int error = 0;
    net::Socket udp = net::OpenUdpSocket({net::kLoopbackAddress, 0}, false, error);
    ASSERT_TRUE(udp);
    // The error starts at 0, so only a receive that reports ESHUTDOWN passes.
    net::IoResult result{1, 0};
    std::thread receiver([&] {
        char buffer[16];
        sockaddr_in from{};
        socklen_t length = 0;
        result = net::ReceiveDatagram(udp.Fd(), buffer, sizeof buffer, from, length);
    });
    // The pause gives the receiver time to block before the shutdown.
    std::this_thread::sleep_for(100ms);
    net::ShutdownBoth(udp.Fd());
    // join also makes the thread's write to result visible here.
    receiver.join();
    EXPECT_EQ(result.error, ESHUTDOWN);
}

TEST(SocketOps, ReceiveTimeoutIsReportedAsTimeout) {
    net::ListenResult listener = net::OpenTcpListener({net::kLoopbackAddress, 0}, 5);
    net::ConnectResult client = net::ConnectTcp({net::kLoopbackAddress, net::LocalPort(listener.socket.Fd())}, 1000);
    // Nothing is ever sent, so the timeout set here is what ends the one-byte receive; the error
    // is checked through IsTimeoutError rather than against one errno value.
    ASSERT_TRUE(net::SetReceiveTimeout(client.socket.Fd(), 50));
    char byte;
    net::IoResult r = net::ReceiveSome(client.socket.Fd(), &byte, 1);
    EXPECT_TRUE(net::IsTimeoutError(r.error)) << r.error;
}
