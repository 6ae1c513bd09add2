#pragma once
// The printer's data port: a 32-byte challenge from the printer, then frames "X", a letter,
// a one-byte payload length and the payload (integers little-endian) from this side.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/print/Md5.h"
#include "engine/printer/PrintModeRecord.h"

namespace zkf {
class ZKFsocket;
}  // namespace zkf

namespace jx {

namespace PrinterData {

constexpr uint16_t kDefaultPort = 9100;
constexpr const char* kLinkName = "PrinterData";
constexpr size_t kChallengeSize = 32;
constexpr size_t kKeySize = 22;
constexpr std::array<uint8_t, kKeySize> kKey = {0x5c, 0x1e, 0x7a, 0x90, 0x33, 0xd2, 0xf4, 0xb8, 0x1a, 0x6e, 0x0c,
                                                0x57, 0xd9, 0x3b, 0x2e, 0x48, 0xf1, 0xa0, 0x6c, 0x3d, 0x97, 0xb2};
// The XJ length byte holds the title and its NUL.
constexpr size_t kMaxTitleBytes = 254;
// XD carries the bytes per line in 24 bits.
constexpr uint32_t kMaxLineBytes = 0xFFFFFF;

// MD5 over the challenge followed by the printer key.
Md5::Digest HandshakeDigest(const uint8_t* challenge);

// What the job header frames carry.
struct JobFrames {
    Md5::Digest answer{};
    std::string uText;        // sent as XU when not empty
    uint32_t width = 0;       // output pixels
    uint32_t totalLines = 0;  // output lines x copies
    uint32_t time = 0;        // seconds since 1970
    uint16_t copies = 0;
    PrintModeRecord mode;
    std::string title;  // cut to kMaxTitleBytes
};

std::vector<uint8_t> Frame(char letter, const void* payload, uint8_t length);
// XA, XU (when given), XS, XR, XP, XG, XJ.
std::vector<uint8_t> EncodeJobFrames(const JobFrames& job);
// The XD header of one channel line (its bytes follow).
std::array<uint8_t, 8> LineDataHeader(uint8_t channel, uint32_t bytesPerLine);
std::vector<uint8_t> LineEndFrame();
std::vector<uint8_t> TotalLinesFrame(uint32_t totalLines);
std::vector<uint8_t> EndFrame(bool completed);

}  // namespace PrinterData

// Sends the frames on a connected socket; every call is false once a send failed.
class PrinterDataSender {
public:
    explicit PrinterDataSender(zkf::ZKFsocket& socket) : socket_(socket) {}

    bool SendBytes(const void* data, size_t length);
    bool SendBytes(const std::vector<uint8_t>& bytes) { return SendBytes(bytes.data(), bytes.size()); }
    bool SendChannelLine(uint8_t channel, const uint8_t* data, uint32_t bytesPerLine);
    bool SendLineEnd();
    // Puts everything written so far on the wire.
    bool Flush();
    bool Failed() const { return failed_; }

private:
    zkf::ZKFsocket& socket_;
    bool failed_ = false;
};

}  // namespace jx
