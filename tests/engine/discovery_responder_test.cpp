/*
 * Tests NetworkResponder's answer to a 64-byte discovery datagram: the pure BuildReply on single
 * requests, and a live responder on a UDP port fed by a client. A request carries one text at
 * offset 0 and another at offset 8, and only one pair is answered. The reply keeps the request's
 * bytes, puts its own text at offset 8 and the address at offset 16, cut to 47 characters plus a
 * terminator. The live test also checks that ignored and empty datagrams do no harm and what the
 * responder logs between opening and Close.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/printer/PrinterState.h"
#include "engine/rip/NetworkResponder.h"
#include "framework/core/log/ZKFlog.h"

using namespace zkf;
using namespace jx;

namespace {

std::vector<uint8_t> Request(const char* first, const char* second) {
    std::vector<uint8_t> datagram(64, 0);
    // Bytes 24 to 63 hold their own offsets, so the reply can be seen to carry them back
    // unchanged.
    for (int i = 24; i < 64; ++i) datagram[i] = uint8_t(i);  // the rest is echoed
    std::memcpy(datagram.data(), first, std::strlen(first) + 1);
    // The second text overwrites byte 8, so a first text of 8 characters, such as "RIZovuzX", is
    // left with no terminator inside its field.
    std::memcpy(datagram.data() + 8, second, std::strlen(second) + 1);
    return datagram;
}

class UdpClient {
public:
    explicit UdpClient(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        to_.sin_family = AF_INET;
        to_.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &to_.sin_addr);
    }
    ~UdpClient() { ::close(fd_); }
    void Send(const std::vector<uint8_t>& datagram) {
        ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to_), sizeof to_);
    }
    // The reply, or nothing within timeoutMs.
    std::vector<uint8_t> Reply(int timeoutMs) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return {};
        std::vector<uint8_t> reply(256);
        // 256 bytes is more than the 64-byte reply; a failed recv gives an empty result.
        const ssize_t got = ::recv(fd_, reply.data(), reply.size(), 0);
        reply.resize(got > 0 ? size_t(got) : 0);
        return reply;
    }

private:
    int fd_ = -1;
    sockaddr_in to_{};
};

}  // namespace

TEST(DiscoveryResponder, ReplyBytes) {
    struct Case {
        const char* what;
        std::vector<uint8_t> request;
        std::string address;
        bool answered;
    };
    const Case cases[] = {
        {"search", Request("RIZovuz", "WhoRU"), "192.168.10.2", true},
        {"other question", Request("RIZovuz", "WhoAreU"), "192.168.10.2", false},
        {"other search", Request("RIZovuy", "WhoRU"), "192.168.10.2", false},
        {"no terminator after the search", Request("RIZovuzX", "WhoRU"), "192.168.10.2", false},
        {"address of 32 characters", Request("RIZovuz", "WhoRU"), std::string(32, '7'), true},
        {"address longer than the field", Request("RIZovuz", "WhoRU"), std::string(60, '8'), true},
    };
    for (const Case& c : cases) {
        uint8_t reply[64];
        ASSERT_EQ(NetworkResponder::BuildReply(c.request.data(), c.address, reply), c.answered) << c.what;
        if (!c.answered) continue;
        std::vector<uint8_t> expected = c.request;
        std::memcpy(expected.data() + 8, "HereIM", 7);
        // 47 characters leave the terminator at byte 63, the last byte. A 32-character address
        // puts it at byte 48 and leaves bytes 49 to 63 as echoed, while a 60-character address is
        // cut to 47.
        const size_t length = std::min<size_t>(c.address.size(), 47);
        std::memcpy(expected.data() + 16, c.address.data(), length);
        expected[16 + length] = 0;
        EXPECT_EQ(std::vector<uint8_t>(reply, reply + 64), expected) << c.what;
    }
}

TEST(DiscoveryResponder, AnswersTheSenderIgnoresOthersAndSurvivesEmptyDatagrams) {
    const uint64_t logFrom = TheLog().TotalCount();
    PrinterState printer;
    PrinterInfoBlock info;
    std::strcpy(info.dataPortAddress, "10.0.0.7");
    printer.SetInfo(info);
    NetworkResponder responder(&printer);
    ASSERT_TRUE(responder.OpenUdp(NetworkResponder::kName, 0, false));
    UdpClient rip(responder.LocalPort());

    rip.Send(Request("RIZovuz", "WhoAreU"));
    EXPECT_TRUE(rip.Reply(300).empty());
    // An empty datagram draws no reply, and the responder must still answer the next request.
    rip.Send({});
    // A short datagram counts as zero-filled: the texts are whole, so it is answered.
    std::vector<uint8_t> shortRequest = Request("RIZovuz", "WhoRU");
    // The 14 bytes hold "RIZovuz" and its terminator (8) and "WhoRU" and its terminator (6), so
    // both texts are complete.
    shortRequest.resize(14);
    rip.Send(shortRequest);
    std::vector<uint8_t> reply = rip.Reply(3000);
    ASSERT_EQ(reply.size(), 64u);
    EXPECT_EQ(std::memcmp(reply.data(),
                          "RIZovuz\0HereIM\0\0"
                          "10.0.0.7\0",
                          25),
              0);
    // The missing bytes from 14 on are read as zeros, so nothing past the address is echoed.
    EXPECT_TRUE(std::all_of(reply.begin() + 25, reply.end(), [](uint8_t b) { return b == 0; }));
    responder.Close();
    // A close is the normal end, not an error.
    std::vector<std::string> lines;
    for (const LogEntry& entry : TheLog().Snapshot(logFrom))
        if (std::string(entry.text).rfind("Responder", 0) == 0) lines.emplace_back(entry.text);
    EXPECT_EQ(lines, (std::vector<std::string>{"Responder running...", "Responder terminated."}));
}
