/*
 * Turns digit strings into pixels packed from the high bits of each byte and back again. A
 * LineSource serves these pixels to the composer, its Fetch writing a flag byte and the packed
 * line into a cache buffer for each slot and column. Output buffers come with guard bytes. A test
 * builds MemorySource objects, hands them to the composer, then reads the result with Unpack and
 * checks the guards.
 */
#pragma once
// Jobs held in memory as digit strings (one digit per pixel) for the composition tests.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/print/LineComposer.h"

using namespace jx;

namespace composetest {

// Digits 0 to 9 come first, then lowercase letters from 10, so 'f' is 15.
inline int DigitValue(char d) {
    return d <= '9' ? d - '0' : d - 'a' + 10;
}
inline char DigitOf(int v) {
    return static_cast<char>(v < 10 ? '0' + v : 'a' + v - 10);
}

inline std::vector<uint8_t> Pack(const std::string& pixels, uint32_t bitsPerPixel, size_t bytes) {
    std::vector<uint8_t> out(bytes, 0);
    for (size_t i = 0; i < pixels.size(); ++i) {
        const size_t bit = i * bitsPerPixel;
        // Pixel i starts at bit i times the depth, counted from the high end; at 2 bits, pixel 1
        // of value 3 starts at bit 2 and shifts left by 8 - 2 - 2 = 4, giving 0x30.
        out[bit / 8] |= static_cast<uint8_t>(DigitValue(pixels[i]) << (8 - bitsPerPixel - bit % 8));
    }
    return out;
}

inline std::string Unpack(const uint8_t* bytes, uint32_t width, uint32_t bitsPerPixel) {
    std::string out;
    const unsigned mask = (1u << bitsPerPixel) - 1;
    for (uint32_t i = 0; i < width; ++i) {
        const size_t bit = size_t{i} * bitsPerPixel;
        out += DigitOf((bytes[bit / 8] >> (8 - bitsPerPixel - bit % 8)) & mask);
    }
    return out;
}

// A job whose lines are given per channel ("" = channel absent). Fetch copies into a buffer
// per (slot, column) as the job store's cache does, and refuses columns it does not have.
class MemorySource : public LineSource {
public:
    using Line = std::array<std::string, 8>;

    MemorySource(std::vector<Line> lines, uint32_t bitsPerPixel, uint32_t columns = 64)
        : lines_(std::move(lines)), bitsPerPixel_(bitsPerPixel), columns_(columns) {
        for (const Line& line : lines_)
            for (const std::string& channel : line) width_ = std::max<uint32_t>(width_, channel.size());
        bpl_ = static_cast<uint32_t>(OutputBytesPerLine(width_, bitsPerPixel));
        // There is one buffer for each of 64 slots, each column and each of 8 channels, and each
        // buffer is a flag byte followed by the packed line.
        cache_.assign(size_t{64} * columns_ * 8 * (bpl_ + 1), 0xEE);
    }

    FetchedLine Fetch(uint32_t line, uint32_t column, uint32_t slot) override {
        static const uint8_t absent[1] = {0};
        FetchedLine result;
        result.channels.fill(absent);
        // An out-of-range request is counted, and every channel is left pointing at a single zero
        // byte, the absent flag.
        if (line >= lines_.size() || column >= columns_ || slot >= 64) {
            ++badFetches;
            return result;
        }
        for (int c = 0; c < 8; ++c) {
            if (lines_[line][c].empty()) continue;
            // A later Fetch with the same slot and column overwrites this buffer.
            uint8_t* buffer = &cache_[((size_t{slot} * columns_ + column) * 8 + c) * (bpl_ + 1)];
            buffer[0] = 1;
            // Channels shorter than the widest come out zero-padded, because Pack starts from zero
            // bytes.
            const std::vector<uint8_t> packed = Pack(lines_[line][c], bitsPerPixel_, bpl_);
            std::copy(packed.begin(), packed.end(), buffer + 1);
            result.channels[c] = buffer;
        }
        result.ok = true;
        return result;
    }
    uint32_t Columns() const override { return columns_; }

    uint32_t Width() const { return width_; }
    uint32_t Lines() const { return static_cast<uint32_t>(lines_.size()); }
    int badFetches = 0;

private:
    std::vector<Line> lines_;
    uint32_t bitsPerPixel_;
    uint32_t columns_;
    uint32_t width_ = 0;
    uint32_t bpl_ = 0;
    std::vector<uint8_t> cache_;
};

// Lines with only channel 0.
inline std::vector<MemorySource::Line> Channel0(const std::vector<std::string>& lines) {
    std::vector<MemorySource::Line> out;
    for (const std::string& l : lines) {
        MemorySource::Line line;
        line[0] = l;
        out.push_back(line);
    }
    return out;
}

// Eight output buffers for one line, with guard bytes on both sides.
struct OutputLine {
    static constexpr size_t kGuard = 16;
    explicit OutputLine(uint32_t bytesPerLine) {
        for (int c = 0; c < 8; ++c) {
            // Each channel holds a flag byte and the line with 16 bytes of 0xA5 on both sides, and
            // its buffer pointer starts past the front guard.
            storage[c].assign(bytesPerLine + 1 + 2 * kGuard, 0xA5);
            buffers[c] = storage[c].data() + kGuard;
        }
    }
    bool GuardsIntact(uint32_t bytesPerLine) const {
        for (const auto& s : storage)
            for (size_t i = 0; i < s.size(); ++i)
                if ((i < kGuard || i >= kGuard + bytesPerLine + 1) && s[i] != 0xA5) return false;
        return true;
    }
    std::array<std::vector<uint8_t>, 8> storage;
    ChannelBuffers buffers{};
};

}  // namespace composetest
