#pragma once
// Composes one output line of a layout from its placed jobs' lines: copies across the repeat
// width, tiling down the length with a horizontal step, a vertical drop per copy, and
// placements that overlap. Everything here is a pure function of the line number, so any
// thread may compose any line and the result never depends on the order.
#include <array>
#include <cstdint>
#include <vector>

#include "engine/store/StoredJob.h"

namespace jx {

// Where a placement's lines come from: a stored job, or a raster in memory for tests.
class LineSource {
public:
    virtual ~LineSource() = default;
    // Channel lines of one job line, each a flag byte and the packed pixels; the buffers stay
    // valid until the same (column, slot) is fetched again.
    virtual FetchedLine Fetch(uint32_t line, uint32_t column, uint32_t slot) = 0;
    // Buffers per slot, so copies with a drop can be fetched column by column.
    virtual uint32_t Columns() const = 0;
};

struct ComposePlacement {
    LineSource* source = nullptr;
    uint64_t x = 0;           // pixels from the layout's left edge
    uint64_t y = 0;           // lines from the layout's top edge
    uint32_t imageWidth = 0;  // pixels
    uint32_t imageLines = 0;
    uint32_t span = 0;     // repeat width, or the image width
    uint32_t length = 0;   // lines, or the image lines
    uint32_t step = 0;     // pixels added to the phase at every vertical repeat
    uint32_t drop = 0;     // lines per horizontal copy
    bool overlap = false;  // another placement shares some of its columns
};

struct ComposeLayout {
    uint32_t outputWidth = 0;
    uint32_t outputLines = 0;
    uint32_t bitsPerPixel = 2;
    uint32_t bytesPerLine = 0;
    bool singleImage = false;  // one placement at (0, 0): no placement search
    std::vector<ComposePlacement> placements;
};

// A placement as the layout file gives it.
struct PlacementGeometry {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t imageWidth = 0;
    uint32_t imageLines = 0;
    uint32_t repeatWidth = 0;  // 0 = the image width
    uint32_t length = 0;       // 0 = the image lines
    uint32_t step = 0;
    uint32_t drop = 0;
};

// The layout's extents and every placement relative to its top left corner (placements at
// negative positions widen the layout rather than being written before it), the overlap and
// single-image flags. False for no placements, an empty image, or extents beyond 32 bits.
bool MakeComposeLayout(const std::vector<PlacementGeometry>& placements, const std::vector<LineSource*>& sources,
                       uint32_t bitsPerPixel, ComposeLayout* layout);

// Eight channel buffers: a flag byte (1 = data in this line) then bytesPerLine bytes.
using ChannelBuffers = std::array<uint8_t*, StoredJob::kChannels>;

// Output bytes per line for a width and pixel depth, most significant bits first.
uint64_t OutputBytesPerLine(uint64_t width, uint32_t bitsPerPixel);

// Horizontal phase of placement line y: advanced by the step at every vertical repeat.
uint32_t StepPhase(uint64_t y, uint32_t imageLines, uint32_t step, uint32_t imageWidth);

// Layout line n (copies run on) into the eight buffers, using cache slot `slot`.
void ComposeLine(const ComposeLayout& layout, const ChannelBuffers& out, uint32_t slot, uint64_t n);

// Line y of one placement (counted from its top) into the buffers. The byte holding the last
// pixel of its repeat width ends blank in every channel it wrote.
void ComposeImageLine(const ComposePlacement& placement, const ChannelBuffers& out, uint32_t slot, uint64_t y,
                      uint32_t bitsPerPixel);

// One channel of one copy: count pixels of the source line from sourcePixel, written at
// outputPixel (hasData) or cleared there (the copy's line lacks the channel).
void ComposeChannelLine(uint8_t* output, uint64_t outputPixel, const uint8_t* source, uint32_t sourcePixel,
                        uint32_t count, bool hasData, uint32_t bitsPerPixel);

// Bit copies that keep every bit outside the destination range. Bits run most significant
// first; the source is read only within its range.
void CopyBitsShifted(uint8_t* destination, uint64_t destinationBit, const uint8_t* source, uint64_t sourceBit,
                     uint64_t bits);
void ClearBitsShifted(uint8_t* destination, uint64_t destinationBit, uint64_t bits);

}  // namespace jx
