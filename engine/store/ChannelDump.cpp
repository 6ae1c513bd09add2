/*
 * Writes each of eight channels as an 8-bit greyscale TIFF whose pixels follow a fixed 136-byte
 * header. Acquire hands out one instance at a time through a process-wide flag, which the
 * destructor clears. For each channel, DumpChannelOpen writes the header and DumpChannelLine
 * unpacks 2- or 4-bit rows into a buffer. DumpChannelFlush writes that buffer whenever the next
 * row would not fit, and DumpChannelClose flushes and closes.
 */
#include "engine/store/ChannelDump.h"

#include <atomic>
#include <cstring>

#include "engine/store/StoreLog.h"
#include "platform/os/FileOps.h"

namespace jx {

namespace {

std::atomic<bool>& DumpsTaken() {
    static std::atomic<bool> taken{false};
    return taken;
}

void Put16(uint8_t* p, uint16_t v) {
    std::memcpy(p, &v, 2);
}
void Put32(uint8_t* p, uint32_t v) {
    std::memcpy(p, &v, 4);
}

}  // namespace

std::unique_ptr<ChannelDump> ChannelDump::Acquire(std::string folder) {
    bool expected = false;
    // Only the caller that turns the flag from false to true gets an instance; the others get null
    // until that instance is destroyed.
    if (!DumpsTaken().compare_exchange_strong(expected, true)) return nullptr;
    return std::unique_ptr<ChannelDump>(new ChannelDump(std::move(folder)));
}

ChannelDump::~ChannelDump() {
    for (int c = 0; c < kChannels; ++c) DumpChannelClose(c);
    // The flag is cleared only after every channel is closed, so the next job's Acquire never
    // meets files still being written.
    DumpsTaken() = false;
}

std::array<uint8_t, ChannelDump::kHeaderSize> ChannelDump::MakeHeader(uint32_t width, uint32_t lines) {
    std::array<uint8_t, kHeaderSize> h{};
    h[0] = 'I';
    h[1] = 'I';
    Put16(&h[2], 42);
    // The directory starts at offset 10 and holds 10 entries. Its 12-byte entries fill bytes 12 to
    // 131, and the last four bytes stay zero, making 136 in all.
    Put32(&h[4], 10);
    Put16(&h[10], 10);
    struct Entry {
        uint16_t tag;
        uint16_t type;  // 3 SHORT, 4 LONG
        uint32_t value;
    };
    const Entry entries[10] = {
        {254, 4, 0}, {256, 4, width}, {257, 4, lines}, {258, 3, 8},     {259, 3, 1},
        {262, 3, 0}, {273, 4, 136},   {277, 3, 1},     {278, 4, lines}, {279, 4, width * lines},
    };
    uint8_t* p = &h[12];
    for (const Entry& e : entries) {
        Put16(p, e.tag);
        Put16(p + 2, e.type);
        // Each entry holds exactly one value.
        Put32(p + 4, 1);
        // A SHORT value sits in the first two bytes of the value field.
        if (e.type == 3) {
            Put16(p + 8, static_cast<uint16_t>(e.value));
        } else {
            Put32(p + 8, e.value);
        }
        p += 12;
    }
    return h;
}

uint8_t ChannelDump::Expand(uint32_t value, uint32_t bitsPerPixel) {
    const uint32_t scaled = bitsPerPixel == 4 ? value * 63 : value * 85;
    return static_cast<uint8_t>(scaled > 255 ? 255 : scaled);
}

std::string ChannelDump::FileName(int channel) const {
    char name[32];
    std::snprintf(name, sizeof name, "/Channel%02d.tif", channel + 1);
    return folder_ + name;
}

bool ChannelDump::DumpChannelOpen(int channel, uint32_t width, uint32_t lines) {
    if (channel < 0 || channel >= kChannels) return false;
    DumpChannelClose(channel);
    // The byte total is written as 32 bits and a row must fit the buffer. So width × lines must
    // stay under 2^32, and width must lie between 1 and kBufferSize.
    if (uint64_t{width} * lines >= (uint64_t{1} << 32) || width == 0 || width > kBufferSize) {
        zkf::TheLog().Write(JovarexLogSource(), "Dump skipped: %u x %u pixels do not fit a TIFF strip", width, lines);
        return false;
    }
    Channel& ch = channels_[channel];
    const std::string path = FileName(channel);
    const auto header = MakeHeader(width, lines);
    plat::MakeFolders(folder_);
    ch.file = std::fopen(path.c_str(), "wbe");
    if (!ch.file || std::fwrite(header.data(), 1, header.size(), ch.file) != header.size()) {
        if (ch.file) std::fclose(ch.file);
        ch.file = nullptr;
        // A file without its whole header is removed rather than left behind.
        std::remove(path.c_str());
        return false;
    }
    ch.buffer.reset(new uint8_t[kBufferSize]);
    ch.buffered = 0;
    ch.width = width;
    return true;
}

void ChannelDump::DumpChannelLine(int channel, const uint8_t* packed, size_t bytes, uint32_t bitsPerPixel) {
    if (channel < 0 || channel >= kChannels) return;
    Channel& ch = channels_[channel];
    if (!ch.file) return;
    // Flushing before a row that would pass the buffer's end keeps every row whole within one
    // write.
    if (ch.buffered + ch.width > kBufferSize) DumpChannelFlush(channel);
    uint8_t* row = ch.buffer.get() + ch.buffered;
    std::memset(row, 0, ch.width);
    const uint32_t perByte = bitsPerPixel == 4 ? 2 : 4;
    const uint32_t mask = bitsPerPixel == 4 ? 0xF : 0x3;
    // Pixels beyond what the packed bytes supply stay zero from the memset.
    const size_t pixels = std::min<size_t>(ch.width, bytes * perByte);
    for (size_t x = 0; x < pixels; ++x) {
        // The first pixel sits in the top bits: with 2 bits per pixel, x = 0 shifts by 6 and x = 3
        // by 0.
        const uint32_t shift = 8 - bitsPerPixel * (static_cast<uint32_t>(x % perByte) + 1);
        row[x] = Expand((packed[x / perByte] >> shift) & mask, bitsPerPixel);
    }
    ch.buffered += ch.width;
}

bool ChannelDump::DumpChannelFlush(int channel) {
    if (channel < 0 || channel >= kChannels) return false;
    Channel& ch = channels_[channel];
    if (!ch.file) return false;
    const bool ok = std::fwrite(ch.buffer.get(), 1, ch.buffered, ch.file) == ch.buffered;
    // The buffer is emptied even when the write fell short; only the result reports it.
    ch.buffered = 0;
    return ok;
}

void ChannelDump::DumpChannelClose(int channel) {
    if (channel < 0 || channel >= kChannels) return;
    Channel& ch = channels_[channel];
    if (!ch.file) return;
    DumpChannelFlush(channel);
    std::fclose(ch.file);
    ch.file = nullptr;
    ch.buffer.reset();
    ch.buffered = 0;
}

}  // namespace jx
