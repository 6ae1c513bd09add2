#pragma once
// What the layout view draws, worked out without drawing: each image's tiles and clip, the grid
// lines, the rulers' ticks and labels, the scroll icons and the length label. Coordinates are
// panel pixels. The renderer only turns these into blits, lines and texts.
#include <cstdint>
#include <string>
#include <vector>

#include "operator/model/LayoutEditorState.h"
#include "operator/model/PanelGeometry.h"

namespace jx {

struct ViewRect {
    int32_t x = 0, y = 0, w = 0, h = 0;
    bool operator==(const ViewRect&) const = default;
};

struct ImageTiles {
    bool visible = false;
    ViewRect clip;  // the image's visible part
    std::vector<ViewRect> tiles;
    bool framed = false;  // a repeated image has a frame around its first tile
    ViewRect frame;
    uint8_t alpha = 255;
};

// The tiles of one image. Only rows that reach into the view are listed, and a tile is never
// smaller than one pixel, so a tiny image or a long repeat stays cheap and always terminates.
// xDpi and yDpi are the job's own resolutions (for the steps).
ImageTiles LayoutImageTiles(const LayoutEditorState& state, const LayoutImage& image, uint32_t xDpi, uint32_t yDpi);

// Bottom of an image's content in view pixels (its repeat, or its own height).
int32_t ImageContentBottom(const LayoutEditorState& state, const LayoutImage& image);

struct GridLines {
    std::vector<int32_t> horizontal;  // panel y of each line across the view
    std::vector<int32_t> vertical;    // panel x of each line down the view
};
// 10 cm (metric) or 10 inches between lines, fixed to the content so they scroll with it.
GridLines LayoutGridLines(const LayoutEditorState& state, bool metric);

struct RulerTick {
    int32_t at = 0;  // x on the horizontal ruler, y on the vertical one
    int32_t from = 0, to = 0;
    bool major = false;
    bool operator==(const RulerTick&) const = default;
};
struct RulerLabel {
    ViewRect box;
    std::string text;
    bool rightAligned = false;  // else centred
};
enum class RulerIcon { kUp, kNextUp, kDown, kNextDown };
struct RulerIconPlace {
    RulerIcon icon;
    int32_t x = 0, y = 0;
};

struct RulerMarks {
    std::vector<RulerTick> horizontal;
    std::vector<RulerLabel> horizontalLabels;
    std::vector<RulerTick> vertical;
    std::vector<RulerLabel> verticalLabels;
    std::vector<RulerIconPlace> icons;
    bool continuesBelow = false;
    std::string lengthLabel;  // empty unless the content continues below
    ViewRect lengthBox;
    std::string unitCaption;  // "cm" or "inch"
};
// area is touch area 2 (the view with its rulers).
RulerMarks LayoutRulerMarks(const LayoutEditorState& state, const PanelRect& area, bool metric);

// Pixels between major ticks, and between minor ticks (a tenth, doubled when that is under 4).
double RulerMajorSpacing(double scale, bool metric);
double RulerMinorSpacing(double major);

// "5.0 m", "1000 m" or "197 in." for a content bottom in view pixels.
std::string LengthLabel(int32_t contentBottom, double scale, bool metric);

}  // namespace jx
