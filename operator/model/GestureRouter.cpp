/*
 * Routes panel touch gestures to the lists, the layout view and the debug strip. A background
 * press picks one owner area, which receives the moves and the release until the release clears
 * it. A release arriving while the press is still being handed to the targets is held and replayed
 * once the owner is known.
 */
#include "operator/model/GestureRouter.h"

#include <utility>

namespace jx {

void GestureRouter::Reset() {
    owner_ = kAreaNone;
    pressedRow_ = 0;
    mode_ = kGestureUndecided;
    slots_ = {};
    heldRelease_.reset();
}

uint32_t GestureRouter::Press(bool background, int32_t x, int32_t y, bool doublePress) {
    const uint32_t area = areas_.PanelArea(x, y);
    if (!background) return area;  // presses on widgets never start a list gesture
    // Slot 1 keeps the press point; the debug strip's swipe is measured from its x.
    slots_[1] = {1, x, y};
    if (!targets_.PressesAllowed()) return area;
    // The debug strip owns its gesture without asking any target.
    if (area == kAreaDebugStrip) owner_ = kAreaDebugStrip;
    if (owner_ != kAreaNone) return area;
    pressedRow_ = 0;
    // A press outside a list closes that list's open selection.
    if (area != kAreaSourceList && targets_.SourceSelectionOpen()) targets_.ClearSourceSelection();
    if (area != kAreaJobList && targets_.JobSelectionOpen()) targets_.ClearJobSelection();
    handingPress_ = true;
    // Tried in this order, and the first that takes the press owns the gesture; an area none takes
    // stays unowned.
    if (targets_.SourcePress(area, x, y, doublePress) || targets_.LayoutPress(area, x, y, doublePress) ||
        targets_.JobPress(area, x, y, doublePress))
        owner_ = area;
    handingPress_ = false;
    // The release a question of the press handed over ends the gesture now that it has an owner.
    if (heldRelease_) {
        // Cleared before replaying, so the replay cannot find it again.
        const HeldRelease r = *std::exchange(heldRelease_, std::nullopt);
        OnRelease(r.background, r.x, r.y);
    }
    return area;
}

void GestureRouter::OnDoubleClick(bool background, int32_t x, int32_t y) {
    Press(background, x, y, true);
    // The menu is the way out of a stuck state, so it opens whatever the printer or the array do.
    if (background && areas_.PanelArea(x, y) == kAreaLogo) targets_.OpenMaintenanceMenu();
}

void GestureRouter::OnLongPress(bool background, int32_t x, int32_t y) {
    targets_.Log("LongPress: " + std::to_string(int(background)) + ", " + std::to_string(x) + ", " + std::to_string(y));
    // Long presses only start multi-select in the two lists; other owners ignore them.
    if (owner_ == kAreaJobList)
        targets_.JobMultiSelect();
    else if (owner_ == kAreaSourceList)
        targets_.SourceMultiSelect();
}

void GestureRouter::OnMove(bool background, int32_t x, int32_t y) {
    switch (owner_) {
        case kAreaJobList:
        case kAreaActiveJob:
            targets_.JobMove(x, y);
            break;
        case kAreaLayoutView:
            targets_.LayoutMove(x, y);
            break;
        case kAreaSourceList:
            targets_.SourceMove(x, y);
            break;
        default:
            break;
    }
}

void GestureRouter::OnRelease(bool background, int32_t x, int32_t y) {
    if (handingPress_) {
        heldRelease_ = HeldRelease{background, x, y};
        return;
    }
    switch (owner_) {
        case kAreaJobList:
            targets_.ClearJobScrollDrag();
            break;
        case kAreaLayoutView:
            targets_.LayoutRelease(x, y);
            break;
        case kAreaSourceList:
            targets_.ClearSourceScrollDrag();
            targets_.SourceRelease(x, y);
            break;
        case kAreaDebugStrip:
            DebugStripSwipe(x);
            break;
        default:
            break;
    }
    // After the switch, so the job list has cleared its scroll drag before its release runs.
    if (owner_ == kAreaJobList || owner_ == kAreaActiveJob) targets_.JobRelease(x, y);
    slots_[background ? 1 : 0].active = 0;
    mode_ = kGestureUndecided;
    pressedRow_ = 0;
    owner_ = kAreaNone;
}

void GestureRouter::DebugStripSwipe(int32_t x) {
    const int32_t dx = x - slots_[1].x;
    // Swiping right past kDebugSwipe sets the dump flag only when it is off and the question is
    // confirmed; swiping left past it clears it without asking.
    if (dx > kDebugSwipe && !targets_.DumpFlag()) {
        if (targets_.Confirm(kDebugQuestion)) targets_.SetDumpFlag(true);
    } else if (dx < -kDebugSwipe) {
        targets_.SetDumpFlag(false);
    }
}

}  // namespace jx
