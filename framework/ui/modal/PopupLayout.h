#pragma once
// Where a pop-up list stands: its title band, its list of rows in columns, and, when not every
// entry fits, the scroll column beside a single shown column that pages by the row count.
#include "platform/gfx/Geometry.h"

namespace zkf {

struct PopupLayout {
    static constexpr int kTitleHeight = 25;
    static constexpr int kScrollWidth = 40;

    plat::Rect title;  // the band above the list
    plat::Rect list;   // rows x columns cells
    int rows = 0, columns = 0, rowHeight = 0, columnWidth = 0;
    bool scrollable = false;
    int pages = 0;

    plat::Rect ScrollColumn() const { return {list.Right(), list.y, scrollable ? kScrollWidth : 0, list.h}; }
};

// anchor: the widget the list opens at; widest: the widest text measured (title and entries).
// Needs entries > 0 and rowHeight > 0.
PopupLayout ComputePopupLayout(const plat::Rect& anchor, plat::Size panel, int widest, int entries, int rowHeight);

}  // namespace zkf
