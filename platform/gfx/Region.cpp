/*
 * Holds a region as a list of rectangles and combines regions by clipping rectangles against each
 * other. Subtraction splits each rectangle into at most four bands around the cut, and Or, Xor and
 * Diff are built from it. When both operands hold non-overlapping rectangles, the result does too,
 * which is what lets Area simply sum the rectangles.
 */
#include "platform/gfx/Region.h"

namespace plat {

Region::Region(const Rect& r) {
    // Empty rectangles are dropped, so the list holds only rectangles with area.
    if (!r.Empty()) rects_.push_back(r);
}

Rect Region::Bounds() const {
    Rect b;
    // Union skips empty rects, so the default starting Rect does not pull the bounds to the
    // origin; an empty region gives Rect{}.
    for (const Rect& r : rects_) b = b.Union(r);
    return b;
}

bool Region::Contains(Point p) const {
    for (const Rect& r : rects_)
        if (r.Contains(p)) return true;
    return false;
}

long long Region::Area() const {
    long long a = 0;
    for (const Rect& r : rects_) a += (long long)r.w * r.h;
    return a;
}

// a minus b as up to four bands: above, below, left and right of the overlap.
void Region::SubtractRect(const Rect& a, const Rect& b, std::vector<Rect>& out) {
    Rect o = a.Intersect(b);
    if (o.Empty()) {
        out.push_back(a);
        return;
    }
    // The top and bottom bands span a's full width, while the side bands cover only the overlap's
    // rows, so the pieces never overlap. For example, {0,0,10,10} minus {4,4,2,2} gives 10x4
    // above, 10x4 below and 4x2 on each side, 96 = 100 - 4.
    if (o.y > a.y) out.push_back(Rect::FromEdges(a.x, a.y, a.Right(), o.y));
    if (o.Bottom() < a.Bottom()) out.push_back(Rect::FromEdges(a.x, o.Bottom(), a.Right(), a.Bottom()));
    if (o.x > a.x) out.push_back(Rect::FromEdges(a.x, o.y, o.x, o.Bottom()));
    if (o.Right() < a.Right()) out.push_back(Rect::FromEdges(o.Right(), o.y, a.Right(), o.Bottom()));
}

std::vector<Rect> Region::Minus(const std::vector<Rect>& a, const std::vector<Rect>& b) {
    std::vector<Rect> cur = a, next;
    // Each cut is applied to every piece left by the earlier cuts, and each piece can split into
    // up to four per cut.
    for (const Rect& cut : b) {
        next.clear();
        for (const Rect& r : cur) SubtractRect(r, cut, next);
        cur.swap(next);
    }
    return cur;
}

void Region::Combine(const Region& other, RegionMode mode) {
    switch (mode) {
        case RegionMode::And: {
            std::vector<Rect> out;
            for (const Rect& a : rects_)
                for (const Rect& b : other.rects_) {
                    Rect i = a.Intersect(b);
                    if (!i.Empty()) out.push_back(i);
                }
            rects_.swap(out);
            break;
        }
        case RegionMode::Or: {
            // Only the parts of other not already covered are appended, so the existing rectangles
            // stay as they are.
            std::vector<Rect> extra = Minus(other.rects_, rects_);
            rects_.insert(rects_.end(), extra.begin(), extra.end());
            break;
        }
        case RegionMode::Xor: {
            std::vector<Rect> left = Minus(rects_, other.rects_);
            std::vector<Rect> right = Minus(other.rects_, rects_);
            left.insert(left.end(), right.begin(), right.end());
            rects_.swap(left);
            break;
        }
        case RegionMode::Diff:
            rects_ = Minus(rects_, other.rects_);
            break;
        case RegionMode::Copy:
            rects_ = other.rects_;
            break;
    }
}

void Region::IntersectWith(const Rect& r) {
    Combine(Region(r), RegionMode::And);
}
void Region::Subtract(const Rect& r) {
    Combine(Region(r), RegionMode::Diff);
}
void Region::Add(const Rect& r) {
    Combine(Region(r), RegionMode::Or);
}

void Region::Offset(int dx, int dy) {
    for (Rect& r : rects_) r = r.Offset(dx, dy);
}

}  // namespace plat
