#include "framework/ui/modal/PopupLayout.h"

#include <algorithm>

namespace zkf {

PopupLayout ComputePopupLayout(const plat::Rect& anchor, plat::Size panel, int widest, int entries, int rowHeight) {
    PopupLayout p;
    p.rowHeight = rowHeight;
    p.columnWidth = widest + 20;
    // A row height taller than the panel still shows one row rather than dividing by zero.
    p.rows = std::max(1, std::min((panel.height - 85) / rowHeight, entries));
    p.columns = (entries + p.rows - 1) / p.rows;
    if (p.columns == 1) p.columnWidth = std::max(p.columnWidth, anchor.w);
    int left = anchor.x;
    while (left + p.columns * p.columnWidth > panel.width - 30 && p.columns > 1) --p.columns;
    if (entries > p.rows * p.columns) {
        p.scrollable = true;
        // Every page of rows, so the handle stays inside its track on the last page.
        p.pages = (entries + p.rows - 1) / p.rows;
        p.columns = 1;
    }
    int right = left + p.columns * p.columnWidth;
    int top = anchor.y + PopupLayout::kTitleHeight;
    int bottom = top + p.rows * rowHeight;
    // The scroll column counts as part of the list, so it is never pushed off the panel.
    int reach = right + (p.scrollable ? PopupLayout::kScrollWidth : 0);
    if (reach > panel.width - 10) {
        int shift = reach - (panel.width - 10);
        left -= shift;
        right -= shift;
    }
    if (left < 0) {
        right -= left;
        left = 0;
    }
    if (bottom > panel.height - 30) {
        int shift = bottom - (panel.height - 30);
        top -= shift;
        bottom -= shift;
    }
    if (top < PopupLayout::kTitleHeight) {
        bottom += PopupLayout::kTitleHeight - top;
        top = PopupLayout::kTitleHeight;
    }
    p.list = plat::Rect::FromEdges(left, top, right, bottom);
    p.title = plat::Rect::FromEdges(left, top - PopupLayout::kTitleHeight, right, top);
    return p;
}

}  // namespace zkf
