/*
 * Stores the panel's touch rectangles by index and looks points up in them; index 0 is never
 * matched. ComputeMainPageGeometry derives the main page's rectangles from the cell size, origin
 * and margin, and SwipeDirection classifies a finger's travel from its press point.
 */
#include "operator/model/PanelGeometry.h"

#include <cstdlib>

namespace jx {

namespace {

PanelRect Rect(int32_t x, int32_t y, int32_t w, int32_t h) {
    return {x, y, x + w, y + h};
}

}  // namespace

void PanelAreas::SetArea(int index, int32_t x, int32_t y, int32_t width, int32_t height) {
    // Out-of-range indexes are ignored, and Area answers them with an empty rectangle.
    if (index < 0 || index >= kCount) return;
    areas_[size_t(index)] = Rect(x, y, width, height);
}

const PanelRect& PanelAreas::Area(int index) const {
    static const PanelRect none;
    return index >= 0 && index < kCount ? areas_[size_t(index)] : none;
}

uint32_t PanelAreas::PanelArea(int32_t x, int32_t y) const {
    // Starts at 1 so that 0 stays the "none" answer; where areas overlap, the lower index wins.
    for (int i = 1; i < kCount; ++i) {
        const PanelRect& r = areas_[size_t(i)];
        if (r.left < x && x < r.right && r.top < y && y < r.bottom) return uint32_t(i);
    }
    return kAreaNone;
}

int SwipeDirection(int32_t x, int32_t y, int32_t pressX, int32_t pressY, int32_t& dx, int32_t& dy) {
    dx = x - pressX;
    dy = y - pressY;
    const int32_t ax = std::abs(dx), ay = std::abs(dy);
    // Travel (12, −12) passes this test, and because |dx| is not greater than |dy| it counts as
    // up.
    if (ax < 10 && ay < 10) return kSwipeNone;
    if (ax > ay) return dx >= 0 ? kSwipeRight : kSwipeLeft;
    return dy < 0 ? kSwipeUp : kSwipeDown;
}

MainPageGeometry ComputeMainPageGeometry(int32_t cw, int32_t ch, int32_t ox, int32_t oy, int32_t g) {
    // Cell multiples are truncated to whole pixels, e.g. cw 100 gives a list width of 590; the
    // debug strip uses fixed pixels.
    const int32_t listWidth = int32_t(5.9 * cw);
    const int32_t rightX = int32_t(18.1 * cw) + ox;
    const int32_t viewHeight = int32_t(15.9 * ch);
    const int32_t listHeight = int32_t(16.9 * ch);
    MainPageGeometry m;
    m.debugStrip = Rect(735, 1010, 220, 60);
    m.layoutFrame = Rect(6 * cw + ox, ch + oy, 12 * cw, viewHeight);
    m.layoutView = Rect(6 * cw + ox + g, ch + oy + g, 12 * cw - 2 * g, viewHeight - 2 * g);
    m.activeJob = Rect(ox, 2 * g + 40, listWidth, 210);
    m.jobList = Rect(ox + g, 4 * g + 310, listWidth - 2 * g, listHeight - 2 * g - 310);
    m.jobFrame = Rect(ox, 4 * g + 250, listWidth, listHeight - 250);
    m.sourceFrame = Rect(rightX, 2 * g, listWidth, 17 * ch - 2 * g);
    m.sourceList = Rect(rightX + g, 2 * g + 62, listWidth - 2 * g, listHeight - 2 * g - 60);
    m.diskBar = Rect(rightX, 17 * ch + oy, listWidth, ch);
    return m;
}

}  // namespace jx
