/*
 * Turns presses, drags and releases on the layout view into edits of the composer's state. Press
 * classifies the point by ruler zone and either acts at once (unit, scroll jumps, media width) or
 * starts a scroll drag or an image selection, kept in selected_ and the drag start. Drag moves the
 * selected image from that start, snapping and clamping it, or marks it for removal once the
 * finger leaves the view, freezing the host's background. Release removes the image or records the
 * move for undo, then clears every mark; Press clears leftovers first, since a release can go
 * missing.
 */
#include "operator/model/LayoutInteraction.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <vector>

#include "operator/model/LayoutUnits.h"

namespace jx {

namespace {

// Compares in content coordinates: with viewHeight 600 and scrollOffset -200 the view shows
// content down to 800, so a contentBottom of 900 continues below.
bool ContentContinuesBelow(const LayoutEditorState& s) {
    return int64_t(s.contentBottom) > int64_t(s.viewHeight) - s.scrollOffset;
}

// The hit box covers the repeat area when a repeat is set, else the image itself; HitHeight does
// the same vertically.
int32_t HitWidth(const LayoutEditorState& s, const LayoutImage& e) {
    return e.repeatWidth ? MmToView(e.repeatWidth, s.scale) : e.viewWidth;
}

int32_t HitHeight(const LayoutEditorState& s, const LayoutImage& e) {
    return e.repeatLength ? MmToView(e.repeatLength, s.scale) : e.viewHeight;
}

}  // namespace

// Every bound is strict, so a press exactly on a boundary falls to a later test. In the left
// strip, the top and bottom 50 pixels jump to the ends and the next 50 step image by image, each
// only when there is somewhere to go. With viewTop 40 and the view scrolled, y in (40, 90) scrolls
// to the top and (90, 140) goes to the next image up.
LayoutZone ClassifyLayoutPress(const LayoutEditorState& s, const PanelRect& a, int32_t x, int32_t y) {
    const bool inLeftStrip = a.left < x && x < s.viewLeft;
    if (inLeftStrip && a.top < y && y < s.viewTop) return LayoutZone::kUnitCorner;
    if (inLeftStrip && s.viewTop < y && y < s.viewTop + s.viewHeight) {
        const bool scrolled = s.scrollOffset < -5;
        const bool below = ContentContinuesBelow(s);
        const int32_t z = LayoutInteraction::kScrollZone;
        if (scrolled && y < s.viewTop + z) return LayoutZone::kScrollToTop;
        if (below && y > s.viewTop + s.viewHeight - z) return LayoutZone::kScrollToBottom;
        if (scrolled && s.viewTop + z < y && y < s.viewTop + 2 * z) return LayoutZone::kNextImageUp;
        if (below && s.viewTop + s.viewHeight - 2 * z < y && y < s.viewTop + s.viewHeight - z)
            return LayoutZone::kNextImageDown;
        return LayoutZone::kScrollDrag;
    }
    if (a.right - 40 < x && x < a.right && a.top < y && y < s.viewTop) return LayoutZone::kMediaWidthCorner;
    if (s.viewLeft <= x && x < a.right && a.top < y && y < s.viewTop) return LayoutZone::kHorizontalRuler;
    return LayoutZone::kView;
}

// Guides start cleared. Each axis tries this image's start, centre and end against the same three
// lines of every other image, in list order, and shifts the image so the pair coincides: with x0 =
// 103 and another left edge at 100, d = 3 and x becomes 100.
void SnapToImages(LayoutEditorState& s, uint32_t index) {
    s.guideX = s.guideY = -1;
    if (index >= s.Count()) return;
    LayoutImage& e = s.images[index];
    const int32_t x0 = e.x, y0 = e.y;
    const int32_t ax[3] = {x0, x0 + e.drawnWidth / 2, x0 + e.drawnWidth};
    const int32_t ay[3] = {y0, y0 + e.drawnHeight / 2, y0 + e.drawnHeight};
    bool doneX = false, doneY = false;
    for (uint32_t j = 0; j < s.Count() && !doneX; ++j) {
        if (j == index) continue;
        const LayoutImage& o = s.images[j];
        const int32_t bx[3] = {o.x, o.x + o.drawnWidth / 2, o.x + o.drawnWidth};
        for (int i = 0; i < 3 && !doneX; ++i)
            for (int k = 0; k < 3 && !doneX; ++k) {
                const int32_t d = ax[i] - bx[k];
                if (std::abs(d) >= LayoutInteraction::kSnap) continue;
                e.x = x0 - d;
                s.guideX = bx[k];
                doneX = s.guideX >= 0;
            }
    }
    for (uint32_t j = 0; j < s.Count() && !doneY; ++j) {
        if (j == index) continue;
        const LayoutImage& o = s.images[j];
        const int32_t by[3] = {o.y, o.y + o.drawnHeight / 2, o.y + o.drawnHeight};
        for (int i = 0; i < 3 && !doneY; ++i)
            for (int k = 0; k < 3 && !doneY; ++k) {
                const int32_t d = ay[i] - by[k];
                if (std::abs(d) >= LayoutInteraction::kSnap) continue;
                // Each snap is taken from where the finger put the image, so a later snap to a
                // visible line replaces one to a line above the view rather than adding to it.
                e.y = y0 - d;
                // The guide is kept in view coordinates, so a line scrolled above the view is
                // negative and the search goes on.
                s.guideY = by[k] + s.scrollOffset;
                doneY = s.guideY >= 0;
            }
    }
    // A guide above the view is no guide.
    if (s.guideY < 0) s.guideY = -1;
}

// Sorts indices by content y (stable, so ties keep list order) and takes the first image past the
// view's edge. Downward, that is a top more than 51 pixels under the view's top: y = 300 at offset
// 0 gives 50 - 300 = -250, which puts it 50 pixels down. Upward, it is the lowest top above the
// view, and an image at 0 returns to offset 0.
ScrollJump NextImageScroll(const LayoutEditorState& s, bool upward) {
    ScrollJump jump{s.scrollOffset, 0};
    if (s.Count() < 2) return jump;
    std::vector<uint32_t> order(s.Count());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return upward ? s.images[a].y > s.images[b].y : s.images[a].y < s.images[b].y;
    });
    const int64_t offset = s.scrollOffset;
    for (uint32_t i : order) {
        const int64_t y = s.images[i].y;
        if (!upward && y + offset > 51) {
            jump.offset = SaturateToInt32(50.0 - double(y));
            jump.marker = LayoutInteraction::kMarkerTicks;
            break;
        }
        if (upward && y < -offset - 1) {
            jump.offset = y == 0 ? 0 : SaturateToInt32(50.0 - double(y));
            if (jump.offset < -10) jump.marker = LayoutInteraction::kMarkerTicks;
            break;
        }
    }
    // A jump above the content's top or past its bottom keeps the current offset; for example, an
    // upward jump to y = 30 would give +20 and is dropped.
    if (jump.offset > 0 || int64_t(jump.offset) < -int64_t(s.contentBottom)) jump.offset = s.scrollOffset;
    return jump;
}

bool LayoutInteraction::Press(uint32_t area, const PanelRect& a, int32_t x, int32_t y, bool doublePress) {
    if (area != kAreaLayoutView) return false;
    // Ends a removal mark, frozen background or scroll drag left by a gesture whose release never
    // came, before this one starts.
    ClearStaleMarks();
    LayoutEditorState& s = composer_.State();
    selected_ = 0;
    pressX_ = x;
    pressY_ = y;
    switch (ClassifyLayoutPress(s, a, x, y)) {
        case LayoutZone::kUnitCorner:
            s.unit = s.unit ? 0 : 1;
            host_.SetUnit(s.unit);
            view_.DrawLayoutView();
            return true;
        case LayoutZone::kScrollToTop:
            s.scrollOffset = 0;
            view_.DrawLayoutView();
            return true;
        case LayoutZone::kScrollToBottom:
            // Leaves 100 pixels below the content: viewHeight 600 and contentBottom 1000 give
            // -500, and short content stays at 0.
            s.scrollOffset = std::min(0, SaturateToInt32(double(s.viewHeight) - s.contentBottom - 100));
            view_.DrawLayoutView();
            return true;
        case LayoutZone::kNextImageUp:
        case LayoutZone::kNextImageDown: {
            const ScrollJump jump = NextImageScroll(s, ClassifyLayoutPress(s, a, x, y) == LayoutZone::kNextImageUp);
            s.scrollOffset = jump.offset;
            s.markerCountdown = jump.marker;
            view_.DrawLayoutView();
            return true;
        }
        case LayoutZone::kScrollDrag:
            s.scrollDragging = 1;
            // The anchor is the finger's y in content terms, so Drag's y - anchor keeps the
            // content under the finger.
            s.scrollAnchor = y - s.scrollOffset;
            return true;
        case LayoutZone::kMediaWidthCorner:
            host_.EditMediaWidth();
            composer_.MediaWidthChanged();
            view_.DrawLayoutView();
            break;  // the press goes on to the images
        case LayoutZone::kHorizontalRuler:
            return true;  // it acts on nothing, yet holds the gesture as the vertical ruler does
        case LayoutZone::kView:
        case LayoutZone::kNone:
            break;
    }
    const int32_t px = x - s.viewLeft, py = y - (s.viewTop + s.scrollOffset);
    // Walks from the last entry down, so where images overlap, the later one in the list takes the
    // press.
    for (uint32_t i = s.Count(); i-- > 0;) {
        const LayoutImage& e = s.images[i];
        if (!(e.x < px && px < e.x + HitWidth(s, e) && e.y < py && py < e.y + HitHeight(s, e))) continue;
        if (doublePress) {
            s.propertiesIndex = int32_t(i);
            host_.OpenImageProperties();
            // The page took the gesture: nothing is left for a move or a release to finish.
            return false;
        }
        selected_ = i + 1;
        s.dragStartX = e.x;
        s.dragStartY = e.y;
        s.selectedMark = uint8_t(i + 1);
        s.lastPointerX = s.lastPointerY = 0;
        iconShown_ = false;
        return true;
    }
    return false;
}

void LayoutInteraction::Drag(int32_t x, int32_t y) {
    LayoutEditorState& s = composer_.State();
    if (s.scrollDragging) {
        // Capped at 0, so the view cannot scroll above the content's top.
        s.scrollOffset = std::min<int32_t>(0, SaturateToInt32(double(y) - s.scrollAnchor));
        view_.DrawLayoutView();
        return;
    }
    if (selected_ == 0 || selected_ > s.Count()) return;
    const uint32_t index = selected_ - 1;
    LayoutImage& e = s.images[index];
    // Position is the drag start plus the finger's travel since the press, so snaps never
    // accumulate across moves.
    e.x = SaturateToInt32(double(s.dragStartX) + x - pressX_);
    e.y = SaturateToInt32(double(s.dragStartY) + y - pressY_);
    SnapToImages(s, index);
    if (e.x + e.drawnWidth > s.viewWidth) e.x = s.viewWidth - e.drawnWidth;
    if (e.x < 0) e.x = 0;  // after the right edge, so an image wider than the view stays at 0
    if (e.y < 0) e.y = 0;

    // The finger, not the image, decides removal: it must pass more than 70 pixels left of the
    // view or beyond its right edge.
    const bool inside = s.viewLeft - kRemovalMargin <= x && x <= s.viewLeft + s.viewWidth;
    if (inside) {
        if (e.removeMark) EndRemovalMark(e, false);
        view_.DrawLayoutView();
        return;
    }
    if (!e.removeMark) {
        e.removeMark = 1;
        view_.DrawLayoutView();
        host_.FreezeBackground();
        frozen_ = true;
    }
    host_.MoveRemovalIcon(iconShown_, s.lastPointerX, s.lastPointerY, x, y);
    iconShown_ = true;
    s.lastPointerX = x;
    s.lastPointerY = y;
}

// Restores the whole panel when asked or when the icon was never drawn; otherwise it restores only
// the icon's last place.
void LayoutInteraction::EndRemovalMark(LayoutImage& image, bool wholePanel) {
    image.removeMark = 0;
    if (frozen_)
        host_.ThawBackground(wholePanel || !iconShown_, composer_.State().lastPointerX, composer_.State().lastPointerY);
    frozen_ = false;
    iconShown_ = false;
}

void LayoutInteraction::ClearStaleMarks() {
    // A gesture that ended without its release (a modal window opened under it) must not leave
    // a frozen ground or a half-transparent image behind.
    for (LayoutImage& image : composer_.State().images)
        if (image.removeMark) EndRemovalMark(image, true);
    if (frozen_) host_.ThawBackground(true, 0, 0);
    frozen_ = false;
    composer_.State().scrollDragging = 0;
}

void LayoutInteraction::Release(int32_t x, int32_t y) {
    LayoutEditorState& s = composer_.State();
    if (selected_ > 0 && selected_ <= s.Count()) {
        const uint32_t index = selected_ - 1;
        LayoutImage& e = s.images[index];
        // The undo entry holds the image as it was before the drag: the start position and no
        // removal mark.
        LayoutImage before = e.Snapshot();
        before.x = s.dragStartX;
        before.y = s.dragStartY;
        before.removeMark = 0;
        if (e.removeMark) {
            EndRemovalMark(e, true);
            // Pushed before the removal, while the entry and its job still exist to give the name.
            undo_.Push(std::make_unique<UndoAction_RemoveImage>(index, e.job->Name(), before));
            composer_.EditorRemoveImage(index);
            view_.RedrawSourceList();
        } else if (e.x != s.dragStartX || e.y != s.dragStartY) {
            undo_.Push(std::make_unique<UndoAction_ImageProperties>(index, before));
        }
    }
    ClearStaleMarks();
    s.selectedMark = LayoutEditorState::kNoMark;
    s.scrollDragging = 0;
    s.guideX = s.guideY = -1;
    selected_ = 0;
    view_.DrawLayoutView();
}

void LayoutInteraction::Tick() {
    LayoutEditorState& s = composer_.State();
    if (s.markerCountdown == 0) return;
    --s.markerCountdown;
    view_.DrawLayoutView();
}

}  // namespace jx
