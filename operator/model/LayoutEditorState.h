#pragma once
// The layout being composed and the layout view's state around it.
#include <cstdint>
#include <string>
#include <vector>

#include "operator/model/LayoutImage.h"

namespace jx {

struct LayoutEditorState {
    static constexpr uint32_t kMaxImages = 128;
    static constexpr size_t kNameCapacity = 255;  // LayoutName holds 256 bytes with its NUL
    static constexpr uint8_t kNoMark = 255;

    std::vector<LayoutImage> images;  // the live entries, in list order
    int32_t viewLeft = 0;             // drawing area of the view, in panel pixels
    int32_t viewTop = 0;
    int32_t viewWidth = 0;
    int32_t viewHeight = 0;
    double scale = 0;          // millimetres per view pixel; 0 while the media width is not set
    int32_t scrollOffset = 0;  // 0 or negative
    int32_t contentBottom = 0;
    uint8_t selectedMark = kNoMark;  // index + 1 of the image the rulers mark
    uint8_t scrollDragging = 0;
    int32_t scrollAnchor = 0;
    int32_t dragStartX = 0;
    int32_t dragStartY = 0;
    int32_t guideX = -1;  // snap guides in view pixels; -1 = none
    int32_t guideY = -1;
    uint8_t markerCountdown = 0;
    int32_t lastPointerX = 0;
    int32_t lastPointerY = 0;
    int32_t propertiesIndex = -1;  // the image whose properties page is open; -1 = none
    std::string LayoutName;        // empty: the title is built from the images' names
    uint8_t grid = 0;
    uint8_t unit = 1;        // 0 inch, otherwise metric
    uint8_t repeatUnit = 0;  // 0 millimetres, 1 metres

    uint32_t Count() const { return static_cast<uint32_t>(images.size()); }
};

}  // namespace jx
