#pragma once
// The panel's grid: cells laid out over the logical size, centred by equal margins.
#include <cstdint>
#include <optional>

namespace zkf {

struct PanelGrid {
    int cellWidth = 0, cellHeight = 0;
    int marginX = 0, marginY = 0;
    double scaleX = 1, scaleY = 1;  // physical size / logical size
};

// Null for 0 columns or rows, or a cell that would be empty.
std::optional<PanelGrid> ComputeGrid(int logicalWidth, int logicalHeight, int columns, int rows, int physicalWidth,
                                     int physicalHeight);

}  // namespace zkf
