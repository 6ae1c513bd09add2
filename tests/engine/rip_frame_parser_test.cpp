/*
 * Tests a parser for a byte stream made of frames. Each frame is 'X', a letter, a one-byte payload
 * length and then the payload, and each D frame's line data follows it raw. Test streams are built
 * in memory from small helpers and fed to the parser's Run through MemorySource. Run reports an
 * outcome and a message, while a recording sink collects the log, each line's channel buffers and
 * the End calls. A table test covers many ways a stream can end or be refused, and a second test
 * checks every header field and how lines are assembled. Two more tests cover a sink that refuses
 * its file or a line, and a sink that offers its own line buffers.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/rip/RipFrameParser.h"

using namespace jx;

namespace {

using Bytes = std::vector<uint8_t>;

// The payload length is a single byte, so the tests keep payloads at 255 bytes or fewer, as in the
// Q frame of 255 bytes below.
Bytes Frame(char letter, const Bytes& payload = {}) {
    Bytes out = {'X', uint8_t(letter), uint8_t(payload.size())};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Writes the low size bytes of value, least significant first; for example, Le(600, 2) gives
// {0x58, 0x02}.
Bytes Le(uint32_t value, int size) {
    Bytes out;
    for (int i = 0; i < size; ++i) out.push_back(uint8_t(value >> (8 * i)));
    return out;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The S payload is the width and then the line count, four bytes each, eight bytes in all; the
// "short S" case shows that four bytes are refused.
Bytes Size(uint32_t width, uint32_t lines) {
    return Frame('S', Le(width, 4) + Le(lines, 4));
}
// The D payload is five bytes: the channel, a 0 (the "compression 1" case shows a 1 there is
// refused) and the data count in three bytes. The data comes after the frame, outside its payload,
// so the parser learns how much to read from the count, not from the frame length.
Bytes Line(uint8_t channel, const Bytes& data) {
    return Frame('D', Bytes{channel, 0} + Le(uint32_t(data.size()), 3)) + data;
}
// A literal with an embedded NUL converts to std::string only up to the NUL, so Text("XE\0")
// yields just 'X', 'E'.
Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// A byte source over memory: a time-out when the bytes run out, or a broken stream.
class MemorySource : public RipByteSource {
public:
    MemorySource(Bytes bytes, bool breaks) : bytes_(std::move(bytes)), breaks_(breaks) {}
    // Reads are all or nothing. A read that fits returns length. One that doesn't fit consumes the
    // rest and returns -1 if the source breaks or any bytes were left, as when 1 of 3 bytes
    // remains. It returns 0, which the parser treats as a time-out, only when a non-breaking
    // source is already exhausted.
    int32_t Read(void* buffer, int32_t length) override {
        if (at_ + size_t(length) > bytes_.size()) {
            const bool nothing = at_ == bytes_.size();
            at_ = bytes_.size();
            return breaks_ || !nothing ? -1 : 0;
        }
        std::memcpy(buffer, bytes_.data() + at_, size_t(length));
        at_ += size_t(length);
        return length;
    }

private:
    Bytes bytes_;
    size_t at_ = 0;
    bool breaks_;
};

// Records each call the parser makes; createOk and failAfter let a test make FirstLine or a later
// Line refuse.
struct RecordingSink : public RipJobSink {
    bool FirstLine() override {
        ++created;
        return createOk;
    }
    // Byte 0 of each channel buffer flags whether that channel got data this line, and only
    // flagged channels are copied, bytesPerLine bytes after the flag, so a test must set
    // bytesPerLine to the parser's line size. Line returns false once more than failAfter lines
    // have arrived; failAfter 0 refuses the very first.
    bool Line(const uint8_t* const channels[kChannels]) override {
        std::vector<Bytes> line;
        for (int c = 0; c < kChannels; ++c)
            line.push_back(channels[c][0] ? Bytes(channels[c] + 1, channels[c] + 1 + bytesPerLine) : Bytes{});
        lines.push_back(line);
        return lines.size() <= failAfter;
    }
    void End() override { ++ended; }
    void Log(const char* text) override { logs.push_back(text); }
    // A substring match, so a case can check the fixed part of a message such as "XS: invalid
    // parameters (L=4)".
    bool Logged(const std::string& text) const {
        for (const auto& line : logs)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    bool createOk = true;
    size_t failAfter = SIZE_MAX;
    uint32_t bytesPerLine = 0;
    int created = 0;
    int ended = 0;
    std::vector<std::vector<Bytes>> lines;
    std::vector<std::string> logs;
};

// A 16-byte A payload; the "A of 15" case shows that the parser checks this length.
const Bytes kGreetingAnswer = Frame('A', Bytes(16, 0));
// Width 10 at 2 bits: 3 bytes a line.
const Bytes kHeader = kGreetingAnswer + Size(10, 2) + Frame('G', {3, 1, 2, 3});
// The first line fills channel 0 with all three bytes. The second sends one byte on channel 1, to
// be zero-filled to 3, and ends with an L carrying a one-byte payload, which passes like an empty
// L.
const Bytes kTwoLines = Line(0, {1, 2, 3}) + Frame('L') + Line(1, {4}) + Frame('L', {0});

}  // namespace

TEST(RipFrameParser, StreamsEndingInEveryWay) {
    using Outcome = RipFrameParser::Outcome;
    // breaks chooses MemorySource's answer once the bytes run out: -1 (connection closed) rather
    // than 0 (time-out). message and log are null where nothing is checked, and lines counts the
    // lines delivered before the outcome.
    struct Case {
        const char* what;
        Bytes stream;
        bool breaks;
        Outcome outcome;
        const char* message;
        const char* log;
        size_t lines;
    };
    // A D count of 262144 and a width of 1048573 pixels are both refused at the first D frame.
    // "preview cut" announces 4 by 4, which at the 3 bytes a pixel seen in the header test needs
    // 48 bytes but gets 20. "unknown letters skipped" hides "XE" and a letter-0 frame among
    // skipped frames, so passing shows frames are stepped over by their length byte, not scanned
    // for 'X'.
    const Case cases[] = {
        {"whole job", kHeader + kTwoLines + Frame('E'), false, Outcome::kEnded, nullptr, nullptr, 2},
        {"silence", kHeader, false, Outcome::kFailed, "<RIP connection timeout!>", "DataReceiver read timeout", 0},
        {"closed", kHeader + Line(0, {1, 2, 3}) + Frame('L'), true, Outcome::kFailed, "<Job aborted by RIP!>",
         "DataReceiver connection closed by RIP", 1},
        {"not X", kHeader + Bytes{'Y', 'L', 0}, false, Outcome::kFailed, "<Command error!>",
         "DataReceiver command error", 0},
        {"payload cut", kHeader + Bytes{'X', 'J', 9, 'a'}, true, Outcome::kFailed, "<Parameter error!>",
         "DataReceiver read error (-1), command XJ", 0},
        {"A of 15", Frame('A', Bytes(15, 0)), false, Outcome::kFailed, "<Parameter error!>",
         "DataReceiver authentication data len error", 0},
        {"compression 1", kHeader + Frame('D', {0, 1, 3, 0, 0}) + Bytes{1, 2, 3}, false, Outcome::kFailed,
         "<Invalid data compression!>", "XD: invalid parameters", 0},
        {"channel 8", kHeader + Line(8, {1, 2, 3}), false, Outcome::kFailed, "<Parameter error!>",
         "XD: invalid parameters", 0},
        {"count past the buffer", kHeader + Frame('D', Bytes{0, 0} + Le(262144, 3)), false, Outcome::kFailed,
         "<Parameter error!>", "XD: invalid parameters", 0},
        {"width past the buffer", kGreetingAnswer + Size(4 * 262143 + 1, 2) + Line(0, {1}), false, Outcome::kFailed,
         "<Parameter error!>", "XD: invalid parameters", 0},
        {"level 0", kGreetingAnswer + Frame('G', {3, 1, 0, 2}), false, Outcome::kFailed, "<Parameter error!>",
         "XG: invalid parameters", 0},
        {"level 5", kGreetingAnswer + Frame('G', {2, 5, 1}), false, Outcome::kFailed, "<Parameter error!>",
         "XG: invalid parameters", 0},
        {"more lines than announced", kHeader + kTwoLines + Frame('L'), false, Outcome::kFailed, "<Parameter error!>",
         "XL: more lines than announced", 2},
        {"no lines announced", kGreetingAnswer + Frame('L'), false, Outcome::kFailed, "<Parameter error!>",
         "XL: more lines than announced", 0},
        {"S after a D", kHeader + Line(0, {1}) + Size(10, 9), false, Outcome::kFailed, "<Parameter error!>",
         "XS: invalid parameters", 0},
        {"G after a line", kHeader + Frame('L') + Frame('G', {4, 1, 2, 3, 4}), false, Outcome::kFailed,
         "<Parameter error!>", "XG: invalid parameters", 1},
        {"short S", kGreetingAnswer + Frame('S', Le(10, 4)), false, Outcome::kFailed, "<Parameter error!>",
         "XS: invalid parameters (L=4)", 0},
        {"short D", kHeader + Frame('D', {0, 0}), false, Outcome::kFailed, "<Parameter error!>",
         "XD: invalid parameters", 0},
        {"zero-length N", kHeader + Frame('N'), false, Outcome::kFailed, "<Parameter error!>", "XN: invalid parameters",
         0},
        {"short R, O, T, I", kHeader + Frame('R', {1, 2, 3}), false, Outcome::kFailed, "<Parameter error!>",
         "XR: invalid parameters", 0},
        {"absurd preview", kHeader + Frame('I', Le(65535, 2) + Le(65535, 2)), false, Outcome::kFailed,
         "<Receiving preview error!>", "XI: invalid size", 0},
        {"preview cut", kHeader + Frame('I', Le(4, 2) + Le(4, 2)) + Bytes(20, 1), true, Outcome::kFailed,
         "<Receiving preview error!>", "XI: read error", 0},
        {"line data cut", kHeader + Frame('D', Bytes{0, 0} + Le(3, 3)) + Bytes{1}, true, Outcome::kFailed,
         "<Job aborted by RIP!>", "DataPort read line error", 0},
        {"line data never comes", kHeader + Frame('D', Bytes{0, 0} + Le(3, 3)), false, Outcome::kFailed,
         "<RIP connection timeout!>", "Dataport read line timeout", 0},
        {"end before any line", kHeader + Frame('E'), false, Outcome::kEmpty, nullptr,
         "XE: end of data before any line", 0},
        {"zero-length frames keep step", kHeader + Frame('K') + Frame('C') + Frame('J') + kTwoLines + Frame('E'), false,
         Outcome::kEnded, nullptr, nullptr, 2},
        {"unknown letters skipped",
         kHeader + Frame('Q', Bytes(255, 'X')) + Frame('Z', Text("XE\0")) + Bytes{'X', 0, 1, 'E'} + kTwoLines +
             Frame('E', {1, 2}),
         false, Outcome::kEnded, nullptr, nullptr, 2},
    };
    // Each case gets a fresh parser, header, preview and sink, so no state carries between
    // streams; bytesPerLine 3 matches kHeader's line size.
    for (const Case& c : cases) {
        JobHeader header;
        std::vector<uint8_t> preview;
        RipFrameParser parser(header, preview);
        MemorySource source(c.stream, c.breaks);
        RecordingSink sink;
        sink.bytesPerLine = 3;
        const RipFrameParser::Result result = parser.Run(source, sink);
        EXPECT_EQ(result.outcome, c.outcome) << c.what;
        // Null messages compare as empty, so a case that expects no message fails if the parser
        // returns one.
        EXPECT_STREQ(result.message ? result.message : "", c.message ? c.message : "") << c.what;
        if (c.log) {
            EXPECT_TRUE(sink.Logged(c.log)) << c.what << ": " << (sink.logs.empty() ? "" : sink.logs.back());
        }
        EXPECT_EQ(sink.lines.size(), c.lines) << c.what;
        // End must come exactly once on kEnded and never otherwise, kEmpty included.
        EXPECT_EQ(sink.ended, c.outcome == Outcome::kEnded ? 1 : 0) << c.what;
    }
}

// Sends each header frame once, then three lines. The 130-byte J and 50-byte U payloads are longer
// than their fields, and the checks below show they are cut to 120 and 39 characters.
TEST(RipFrameParser, HeaderFieldsAndLines) {
    const Bytes stream = kGreetingAnswer + Frame('J', Bytes(130, 'j')) + Frame('C', Text("job text")) +
                         Frame('U', Bytes(50, 'u')) + Size(13, 3) + Frame('R', Le(600, 2) + Le(1200, 2)) +
                         Frame('N', Le(7, 2)) + Frame('O', Le(11, 4) + Le(22, 4)) +
                         Frame('T', Le(1, 4) + Le(2, 4) + Le(3, 4) + Le(4, 4)) + Frame('P', {5, 6, 7, 8}) +
                         Frame('G', {4, 1, 2, 3, 4}) + Frame('I', Le(2, 2) + Le(1, 2)) + Bytes{9, 8, 7, 6, 5, 4} +
                         // 13 pixels at 4 bits: 7 bytes a line; a short line is zero-filled, an
                         // absent channel stays absent, and flags clear after each line.
                         Line(2, {1, 2, 3, 4, 5, 6, 7}) + Line(7, {0x44, 0x40}) + Frame('L') + Line(2, {9}) +
                         Frame('L') + Frame('L') + Frame('E');
    JobHeader header;
    std::vector<uint8_t> preview;
    RipFrameParser parser(header, preview);
    MemorySource source(stream, false);
    RecordingSink sink;
    sink.bytesPerLine = 7;
    ASSERT_EQ(parser.Run(source, sink).outcome, RipFrameParser::Outcome::kEnded);
    EXPECT_EQ(std::string(header.title), std::string(120, 'j'));
    EXPECT_STREQ(header.text, "job text");
    EXPECT_EQ(std::string(header.uText), std::string(39, 'u'));
    EXPECT_EQ(header.width, 13u);
    EXPECT_EQ(header.lines, 3u);
    EXPECT_EQ(header.xDpi, 600);
    EXPECT_EQ(header.yDpi, 1200);
    EXPECT_EQ(header.ripO1, 11u);
    EXPECT_EQ(header.ripO2, 22u);
    EXPECT_EQ(header.ripT[3], 4u);
    EXPECT_EQ(header.modeParameter1, 5);
    EXPECT_EQ(header.direction, 6);
    EXPECT_EQ(header.modeParameter3, 8);
    EXPECT_EQ(header.dpd, 4);
    EXPECT_EQ(header.levels[0], 1);
    EXPECT_EQ(header.levels[2], 3);
    EXPECT_EQ(header.copies, 7);  // the fourth level is not written over the copies
    EXPECT_EQ(header.previewWidth, 2);
    EXPECT_EQ(header.previewHeight, 1);
    EXPECT_EQ(preview, (Bytes{9, 8, 7, 6, 5, 4}));
    ASSERT_EQ(sink.lines.size(), 3u);
    EXPECT_EQ(sink.lines[0][2], (Bytes{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(sink.lines[0][7], (Bytes{0x44, 0x40, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(sink.lines[0][0].empty());
    EXPECT_EQ(sink.lines[1][2], (Bytes{9, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(sink.lines[1][7].empty());
    EXPECT_TRUE(sink.lines[2][2].empty());
    // FirstLine runs once for the whole job, not once per line.
    EXPECT_EQ(sink.created, 1);
    EXPECT_EQ(parser.ExpectedLineBytes(), 7u);
}

// When createFails is set, FirstLine refuses and Run gives kNotCreated. Otherwise failAfter 0
// makes the first Line refuse and Run gives kWriteFailed. End is called in neither case.
TEST(RipFrameParser, SinkRefusals) {
    for (const bool createFails : {true, false}) {
        JobHeader header;
        std::vector<uint8_t> preview;
        RipFrameParser parser(header, preview);
        MemorySource source(kHeader + kTwoLines + Frame('E'), false);
        RecordingSink sink;
        sink.bytesPerLine = 3;
        sink.createOk = !createFails;
        sink.failAfter = 0;
        const RipFrameParser::Result result = parser.Run(source, sink);
        EXPECT_EQ(result.outcome,
                  createFails ? RipFrameParser::Outcome::kNotCreated : RipFrameParser::Outcome::kWriteFailed);
        EXPECT_TRUE(sink.Logged(createFails ? "XL: create file error" : "XL: write error"));
        EXPECT_EQ(sink.ended, 0);
    }
}

// A sink may receive lines in buffers of its own, each just the line's size: bytes sent beyond the
// line are dropped with the stream kept in step, short lines are zero-filled, and a line without
// data frames still comes in the sink's buffers.
TEST(RipFrameParser, LinesReceivedInTheSinksBuffers) {
    // Offers a fresh set of kChannels buffers for each line, each being a flag byte, cleared, plus
    // bytesPerLine bytes. storage owns the memory, and sets keeps each set so Line can tell whose
    // buffers the parser filled.
    struct OwnBuffersSink : RecordingSink {
        uint8_t* const* LineBuffers() override {
            if (!offer) return nullptr;
            auto& set = sets.emplace_back();
            for (int c = 0; c < kChannels; ++c) {
                storage.push_back(std::make_unique<uint8_t[]>(1 + bytesPerLine));
                storage.back()[0] = 0;
                set[c] = storage.back().get();
            }
            return set.data();
        }
        // A line counts as in the sink's own buffers only if every channel pointer equals the last
        // offered set's.
        bool Line(const uint8_t* const channels[kChannels]) override {
            bool ours = !sets.empty();
            for (int c = 0; c < kChannels && ours; ++c) ours = channels[c] == sets.back()[c];
            inOwnBuffers.push_back(ours);
            return RecordingSink::Line(channels);
        }
        bool offer = true;
        std::vector<std::array<uint8_t*, kChannels>> sets;
        std::vector<std::unique_ptr<uint8_t[]>> storage;
        std::vector<bool> inOwnBuffers;
    };
    // Width 10 at 2 bits: 3 bytes a line; channel 1 of the first line is sent 300 bytes long.
    const Bytes stream = kGreetingAnswer + Size(10, 3) + Frame('G', {3, 1, 2, 3}) + Line(0, {1, 2, 3}) +
                         Line(1, Bytes(300, 0x5A)) + Frame('L') + Line(4, {4}) + Frame('L') + Frame('L') + Frame('E');
    // With offer false, LineBuffers returns null and the parser uses buffers of its own; the
    // delivered lines must match either way.
    for (const bool offer : {true, false}) {
        JobHeader header;
        std::vector<uint8_t> preview;
        RipFrameParser parser(header, preview);
        MemorySource source(stream, false);
        OwnBuffersSink sink;
        sink.bytesPerLine = 3;
        sink.offer = offer;
        ASSERT_EQ(parser.Run(source, sink).outcome, RipFrameParser::Outcome::kEnded) << offer;
        ASSERT_EQ(sink.lines.size(), 3u);
        EXPECT_EQ(sink.lines[0][0], (Bytes{1, 2, 3}));
        // Only the first 3 of the 300 bytes are kept; the rest must be read and dropped for the
        // following frames to parse.
        EXPECT_EQ(sink.lines[0][1], (Bytes{0x5A, 0x5A, 0x5A}));
        EXPECT_EQ(sink.lines[1][4], (Bytes{4, 0, 0}));
        EXPECT_TRUE(sink.lines[1][0].empty());
        for (int c = 0; c < RipJobSink::kChannels; ++c) EXPECT_TRUE(sink.lines[2][c].empty()) << c;
        EXPECT_EQ(sink.inOwnBuffers, std::vector<bool>(3, offer));
        // One set is offered for each line, the third included, though it had no D frames.
        EXPECT_EQ(sink.sets.size(), offer ? 3u : 0u);
    }
}
