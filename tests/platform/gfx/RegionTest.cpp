/*
 * Checks Region's set operations against a pixel-by-pixel oracle. A region of two rectangles is
 * combined with a third rectangle in every mode, and each point of a 40x40 grid is tested both
 * with Region::Contains and with plain rectangle logic. Comparing Area with the counted points
 * then catches overlapping rectangles inside the region. A second test covers zero and negative
 * widths and Offset.
 */
#include <gtest/gtest.h>

#include "platform/gfx/Region.h"

using plat::Rect;
using plat::Region;
using plat::RegionMode;

namespace {

// Pixel-by-pixel oracle over a small grid.
bool InRect(const Rect& r, int x, int y) {
    return r.Contains(plat::Point{x, y});
}

bool Expected(RegionMode mode, bool a, bool b) {
    switch (mode) {
        case RegionMode::And:
            return a && b;
        case RegionMode::Or:
            return a || b;
        case RegionMode::Xor:
            return a != b;
        case RegionMode::Diff:
            return a && !b;
        case RegionMode::Copy:
            return b;
    }
    // Reached only for a value outside the five listed modes.
    return false;
}

}  // namespace

TEST(Region, CombinationsMatchPixelOracleAndStayDisjoint) {
    const Rect a1{0, 0, 10, 10}, a2{12, 0, 4, 20};
    // Cases cover partial overlap, no overlap, a rectangle enclosing both parts, one lying inside
    // a1, and a zero-width one that must act as empty.
    const Rect others[] = {{5, 5, 10, 10}, {20, 20, 3, 3}, {-2, -2, 30, 30}, {2, 2, 3, 3}, {0, 0, 0, 5}};
    const RegionMode modes[] = {RegionMode::And, RegionMode::Or, RegionMode::Xor, RegionMode::Diff, RegionMode::Copy};
    for (const Rect& b : others)
        for (RegionMode mode : modes) {
            Region r(a1);
            r.Add(a2);
            r.Combine(b, mode);
            long long count = 0;
            // The grid from -5 to 34 reaches past every rectangle here (the widest ends at 27), so
            // points outside all of them are tested too.
            for (int y = -5; y < 35; ++y)
                for (int x = -5; x < 35; ++x) {
                    bool want = Expected(mode, InRect(a1, x, y) || InRect(a2, x, y), InRect(b, x, y));
                    ASSERT_EQ(r.Contains({x, y}), want) << "mode " << int(mode) << " at " << x << "," << y;
                    count += want;
                }
            // Equal area and equal membership means the rectangles do not overlap.
            EXPECT_EQ(r.Area(), count) << "mode " << int(mode);
        }
}

TEST(Region, EmptyRectanglesAddNothing) {
    // Zero and negative widths both count as empty.
    Region r(Rect{0, 0, 0, 10});
    EXPECT_TRUE(r.Empty());
    r.Add({3, 3, -2, 4});
    EXPECT_TRUE(r.Empty());
    r.Add({1, 1, 2, 2});
    // Offset moves {1, 1, 2, 2} by (10, 20) to {11, 21, 2, 2}; the bounds match only if the empty
    // rectangles added before left nothing behind.
    r.Offset(10, 20);
    EXPECT_EQ(r.Bounds(), (Rect{11, 21, 2, 2}));
}
