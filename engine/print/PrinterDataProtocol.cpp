/*
 * Encodes the printer's data-port frames and sends them. Every frame is 'X', a command letter, a
 * one-byte payload length and the payload, with numbers stored low byte first. EncodeJobFrames
 * puts the handshake answer and job description in one buffer in the order A, optional U, S, R, P,
 * G, J. Lines then go as XD headers with raw channel data and XL ends, with XY frames possible
 * during sending and XE at the end. PrinterDataSender writes it all through one socket in pieces
 * and keeps the first failure.
 */
#include "engine/print/PrinterDataProtocol.h"

#include <algorithm>
#include <cstring>

#include "framework/core/net/ZKFsocket.h"

namespace jx {

namespace PrinterData {

// The digest covers the challenge followed by the key, in that order; the same bytes in the other
// order give a different answer.
Md5::Digest HandshakeDigest(const uint8_t* challenge) {
    Md5 md5;
    md5.Update(challenge, kChallengeSize);
    md5.Update(kKey.data(), kKey.size());
    return md5.Final();
}

// Payloads are at most 255 bytes, since the length is one byte: the 14-byte S payload makes a
// 17-byte frame.
std::vector<uint8_t> Frame(char letter, const void* payload, uint8_t length) {
    std::vector<uint8_t> frame(size_t{3} + length);
    frame[0] = 'X';
    frame[1] = static_cast<uint8_t>(letter);
    frame[2] = length;
    if (length) std::memcpy(frame.data() + 3, payload, length);
    return frame;
}

namespace {

void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& frame) {
    to.insert(to.end(), frame.begin(), frame.end());
}

// Writes the low `bytes` bytes of value, lowest first: 0x0102 in 2 bytes gives 02 01, and any
// higher bytes are dropped.
void Put(uint8_t* at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

std::vector<uint8_t> EncodeJobFrames(const JobFrames& job) {
    std::vector<uint8_t> out;
    Append(out, Frame('A', job.answer.data(), static_cast<uint8_t>(job.answer.size())));
    if (!job.uText.empty()) {
        // Longer text is cut to fit the one-byte length.
        const size_t length = std::min<size_t>(job.uText.size(), 255);
        Append(out, Frame('U', job.uText.data(), static_cast<uint8_t>(length)));
    }
    uint8_t size[14];
    Put(size, job.width, 4);
    Put(size + 4, job.totalLines, 4);
    Put(size + 8, job.time, 4);
    Put(size + 12, job.copies, 2);
    Append(out, Frame('S', size, sizeof size));
    uint8_t resolution[4];
    Put(resolution, job.mode.xDpi, 2);
    Put(resolution + 2, job.mode.yDpi, 2);
    Append(out, Frame('R', resolution, sizeof resolution));
    // The third parameter byte is always zero.
    const uint8_t parameters[4] = {job.mode.parameter1, job.mode.direction, 0, job.mode.parameter3};
    Append(out, Frame('P', parameters, sizeof parameters));
    // Fixed-level modes send four fixed bytes; other modes send the mode's depth as a single byte.
    if (job.mode.UsesFixedLevels()) {
        const uint8_t levels[4] = {3, 1, 2, 3};
        Append(out, Frame('G', levels, sizeof levels));
    } else {
        Append(out, Frame('G', &job.mode.depth, 1));
    }
    // The title ends at its first NUL or at kMaxTitleBytes, whichever comes first, and is sent
    // with one NUL appended.
    std::string title = job.title.substr(0, std::min(job.title.find('\0'), kMaxTitleBytes));
    title.push_back('\0');
    Append(out, Frame('J', title.data(), static_cast<uint8_t>(title.size())));
    return out;
}

// The length byte 5 counts the channel, a zero byte and the 24-bit line size. The line data
// follows without a frame of its own.
std::array<uint8_t, 8> LineDataHeader(uint8_t channel, uint32_t bytesPerLine) {
    std::array<uint8_t, 8> header = {'X', 'D', 5, channel, 0, 0, 0, 0};
    Put(header.data() + 5, bytesPerLine, 3);
    return header;
}

std::vector<uint8_t> LineEndFrame() {
    const uint8_t zero = 0;
    return Frame('L', &zero, 1);
}

std::vector<uint8_t> TotalLinesFrame(uint32_t totalLines) {
    uint8_t payload[4];
    Put(payload, totalLines, 4);
    return Frame('Y', payload, sizeof payload);
}

// The payload is 1 when the job did not complete.
std::vector<uint8_t> EndFrame(bool completed) {
    const uint8_t notCompleted = completed ? 0 : 1;
    return Frame('E', &notCompleted, 1);
}

}  // namespace PrinterData

namespace {
// Each call stays well within the link's send buffers.
constexpr size_t kMaxSendPiece = 4u << 20;
}  // namespace

// Sends at most kMaxSendPiece bytes per call. Once any send comes up short, failed_ stays set, and
// this call and every later one send nothing more and return false.
bool PrinterDataSender::SendBytes(const void* data, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (!failed_ && length > 0) {
        const size_t piece = std::min(length, kMaxSendPiece);
        if (socket_.Send(bytes, static_cast<int32_t>(piece)) != static_cast<int32_t>(piece)) failed_ = true;
        bytes += piece;
        length -= piece;
    }
    return !failed_;
}

bool PrinterDataSender::SendChannelLine(uint8_t channel, const uint8_t* data, uint32_t bytesPerLine) {
    const auto header = PrinterData::LineDataHeader(channel, bytesPerLine);
    return SendBytes(header.data(), header.size()) && SendBytes(data, bytesPerLine);
}

bool PrinterDataSender::SendLineEnd() {
    // The same four bytes as LineEndFrame, kept static so no vector is built for each line.
    static const uint8_t kLineEnd[4] = {'X', 'L', 1, 0};
    return SendBytes(kLineEnd, sizeof kLineEnd);
}

// Empty sends act as flushes; a negative result from either one marks the sender failed.
bool PrinterDataSender::Flush() {
    // The second flush waits until the first buffer is on the wire.
    if (!failed_ && (socket_.Send(nullptr, 0) < 0 || socket_.Send(nullptr, 0) < 0)) failed_ = true;
    return !failed_;
}

}  // namespace jx
