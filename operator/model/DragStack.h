#pragma once
// The image a drag out of the source list carries: the rows being dragged stacked 10 px
// right and down of each other, with the two stair-step corners outside the stack cut clear.
#include <cstdint>

#include "platform/gfx/Bitmap.h"

namespace jx {

struct DragStack {
    static constexpr int32_t kStep = 10;
    // Past this many rows the stack would only grow (hundreds of megabytes for a thousand):
    // the first ones stand for all of them.
    static constexpr int32_t kMaxRows = 8;
    static constexpr int32_t kShadowRadius = 4;
    static constexpr int32_t kShadowDarkness = 128;
    // Where the stack lies on its shadow, which is 6 radii larger each way.
    static constexpr int32_t kShadowInset = 8;

    int32_t rows = 1;    // rows stacked
    int32_t width = 0;   // list width + 10 k, k = rows - 1
    int32_t height = 0;  // row height + 10 k - 6

    // selected 0: one row dragged on its own.
    static DragStack For(int32_t listWidth, int32_t rowHeight, uint32_t selected);
    int32_t Steps() const { return rows - 1; }
    // Every pixel opaque, then the corners beside the stairs transparent: in each 10 px band j
    // from the top the right-most 10 (k - j) pixels, and the same from the bottom on the left.
    void CutCorners(plat::Bitmap& bitmap) const;
};

}  // namespace jx
