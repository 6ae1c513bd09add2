#pragma once
// Eight uncompressed 8-bit greyscale TIFF files, "Channel01.tif" to "Channel08.tif", that
// show a received job's channels as they arrived. One job at a time owns them.
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace jx {

class ChannelDump {
public:
    static constexpr int kChannels = 8;
    static constexpr size_t kBufferSize = 8388608;
    static constexpr size_t kHeaderSize = 136;

    // The dumps for a job; null while another job holds them.
    static std::unique_ptr<ChannelDump> Acquire(std::string folder);
    ~ChannelDump();
    ChannelDump(const ChannelDump&) = delete;
    ChannelDump& operator=(const ChannelDump&) = delete;

    // channel 0 to 7 writes "<folder>/Channel%02d.tif" with channel + 1.
    bool DumpChannelOpen(int channel, uint32_t width, uint32_t lines);
    // One row from a packed line of bytes bytes (0: a row of zeros).
    void DumpChannelLine(int channel, const uint8_t* packed, size_t bytes, uint32_t bitsPerPixel);
    bool DumpChannelFlush(int channel);
    void DumpChannelClose(int channel);

    static std::array<uint8_t, kHeaderSize> MakeHeader(uint32_t width, uint32_t lines);
    // The 8-bit value of a pixel: 2-bit values times 85, 4-bit values times 63 (at most 255).
    static uint8_t Expand(uint32_t value, uint32_t bitsPerPixel);
    std::string FileName(int channel) const;

private:
    struct Channel {
        FILE* file = nullptr;
        std::unique_ptr<uint8_t[]> buffer;
        size_t buffered = 0;
        uint32_t width = 0;
    };

    explicit ChannelDump(std::string folder) : folder_(std::move(folder)) {}

    std::string folder_;
    std::array<Channel, kChannels> channels_;
};

}  // namespace jx
