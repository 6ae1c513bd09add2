#pragma once
// Where the panel's touch areas lie and how a finger's travel reads as a direction. The main
// page sets the areas from the panel's grid; the gesture router looks presses up in them.
#include <array>
#include <cstdint>

namespace jx {

struct PanelRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    int32_t Width() const { return right - left; }
    int32_t Height() const { return bottom - top; }
};

enum PanelAreaId : uint32_t {
    kAreaNone = 0,
    kAreaJobList = 1,
    kAreaLayoutView = 2,
    kAreaSourceList = 3,
    kAreaActiveJob = 4,
    kAreaLogo = 6,
    kAreaDebugStrip = 7,
};

class PanelAreas {
public:
    static constexpr int kCount = 8;

    void SetArea(int index, int32_t x, int32_t y, int32_t width, int32_t height);
    const PanelRect& Area(int index) const;
    // The first area (1 to 7) whose rectangle strictly contains the point; 0 for none, so a
    // press on a border belongs to no area.
    uint32_t PanelArea(int32_t x, int32_t y) const;

private:
    std::array<PanelRect, kCount> areas_{};
};

enum SwipeDir : int { kSwipeNone = 0, kSwipeRight = 1, kSwipeLeft = 2, kSwipeUp = 3, kSwipeDown = 4 };

// Travel under 10 px both ways has no direction yet; equal travel counts as vertical.
int SwipeDirection(int32_t x, int32_t y, int32_t pressX, int32_t pressY, int32_t& dx, int32_t& dy);

// The main page's frames and areas for a grid of cell (cw, ch) at origin (ox, oy) with the
// panel's frame margin g.
struct MainPageGeometry {
    PanelRect debugStrip;   // area 7
    PanelRect layoutFrame;  // bevel
    PanelRect layoutView;   // area 2
    PanelRect activeJob;    // area 4
    PanelRect jobList;      // area 1
    PanelRect jobFrame;
    PanelRect sourceFrame;
    PanelRect sourceList;  // area 3
    PanelRect diskBar;     // frame and area 6
};
MainPageGeometry ComputeMainPageGeometry(int32_t cw, int32_t ch, int32_t ox, int32_t oy, int32_t g);

}  // namespace jx
