/*
 * Small integer value types for positions, sizes and half-open rectangles, used by the drawing and
 * region code.
 */
#pragma once
#include <algorithm>
#include <cstdint>

namespace plat {

struct Point {
    int x = 0;
    int y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    int width = 0;
    int height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// Half-open rectangle: covers x .. x + w - 1 and y .. y + h - 1.
struct Rect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;

    // Right and bottom are exclusive: FromEdges(2, 3, 5, 7) gives x 2, y 3, w 3, h 4.
    static Rect FromEdges(int left, int top, int right, int bottom) { return {left, top, right - left, bottom - top}; }
    int Right() const { return x + w; }
    int Bottom() const { return y + h; }
    bool Empty() const { return w <= 0 || h <= 0; }
    bool Contains(Point p) const { return p.x >= x && p.x < Right() && p.y >= y && p.y < Bottom(); }
    bool Contains(const Rect& r) const {
        // An empty r counts as not contained, even when it lies inside.
        return !r.Empty() && r.x >= x && r.y >= y && r.Right() <= Right() && r.Bottom() <= Bottom();
    }
    Rect Intersect(const Rect& r) const {
        Rect out =
            FromEdges(std::max(x, r.x), std::max(y, r.y), std::min(Right(), r.Right()), std::min(Bottom(), r.Bottom()));
        // Non-overlapping inputs give a default Rect, so all empty results compare equal;
        // {0,0,4,4} and {4,0,4,4} meet in a zero-width strip and yield Rect{}.
        return out.Empty() ? Rect{} : out;
    }
    bool Intersects(const Rect& r) const { return !Intersect(r).Empty(); }
    Rect Offset(int dx, int dy) const { return {x + dx, y + dy, w, h}; }
    Rect Union(const Rect& r) const {
        // Gives the bounding box of both, not their exact union; an empty side is ignored, so a
        // default Rect does not stretch the box to the origin.
        if (Empty()) return r;
        if (r.Empty()) return *this;
        return FromEdges(std::min(x, r.x), std::min(y, r.y), std::max(Right(), r.Right()),
                         std::max(Bottom(), r.Bottom()));
    }
    friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace plat
