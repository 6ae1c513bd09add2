/*
 * Derives the cell size, the centring margins and the physical-to-logical scale from the logical
 * size, the grid and the physical size.
 */
#include "framework/ui/panel/PanelGrid.h"

namespace zkf {

std::optional<PanelGrid> ComputeGrid(int logicalWidth, int logicalHeight, int columns, int rows, int physicalWidth,
                                     int physicalHeight) {
    if (columns <= 0 || rows <= 0 || logicalWidth <= 0 || logicalHeight <= 0) return std::nullopt;
    PanelGrid g;
    // One pixel is taken from each cell: 800 wide over 10 columns gives cells of 79 and a margin
    // of (800 - 790) / 2 = 5.
    g.cellWidth = logicalWidth / columns - 1;
    g.cellHeight = logicalHeight / rows - 1;
    if (g.cellWidth <= 0 || g.cellHeight <= 0) return std::nullopt;
    g.marginX = (logicalWidth - g.cellWidth * columns) / 2;
    g.marginY = (logicalHeight - g.cellHeight * rows) / 2;
    g.scaleX = double(physicalWidth) / logicalWidth;
    g.scaleY = double(physicalHeight) / logicalHeight;
    return g;
}

}  // namespace zkf
