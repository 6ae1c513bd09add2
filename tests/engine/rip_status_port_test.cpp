/*
 * Tests a status reporter that answers one-byte request codes from client connections by asking a
 * status link and sending back a length-prefixed reply. The first test uses a scripted link to
 * check a local answer, a patched status, a passthrough with a two-byte length, empty and missing
 * replies, and a relay with a four-byte length. It also checks a relay that breaks off. The second
 * test runs through a printer simulator's status channel, with a large relay, a client leaving
 * mid-relay and then the printer link closed.
 */
#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "engine/rip/StatusReporter.h"
#include "printer_sim_harness.h"
#include "rip_test_support.h"

using namespace zkf;
using namespace jx;

using namespace riptest;

namespace {

// A status link with scripted replies per code; relays hand their reply over in pieces.
class ScriptedLink : public StatusLink {
public:
    // Replies by code; a code absent from the map gets nullopt, meaning no reply.
    std::map<uint8_t, PrinterReply> replies;
    std::optional<std::vector<uint8_t>> relay;
    bool relayBreaks = false;
    std::vector<uint8_t> requested;

    PrinterReply Request(uint8_t code) override {
        // The lock serializes calls from the reporter's connections and guards requested.
        std::lock_guard lock(mutex_);
        requested.push_back(code);
        auto it = replies.find(code);
        return it == replies.end() ? std::nullopt : it->second;
    }
    // Calls begin with the full size, then sends pieces of at most 1000 bytes; if begin refuses,
    // nothing is sent and kRelayed is still returned. With relayBreaks set, only the first half
    // goes out, 2500 of 5000 bytes, and kBroken follows the announced length.
    RelayResult Relay(uint8_t code, const RelaySink& sink) override {
        std::lock_guard lock(mutex_);
        requested.push_back(code);
        if (!relay) return RelayResult::kNoReply;
        if (!sink.begin(uint32_t(relay->size()))) return RelayResult::kRelayed;
        const size_t half = relayBreaks ? relay->size() / 2 : relay->size();
        for (size_t at = 0; at < half; at += 1000) {
            const size_t size = std::min<size_t>(1000, half - at);
            if (!sink.piece({relay->data() + at, size})) break;
        }
        return relayBreaks ? RelayResult::kBroken : RelayResult::kRelayed;
    }

private:
    std::mutex mutex_;
};

std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> list) {
    return list;
}

}  // namespace

TEST(RipStatusPort, RequestsAndReplies) {
    auto shared = std::make_shared<ScriptedLink>();
    ScriptedLink& link = *shared;
    std::vector<uint8_t> status(52, 9);
    link.replies[1] = status;
    link.replies[2] = Bytes({'C', 'M', 'Y', 'K', 0});
    link.replies[4] = std::vector<uint8_t>{};
    std::vector<uint8_t> relayed(5000);
    for (size_t i = 0; i < relayed.size(); ++i) relayed[i] = uint8_t(i * 7);
    link.relay = relayed;
    StatusReporter reporter(shared);
    ASSERT_TRUE(reporter.Listen(StatusReporter::kListenerName, 0, true, false));
    Client rip(reporter.LocalPort());

    struct Case {
        const char* what;
        uint8_t code;
        std::vector<uint8_t> expected;
    };
    // The code 1 reply comes back behind the two-byte length 52, 0, with its first byte replaced
    // by 8.
    std::vector<uint8_t> patched = {52, 0, 8};
    patched.insert(patched.end(), status.begin() + 1, status.end());
    std::vector<uint8_t> relayAnswer;
    PutU32(relayAnswer, uint32_t(relayed.size()));
    relayAnswer.insert(relayAnswer.end(), relayed.begin(), relayed.end());
    const Case cases[] = {
        {"local answer", 6, Bytes({5, 0, 'Z', 'U', 'D', 'U', 'Z'})},
        {"status patched to ready", 1, patched},
        {"other code passed through", 2, Bytes({5, 0, 'C', 'M', 'Y', 'K', 0})},
        {"empty reply", 4, Bytes({0, 0})},
        {"no reply", 5, Bytes({0, 0})},
        {"relay with u32 length", 3, relayAnswer},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(rip.Send({c.code})) << c.what;
        EXPECT_EQ(rip.Receive(c.expected.size()), c.expected) << c.what;
    }
    link.replies[1] = std::vector<uint8_t>{};  // an empty status is not patched
    ASSERT_TRUE(rip.Send({1}));
    EXPECT_EQ(rip.Receive(2), Bytes({0, 0}));
    link.relay.reset();
    ASSERT_TRUE(rip.Send({3}));
    EXPECT_EQ(rip.Receive(4), Bytes({0, 0, 0, 0}));
    EXPECT_EQ(link.requested, Bytes({1, 2, 4, 5, 3, 1, 3}));  // 6 never reaches the printer

    // A relay that breaks off after its length ends that connection only.
    link.relay = relayed;
    link.relayBreaks = true;
    ASSERT_TRUE(rip.Send({3}));
    // The client gets the four-byte length and the 2500 bytes that were sent, and then its
    // connection is closed.
    EXPECT_EQ(rip.Receive(4 + relayed.size() / 2).size(), 4 + relayed.size() / 2);
    EXPECT_TRUE(PeerClosed(rip.fd));
    // A new client is still served, so the broken relay ended only its own connection.
    Client other(reporter.LocalPort());
    ASSERT_TRUE(other.Send({6}));
    EXPECT_EQ(other.Receive(7).size(), 7u);
    reporter.Close();
    reporter.CloseConnections();
}

TEST(RipStatusPort, RelaysThroughThePrinterStatusChannel) {
    SimPrinter sim;
    ASSERT_TRUE(sim.Ready());
    PrinterStatusChannel channel;
    channel.SetReplyTimeout(1000);
    ASSERT_TRUE(channel.ConnectLink(sim.Host(), PrinterStatusChannel::kDefaultPort, 5));
    StatusReporter reporter(std::make_shared<PrinterStatusLink>(channel));
    ASSERT_TRUE(reporter.Listen(StatusReporter::kListenerName, 0, true, false));
    Client rip(reporter.LocalPort());
    // The same patching over the real channel: the first byte 9 becomes 8, behind the length 5, 0.
    ASSERT_TRUE(sim.Command(R"({"cmd": "reply", "code": 1, "hex": "0900000000"})"));
    ASSERT_TRUE(rip.Send({1}));
    EXPECT_EQ(rip.Receive(7), Bytes({5, 0, 8, 0, 0, 0, 0}));

    // Code 3: the printer's u32-length reply, larger than any one piece, passed on unchanged.
    std::vector<uint8_t> large(300000);
    for (size_t i = 0; i < large.size(); ++i) large[i] = uint8_t(i ^ (i >> 9));
    std::string hex;
    for (uint8_t b : large) {
        static constexpr char kDigits[] = "0123456789abcdef";
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    ASSERT_TRUE(sim.Command(R"({"cmd": "reply", "code": 3, "hex": ")" + hex + R"("})"));
    std::vector<uint8_t> relayAnswer;
    PutU32(relayAnswer, uint32_t(large.size()));
    relayAnswer.insert(relayAnswer.end(), large.begin(), large.end());
    ASSERT_TRUE(rip.Send({3}));
    EXPECT_EQ(rip.Receive(relayAnswer.size()), relayAnswer);

    // A client that goes away in the middle of a relay costs the shared link nothing: the
    // rest is drained, and the next client's relay and requests come whole.
    {
        // This client reads only 1000 bytes and closes at the end of the scope, mid-relay.
        Client leaving(reporter.LocalPort());
        ASSERT_TRUE(leaving.Send({3}));
        EXPECT_EQ(leaving.Receive(1000).size(), 1000u);
    }
    Client next(reporter.LocalPort());
    ASSERT_TRUE(next.Send({3}));
    EXPECT_EQ(next.Receive(relayAnswer.size()), relayAnswer);
    ASSERT_TRUE(next.Send({7}));
    // 0, 1 is a little-endian length of 256, so 256 more bytes follow.
    EXPECT_EQ(next.Receive(2), Bytes({0, 1}));
    EXPECT_EQ(next.Receive(256).size(), 256u);
    // A single status connection for the whole test shows that the leaving client did not force
    // the link to reconnect.
    EXPECT_EQ(sim.CountOf("status_connect"), 1u);

    // Printer gone: length 0.
    channel.CloseLink();
    ASSERT_TRUE(rip.Send({2}));
    EXPECT_EQ(rip.Receive(2), Bytes({0, 0}));
    ASSERT_TRUE(rip.Send({3}));
    EXPECT_EQ(rip.Receive(4), Bytes({0, 0, 0, 0}));
    reporter.Close();
    reporter.CloseConnections();
}
