/*
 * Tests a heads-up window subclass that records what reaches it: body clicks as window-relative
 * coordinates, title-button indices and value repaints. The fixture drives it with pointer events
 * injected into a headless panel. Creation is checked for placement from the screen edges and for
 * ignoring a second Create while open. Click routing, closing and reopening, dragging that keeps
 * the title strip on screen, and blending over the panel are checked as well.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/ui/hud/HUDwnd.h"
#include "tests/framework/ui/panel_fixture.h"

using namespace zkf;
using uitest::PanelFixture;

namespace {

class RecordingHud : public HUDwnd {
public:
    // Body clicks are recorded relative to the window: a click at screen (140,150) on a HUD at
    // (100,100) records "body 40,50".
    void OnBodyClick(uint32_t flags, plat::Point p) override { clicks.push_back("body " + Text(p)); }
    void OnTitleButton(int index, plat::Point p) override { clicks.push_back("title " + std::to_string(index)); }
    void DrawValues(plat::Canvas& dc) override { ++valuePaints; }
    void UseTitleButtons(int count) {
        std::vector<TitleButton> ranges;
        // Range i spans 30+10i to 38+10i, so the 15th range is 170..178 and a click at offset 178
        // hits its end.
        for (int i = 0; i < count; ++i) ranges.push_back({int16_t(30 + 10 * i), int16_t(38 + 10 * i)});
        SetTitleButtons(ranges);
    }
    static std::string Text(plat::Point p) { return std::to_string(p.x) + "," + std::to_string(p.y); }
    std::vector<std::string> clicks;
    int valuePaints = 0;
};

struct HudFixture : PanelFixture {
    // The HUD is owned here, and hud stays a reference to it until TearDown resets the pointer.
    std::unique_ptr<RecordingHud> owned = std::make_unique<RecordingHud>();
    RecordingHud& hud = *owned;
    void TearDown() override {
        owned.reset();  // its window before the loop
        PanelFixture::TearDown();
    }
    void Click(int x, int y) {
        int64_t t = Now() + 1000;
        Down(x, y, t);
        Up(x, y, t + 10);
    }
    void Drag(plat::Point from, plat::Point to) {
        int64_t t = Now() + 1000;
        Down(from.x, from.y, t);
        Move(to.x, to.y, t + 10);
        Up(to.x, to.y, t + 20);
    }
};

}  // namespace

// A negative coordinate places the window that far in from the right or bottom edge: x -10 gives
// 1920-200-10. A coordinate beyond the screen is pulled back so the window fits.
TEST_F(HudFixture, CreatePlacesFromTheEdgesAndKeepsAnOpenWindowWhereItIs) {
    struct Case {
        int x, y;
        plat::Rect expected;
    } cases[] = {
        {100, 50, {100, 50, 200, 300}},
        {-10, 50, {1920 - 200 - 10, 50, 200, 300}},
        {100, -10, {100, 1080 - 300 - 10, 200, 300}},
        {1930, 10, {1920 - 200, 10, 200, 300}},  // beyond the screen: the strip is pulled back on
    };
    // Each case closes the HUD at its end, so the next Create starts from a closed window.
    for (const Case& c : cases) {
        hud.Create(c.x, c.y, 200, 300, "Monitor");
        EXPECT_EQ(hud.ScreenRect(), c.expected) << c.x << "," << c.y;
        hud.Create(0, 0, 200, 300, "Again");
        EXPECT_EQ(hud.ScreenRect(), c.expected) << "a second Create while open does nothing";
        hud.Close();
        EXPECT_FALSE(hud.IsOpen());
    }
}

TEST_F(HudFixture, ClicksCloseReachTheBodyOrTheTitleButtons) {
    hud.Create(100, 100, 300, 200, "Monitor");
    hud.UseTitleButtons(15);  // more than the 8 a fixed table would hold
    Click(100 + 40, 100 + 50);
    Click(100 + 30, 100 + 5);   // first stored range
    Click(100 + 178, 100 + 5);  // the 15th
    EXPECT_EQ(hud.clicks, (std::vector<std::string>{"body 40,50", "title 14", "title 0"}));
    // A click 10 px in from the top-left corner closes the HUD and hides its platform window.
    Click(100 + 10, 100 + 10);
    EXPECT_FALSE(hud.IsOpen());
    EXPECT_FALSE(hud.PlatformWindow()->Visible());
    hud.Create(100, 100, 300, 200, "Monitor");
    EXPECT_TRUE(hud.IsOpen()) << "opens again after a close";
}

TEST_F(HudFixture, DraggedPastEachEdgeTheTitleStripStaysOnScreen) {
    struct Case {
        plat::Point to;
        plat::Point origin;
    } cases[] = {
        {{800, 600}, {700, 595}},          // inside: follows the pointer
        {{-500, 600}, {0, 595}},           // left
        {{3000, 600}, {1920 - 200, 595}},  // right
        {{800, -400}, {700, 0}},           // top
        {{800, 2000}, {700, 1080 - 20}},   // bottom: the strip is still there to grab
    };
    for (const Case& c : cases) {
        hud.Create(100, 100, 200, 150, "Drag me");
        plat::Rect r = hud.ScreenRect();
        // The grab point is 100 px right of and 5 px below the window origin, inside the title
        // strip. With the pointer inside the screen, the origin keeps that offset: (800,600) gives
        // (700,595).
        Drag({r.x + 100, r.y + 5}, c.to);
        EXPECT_EQ(hud.ScreenRect().x, c.origin.x) << c.to.x << "," << c.to.y;
        EXPECT_EQ(hud.ScreenRect().y, c.origin.y) << c.to.x << "," << c.to.y;
        // A drag must not be delivered as a body or title click.
        EXPECT_TRUE(hud.clicks.empty());
        hud.Close();
    }
}

TEST_F(HudFixture, BlendsOverThePanelWithBlackTransparentAndRepaintsValuesOnItsTimer) {
    // The ground pixel is sampled before the HUD exists.
    At(Now() + 100);
    plat::Pixel ground = headless->Snapshot().At(150, 150);
    hud.Create(100, 100, 200, 150, "Monitor");
    int painted = hud.valuePaints;
    At(Now() + 500);
    At(Now() + 500);
    // Each 500 ms clock step adds exactly one value repaint.
    EXPECT_EQ(hud.valuePaints, painted + 2);
    plat::Bitmap screen = headless->Snapshot();
    EXPECT_EQ(screen.At(100, 100), ground) << "the rounded corner is black, so the panel shows through";
    plat::Pixel body = screen.At(150, 150);
    // Dark body (40) at 240/255 over the ground.
    auto blend = [](int over, int under) { return (over * 240 + under * 15 + 127) / 255; };
    EXPECT_NEAR(int(body & 0xFF), blend(40, int(ground & 0xFF)), 2);
}
