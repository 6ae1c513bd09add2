/*
 * Computes the layout editor's rectangle changes, clamping each result so x and y stay in 0..kMax
 * and the size in 1..kMax; a drag works on edge coordinates one axis at a time, not on position
 * and size.
 */
#include "framework/ui/editor/EditRect.h"

#include <algorithm>

namespace zkf {

namespace {

// One axis: [low, high) with the named edges moved; a moved edge yields to the fixed one.
void DragAxis(int& low, int& high, bool moveLow, bool moveHigh, int d) {
    // When both edges move, the rectangle slides with its size kept and only its low edge is
    // clamped here; the final Clamped in Dragged bounds the rest.
    if (moveLow && moveHigh) {
        int size = high - low;
        low = std::clamp(low + d, 0, EditRect::kMax);
        high = low + size;
        return;
    }
    // Example: low 10, high 20, left edge dragged by +15: min(25, 19) leaves a one-pixel span.
    if (moveLow) low = std::clamp(std::min(low + d, high - 1), 0, EditRect::kMax);
    if (moveHigh) high = std::max(high + d, low + 1);
    high = std::clamp(high, low + 1, low + EditRect::kMax);
}

}  // namespace

EditRect EditRect::Clamped() const {
    return {std::clamp(x, 0, kMax), std::clamp(y, 0, kMax), std::clamp(w, 1, kMax), std::clamp(h, 1, kMax)};
}

EditRect EditRect::Dragged(uint32_t edges, int dx, int dy) const {
    EditRect start = Clamped();
    int left = start.x, right = start.x + start.w, top = start.y, bottom = start.y + start.h;
    DragAxis(left, right, edges & 8, edges & 4, dx);
    DragAxis(top, bottom, edges & 2, edges & 1, dy);
    return EditRect{left, top, right - left, bottom - top}.Clamped();
}

EditRect EditRect::Stepped(int dx, int dy, bool resize) const {
    EditRect r = *this;
    if (resize) {
        r.w += dx;
        r.h += dy;
    } else {
        r.x += dx;
        r.y += dy;
    }
    return r.Clamped();
}

}  // namespace zkf
