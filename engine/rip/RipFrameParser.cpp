/*
 * Parses the RIP's framed stream. Each frame is the mark 'X', a command letter and a one-byte
 * length L, followed by L payload bytes. Run keeps reading frames until a handler returns anything
 * other than kContinue. Header commands fill the JobHeader, 'I' reads preview pixels beyond the
 * payload, 'D' fills one channel of the current line buffers, and 'L' hands the line to the sink,
 * creating the job on the first line. Once line data has started, 'S' and 'G' are refused, because
 * the line size is fixed by then.
 */
#include "engine/rip/RipFrameParser.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace jx {

namespace {

constexpr uint8_t kFrameMark = 'X';

// Little-endian: the bytes 0x34 0x12 give 0x1234.
uint16_t U16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t U32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

using Outcome = RipFrameParser::Outcome;
using Result = RipFrameParser::Result;

constexpr Result kContinue{Outcome::kContinue, nullptr};

// Bytes a fixed-size command needs; 0 for commands of any length.
uint32_t NeededLength(uint8_t letter) {
    // A command shorter than its entry fails in Run. Letters not listed here accept any length,
    // zero included.
    switch (letter) {
        case 'D':
            return 5;
        case 'G':
            return 1;
        case 'I':
            return 4;
        case 'N':
            return 2;
        case 'O':
            return 8;
        case 'P':
            return 1;
        case 'R':
            return 4;
        case 'S':
            return 8;
        case 'T':
            return 16;
        default:
            return 0;
    }
}

}  // namespace

RipFrameParser::RipFrameParser(JobHeader& header, std::vector<uint8_t>& preview)
    : header_(header), preview_(preview), buffers_(new uint8_t[size_t{kChannels} * kLineBufferSize]()) {
    for (int c = 0; c < kChannels; ++c) own_[c] = buffers_.get() + size_t(c) * kLineBufferSize;
}

uint8_t* const* RipFrameParser::CurrentBuffers() {
    // The sink is asked once per line. If it offers no buffers, the parser's own are used; LineEnd
    // clears current_ so that the next line asks again.
    if (!current_) {
        current_ = sink_->LineBuffers();
        if (!current_) current_ = own_;
    }
    return current_;
}

// Bytes of a line beyond its announced size are read and dropped: only the size is stored.
// As a read: count, 0 for a time-out, -1 for a closed stream.
int32_t RipFrameParser::Skip(uint32_t count) {
    uint8_t scratch[4096];
    // Reads in chunks of at most 4096 bytes: a count of 10000 takes 4096, 4096 and then 1808.
    for (uint32_t left = count; left > 0;) {
        const uint32_t take = std::min<uint32_t>(left, sizeof scratch);
        const int32_t got = source_->Read(scratch, int32_t(take));
        if (got != int32_t(take)) return got;
        left -= take;
    }
    return int32_t(count);
}

void RipFrameParser::Logf(const char* format, ...) {
    char text[160];
    va_list args;
    va_start(args, format);
    // vsnprintf truncates longer text to 159 characters plus the terminator.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    sink_->Log(text);
}

Result RipFrameParser::Fail(const char* message, const char* logFormat, ...) {
    char text[160];
    va_list args;
    va_start(args, logFormat);
    std::vsnprintf(text, sizeof text, logFormat, args);
    va_end(args);
    sink_->Log(text);
    // Logs the formatted detail, while the caller receives only the short message along with
    // kFailed.
    return {Outcome::kFailed, message};
}

void RipFrameParser::CopyText(char* field, size_t keep, const uint8_t* payload, uint32_t length) {
    // The field must hold keep + 1 bytes, because the terminator goes after the last kept byte.
    const size_t size = std::min<size_t>(length, keep);
    std::memcpy(field, payload, size);
    field[size] = 0;
}

// The header is read as 3 bytes and the payload as L bytes, so a frame with L = 0 keeps the
// stream in step.
Result RipFrameParser::Run(RipByteSource& source, RipJobSink& sink) {
    source_ = &source;
    sink_ = &sink;
    for (;;) {
        uint8_t head[3];
        const int32_t got = source.Read(head, 3);
        // A negative read means the stream closed, and zero means a time-out.
        if (got < 0) return Fail(kAborted, "DataReceiver connection closed by RIP");
        if (got == 0) return Fail(kTimeout, "DataReceiver read timeout");
        if (head[0] != kFrameMark) return Fail(kCommandError, "DataReceiver command error");
        uint8_t payload[256];
        // L is a single byte, so it is at most 255 and always fits in payload.
        const uint32_t length = head[2];
        if (length > 0) {
            const int32_t read = source.Read(payload, int32_t(length));
            if (read != int32_t(length))
                return Fail(kParameterError, "DataReceiver read error (%d), command %c%c%c", int(read), head[0],
                            head[1], head[2]);
        }
        // The length is checked only after the payload has been read. For example, 'R' with L = 3
        // fails here.
        if (length < NeededLength(head[1]))
            return Fail(kParameterError, "X%c: invalid parameters (L=%u)", head[1], length);
        const Result result = Frame(head[1], payload, length);
        if (result.outcome != Outcome::kContinue) return result;
    }
}

Result RipFrameParser::Frame(uint8_t letter, const uint8_t* p, uint32_t length) {
    switch (letter) {
        case 'A':
            // 'A' must carry exactly 16 bytes; their contents are not examined.
            if (length != 16) return Fail(kParameterError, "DataReceiver authentication data len error");
            return kContinue;
        case 'C':
            CopyText(header_.text, JobHeader::kTextSize - 1, p, length);
            return kContinue;
        case 'D':
            return LineData(p, length);
        case 'E':
            // An 'E' that arrives before any line was created ends with kEmpty, and the sink's End
            // is not called.
            if (!created_) {
                Logf("XE: end of data before any line");
                return {Outcome::kEmpty, nullptr};
            }
            sink_->End();
            return {Outcome::kEnded, nullptr};
        case 'G':
            return LevelCommand(p, length);
        case 'I':
            return Preview(p, length);
        case 'J':
            CopyText(header_.title, JobHeader::kTitleMaxLength, p, length);
            Logf("Receiving job: %.60s", header_.title);
            return kContinue;
        case 'L':
            return LineEnd();
        case 'N':
            header_.copies = U16(p);
            return kContinue;
        case 'O':
            header_.ripO1 = U32(p);
            header_.ripO2 = U32(p + 4);
            return kContinue;
        case 'P':
            header_.modeParameter1 = p[0];
            // Payload byte 2 is not used. A one-byte 'P' sets only modeParameter1.
            if (length > 1) header_.direction = p[1];
            if (length > 3) header_.modeParameter3 = p[3];
            return kContinue;
        case 'R':
            header_.xDpi = U16(p);
            header_.yDpi = U16(p + 2);
            return kContinue;
        case 'S':
            // The line length, the buffers' use and the line index are sized from these.
            if (dataStarted_) return Fail(kParameterError, "XS: invalid parameters");
            header_.width = U32(p);
            header_.lines = U32(p + 4);
            Logf("Receiving job: w=%d, h=%d pixels", int(header_.width), int(header_.lines));
            return kContinue;
        case 'T':
            for (int i = 0; i < 4; ++i) header_.ripT[i] = U32(p + 4 * i);
            return kContinue;
        case 'U':
            CopyText(header_.uText, JobHeader::kUTextSize - 1, p, length);
            return kContinue;
        default:
            return kContinue;
    }
}

Result RipFrameParser::LevelCommand(const uint8_t* p, uint32_t length) {
    if (dataStarted_) return Fail(kParameterError, "XG: invalid parameters");
    const uint8_t dpd = p[0];
    // The levels are checked only when L equals dpd + 1. For example, dpd 2 with L = 3 needs p[1]
    // and p[2] each between 1 and 4. Any other length leaves the levels untouched.
    if (length == uint32_t(dpd) + 1) {
        Logf("XG: dpd=%d levels=%d,%d,%d", dpd, dpd > 0 ? p[1] : 0, dpd > 1 ? p[2] : 0, dpd > 2 ? p[3] : 0);
        for (uint32_t i = 1; i <= dpd; ++i)
            if (p[i] < 1 || p[i] > 4) return Fail(kParameterError, "XG: invalid parameters");
        // The header has room for three levels; the fourth byte would be the copies.
        for (uint32_t i = 0; i < std::min<uint32_t>(dpd, 3); ++i) header_.levels[i] = p[1 + i];
    } else {
        Logf("XG: dpd=%d", dpd);
    }
    // dpd is stored on both paths, even when the levels were not read.
    header_.dpd = dpd;
    return kContinue;
}

Result RipFrameParser::Preview(const uint8_t* p, uint32_t) {
    // The pixels follow the frame on the stream at 3 bytes each: 100 by 50 reads 15000 bytes. Any
    // payload bytes beyond the first four are ignored.
    const uint32_t width = U16(p);
    const uint32_t height = U16(p + 2);
    const uint64_t bytes = uint64_t{width} * height * 3;
    if (width > kMaxPreviewSide || height > kMaxPreviewSide || bytes > kMaxPreviewBytes)
        return Fail(kPreviewError, "XI: invalid size %ux%u", width, height);
    // Grown as the bytes come, so an announced size costs memory only once it is sent.
    constexpr uint64_t kChunk = 1 << 20;
    std::vector<uint8_t> preview;
    while (preview.size() < bytes) {
        const size_t at = preview.size();
        const size_t size = size_t(std::min<uint64_t>(kChunk, bytes - at));
        preview.resize(at + size);
        if (source_->Read(preview.data() + at, int32_t(size)) != int32_t(size))
            return Fail(kPreviewError, "XI: read error");
    }
    // The preview is replaced only once every byte has arrived, so a failed read leaves the
    // earlier preview in place.
    preview_ = std::move(preview);
    header_.previewWidth = int16_t(width);
    header_.previewHeight = int16_t(height);
    return kContinue;
}

Result RipFrameParser::LineData(const uint8_t* p, uint32_t) {
    const uint8_t channel = p[0];
    const uint8_t compression = p[1];
    // The byte count is a 24-bit little-endian value taken from payload bytes 2 to 4.
    const uint32_t count = uint32_t(p[2]) | uint32_t(p[3]) << 8 | uint32_t(p[4]) << 16;
    if (compression != 0) return Fail(kCompressionError, "XD: invalid parameters");
    if (channel >= kChannels || count > kMaxLineBytes) return Fail(kParameterError, "XD: invalid parameters");
    if (!dataStarted_) {
        dataStarted_ = true;
        // expected_ is fixed by the first 'D' or 'L' of the job, which is why 'S' and 'G' are
        // refused after that.
        expected_ = header_.BytesPerLine();
    }
    // Zero-filling up to the expected length must stay inside the buffer.
    if (expected_ > kMaxLineBytes) return Fail(kParameterError, "XD: invalid parameters");
    uint8_t* buffer = CurrentBuffers()[channel];
    // Byte 0 of each buffer is a flag, and the line data starts at byte 1. With expected 100, a
    // count of 120 reads 100 bytes and skips 20, while a count of 80 reads 80 bytes and zeroes the
    // last 20.
    const uint32_t keep = std::min(count, expected_);
    // The first pass reads the kept bytes into the buffer, and the second reads the surplus and
    // drops it.
    for (const auto& [read, bytes] : {std::pair{true, keep}, std::pair{false, count - keep}}) {
        if (bytes == 0) continue;
        const int32_t got = read ? source_->Read(buffer + 1, int32_t(bytes)) : Skip(bytes);
        if (got == 0) return Fail(kTimeout, "Dataport read line timeout");
        if (got < 0) return Fail(kAborted, "DataPort read line error");
    }
    if (count < expected_) std::memset(buffer + 1 + count, 0, expected_ - count);
    // Marks this channel as filled for the current line.
    buffer[0] = 1;
    return kContinue;
}

Result RipFrameParser::LineEnd() {
    // An 'L' also counts as the start of data, so a job with no 'D' still locks its sizes here.
    dataStarted_ = true;
    // Every line beyond the count announced by 'S' fails, and so does any line when no 'S'
    // announced lines.
    if (lines_ >= header_.lines) return Fail(kParameterError, "XL: more lines than announced (%u)", header_.lines);
    if (!created_) {
        // Only set here when no 'D' came before the first line.
        if (expected_ == 0) expected_ = header_.BytesPerLine();
        if (expected_ > kMaxLineBytes) return Fail(kParameterError, "XL: invalid parameters");
        // The sink creates the job's files here. A failure returns kNotCreated, which the sink's
        // owner handles, rather than going through Fail.
        if (!sink_->FirstLine()) {
            const std::string cause = sink_->FailureText();
            Logf("XL: create file error%s%s", cause.empty() ? "" : ": ", cause.c_str());
            return {Outcome::kNotCreated, nullptr};
        }
        created_ = true;
    }
    uint8_t* const* buffers = CurrentBuffers();
    // Cleared so that the next line fetches fresh buffers from the sink.
    current_ = nullptr;
    const uint8_t* channels[kChannels];
    for (int c = 0; c < kChannels; ++c) channels[c] = buffers[c];
    const bool stored = sink_->Line(channels);
    // The parser's own flags are cleared, so a channel that gets no 'D' in the next line reads as
    // unfilled. The flags in the sink's buffers are left to the sink.
    if (buffers == own_)
        for (int c = 0; c < kChannels; ++c) own_[c][0] = 0;
    if (!stored) {
        Logf("XL: write error");
        return {Outcome::kWriteFailed, nullptr};
    }
    // Counts only lines the sink stored; this count is checked against header_.lines above.
    ++lines_;
    return kContinue;
}

}  // namespace jx
