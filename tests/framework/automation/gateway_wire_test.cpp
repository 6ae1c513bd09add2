/*
 * Checks the gateway wire code against hand-built bytes. The S-record parser must accept only
 * complete, well-formed images and give a reason for every refusal. The data-packet parser must
 * check each record's length and index before it hands the record to a sink. The request builders
 * and record structs must put each field at a fixed byte offset. Each test runs a table of cases
 * through the same calls, so a failing row names itself in the message.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/automation/gateway/DataPacket.h"
#include "framework/automation/gateway/GatewayWire.h"
#include "framework/automation/gateway/SRecordFile.h"
#include "tests/framework/automation/gateway_srecord.h"

namespace zkf::test {
namespace {

using namespace zkf::gwx;

TEST(GatewaySRecord, AcceptsOnlyWholeWellFormedImages) {
    const std::string good = FirmwareImage(5);
    const std::string header = SRecord('0', {0, 0, 'A'});
    const std::string end = SRecord('7', {0, 0, 0, 0});
    std::string badSum = SRecord('1', {0x10, 0x00, 0xAA});
    // Toggling the last checksum digit between '0' and '1' always changes it, so the record's
    // checksum no longer matches.
    badSum.back() = badSum.back() == '0' ? '1' : '0';
    const std::string longData = SRecord('3', std::vector<int>(130, 0x5A));  // 266 characters
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        size_t lines;
    } cases[] = {
        {"crlf", good, true, 5},
        {"lf", FirmwareImage(5, "\n"), true, 5},
        {"cr", FirmwareImage(5, "\r"), true, 5},
        {"no final line end", header + "\n" + end, true, 2},
        {"trailing blank lines", good + "\r\n\r\n", true, 5},
        {"S8 end", header + "\n" + SRecord('8', {0, 0, 0}) + "\n", true, 2},
        {"empty", "", false, 0},
        {"no end record", header + "\n" + SRecord('1', {0, 0, 1}) + "\n", false, 0},
        {"S9 is no end record here", header + "\n" + SRecord('9', {0, 0}) + "\n", false, 0},
        {"record after the end", good + SRecord('1', {0, 0, 1}) + "\n", false, 0},
        {"blank line inside", header + "\n\n" + end + "\n", false, 0},
        {"checksum", header + "\n" + badSum + "\n" + end + "\n", false, 0},
        {"count", header + "\n" + "S1050000AA50\n" + end + "\n", false, 0},
        {"not hex", header + "\nS1040000ZZ00\n" + end + "\n", false, 0},
        {"odd digits", header + "\nS10400000\n" + end + "\n", false, 0},
        {"S4 reserved", header + "\n" + SRecord('4', {0, 0, 1}) + "\n" + end + "\n", false, 0},
        {"too short for its address", header + "\n" + SRecord('3', {0, 0}) + "\n" + end + "\n", false, 0},
        {"line over 250 characters", header + "\n" + longData + "\n" + end + "\n", false, 0},
        {"text", "hello\n", false, 0},
    };
    // Each case parses into a fresh SRecordFile. A refusal must come with a reason, and an
    // accepted image counts only its records, so the trailing blank lines of the padded image
    // still give 5.
    for (const Case& c : cases) {
        SRecordFile file;
        std::string why;
        EXPECT_EQ(file.Parse(c.text, &why), c.ok) << c.name << ": " << why;
        if (c.ok) {
            EXPECT_EQ(file.Lines().size(), c.lines) << c.name;
        } else {
            EXPECT_FALSE(why.empty()) << c.name;
        }
    }
}

// Turns each callback into one text event, so a case checks both which records arrived and their
// order. For an RxPDO it logs remaining / length, the number of same-length records left after
// this one.
struct Recorded : DataPacketSink {
    std::vector<std::string> events;
    void OnStatus(const StatusRecord& s) override { events.push_back("status " + std::to_string(s.words[14])); }
    void OnCanStatus(const CanStatusRecord& c) override { events.push_back("can " + std::to_string(c.general)); }
    void OnBridge(const BridgeRecord& b) override { events.push_back("bridge " + std::to_string(b.powerValue)); }
    void OnEmcy(const EmcyWireRecord& e) override { events.push_back("emcy " + std::to_string(e.errorCode)); }
    void OnRxPdo(const RxPdoWireRecord& p, size_t remaining, size_t length) override {
        events.push_back("rx " + std::to_string(p.pdo) + "=" + std::to_string(p.value) + (p.stamped ? " @" : "") +
                         (p.stamped ? std::to_string(p.stampMs) : "") + " left " + std::to_string(remaining / length));
    }
    void OnProblem(const char*) override { events.push_back("problem"); }
};

// Builds a record with code 97, which the parser reports as an RxPDO. Byte 1 is its length, byte 5
// the PDO number and byte 8 the value. A record of 20 bytes or more also carries a stamp at byte
// 16, so the sink sees it stamped with 7.
std::vector<uint8_t> Rx(int pdo, uint8_t value, int length = 16) {
    std::vector<uint8_t> r(size_t(length), 0);
    r[0] = 97;
    r[1] = uint8_t(length);
    r[3] = 0;
    r[4] = 5;
    r[5] = uint8_t(pdo);
    r[8] = value;
    if (length >= 20) r[16] = 7;
    return r;
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(GatewayDataPacket, ChecksEveryLengthAndIndexBeforeUse) {
    std::vector<uint8_t> status(60, 0);
    status[0] = 91;
    status[1] = 60;
    status[56] = 9;  // word 14: reset counter
    std::vector<uint8_t> emcy(18, 0);
    emcy[0] = 96;
    emcy[1] = 18;
    // Bytes 10 and 11 form the error code little-endian: 0x2310 is the 8976 that the second case
    // expects.
    emcy[10] = 0x10;
    emcy[11] = 0x23;
    std::vector<uint8_t> bridge(20, 0);
    bridge[0] = 95;
    bridge[1] = 20;
    // 0xFFFE read as a signed 16-bit little-endian value is the bridge's -2.
    bridge[16] = 0xFE;
    bridge[17] = 0xFF;
    // The first 40 bytes of the status record, relabelled as 40 long. The record lies whole inside
    // the packet but is too short for a status, so only it is dropped.
    std::vector<uint8_t> shortStatus(status.begin(), status.begin() + 40);
    shortStatus[1] = 40;
    struct Case {
        const char* name;
        std::vector<uint8_t> packet;
        std::vector<std::string> events;
    } cases[] = {
        {"records in order", Join({status, Rx(1, 5), Rx(2, 6, 20)}), {"status 9", "rx 1=5 left 1", "rx 2=6 @7 left 0"}},
        {"emcy and bridge", Join({emcy, bridge}), {"emcy 8976", "bridge -2"}},
        {"length 0 drops the rest", Join({Rx(1, 5), {97, 0, 0, 0}, Rx(2, 6)}), {"rx 1=5 left 1", "problem"}},
        {"length 1 drops the rest", Join({{97, 1}, Rx(2, 6)}), {"problem"}},
        {"a lone code byte", {97}, {"problem"}},
        {"record past the end", Join({Rx(1, 5), {97, 16, 0, 0, 5, 1}}), {"rx 1=5 left 0", "problem"}},
        {"too short is dropped alone", Join({shortStatus, Rx(3, 1)}), {"problem", "rx 3=1 left 0"}},
        {"short RxPDO", Join({Rx(1, 5, 12), Rx(3, 1)}), {"problem", "rx 3=1 left 0"}},
        {"PDO 0 and 9", Join({Rx(0, 1), Rx(9, 1), Rx(8, 2)}), {"problem", "problem", "rx 8=2 left 0"}},
        {"unknown code", Join({{42, 3, 1}, Rx(1, 1)}), {"problem", "rx 1=1 left 0"}},
        {"empty packet", {}, {}},
    };
    // In "records in order" the 16-byte RxPDO has the 20-byte one after it, so left is 20 / 16 =
    // 1. A length of 0 or 1 cannot advance, so parsing stops with one problem. A too-short but
    // in-bounds record, an unknown code, or PDO 0 or 9 each give a problem, and parsing resumes at
    // the next record.
    for (const Case& c : cases) {
        Recorded sink;
        ParseDataPacket(c.packet.data(), c.packet.size(), sink);
        EXPECT_EQ(sink.events, c.events) << c.name;
    }
}

// Node setup places the descriptor at bytes 7 to 14, flags at 15, guard time at 16 and life factor
// at 20. The times are 16-bit values from byte 22, so times[3] lands at 28.
TEST(GatewayWire, RequestAndRecordLayouts) {
    NodeSetup setup;
    setup.line = 1;
    setup.node = 7;
    for (int k = 0; k < 8; ++k) setup.descriptor[k] = uint8_t(k == 0 ? 14 : 0x80);
    setup.flags = 0x42;
    setup.guardTime = 0x1234;
    setup.lifeFactor = 5;
    setup.times[0] = 500;
    setup.times[3] = 1000;
    setup.last = 127;
    Frame f = NodeSetupRequest(setup);
    EXPECT_EQ(f.U32(0), 1u);
    EXPECT_EQ(f.U8(4), 1);
    EXPECT_EQ(f.U8(5), 7);
    EXPECT_EQ(f.U8(6), 1);
    EXPECT_EQ(f.U8(7), 14);
    EXPECT_EQ(f.U8(14), 0x80);
    EXPECT_EQ(f.U8(15), 0x42);
    EXPECT_EQ(f.U16(16), 0x1234);
    EXPECT_EQ(f.U8(20), 5);
    EXPECT_EQ(f.U16(22), 500);
    EXPECT_EQ(f.U16(28), 1000);
    EXPECT_EQ(f.U8(30), 127);

    uint8_t data[60] = {1, 2, 3};
    Frame w;
    // 52 data bytes is the largest write that fits; one more must make the builder return false.
    EXPECT_TRUE(SdoWriteRequest(w, 0, 3, 0x6040, 0, 52, data));
    EXPECT_FALSE(SdoWriteRequest(w, 0, 3, 0x6040, 0, 53, data)) << "53 data bytes do not fit the request";

    // Enabling sets the words at offsets 8 and 12, and disabling zeroes both.
    Frame wd = WatchdogRequest(true), off = WatchdogRequest(false);
    EXPECT_EQ(wd.U32(4), 1000u);
    EXPECT_EQ(wd.U32(8), 33u);
    EXPECT_EQ(wd.U32(12), 250u);
    EXPECT_EQ(off.U32(8), 0u);
    EXPECT_EQ(off.U32(12), 0u);
    const uint8_t list[8] = {4, 9, 0, 0, 0, 0, 0, 0};
    // The list's second entry, 9, lands at byte 18.
    Frame l3 = Line3SetupRequest(list);
    EXPECT_EQ(l3.U8(9), 1);
    EXPECT_EQ(l3.U8(11), 0);
    EXPECT_EQ(l3.U8(18), 9);

    TxPdoRecord tx;
    tx.line = 1;
    tx.node = 2;
    tx.pdo = 3;
    tx.value = 0x1122334455667788ull;
    // Compares the record's raw memory, so field order and packing are part of the wire format;
    // value is stored little-endian from byte 8.
    const auto* b = reinterpret_cast<const uint8_t*>(&tx);
    const uint8_t expected[16] = {0x62, 0x0E, 1, 2, 3, 8, 0, 0, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    EXPECT_EQ(std::vector<uint8_t>(b, b + 16), std::vector<uint8_t>(expected, expected + 16));

    // Only CPU mode selects kEndCpu; CAN mode gets kEndOther.
    Frame end = FirmwareEndRequest(kModeCan, 0xABCD);
    EXPECT_EQ(end.U32(0), kEndOther);
    EXPECT_EQ(FirmwareEndRequest(kModeCpu, 0).U32(0), kEndCpu);
    Frame start = FirmwareStartRequest(kModeNode, 20, 1, 9, 3);
    EXPECT_EQ(start.U32(4), 20u);
    EXPECT_EQ(start.U8(9), 9);
}

// The count copied is the smallest of three: the amount asked, the reply's size byte, and the 60
// payload bytes from offset 4. Size 255 asked 200 gives 60, size 2 asked 4 gives 2, and size 0
// gives 0.
TEST(GatewayWire, SdoReadReplyNeverCopiesMoreThanAskedOrHeld) {
    Frame reply;
    for (int i = 0; i < 60; ++i) reply.bytes[4 + i] = uint8_t(i + 1);
    struct Case {
        uint8_t sizeByte;
        uint32_t asked;
        uint32_t got;
    } cases[] = {{4, 4, 4}, {255, 4, 4}, {2, 4, 2}, {255, 200, 60}, {0, 4, 0}};
    for (const Case& c : cases) {
        reply.bytes[1] = c.sizeByte;
        uint8_t buffer[8] = {};
        std::vector<uint8_t> big(200, 0);
        // Asks of up to 8 bytes go to an 8-byte array, so a copy longer than asked would overrun
        // it; larger asks use a 200-byte vector.
        uint8_t* target = c.asked <= sizeof buffer ? buffer : big.data();
        EXPECT_EQ(ReadSdoReply(reply, c.asked, target), c.got) << int(c.sizeByte) << " " << c.asked;
    }
}

}  // namespace
}  // namespace zkf::test
