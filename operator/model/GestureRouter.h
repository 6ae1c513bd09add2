#pragma once
// Decides which touch area owns a gesture and hands its press, long press, moves and release
// to that area's list or view. Between press and release only the owner hears about the
// finger, even when it leaves the owner's area. It also serves the two hidden controls: the
// debug strip swipe and the maintenance menu on a double press in the logo area.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "operator/model/PanelGeometry.h"

namespace jx {

// What the router drives. The lists and the layout view are reached through here; until they
// exist their handlers take nothing.
class GestureTargets {
public:
    virtual ~GestureTargets() = default;

    // False before the printer is ready and while catalogue maintenance runs, so the lists
    // cannot change under the maintenance threads.
    virtual bool PressesAllowed() const = 0;

    virtual bool SourceSelectionOpen() const { return false; }
    virtual void ClearSourceSelection() {}
    virtual bool JobSelectionOpen() const { return false; }
    virtual void ClearJobSelection() {}

    // Each acts only on a press in its own area; true when it took the gesture.
    virtual bool SourcePress(uint32_t area, int32_t x, int32_t y, bool doublePress) { return false; }
    virtual bool LayoutPress(uint32_t area, int32_t x, int32_t y, bool doublePress) { return false; }
    virtual bool JobPress(uint32_t area, int32_t x, int32_t y, bool doublePress) { return false; }

    virtual void JobMultiSelect() {}
    virtual void SourceMultiSelect() {}
    virtual void JobMove(int32_t x, int32_t y) {}
    virtual void LayoutMove(int32_t x, int32_t y) {}
    virtual void SourceMove(int32_t x, int32_t y) {}
    virtual void ClearJobScrollDrag() {}
    virtual void ClearSourceScrollDrag() {}
    virtual void LayoutRelease(int32_t x, int32_t y) {}
    virtual void SourceRelease(int32_t x, int32_t y) {}
    virtual void JobRelease(int32_t x, int32_t y) {}

    virtual bool DumpFlag() const = 0;
    virtual void SetDumpFlag(bool on) = 0;
    virtual bool Confirm(const std::string& text) = 0;
    virtual void OpenMaintenanceMenu() = 0;
    virtual void Log(const std::string& line) {}
};

enum GestureMode : uint32_t {
    kGestureUndecided = 0,
    kGestureScroll = 1,
    kGestureRowSwipe = 2,
    kGestureImageDrag = 3,
    kGestureReorder = 4,
    kGestureConsumed = 5,
};

class GestureRouter {
public:
    static constexpr int32_t kDebugSwipe = 150;
    static constexpr const char* kDebugQuestion =
        "<Activating the debug features could generate unexpected behaviours. Do you want to confirm?>";

    struct TouchSlot {
        uint32_t active = 0;
        int32_t x = 0, y = 0;
    };

    GestureRouter(PanelAreas& areas, GestureTargets& targets) : areas_(areas), targets_(targets) {}

    void OnPress(bool background, int32_t x, int32_t y) { Press(background, x, y, false); }
    void OnDoubleClick(bool background, int32_t x, int32_t y);
    void OnLongPress(bool background, int32_t x, int32_t y);
    void OnMove(bool background, int32_t x, int32_t y);
    void OnRelease(bool background, int32_t x, int32_t y);
    // Start of the panel: no gesture.
    void Reset();

    uint32_t Owner() const { return owner_; }
    uint32_t PressedRow() const { return pressedRow_; }
    uint32_t Mode() const { return mode_; }
    void SetPressedRow(uint32_t row) { pressedRow_ = row; }
    void SetMode(uint32_t mode) { mode_ = mode; }
    const TouchSlot& Slot(bool background) const { return slots_[background ? 1 : 0]; }

private:
    // The area of the press (0 when it started nothing).
    uint32_t Press(bool background, int32_t x, int32_t y, bool doublePress);
    void DebugStripSwipe(int32_t x);

    struct HeldRelease {
        bool background = false;
        int32_t x = 0, y = 0;
    };

    PanelAreas& areas_;
    GestureTargets& targets_;
    // A question or keypad opened by a press hands the finger's release over before the press
    // returns; the release is held until then, so it ends the gesture the press started.
    bool handingPress_ = false;
    std::optional<HeldRelease> heldRelease_;
    uint32_t owner_ = kAreaNone;
    uint32_t pressedRow_ = 0;
    uint32_t mode_ = kGestureUndecided;
    std::array<TouchSlot, 2> slots_{};
};

}  // namespace jx
