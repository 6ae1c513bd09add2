#include "operator/model/FreePlacement.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace jx {

namespace {

// Candidates are kept in single precision, as the sums were always stored; the overlap test
// works in thousandths of a view pixel.
struct Candidate {
    float x = 0;
    float y = 0;
    bool operator==(const Candidate&) const = default;
};

int64_t Trunc(double v) {
    if (std::isnan(v)) return 0;
    return static_cast<int64_t>(std::trunc(std::clamp(v, -9e15, 9e15)));
}

struct Box {
    int64_t left = 0;
    int64_t top = 0;
    int64_t right = 0;
    int64_t bottom = 0;

    bool Overlaps(const Box& o) const {
        return std::max(left, o.left) < std::min(right, o.right) && std::max(top, o.top) < std::min(bottom, o.bottom);
    }
};

Box BoxOf(const PlacedRect& r) {
    return {Trunc(r.x * 1000.0), Trunc(r.y * 1000.0), Trunc((r.x + r.width) * 1000.0),
            Trunc((r.y + r.height) * 1000.0)};
}

// The +1 on left and top lets a candidate touch an image's right or bottom edge.
Box BoxOf(const Candidate& c, double width, double height) {
    return {Trunc(c.x * 1000.0f) + 1, Trunc(c.y * 1000.0f) + 1, Trunc((c.x + width) * 1000.0),
            Trunc((c.y + height) * 1000.0)};
}

std::vector<Candidate> Candidates(std::span<const PlacedRect> placed, const PlacementSpace& space) {
    std::vector<Candidate> points;
    points.reserve(placed.size() * 5);
    auto add = [&](double x, double y) { points.push_back({static_cast<float>(x), static_cast<float>(y)}); };
    for (const PlacedRect& r : placed) {
        add(r.x + r.width + space.gapX, r.y);
        add(r.x, r.y + r.height + space.gapY);
        add(r.x + r.width + space.gapX, r.y + r.height + space.gapY);
        add(0, r.y + space.gapY);
        add(0, r.y + r.height + space.gapY);
    }
    return points;
}

bool Fits(const Candidate& c, double width, double height, std::span<const PlacedRect> placed,
          const PlacementSpace& space) {
    // Only a candidate off the left edge can be too wide; the height never rejects.
    if (c.x != 0 && c.x + width > space.viewWidth) return false;
    const Box box = BoxOf(c, width, height);
    return std::none_of(placed.begin(), placed.end(), [&](const PlacedRect& r) { return box.Overlaps(BoxOf(r)); });
}

}  // namespace

PlacementPoint FindFreePlacement(std::span<const PlacedRect> placed, double width, double height,
                                 const PlacementSpace& space) {
    if (placed.empty()) return {};
    std::vector<Candidate> points = Candidates(placed, space);
    // Exact (y, x) order: a strict weak ordering whatever the distances.
    std::stable_sort(points.begin(), points.end(),
                     [](const Candidate& a, const Candidate& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
    for (size_t i = 0; i < points.size(); ++i) {
        if (i > 0 && points[i] == points[i - 1]) continue;
        if (Fits(points[i], width, height, placed, space)) return {points[i].x, points[i].y};
    }
    return {};
}

}  // namespace jx
