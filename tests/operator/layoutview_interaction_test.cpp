/*
 * Drives the layout view's touch handling end to end. A GestureRouter receives panel coordinates
 * and hands layout-area presses, moves and releases to a LayoutInteraction through a small
 * GestureTargets adapter. The interaction edits the composer's state and undo history and tells a
 * recording host what the panel should do. Each test builds a ViewBench whose print mode and media
 * width make one view pixel one millimetre, places 100 px square images, then checks positions,
 * undo depth, the router's owner and the host's counters after a gesture. NextImageScroll is
 * tested directly on a bare state.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "composer_support.h"
#include "operator/model/GestureRouter.h"
#include "operator/model/LayoutInteraction.h"

namespace {

using namespace composertest;

// The panel's side of the view: what it was asked to do, and the frozen ground's balance.
struct FakeHost : LayoutViewHost {
    void SetUnit(uint8_t unit) override { units.push_back(unit); }
    void EditMediaWidth() override { ++mediaEdits; }
    void OpenImageProperties() override { ++propertiesOpened; }
    void FreezeBackground() override { ++frozen; }
    // Each thaw cancels one freeze, so a frozen count above zero after a gesture means a frozen
    // background was never released; the first argument splits whole-ground restores from restores
    // of the removal icon alone.
    void ThawBackground(bool whole, int32_t, int32_t) override {
        --frozen;
        whole ? ++wholeRestores : ++iconRestores;
    }
    // Only the icon's last position is kept; the other arguments are ignored.
    void MoveRemovalIcon(bool, int32_t, int32_t, int32_t x, int32_t y) override { icon = {x, y}; }

    std::vector<int> units;
    int mediaEdits = 0;
    int propertiesOpened = 0;
    int frozen = 0;
    int wholeRestores = 0;
    int iconRestores = 0;
    std::pair<int32_t, int32_t> icon{0, 0};
};

// The router with only the layout view behind it.
struct Targets : GestureTargets {
    explicit Targets(LayoutInteraction& view, const PanelAreas& areas) : view(view), areas(areas) {}
    // Presses are never blocked and confirmations are declined, so the router's other paths cannot
    // take a gesture away from the layout view.
    bool PressesAllowed() const override { return true; }
    // The press goes on with the rectangle registered for kAreaLayoutView, so the interaction sees
    // the same area the router used to pick it.
    bool LayoutPress(uint32_t area, int32_t x, int32_t y, bool d) override {
        return view.Press(area, areas.Area(kAreaLayoutView), x, y, d);
    }
    void LayoutMove(int32_t x, int32_t y) override { view.Drag(x, y); }
    void LayoutRelease(int32_t x, int32_t y) override { view.Release(x, y); }
    bool DumpFlag() const override { return false; }
    void SetDumpFlag(bool) override {}
    bool Confirm(const std::string&) override { return false; }
    void OpenMaintenanceMenu() override {}

    LayoutInteraction& view;
    const PanelAreas& areas;
};

// The main page's layout area: the view at (529, 111), 902 x 892, one millimetre per view pixel.
struct ViewBench : ComposerBench {
    // kLeft and kTop are the panel coordinates of view pixel (0, 0), 40 px right of and below the
    // area's corner at (489, 71); the rulers fill the strip between.
    static constexpr int32_t kLeft = 529, kTop = 111;

    ViewBench() {
        // 254 dpi: ten printer pixels to the millimetre.
        PrintModeRecord mode = Mode360();
        // With both resolutions at 254 dpi a 1000-pixel job is 100 mm wide, and step values in
        // printer pixels convert at ten per view pixel.
        mode.xDpi = mode.yDpi = 254;
        modes = std::make_shared<std::vector<PrintModeRecord>>(std::vector<PrintModeRecord>{mode});
        // A 902 mm media across the 902 px view gives one millimetre per view pixel, so a 100 px
        // image can go no further right than 802.
        panel.mediaWidth = 902;
        Composer().SetupLayoutView(489, 71, 1431, 1003);
        // 942 x 932 is the rectangle of SetupLayoutView's corners (1431 - 489, 1003 - 71), so
        // router hits and view geometry agree.
        areas.SetArea(kAreaLayoutView, 489, 71, 942, 932);
        // 100 mm square images: 100 view pixels.
        square = Store(JobRecipe().Width(1000).Lines(1000).Dpi(254).Title("S"));
    }
    // An image whose top-left sits at view (x, y).
    void Place(int32_t x, int32_t y) {
        // Add chooses its own place; the position is overwritten afterwards so each test starts
        // from exact coordinates.
        ASSERT_TRUE(Add(square));
        State().images.back().x = x;
        State().images.back().y = y;
    }
    // Press at a view point, move through view points (x may leave the view), release.
    void Drag(std::pair<int, int> from, std::vector<std::pair<int, int>> path) {
        router.OnPress(true, kLeft + from.first, kTop + from.second);
        for (auto [x, y] : path) router.OnMove(true, kLeft + x, kTop + y);
        auto [x, y] = path.empty() ? from : path.back();
        router.OnRelease(true, kLeft + x, kTop + y);
    }

    FakeHost host;
    // Members are built in declaration order: view needs host, targets needs view and areas,
    // router needs areas and targets, so this order must stay.
    LayoutInteraction view{Composer(), History(), this->ComposerBench::view, host};
    PanelAreas areas;
    Targets targets{view, areas};
    GestureRouter router{areas, targets};
    std::string square;
};

TEST(LayoutInteraction, DragsSnapClampRemoveAndRecordForUndo) {
    struct Case {
        const char* what;
        std::pair<int, int> from;
        std::vector<std::pair<int, int>> path;
        const char* positions;  // after the release
        size_t undoSteps;
        int32_t guideX;  // while the finger was last moved
    };
    // Image 0 at (0, 0), image 1 at (300, 300); both 100 x 100.
    const Case cases[] = {
        {"7 px from the other's right edge snaps to it", {310, 310}, {{117, 310}}, "0,0 100,300", 1, 100},
        {"8 px does not", {310, 310}, {{118, 310}}, "0,0 108,300", 1, -1},
        {"past the right edge stops at the edge", {310, 310}, {{890, 310}}, "0,0 802,300", 1, -1},
        {"past the left and the top stops at 0", {310, 310}, {{-50, -400}}, "0,0 0,0", 1, -1},
        {"back where it started records nothing", {310, 310}, {{400, 400}, {310, 310}}, "0,0 300,300", 0, -1},
        {"a press without a move records nothing", {310, 310}, {}, "0,0 300,300", 0, -1},
        {"dragged out left and released there: removed", {310, 310}, {{-100, 310}, {-200, 310}}, "0,0", 1, -1},
        {"out and back in: kept", {310, 310}, {{-200, 310}, {500, 310}}, "0,0 490,300", 1, -1},
        {"a press beside the images takes nothing", {200, 200}, {{250, 250}}, "0,0 300,300", 0, -1},
    };
    // A fresh bench per case keeps undo depth and host counters from leaking between cases.
    // Example: dragging from 310 to 117 moves the image by -193 to x 107, 7 px from image 0's
    // right edge at 100, so it snaps there and the guide shows 100; at 118 the gap is 8 and no
    // guide appears. Moved out and back to 500 the image lands at 300 + 190 = 490.
    for (const Case& c : cases) {
        ViewBench b;
        b.Place(0, 0);
        b.Place(300, 300);
        int32_t guide = -1;
        b.router.OnPress(true, b.kLeft + c.from.first, b.kTop + c.from.second);
        for (auto [x, y] : c.path) {
            b.router.OnMove(true, b.kLeft + x, b.kTop + y);
            // The guide is sampled after each move, so a case records what the last move showed,
            // not the state after the release.
            guide = b.State().guideX;
        }
        auto [x, y] = c.path.empty() ? c.from : c.path.back();
        b.router.OnRelease(true, b.kLeft + x, b.kTop + y);
        EXPECT_EQ(b.Positions(), c.positions) << c.what;
        EXPECT_EQ(b.History().UndoDepth(), c.undoSteps) << c.what;
        EXPECT_EQ(guide, c.guideX) << c.what;
        EXPECT_EQ(b.host.frozen, 0) << c.what;  // every frozen ground is dropped again
        // In every case here the release clears the guide and the selection mark and leaves the
        // router without an owner.
        EXPECT_EQ(b.State().guideX, -1) << c.what;
        EXPECT_EQ(b.State().selectedMark, LayoutEditorState::kNoMark) << c.what;
        EXPECT_EQ(b.router.Owner(), kAreaNone) << c.what;
        // Undo puts the image back where it was before the drag.
        b.editor->Undo();
        // Where a case expects no undo step the depth is zero, so the positions must already
        // match.
        EXPECT_EQ(b.Positions(), "0,0 300,300") << c.what;
    }
}

TEST(LayoutInteraction, ThePressSelectsTheTopmostImageAndMarksIt) {
    ViewBench b;
    b.Place(0, 0);
    b.Place(50, 50);  // covers part of the first
    b.router.OnPress(true, b.kLeft + 60, b.kTop + 60);
    // SelectedImage reports 2 for the later-added image, which lies over the first at (60, 60); 0
    // below means nothing is hit.
    EXPECT_EQ(b.view.SelectedImage(), 2u);
    EXPECT_EQ(b.State().selectedMark, 2);
    EXPECT_EQ(b.router.Owner(), kAreaLayoutView);
    b.router.OnRelease(true, b.kLeft + 60, b.kTop + 60);
    // On the edge itself nothing is hit (the test is strict).
    b.router.OnPress(true, b.kLeft + 100, b.kTop + 30);
    EXPECT_EQ(b.view.SelectedImage(), 0u);
    // With nothing hit the router keeps no owner, so this press starts no drag.
    EXPECT_EQ(b.router.Owner(), kAreaNone);
}

TEST(LayoutInteraction, ADoublePressOpensThePropertiesOfTheImageUnderIt) {
    ViewBench b;
    b.Place(0, 0);
    b.Place(300, 300);
    b.router.OnDoubleClick(true, b.kLeft + 310, b.kTop + 310);
    EXPECT_EQ(b.host.propertiesOpened, 1);
    // propertiesIndex is the zero-based list index of the image under (310, 310), the one placed
    // at (300, 300).
    EXPECT_EQ(b.State().propertiesIndex, 1);
    // The page took the gesture: the next press is not swallowed by a gesture left open.
    EXPECT_EQ(b.router.Owner(), kAreaNone);
}

TEST(LayoutInteraction, RulerCornersSwitchTheUnitAndAskForTheMediaWidth) {
    ViewBench b;
    const uint8_t before = b.State().unit;
    // (509, 91) lies in the ruler corner above and left of the view; two taps switch the unit and
    // back, and each new unit is reported to the host.
    b.router.OnPress(true, 489 + 20, 71 + 20);
    b.router.OnRelease(true, 489 + 20, 71 + 20);
    b.router.OnPress(true, 489 + 20, 71 + 20);
    b.router.OnRelease(true, 489 + 20, 71 + 20);
    EXPECT_EQ(b.host.units, (std::vector<int>{before ? 0 : 1, before ? 1 : 0}));
    EXPECT_EQ(b.State().unit, before);
    // The top-right corner at (1411, 91) asks the host to edit the media width instead.
    b.router.OnPress(true, 1431 - 20, 71 + 20);
    b.router.OnRelease(true, 1431 - 20, 71 + 20);
    EXPECT_EQ(b.host.mediaEdits, 1);
}

TEST(LayoutInteraction, TheScrollDragNeverShowsSpaceAboveTheContent) {
    ViewBench b;
    b.Place(0, 0);
    b.State().contentBottom = 5000;
    // x 509 falls in the left ruler strip, beside every image, so the drag scrolls rather than
    // moving an image.
    const int32_t x = 489 + 20, y = 111 + 400;
    b.router.OnPress(true, x, y);
    // Dragging down 120 would scroll to +120, above the content, so the offset stays 0; the later
    // 300 up gives -300, and the second drag's 500 down from -300 would reach +200 and is clamped
    // to 0 again.
    b.router.OnMove(true, x, y + 120);
    EXPECT_EQ(b.State().scrollOffset, 0);
    b.router.OnMove(true, x, y - 300);
    EXPECT_EQ(b.State().scrollOffset, -300);
    b.router.OnRelease(true, x, y - 300);
    b.router.OnPress(true, x, y);
    b.router.OnMove(true, x, y + 500);
    EXPECT_EQ(b.State().scrollOffset, 0);
    b.router.OnRelease(true, x, y + 500);
    EXPECT_EQ(b.State().scrollDragging, 0);
}

TEST(LayoutInteraction, NextImageScrollsBySortedTopsAndLeavesTheListOrder) {
    LayoutEditorState s;
    s.viewHeight = 600;
    s.contentBottom = 2000;
    for (int32_t y : {900, 100, 1500, 300}) {
        LayoutImage e;
        e.y = y;
        s.images.push_back(std::move(e));
    }
    struct Case {
        int32_t offset;
        bool upward;
        int32_t expected;
        uint8_t marker;
    };
    // Example: at offset 0 the view's top is content 0, and the first top more than 51 px below it
    // is 100, so the jump puts it 50 px under the top at offset -50. From -1450 the only lower
    // top, 1500, is just 50 px away, so the offset stays and the marker is 0.
    const Case cases[] = {
        {0, false, -50, 3},        // the first top more than 51 px down: 100
        {-50, false, -250, 3},     // then 300
        {-1450, false, -1450, 0},  // nothing further down
        {-850, true, -250, 3},     // the nearest top above: 300
        {-250, true, -50, 3},      // then 100
        {-40, true, -40, 0},       // 100 lies below the view's top: nothing above
    };
    for (const Case& c : cases) {
        s.scrollOffset = c.offset;
        const ScrollJump j = NextImageScroll(s, c.upward);
        EXPECT_EQ(j.offset, c.expected) << c.offset << " " << c.upward;
        EXPECT_EQ(j.marker, c.marker) << c.offset << " " << c.upward;
    }
    // The tops were searched in sorted order, but the images keep the order they were pushed in.
    std::vector<int32_t> order;
    for (const LayoutImage& e : s.images) order.push_back(e.y);
    EXPECT_EQ(order, (std::vector<int32_t>{900, 100, 1500, 300}));
}

TEST(LayoutInteraction, AGestureCutShortLeavesNoFrozenGroundOrMarkedImage) {
    ViewBench b;
    b.Place(0, 0);
    b.Place(300, 300);
    b.router.OnPress(true, b.kLeft + 310, b.kTop + 310);
    b.router.OnMove(true, b.kLeft - 200, b.kTop + 310);
    // Dragged past the view's left edge, the image is marked for removal and the ground is frozen
    // once.
    EXPECT_EQ(b.host.frozen, 1);
    EXPECT_EQ(b.State().images[1].removeMark, 1);
    // A modal window took the release; the router's gesture was reset under the view.
    b.router.Reset();
    // The next press clears what the cut-short gesture left: the ground is thawed, the mark is
    // dropped and the image is not removed.
    b.router.OnPress(true, b.kLeft + 10, b.kTop + 10);
    EXPECT_EQ(b.host.frozen, 0);
    EXPECT_EQ(b.State().images[1].removeMark, 0);
    EXPECT_EQ(b.State().Count(), 2u);
}

TEST(LayoutInteraction, TheMarkerFadesAfterThreeTicks) {
    ViewBench b;
    b.State().markerCountdown = 3;
    const int before = b.ComposerBench::view.views;
    // Two of the five ticks find the countdown already at zero and draw nothing, so only three
    // views are counted.
    for (int i = 0; i < 5; ++i) b.view.Tick();
    EXPECT_EQ(b.State().markerCountdown, 0);
    EXPECT_EQ(b.ComposerBench::view.views - before, 3);
}

}  // namespace
