#include "engine/print/LineComposer.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

namespace jx {

namespace {

// Mask of the bits [from, to) of a byte, most significant first (0 <= from < to <= 8).
inline uint8_t BitMask(unsigned from, unsigned to) {
    return static_cast<uint8_t>((0xFFu >> from) & (0xFFu << (8 - to)));
}

inline void MergeByte(uint8_t* destination, uint8_t value, uint8_t mask) {
    *destination = static_cast<uint8_t>((*destination & ~mask) | (value & mask));
}

// Eight source bits from bit position `bit`, never reading past byte `lastByte`.
inline uint8_t SourceByte(const uint8_t* source, uint64_t bit, uint64_t lastByte) {
    const uint64_t index = bit >> 3;
    const unsigned offset = static_cast<unsigned>(bit & 7);
    if (offset == 0) return source[index];
    const unsigned high = static_cast<unsigned>(source[index]) << offset;
    const unsigned low = index + 1 <= lastByte ? source[index + 1] >> (8 - offset) : 0;
    return static_cast<uint8_t>(high | low);
}

}  // namespace

uint64_t OutputBytesPerLine(uint64_t width, uint32_t bitsPerPixel) {
    return (width * bitsPerPixel + 7) / 8;
}

bool MakeComposeLayout(const std::vector<PlacementGeometry>& placements, const std::vector<LineSource*>& sources,
                       uint32_t bitsPerPixel, ComposeLayout* layout) {
    *layout = ComposeLayout{};
    if (placements.empty() || sources.size() != placements.size() || (bitsPerPixel != 2 && bitsPerPixel != 4))
        return false;
    int64_t left = 0, top = 0, right = INT64_MIN, bottom = INT64_MIN;
    for (const PlacementGeometry& p : placements) {
        if (p.imageWidth == 0 || p.imageLines == 0) return false;
        left = std::min<int64_t>(left, p.x);
        top = std::min<int64_t>(top, p.y);
        right = std::max<int64_t>(right, int64_t{p.x} + (p.repeatWidth ? p.repeatWidth : p.imageWidth));
        bottom = std::max<int64_t>(bottom, int64_t{p.y} + (p.length ? p.length : p.imageLines));
    }
    if (right <= left || bottom <= top || right - left > UINT32_MAX || bottom - top > UINT32_MAX) return false;
    layout->outputWidth = static_cast<uint32_t>(right - left);
    layout->outputLines = static_cast<uint32_t>(bottom - top);
    layout->bitsPerPixel = bitsPerPixel;
    layout->bytesPerLine = static_cast<uint32_t>(OutputBytesPerLine(layout->outputWidth, bitsPerPixel));
    layout->singleImage = placements.size() == 1 && placements[0].x == 0 && placements[0].y == 0;
    for (size_t i = 0; i < placements.size(); ++i) {
        const PlacementGeometry& p = placements[i];
        ComposePlacement c;
        c.source = sources[i];
        c.x = static_cast<uint64_t>(int64_t{p.x} - left);
        c.y = static_cast<uint64_t>(int64_t{p.y} - top);
        c.imageWidth = p.imageWidth;
        c.imageLines = p.imageLines;
        c.span = p.repeatWidth ? p.repeatWidth : p.imageWidth;
        c.length = p.length ? p.length : p.imageLines;
        c.step = p.step;
        c.drop = p.drop;
        layout->placements.push_back(c);
    }
    auto& all = layout->placements;
    for (size_t i = 0; i < all.size(); ++i)
        for (size_t j = i + 1; j < all.size(); ++j)
            if (all[i].x < all[j].x + all[j].span && all[j].x < all[i].x + all[i].span)
                all[i].overlap = all[j].overlap = true;
    return true;
}

uint32_t StepPhase(uint64_t y, uint32_t imageLines, uint32_t step, uint32_t imageWidth) {
    if (imageLines == 0 || imageWidth == 0 || step == 0) return 0;
    const uint64_t repeats = y / imageLines;
    // (repeats * step) mod width without overflowing 64 bits.
    return static_cast<uint32_t>(((repeats % imageWidth) * (step % imageWidth)) % imageWidth);
}

void CopyBitsShifted(uint8_t* destination, uint64_t destinationBit, const uint8_t* source, uint64_t sourceBit,
                     uint64_t bits) {
    if (bits == 0) return;
    const uint64_t lastSourceByte = (sourceBit + bits - 1) >> 3;
    uint64_t index = destinationBit >> 3;
    const unsigned head = static_cast<unsigned>(destinationBit & 7);
    if (head != 0 || bits < 8) {
        // Up to the end of the first destination byte.
        const unsigned take = static_cast<unsigned>(std::min<uint64_t>(8 - head, bits));
        const uint8_t value = static_cast<uint8_t>(SourceByte(source, sourceBit, lastSourceByte) >> head);
        MergeByte(destination + index, value, BitMask(head, head + take));
        sourceBit += take;
        bits -= take;
        ++index;
        if (bits == 0) return;
    }
    const uint64_t whole = bits >> 3;
    const unsigned offset = static_cast<unsigned>(sourceBit & 7);
    const uint8_t* from = source + (sourceBit >> 3);
    uint8_t* to = destination + index;
    if (offset == 0) {
        std::memcpy(to, from, whole);
    } else {
        // The last whole byte may end exactly at the source's last byte: read its partner guarded.
        const unsigned back = 8 - offset;
        uint64_t i = 0;
        // Eight bytes at a time while the byte after them is still inside the source.
        for (; i + 9 <= whole; i += 8) {
            uint64_t word;
            std::memcpy(&word, from + i, 8);
            word = (__builtin_bswap64(word) << offset) | (from[i + 8] >> back);
            word = __builtin_bswap64(word);
            std::memcpy(to + i, &word, 8);
        }
        for (; i + 1 < whole; ++i) to[i] = static_cast<uint8_t>((from[i] << offset) | (from[i + 1] >> back));
        if (i < whole) to[i] = SourceByte(source, sourceBit + i * 8, lastSourceByte);
    }
    sourceBit += whole * 8;
    bits -= whole * 8;
    if (bits) {
        const uint8_t value = SourceByte(source, sourceBit, lastSourceByte);
        MergeByte(to + whole, value, BitMask(0, static_cast<unsigned>(bits)));
    }
}

void ClearBitsShifted(uint8_t* destination, uint64_t destinationBit, uint64_t bits) {
    if (bits == 0) return;
    uint64_t index = destinationBit >> 3;
    const unsigned head = static_cast<unsigned>(destinationBit & 7);
    if (head != 0 || bits < 8) {
        const unsigned take = static_cast<unsigned>(std::min<uint64_t>(8 - head, bits));
        destination[index] &= static_cast<uint8_t>(~BitMask(head, head + take));
        bits -= take;
        ++index;
    }
    const uint64_t whole = bits >> 3;
    std::memset(destination + index, 0, whole);
    bits -= whole * 8;
    if (bits) destination[index + whole] &= static_cast<uint8_t>(~BitMask(0, static_cast<unsigned>(bits)));
}

void ComposeChannelLine(uint8_t* output, uint64_t outputPixel, const uint8_t* source, uint32_t sourcePixel,
                        uint32_t count, bool hasData, uint32_t bitsPerPixel) {
    if (hasData)
        CopyBitsShifted(output, outputPixel * bitsPerPixel, source, uint64_t{sourcePixel} * bitsPerPixel,
                        uint64_t{count} * bitsPerPixel);
    else
        ClearBitsShifted(output, outputPixel * bitsPerPixel, uint64_t{count} * bitsPerPixel);
}

namespace {

// One copy's pixels into every channel: data where the line has the channel, cleared where
// it lacks it and the placement overlaps another (so the later placement wins its columns).
// Returns the channels written, one bit each.
unsigned ComposeCopy(const ComposePlacement& placement, const FetchedLine& line, const ChannelBuffers& out,
                     uint64_t outputPixel, uint32_t sourcePixel, uint32_t count, uint32_t bitsPerPixel) {
    unsigned written = 0;
    for (int c = 0; c < StoredJob::kChannels; ++c) {
        const uint8_t* channel = line.channels[c];
        const bool hasData = channel && channel[0] == 1;
        if (!hasData && !placement.overlap) continue;  // the buffer is clear there already
        out[c][0] = 1;
        written |= 1u << c;
        ComposeChannelLine(out[c] + 1, outputPixel, hasData ? channel + 1 : nullptr, sourcePixel, count, hasData,
                           bitsPerPixel);
    }
    return written;
}

// The byte holding the repeat width's last pixel is printed blank in every channel the
// placement wrote, its own pixels and any neighbour's sharing that byte alike.
void ClearLastByteOfSpan(const ComposePlacement& placement, const ChannelBuffers& out, unsigned written,
                         uint32_t bitsPerPixel) {
    const uint64_t lastByte = ((placement.x + placement.span) * bitsPerPixel - 1) / 8;
    for (int c = 0; c < StoredJob::kChannels; ++c)
        if (written & (1u << c)) out[c][1 + lastByte] = 0;
}

}  // namespace

void ComposeImageLine(const ComposePlacement& placement, const ChannelBuffers& out, uint32_t slot, uint64_t y,
                      uint32_t bitsPerPixel) {
    const uint32_t width = placement.imageWidth;
    const uint32_t lines = placement.imageLines;
    const uint32_t span = placement.span;
    if (!placement.source || width == 0 || lines == 0 || span == 0) return;
    const uint32_t columns = std::max<uint32_t>(placement.source->Columns(), 1);
    const uint32_t phase = StepPhase(y, lines, placement.step, width);
    const uint64_t lineInImage = y % lines;
    const uint64_t dropPerCopy = placement.drop % lines;
    // Copy 0 shows the line itself (a drop moves the later copies only), and so does the gap
    // before it; without a drop every copy shares this fetch.
    const FetchedLine first = placement.source->Fetch(static_cast<uint32_t>(lineInImage), 0, slot);
    unsigned written = 0;
    // The gap before the first copy shows the end of the image, tiling on to the left. A step
    // past a narrower repeat width leaves no copy at all: the gap then fills the whole span.
    if (phase != 0)
        written |= ComposeCopy(placement, first, out, placement.x, width - phase, std::min(phase, span), bitsPerPixel);
    for (uint64_t c = 0;; ++c) {
        const uint64_t start = phase + c * uint64_t{width};
        if (start >= span) break;
        FetchedLine fetched = first;
        if (dropPerCopy != 0 && c != 0) {
            const uint64_t shift = (dropPerCopy * (c % lines)) % lines;
            const auto jobLine = static_cast<uint32_t>((lineInImage + lines - shift) % lines);
            fetched = placement.source->Fetch(jobLine, static_cast<uint32_t>(c % columns), slot);
        }
        const auto count = static_cast<uint32_t>(std::min<uint64_t>(width, span - start));
        written |= ComposeCopy(placement, fetched, out, placement.x + start, 0, count, bitsPerPixel);
    }
    ClearLastByteOfSpan(placement, out, written, bitsPerPixel);
}

void ComposeLine(const ComposeLayout& layout, const ChannelBuffers& out, uint32_t slot, uint64_t n) {
    for (uint8_t* channel : out) std::memset(channel, 0, size_t{layout.bytesPerLine} + 1);
    if (layout.outputLines == 0) return;
    if (layout.singleImage && !layout.placements.empty()) {
        ComposeImageLine(layout.placements.front(), out, slot, n, layout.bitsPerPixel);
        return;
    }
    const uint64_t y = n % layout.outputLines;
    for (const ComposePlacement& placement : layout.placements)
        if (y >= placement.y && y < placement.y + placement.length)
            ComposeImageLine(placement, out, slot, y - placement.y, layout.bitsPerPixel);
}

}  // namespace jx
