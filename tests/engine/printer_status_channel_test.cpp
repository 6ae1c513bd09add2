/*
 * Checks PrinterStatusChannel against the simulator in four ways. Single requests run under
 * scripted failures. Offline replies are read from the files a dump wrote. Several threads share
 * one channel and must each get their own reply. Relay streams a large reply in bounded pieces.
 * The failure tables pair each simulator script with an expected outcome and then make one more
 * request on the same channel, so every case also shows the channel recovers. The relay table also
 * uses status_connect lines to tell whether a reconnect was needed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <thread>

#include "engine/printer/PrintModeList.h"
#include "engine/printer/PrinterStatusChannel.h"
#include "printer_sim_harness.h"

using namespace zkf;
using namespace jx;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A folder per process under the temp directory, emptied first so files left from an earlier run
// cannot answer offline requests.
fs::path FreshFolder(const char* name) {
    fs::path folder = fs::temp_directory_path() / ("jx_printer_" + std::to_string(getpid()) + "_" + name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

}  // namespace

TEST(PrinterStatusChannel, RepliesAndBrokenRepliesFromTheSimulator) {
    SimPrinter sim;
    ASSERT_TRUE(sim.Ready());
    PrinterStatusChannel channel;
    // The reply time-out bounds how long the stall case waits.
    channel.SetReplyTimeout(500);
    ASSERT_TRUE(channel.ConnectLink(sim.Host(), PrinterStatusChannel::kDefaultPort, 5));

    struct Case {
        const char* what;
        std::string script;  // applied to code 5 before the request
        bool replied;
        std::size_t length;
    };
    // 4 * 52 is four mode records of 52 bytes. A length of 0 is still a reply; only a cut or a
    // stall gives none.
    const Case cases[] = {
        {"whole mode list", "", true, 4 * 52},
        {"length 0 gives an empty reply", R"({"cmd": "no_reply", "code": 5})", true, 0},
        {"close after the length", R"({"cmd": "cut", "code": 5, "after": "length"})", false, 0},
        {"close right after the request", R"({"cmd": "cut", "code": 5, "after": "request"})", false, 0},
        {"no answer within the time-out", R"({"cmd": "stall", "code": 5})", false, 0},
    };
    for (const Case& c : cases) {
        // Clearing code 5 removes the previous case's script, so each case starts from the normal
        // reply.
        ASSERT_TRUE(sim.Command(R"({"cmd": "clear", "code": 5})"));
        if (!c.script.empty()) {
            ASSERT_TRUE(sim.Command(c.script));
        }
        PrinterReply reply = channel.Request(PrinterRequest::kPrintModeList);
        EXPECT_EQ(reply.has_value(), c.replied) << c.what;
        if (reply) {
            EXPECT_EQ(reply->size(), c.length) << c.what;
        }
        // Whatever went wrong, the next request on the same channel is answered.
        ASSERT_TRUE(sim.Command(R"({"cmd": "clear", "code": 5})"));
        // 256 bytes is the information block; this request shows the channel is back in step after
        // each failure.
        PrinterReply next = channel.Request(PrinterRequest::kJovarexInfo);
        ASSERT_TRUE(next.has_value()) << "after: " << c.what;
        EXPECT_EQ(next->size(), 256u) << "after: " << c.what;
    }
}

TEST(PrinterStatusChannel, OfflineReadsWhatTheDumpWrote) {
    SimPrinter sim;
    ASSERT_TRUE(sim.Ready());
    const fs::path folder = FreshFolder("dump");
    PrinterStatusChannel live;
    live.SetReplyFolder(folder.string());
    ASSERT_TRUE(live.ConnectLink(sim.Host(), PrinterStatusChannel::kDefaultPort, 5));
    // One reply is written for each of codes 1, 2, 4, 5, 6 and 7; code 3, the relay code, is not
    // among them.
    EXPECT_EQ(DumpPrinterStatus(live), 6);
    ASSERT_TRUE(sim.WaitCount("status_request", 6, 5s));
    EXPECT_EQ(sim.RequestedCodes(), (std::vector<int>{1, 2, 4, 5, 6, 7}));

    PrinterStatusChannel offline;
    offline.SetOffline(true);
    offline.SetReplyFolder(folder.string());
    // Each stored reply must equal, byte for byte, what the live printer sends for the same code.
    for (uint8_t code : {1, 2, 4, 5, 6, 7}) {
        PrinterReply fromFile = offline.Request(code);
        PrinterReply fromPrinter = live.Request(code);
        ASSERT_TRUE(fromFile.has_value()) << int(code);
        ASSERT_TRUE(fromPrinter.has_value()) << int(code);
        EXPECT_EQ(*fromFile, *fromPrinter) << int(code);
    }
    EXPECT_EQ(ParsePrintModeList(*offline.Request(PrinterRequest::kPrintModeList)).size(), 4u);
    // Codes outside the dumped set, the relay code among them, get no reply offline.
    EXPECT_FALSE(offline.Request(0).has_value());
    EXPECT_FALSE(offline.Request(PrinterRequest::kRelay).has_value());
    EXPECT_FALSE(offline.Request(200).has_value());

    // XR_STATUS is the file read for kStatus. No file gives no reply, while an empty file gives an
    // empty reply.
    fs::remove(folder / "XR_STATUS");
    EXPECT_FALSE(offline.Request(PrinterRequest::kStatus).has_value()) << "no file: no reply";
    std::ofstream(folder / "XR_STATUS", std::ios::binary).close();
    PrinterReply empty = offline.Request(PrinterRequest::kStatus);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
    fs::remove_all(folder);
}

TEST(PrinterStatusChannel, SharedChannelKeepsEachReplyWithItsRequest) {
    SimPrinter sim;
    ASSERT_TRUE(sim.Ready());
    // The delays on codes 5 and 7 make replies for different threads overlap, so a reply handed to
    // the wrong request would show.
    ASSERT_TRUE(sim.Command(R"({"cmd": "delay", "code": 5, "seconds": 0.02})"));
    ASSERT_TRUE(sim.Command(R"({"cmd": "delay", "code": 7, "seconds": 0.01})"));
    PrinterStatusChannel channel;
    ASSERT_TRUE(channel.ConnectLink(sim.Host(), PrinterStatusChannel::kDefaultPort, 5));

    std::atomic<int> wrong{0};
    // The three codes have different reply sizes, 208, 256 and 2 bytes, so a reply given to the
    // wrong thread fails the size check.
    auto ask = [&](uint8_t code, std::size_t expected) {
        for (int i = 0; i < 15; ++i) {
            PrinterReply reply = channel.Request(code);
            if (!reply || reply->size() != expected) ++wrong;
        }
    };
    std::thread modes(ask, PrinterRequest::kPrintModeList, 4 * 52);
    std::thread info(ask, PrinterRequest::kJovarexInfo, 256);
    std::thread extended(ask, PrinterRequest::kExtendedCommands, 2);
    modes.join();
    info.join();
    extended.join();
    EXPECT_EQ(wrong.load(), 0);
}

namespace {

// i * 131 alone would repeat every 256 bytes; the i / 977 term adds one more every 977 bytes,
// shifting later cycles. For example, bytes 1 and 2 are 131 and 6.
std::vector<uint8_t> Pattern(std::size_t size) {
    std::vector<uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 131 + i / 977);
    return bytes;
}

// Two lowercase digits per byte, high nibble first, so 0xB0 becomes b0, for the simulator's hex
// field.
std::string Hex(const std::vector<uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}

// What a relay handed on; the receiver may stop taking pieces after takePieces of them.
struct RelayCapture {
    // Set by begin to the length the reply announces; empty means the relay never began.
    std::optional<uint32_t> length;
    std::vector<uint8_t> bytes;
    int pieces = 0;
    std::size_t largestPiece = 0;
    // The large default lets the receiver take every piece.
    int takePieces = 1 << 30;

    PrinterStatusChannel::RelaySink Sink() {
        PrinterStatusChannel::RelaySink sink;
        sink.begin = [this](uint32_t n) {
            length = n;
            return true;
        };
        // Appends the piece and returns false once takePieces pieces have come. With takePieces 1,
        // the first piece makes pieces 1, and 1 < 1 is false.
        sink.piece = [this](std::span<const uint8_t> piece) {
            ++pieces;
            largestPiece = std::max(largestPiece, piece.size());
            bytes.insert(bytes.end(), piece.begin(), piece.end());
            return pieces < takePieces;
        };
        return sink;
    }
};

}  // namespace

TEST(PrinterStatusChannel, RelayStreamsTheU32ReplyInBoundedPieces) {
    using Result = PrinterStatusChannel::RelayResult;
    SimPrinter sim;
    ASSERT_TRUE(sim.Ready());
    // Three full pieces plus 4321 bytes, so the relay must hand on several full pieces and a
    // shorter last one.
    const std::vector<uint8_t> large = Pattern(3 * PrinterStatusChannel::kRelayPieceBytes + 4321);
    ASSERT_TRUE(sim.Command(R"({"cmd": "reply", "code": 3, "hex": ")" + Hex(large) + R"("})"));
    PrinterStatusChannel channel;
    channel.SetReplyTimeout(500);
    ASSERT_TRUE(channel.ConnectLink(sim.Host(), PrinterStatusChannel::kDefaultPort, 5));
    // Waits for the channel's first connection, so the connect count taken in each case starts
    // after it.
    ASSERT_TRUE(sim.WaitCount("status_connect", 1, 5s));

    struct Case {
        const char* what;
        std::string script;  // applied to code 3 before the relay
        int takePieces;      // the receiver goes away after this many pieces
        Result result;
        bool began;
        std::size_t handedOn;
        bool sameConnection;  // the link stayed in step, no reconnect was needed
    };
    // A receiver that stops early still gives kRelayed, and the connection stays in use. A cut
    // after the length began the relay but gives kBroken and a reconnect. A cut before the length,
    // or a stall, gives kNoReply without begin.
    const Case cases[] = {
        {"large reply", "", 1 << 30, Result::kRelayed, true, large.size(), true},
        {"receiver gone after one piece", "", 1, Result::kRelayed, true, PrinterStatusChannel::kRelayPieceBytes, true},
        {"empty reply", R"({"cmd": "no_reply", "code": 3})", 1 << 30, Result::kRelayed, true, 0, true},
        {"close after the length", R"({"cmd": "cut", "code": 3, "after": "length"})", 1 << 30, Result::kBroken, true, 0,
         false},
        {"close right after the request", R"({"cmd": "cut", "code": 3, "after": "request"})", 1 << 30, Result::kNoReply,
         false, 0, false},
        {"no answer within the time-out", R"({"cmd": "stall", "code": 3})", 1 << 30, Result::kNoReply, false, 0, false},
    };
    for (const Case& c : cases) {
        if (!c.script.empty()) {
            ASSERT_TRUE(sim.Command(c.script));
        }
        const std::size_t connects = sim.CountOf("status_connect");
        RelayCapture capture;
        capture.takePieces = c.takePieces;
        EXPECT_EQ(channel.Relay(PrinterRequest::kRelay, capture.Sink()), c.result) << c.what;
        EXPECT_EQ(capture.length.has_value(), c.began) << c.what;
        // The announced length is checked only where the large reply is sent unchanged.
        if (c.script.empty()) {
            EXPECT_EQ(capture.length, uint32_t(large.size())) << c.what;
        }
        // No piece may exceed kRelayPieceBytes, whatever the reply size.
        EXPECT_LE(capture.largestPiece, std::size_t(PrinterStatusChannel::kRelayPieceBytes)) << c.what;
        ASSERT_EQ(capture.bytes.size(), c.handedOn) << c.what;
        // Whatever was handed on must be the start of the large reply, in order.
        EXPECT_TRUE(std::equal(capture.bytes.begin(), capture.bytes.end(), large.begin())) << c.what;

        // Whatever went wrong, the next request on the same channel is answered.
        ASSERT_TRUE(sim.Command(R"({"cmd": "clear", "code": 3})"));
        // The large reply is installed again after clear, so the next case starts from it.
        ASSERT_TRUE(sim.Command(R"({"cmd": "reply", "code": 3, "hex": ")" + Hex(large) + R"("})"));
        PrinterReply next = channel.Request(PrinterRequest::kJovarexInfo);
        ASSERT_TRUE(next.has_value()) << "after: " << c.what;
        EXPECT_EQ(next->size(), 256u) << "after: " << c.what;
        // Broken cases must lead to at least one new status connection within 2 s; the others must
        // open none.
        if (c.sameConnection) {
            EXPECT_EQ(sim.CountOf("status_connect"), connects) << c.what;
        } else {
            EXPECT_TRUE(sim.WaitCount("status_connect", connects + 1, 2s)) << c.what;
        }
    }

    // After CloseLink, and on an offline channel, Relay gives kNoReply. capture is reused for
    // both, so its length staying empty shows neither call reached begin.
    channel.CloseLink();
    RelayCapture capture;
    EXPECT_EQ(channel.Relay(PrinterRequest::kRelay, capture.Sink()), Result::kNoReply);
    PrinterStatusChannel offline;
    offline.SetOffline(true);
    EXPECT_EQ(offline.Relay(PrinterRequest::kRelay, capture.Sink()), Result::kNoReply);
    EXPECT_FALSE(capture.length.has_value());
}
