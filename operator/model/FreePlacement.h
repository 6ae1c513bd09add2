#pragma once
// Automatic placement: the first free place, in view pixels, for a rectangle among rectangles
// already placed. Candidates lie right of and below each placed rectangle (plus a gap) and at
// the view's left edge; they are tried top to bottom, then left to right.
#include <span>

namespace jx {

// An image's occupied area in view pixels.
struct PlacedRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

struct PlacementSpace {
    double viewWidth = 0;
    double gapX = 0;  // view pixels
    double gapY = 0;
};

struct PlacementPoint {
    double x = 0;
    double y = 0;
    bool operator==(const PlacementPoint&) const = default;
};

// (0, 0) when nothing is placed or no candidate fits. A candidate at the left edge fits
// whatever its width, so an image wider than the view still finds a place.
PlacementPoint FindFreePlacement(std::span<const PlacedRect> placed, double width, double height,
                                 const PlacementSpace& space);

}  // namespace jx
