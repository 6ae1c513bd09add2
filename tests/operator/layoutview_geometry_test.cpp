#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "operator/model/LayoutViewGeometry.h"

namespace {

using namespace jx;

// A view at (100, 50), 900 x 600, one millimetre per view pixel.
LayoutEditorState View(int32_t scroll = 0) {
    LayoutEditorState s;
    s.viewLeft = 100;
    s.viewTop = 50;
    s.viewWidth = 900;
    s.viewHeight = 600;
    s.scale = 1.0;
    s.scrollOffset = scroll;
    return s;
}

LayoutImage Image(int32_t x, int32_t y, int32_t w, int32_t h, int32_t drawnW, int32_t drawnH) {
    LayoutImage e;
    e.x = x;
    e.y = y;
    e.viewWidth = w;
    e.viewHeight = h;
    e.drawnWidth = drawnW;
    e.drawnHeight = drawnH;
    return e;
}

std::string Tiles(const ImageTiles& t) {
    std::string text;
    for (const ViewRect& r : t.tiles)
        text += (text.empty() ? "" : " ") + std::to_string(r.x) + "," + std::to_string(r.y);
    return text;
}

TEST(LayoutViewTiles, RepeatsStepsAndTinyImages) {
    struct Case {
        const char* what;
        std::array<int32_t, 6> image;  // x, y, width, height, drawn width, drawn height
        uint32_t stepX, stepY;         // printer pixels at 254 dpi: 10 per millimetre
        const char* tiles;
        bool framed;
    };
    const Case cases[] = {
        {"three across, no step", {10, 20, 100, 50, 300, 50}, 0, 0, "110,70 210,70 310,70", true},
        {"one tile, no frame", {10, 20, 100, 50, 100, 50}, 0, 0, "110,70", false},
        // Half a tile: the second row shifts right by 50, with a partial tile left of column 0.
        {"step X of half a tile", {10, 20, 100, 50, 200, 100}, 500, 0, "110,70 60,120 160,120 210,70 260,120", true},
        // Half a tile down for the second column, with its partial tile above it.
        {"step Y of half a tile", {10, 20, 100, 50, 200, 50}, 0, 250, "110,70 210,45 210,95", true},
        // Under one view pixel: one-pixel tiles, and the tiling ends.
        {"image under one pixel", {0, 0, 0, 0, 3, 2}, 0, 0, "100,50 100,51 101,50 101,51 102,50 102,51", true},
    };
    for (const Case& c : cases) {
        const auto& g = c.image;
        LayoutImage e = Image(g[0], g[1], g[2], g[3], g[4], g[5]);
        e.stepX = c.stepX;
        e.stepY = c.stepY;
        const ImageTiles t = LayoutImageTiles(View(), e, 254, 254);
        EXPECT_TRUE(t.visible) << c.what;
        EXPECT_EQ(Tiles(t), c.tiles) << c.what;
        EXPECT_EQ(t.framed, c.framed) << c.what;
        if (c.framed) {
            EXPECT_EQ(t.frame, (ViewRect{100 + e.x, 50 + e.y, std::max(1, e.viewWidth), std::max(1, e.viewHeight)}))
                << c.what;
        }
    }
}

TEST(LayoutViewTiles, ImagesOutsideTheViewDrawNothingAndTheVisiblePartIsClipped) {
    const LayoutImage e = Image(0, 1000, 100, 50, 100, 50);
    EXPECT_FALSE(LayoutImageTiles(View(), e, 254, 254).visible);       // below
    EXPECT_FALSE(LayoutImageTiles(View(-1051), e, 254, 254).visible);  // above
    // Half above the view's top and past its right edge.
    const ImageTiles t = LayoutImageTiles(View(-1025), Image(850, 1000, 100, 50, 100, 50), 254, 254);
    ASSERT_TRUE(t.visible);
    EXPECT_EQ(t.clip, (ViewRect{950, 50, 50, 25}));
    EXPECT_EQ(128, [] {
        LayoutImage m = Image(0, 0, 10, 10, 10, 10);
        m.removeMark = 1;
        return int(LayoutImageTiles(View(), m, 254, 254).alpha);
    }());
}

// Every tile of the full tiling that reaches into the view, as the tiling from row 0 gives it.
std::vector<std::string> FullTilingInView(const LayoutEditorState& s, const LayoutImage& e, int64_t sx, int64_t sy) {
    std::vector<std::string> out;
    const int64_t tw = e.viewWidth, th = e.viewHeight;
    const int64_t top = s.viewTop + e.y + s.scrollOffset, left = s.viewLeft + e.x;
    auto keep = [&](int64_t x, int64_t y) {
        if (y + th > s.viewTop && y < s.viewTop + s.viewHeight && x < s.viewLeft + s.viewWidth)
            out.push_back(std::to_string(x) + "," + std::to_string(y));
    };
    int64_t offY = 0;
    for (int64_t c = 0; c * tw < e.drawnWidth; ++c) {
        int64_t offX = 0;
        for (int64_t r = 0; r * th < e.drawnHeight; ++r) {
            if (c == 0 && offX) keep(left - (tw - offX), top + r * th);
            if (r == 0 && offY) keep(left + c * tw, top - (th - offY));
            keep(left + c * tw + offX, top + r * th + offY);
            offX = (offX + sx) % tw;
        }
        offY = (offY + sy) % th;
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(LayoutViewTiles, ScrolledFarDownOnlyTheRowsNearTheViewAreListedAndNoneIsLost) {
    for (uint32_t stepX : {0u, 70u, 130u}) {
        for (int32_t scroll : {0, -3, -2995, -4000}) {
            LayoutEditorState s = View(scroll);
            LayoutImage e = Image(0, 0, 20, 10, 60, 5000);
            e.stepX = stepX;  // 7 or 13 view pixels
            const ImageTiles t = LayoutImageTiles(s, e, 254, 254);
            std::vector<std::string> listed;
            for (const ViewRect& r : t.tiles)
                if (r.y + r.h > s.viewTop && r.y < s.viewTop + s.viewHeight)
                    listed.push_back(std::to_string(r.x) + "," + std::to_string(r.y));
            std::sort(listed.begin(), listed.end());
            EXPECT_EQ(listed, FullTilingInView(s, e, stepX / 10, 0)) << stepX << " " << scroll;
            // Three columns of the view's 60 rows, and a row or two either side at most.
            EXPECT_LE(t.tiles.size(), 3u * (60 + 3) * 2) << stepX << " " << scroll;
        }
    }
}

TEST(LayoutViewGrid, LinesAreTenCentimetresOrTenInchesApartOnTheMedia) {
    LayoutEditorState s = View();
    s.scale = 2.0;  // 50 px = 10 cm
    GridLines metric = LayoutGridLines(s, true);
    ASSERT_GE(metric.vertical.size(), 3u);
    EXPECT_EQ(metric.vertical[1] - metric.vertical[0], 50);
    EXPECT_EQ(metric.horizontal.front(), 50);
    GridLines inch = LayoutGridLines(s, false);
    EXPECT_EQ(inch.vertical[1] - inch.vertical[0], 127);
    // Scrolled by 30: the lines move up with the content.
    s.scrollOffset = -30;
    EXPECT_EQ(LayoutGridLines(s, true).horizontal.front(), 50 + 20);
    s.scale = 0;
    EXPECT_TRUE(LayoutGridLines(s, true).vertical.empty());
}

TEST(LayoutViewRulers, SpacingLabelsAndTheLengthLabel) {
    EXPECT_DOUBLE_EQ(RulerMajorSpacing(1.0, true), 100.0);
    EXPECT_DOUBLE_EQ(RulerMajorSpacing(2.0, false), 127.0);
    EXPECT_DOUBLE_EQ(RulerMinorSpacing(100.0), 10.0);
    EXPECT_DOUBLE_EQ(RulerMinorSpacing(30.0), 6.0);  // a tenth under 4 px is doubled
    EXPECT_DOUBLE_EQ(RulerMajorSpacing(0.0, true), 0.0);

    struct Label {
        int32_t contentBottom;
        double scale;
        bool metric;
        const char* text;
    };
    const Label labels[] = {
        {5000, 1.0, true, "5.0 m"},
        {2750, 2.0, true, "5.5 m"},
        {1000000, 1.0, true, "1000 m"},
        {998900, 1.0, true, "998.9 m"},
        {2540, 1.0, false, "100 in."},
        {1234, 1.0, true, "1.2 m"},
        {0, 0.0, true, ""},
    };
    for (const Label& l : labels) EXPECT_EQ(LengthLabel(l.contentBottom, l.scale, l.metric), l.text) << l.contentBottom;
}

TEST(LayoutViewRulers, TicksFollowTheScrollAndLeaveRoomForTheLengthLabel) {
    LayoutEditorState s = View(-150);
    s.contentBottom = 5000;  // continues below
    const PanelRect area{60, 10, 1000, 650};
    const RulerMarks marks = LayoutRulerMarks(s, area, true);
    ASSERT_GE(marks.horizontalLabels.size(), 3u);
    EXPECT_EQ(marks.horizontalLabels[1].text, "10");
    EXPECT_EQ(marks.horizontal.front(), (RulerTick{100, 30, 50, true}));
    // Content 100 is above the view; 200 is the first labelled major, 50 px under the top.
    ASSERT_FALSE(marks.verticalLabels.empty());
    EXPECT_EQ(marks.verticalLabels.front().text, "20");
    for (const RulerTick& t : marks.vertical) {
        EXPECT_GE(t.at, s.viewTop);
        EXPECT_LE(t.at, s.viewTop + s.viewHeight - 16);
    }
    EXPECT_TRUE(marks.continuesBelow);
    EXPECT_EQ(marks.lengthLabel, "5.0 m");
    std::vector<RulerIcon> icons;
    for (const RulerIconPlace& p : marks.icons) icons.push_back(p.icon);
    EXPECT_EQ(icons, (std::vector<RulerIcon>{RulerIcon::kUp, RulerIcon::kDown}));  // one image: no "next"
    // At the top with everything in view: no icons, no label.
    s.scrollOffset = 0;
    s.contentBottom = 300;
    const RulerMarks top = LayoutRulerMarks(s, area, false);
    EXPECT_TRUE(top.icons.empty());
    EXPECT_TRUE(top.lengthLabel.empty());
    EXPECT_EQ(top.unitCaption, "inch");
}

}  // namespace
