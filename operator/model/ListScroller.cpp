/*
 * Holds ListScroller's arithmetic. Update turns a drag distance into a rubber-banded dragDelta and
 * the visible rows; with distance 0 it clamps the committed offset into [min(0, view − content),
 * 0]. Configure and ScrollToEnd set fields and then settle through Update(0).
 */
#include "operator/model/ListScroller.h"

#include <algorithm>
#include <cmath>

namespace jx {

int32_t Damped(double x) {
    return x <= 0 ? 0 : int32_t(std::trunc(std::pow(x, 0.7)));
}

ScrollHandle ScrollBarHandle(const ListScroller& s, int32_t listTop) {
    const int64_t content = s.ContentHeight();
    if (content < int64_t(s.visibleHeight) + 100 || content <= 0) return {};
    // The handle is the view's share of the content, at least 12 px, e.g. view 500 and content
    // 2000 give 125.
    const int64_t h = std::max<int64_t>(12, int64_t(s.visibleHeight) * s.visibleHeight / content);
    const int64_t shown = -(int64_t(s.offset) + s.dragDelta);
    const int64_t top = listTop + int64_t(s.visibleHeight) * std::max<int64_t>(0, shown) / content;
    return {true, int32_t(top), int32_t(h)};
}

void ListScroller::Configure(int32_t top, int32_t height, int32_t rowHeightOrKeep, int32_t countOrKeep) {
    origin = top;
    // Many receiving jobs can push the source list's view below zero height.
    visibleHeight = std::max(0, height);
    if (rowHeightOrKeep >= 0) rowHeight = rowHeightOrKeep;
    if (countOrKeep >= 0) rowCount = countOrKeep;
    Update(0);
}

void ListScroller::Update(int32_t d) {
    const int64_t H = visibleHeight;
    const int64_t T = ContentHeight();
    dragDelta = d;
    const int64_t p = int64_t(offset) + d;
    if (d == 0) {
        if (p > 0) offset = 0;
        if (int64_t(offset) + T < H) offset = T >= H ? int32_t(H - T) : 0;
    } else if (p <= 0) {
        if (p + T < H) {
            if (T < H)
                dragDelta = -Damped(-double(d));
            else
                dragDelta = int32_t((H - T - offset) - Damped(double(H - (p + T))));
        }
    } else {
        // Dragging below the top is damped as a whole, e.g. offset 0 and d 100 give 25.
        dragDelta = Damped(double(d) + offset) - offset;
    }
    if (rowHeight != 0) {
        const int64_t shown = -(int64_t(offset) + dragDelta);
        firstRow = std::max<int32_t>(0, int32_t(shown / rowHeight));
        // Covers the view plus one partial row, e.g. view 500 and row height 60 give firstRow +
        // 10, capped at rowCount.
        endRow = std::min<int32_t>(rowCount, int32_t(firstRow + 1 + (H - 1 + rowHeight) / rowHeight));
        endRow = std::max(endRow, std::min(firstRow, rowCount));
    }
}

void ListScroller::ScrollToEnd() {
    offset = int32_t(std::min<int64_t>(0, int64_t(visibleHeight) - ContentHeight()));
    Update(0);
}

}  // namespace jx
