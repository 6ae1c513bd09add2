#pragma once
// The vertical scroll of one list of fixed-height rows: a finger drag becomes an offset with a
// rubber band beyond either end, the release settles it back into range, and the drawing code
// learns which rows are in view. No fling: the list stops where the finger leaves it.
#include <cstdint>

namespace jx {

class ListScroller {
public:
    int32_t origin = 0;         // y of the list's top edge
    int32_t visibleHeight = 0;  // never negative
    int32_t firstRow = 0;
    int32_t endRow = 0;  // one past the last row to draw
    int32_t offset = 0;  // committed offset, 0 or negative
    int32_t rowCount = 0;
    int32_t rowHeight = 0;
    int32_t dragDelta = 0;  // the drag in progress, already rubber-banded

    void Reset() { *this = ListScroller{}; }
    // A negative row height or count keeps the stored one.
    void Configure(int32_t top, int32_t height, int32_t rowHeightOrKeep, int32_t countOrKeep);
    // d: the finger's distance from the press point; 0 settles after the release.
    void Update(int32_t d);
    void ScrollToEnd();
    // Adds the drag to the committed offset and settles, as a release does.
    void Commit() {
        offset += dragDelta;
        Update(0);
    }
    int32_t RowY(int32_t row) const { return origin + row * rowHeight + offset + dragDelta; }
    int64_t ContentHeight() const { return int64_t(rowCount) * rowHeight; }
};

// The scroll bar's handle at the right edge of a list whose top is listTop: shown only when the
// rows are at least 100 px taller than the view.
struct ScrollHandle {
    bool shown = false;
    int32_t top = 0;
    int32_t height = 0;
};
ScrollHandle ScrollBarHandle(const ListScroller& s, int32_t listTop);

// trunc(x^0.7) for x >= 0: the rubber band of the lists.
int32_t Damped(double x);

}  // namespace jx
