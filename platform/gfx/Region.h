#pragma once
#include <vector>

#include "platform/gfx/Geometry.h"

namespace plat {

// The combination modes keep the values of the toolkit's clip calls.
enum class RegionMode { And = 1, Or = 2, Xor = 3, Diff = 4, Copy = 5 };

// A set of pixels held as disjoint rectangles.
class Region {
public:
    Region() = default;
    explicit Region(const Rect& r);

    bool Empty() const { return rects_.empty(); }
    const std::vector<Rect>& Rects() const { return rects_; }
    Rect Bounds() const;
    bool Contains(Point p) const;
    long long Area() const;

    // this = this <mode> other.
    void Combine(const Region& other, RegionMode mode);
    void Combine(const Rect& r, RegionMode mode) { Combine(Region(r), mode); }
    void IntersectWith(const Rect& r);
    void Subtract(const Rect& r);
    void Add(const Rect& r);
    void Offset(int dx, int dy);
    void Clear() { rects_.clear(); }

private:
    static void SubtractRect(const Rect& a, const Rect& b, std::vector<Rect>& out);
    static std::vector<Rect> Minus(const std::vector<Rect>& a, const std::vector<Rect>& b);

    std::vector<Rect> rects_;
};

}  // namespace plat
