#pragma once
// The layout view under the finger: a press selects an image, opens its properties, scrolls from
// the vertical ruler, switches the unit or asks for the media width from the ruler's corners; a
// drag moves the image with magnetic alignment or scrolls; an image dragged out of the view is
// removed at the release; the release records the move for undo.
#include <cstdint>

#include "operator/model/LayoutComposer.h"
#include "operator/model/PanelGeometry.h"
#include "operator/model/UndoManager.h"

namespace jx {

// What the interaction asks of the panel beyond the composer's own redraws.
class LayoutViewHost {
public:
    virtual ~LayoutViewHost() = default;
    virtual void SetUnit(uint8_t unit) = 0;
    // The keyboard on the media width; the composer then follows the new width.
    virtual void EditMediaWidth() = 0;
    virtual void OpenImageProperties() = 0;
    // The screen as it is becomes the ground the removal icon moves over, until thawed.
    virtual void FreezeBackground() = 0;
    // Drops the frozen ground: the whole panel is restored, or only the icon's last place.
    virtual void ThawBackground(bool wholePanel, int32_t iconX, int32_t iconY) = 0;
    // The icon follows the finger; hasOld tells whether it was drawn at (oldX, oldY) before.
    virtual void MoveRemovalIcon(bool hasOld, int32_t oldX, int32_t oldY, int32_t x, int32_t y) = 0;
};

enum class LayoutZone {
    kNone,
    kUnitCorner,
    kScrollToTop,
    kScrollToBottom,
    kNextImageUp,
    kNextImageDown,
    kScrollDrag,
    kMediaWidthCorner,
    kHorizontalRuler,
    kView,
};

// Where a press at (x, y) in the layout area lands.
LayoutZone ClassifyLayoutPress(const LayoutEditorState& state, const PanelRect& area, int32_t x, int32_t y);

// Magnetic alignment of the image at index at its new, unclamped position: edges and centres
// closer than 8 view pixels to another image's are aligned and the guides set.
void SnapToImages(LayoutEditorState& state, uint32_t index);

// The scroll that brings the next image's top 50 pixels under the view's top, and the marker's
// countdown. The list itself is never reordered: it is the print and undo order.
struct ScrollJump {
    int32_t offset = 0;
    uint8_t marker = 0;
};
ScrollJump NextImageScroll(const LayoutEditorState& state, bool upward);

class LayoutInteraction {
public:
    static constexpr int32_t kSnap = 8;
    static constexpr int32_t kRemovalMargin = 70;
    static constexpr int32_t kScrollZone = 50;
    static constexpr uint8_t kMarkerTicks = 3;

    LayoutInteraction(LayoutComposer& composer, UndoManager& undo, ComposerView& view, LayoutViewHost& host)
        : composer_(composer), undo_(undo), view_(view), host_(host) {}

    // area is the panel area under the finger; true when the view took the gesture.
    bool Press(uint32_t area, const PanelRect& areaRect, int32_t x, int32_t y, bool doublePress);
    void Drag(int32_t x, int32_t y);
    void Release(int32_t x, int32_t y);
    // Each refresh tick: the scroll marker fades after its ticks.
    void Tick();

    uint32_t SelectedImage() const { return selected_; }  // index + 1, 0 = none

private:
    void EndRemovalMark(LayoutImage& image, bool wholePanel);
    void ClearStaleMarks();

    LayoutComposer& composer_;
    UndoManager& undo_;
    ComposerView& view_;
    LayoutViewHost& host_;
    uint32_t selected_ = 0;
    int32_t pressX_ = 0, pressY_ = 0;
    bool frozen_ = false;  // the ground is frozen exactly while an image carries the removal mark
    bool iconShown_ = false;
};

}  // namespace jx
