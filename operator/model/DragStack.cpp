/*
 * Sizes the drag image from the number of selected rows and makes the stack's outside corners
 * transparent on the rendered bitmap.
 */
#include "operator/model/DragStack.h"

#include <algorithm>

namespace jx {

DragStack DragStack::For(int32_t listWidth, int32_t rowHeight, uint32_t selected) {
    DragStack s;
    // Example: 3 selected gives 2 steps, so a list width of 300 and a row of 50 give a 320 by 64
    // stack.
    s.rows = int32_t(std::clamp<uint32_t>(selected, 1, kMaxRows));
    s.width = std::max(1, listWidth + kStep * s.Steps());
    s.height = std::max(1, rowHeight + kStep * s.Steps() - 6);
    return s;
}

void DragStack::CutCorners(plat::Bitmap& bitmap) const {
    const int32_t w = bitmap.Width(), h = bitmap.Height();
    for (int32_t y = 0; y < h; ++y) {
        plat::Pixel* row = bitmap.Row(y);
        // Setting the top byte of every pixel first means only the cut corners end up cleared.
        for (int32_t x = 0; x < w; ++x) row[x] |= 0xFF000000u;
    }
    const int32_t k = Steps();
    for (int32_t j = 0; j < k; ++j) {
        const int32_t cut = std::min(w, kStep * (k - j));
        for (int32_t r = 0; r < kStep; ++r) {
            const int32_t top = j * kStep + r, bottom = h - 1 - top;
            if (top < h) std::fill(bitmap.Row(top) + (w - cut), bitmap.Row(top) + w, plat::Pixel{0});
            if (bottom >= 0) std::fill(bitmap.Row(bottom), bitmap.Row(bottom) + cut, plat::Pixel{0});
        }
    }
}

}  // namespace jx
