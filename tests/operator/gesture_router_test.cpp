/*
 * Tests the main page's rectangles and area lookup, the swipe classifier, GestureRouter's routing
 * of presses, moves and releases, and MaintenanceMenu::Choose. Targets is a recording
 * GestureTargets: each press handler claims only its own area numbers (job list 1 and 4, layout 2,
 * source 3) and logs every call as a string. It can also run a callback inside a job press, which
 * mimics a question window handing over the finger's release. MainAreas builds the area map from
 * the computed geometry, and the router tests press at its coordinates. Choose is driven by a
 * callback that answers from a list and counts the questions.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "operator/model/GestureRouter.h"
#include "operator/model/MaintenanceMenu.h"
#include "operator/model/PanelGeometry.h"

using namespace jx;

namespace {

struct Targets : GestureTargets {
    bool PressesAllowed() const override { return allowed; }
    bool SourcePress(uint32_t area, int32_t x, int32_t y, bool d) override { return Take("source", area, 3); }
    bool LayoutPress(uint32_t area, int32_t x, int32_t y, bool d) override { return Take("layout", area, 2); }
    bool JobPress(uint32_t area, int32_t x, int32_t y, bool d) override {
        // The job list claims both its list (area 1) and the active-job box (area 4), so a press
        // in either is logged as "job press".
        const bool taken = Take("job", area, 1) || (area == 4 && Take("job", area, 4));
        // std::exchange empties the callback before calling it, so it runs once even if it leads
        // to another job press.
        if (taken && duringJobPress) std::exchange(duringJobPress, nullptr)();
        return taken;
    }
    void JobMove(int32_t, int32_t) override { calls.push_back("job move"); }
    void LayoutMove(int32_t, int32_t) override { calls.push_back("layout move"); }
    void SourceMove(int32_t, int32_t) override { calls.push_back("source move"); }
    void JobRelease(int32_t, int32_t) override { calls.push_back("job release"); }
    void LayoutRelease(int32_t, int32_t) override { calls.push_back("layout release"); }
    bool DumpFlag() const override { return dump; }
    void SetDumpFlag(bool on) override { dump = on; }
    bool Confirm(const std::string& text) override {
        questions.push_back(text);
        return answer;
    }
    void OpenMaintenanceMenu() override { calls.push_back("menu"); }
    // Returns false for any area not its own, so a target never logs a press meant for another
    // area.
    bool Take(const char* who, uint32_t area, uint32_t own) {
        if (area != own) return false;
        calls.push_back(std::string(who) + " press");
        return true;
    }
    bool allowed = true, dump = false, answer = true;
    std::vector<std::string> calls, questions;
    // What a question opened by the press does: its window hands the finger's release over.
    std::function<void()> duringJobPress;
};

// Area numbers used throughout: 1 job list, 2 layout view, 3 source list, 4 active job, 6 disk
// bar, 7 debug strip; every point outside these reads as 0.
PanelAreas MainAreas() {
    PanelAreas areas;
    // Same arguments as in the rectangle test, so the areas here are the rectangles checked there.
    const MainPageGeometry m = ComputeMainPageGeometry(79, 59, 12, 9, 3);
    auto set = [&](int i, const PanelRect& r) { areas.SetArea(i, r.left, r.top, r.Width(), r.Height()); };
    set(1, m.jobList);
    set(2, m.layoutView);
    set(3, m.sourceList);
    set(4, m.activeJob);
    set(6, m.diskBar);
    set(7, m.debugStrip);
    return areas;
}

}  // namespace

// Each expected rectangle is written as left, top, left + width, top + height; each list sits 3 px
// inside its frame, e.g. layout view 489 = 486 + 3 and width 942 = 948 - 6.
TEST(PanelGeometry, MainPageRectanglesAtThePanelsGrid) {
    const MainPageGeometry m = ComputeMainPageGeometry(79, 59, 12, 9, 3);
    struct Case {
        PanelRect r;
        PanelRect expected;
    } cases[] = {
        {m.layoutFrame, {486, 68, 486 + 948, 68 + 938}},  {m.layoutView, {489, 71, 489 + 942, 71 + 932}},
        {m.activeJob, {12, 46, 12 + 466, 46 + 210}},      {m.jobList, {15, 322, 15 + 460, 322 + 681}},
        {m.jobFrame, {12, 262, 12 + 466, 262 + 747}},     {m.sourceFrame, {1441, 6, 1441 + 466, 6 + 997}},
        {m.sourceList, {1444, 68, 1444 + 460, 68 + 931}}, {m.diskBar, {1441, 1012, 1441 + 466, 1012 + 59}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.r.left, c.expected.left);
        EXPECT_EQ(c.r.top, c.expected.top);
        EXPECT_EQ(c.r.right, c.expected.right);
        EXPECT_EQ(c.r.bottom, c.expected.bottom);
    }
}

TEST(PanelGeometry, AreasAndSwipes) {
    const PanelAreas areas = MainAreas();
    struct AreaCase {
        int x, y;
        uint32_t area;
    } areaCases[] = {{100, 400, 1},   {15, 400, 0},   {700, 500, 2},  {1500, 500, 3}, {100, 100, 4},
                     {1500, 1040, 6}, {800, 1040, 7}, {735, 1040, 0}, {480, 500, 0}};
    // (15, 400) lies on the job list's left edge, and (480, 500) lies in the gap between the job
    // list (right 475) and the layout view (left 489); both read as 0, so an edge pixel is not
    // inside its area.
    for (const AreaCase& c : areaCases) EXPECT_EQ(areas.PanelArea(c.x, c.y), c.area) << c.x << "," << c.y;

    struct SwipeCase {
        int dx, dy, dir;
    } swipes[] = {{10, 9, kSwipeRight}, {9, 9, kSwipeNone}, {10, 10, kSwipeDown}, {-10, 10, kSwipeDown},
                  {-30, 5, kSwipeLeft}, {0, -12, kSwipeUp}, {-9, -9, kSwipeNone}};
    // A swipe needs a component of at least 10 px, and a tie goes vertical: (9, 9) is none, (10,
    // 9) is right and (10, 10) is down. dx and dy return the current point minus the start.
    for (const SwipeCase& c : swipes) {
        int32_t dx = 0, dy = 0;
        EXPECT_EQ(SwipeDirection(100 + c.dx, 100 + c.dy, 100, 100, dx, dy), c.dir) << c.dx << "," << c.dy;
        EXPECT_EQ(dx, c.dx);
        EXPECT_EQ(dy, c.dy);
    }
}

TEST(GestureRouter, OwnerTakesTheWholeGesture) {
    PanelAreas areas = MainAreas();
    Targets t;
    GestureRouter router(areas, t);
    router.OnPress(true, 700, 500);  // layout view
    EXPECT_EQ(router.Owner(), kAreaLayoutView);
    // The owner keeps every move until the release, wherever the finger goes, and a second
    // finger's press does not steal the gesture.
    router.OnMove(true, 1500, 500);  // over the source list: still the layout's
    router.OnPress(true, 100, 400);  // a second finger does not steal the gesture
    router.OnRelease(true, 1500, 500);
    EXPECT_EQ(t.calls, (std::vector<std::string>{"layout press", "layout move", "layout release"}));
    // The release resets the router to no owner, an undecided mode and an idle slot, ready for the
    // next gesture.
    EXPECT_EQ(router.Owner(), kAreaNone);
    EXPECT_EQ(router.Mode(), kGestureUndecided);
    EXPECT_EQ(router.Slot(true).active, 0u);

    t.calls.clear();
    router.OnPress(true, 100, 100);  // the active-job box goes to the job list
    router.OnMove(true, 110, 100);
    router.OnRelease(true, 110, 100);
    EXPECT_EQ(t.calls, (std::vector<std::string>{"job press", "job move", "job release"}));
}

// A question opened by a press gets the finger's release before the press has returned. That
// release ends the gesture all the same, and the next touch is handled as a new gesture.
TEST(GestureRouter, AReleaseDeliveredDuringThePressEndsItsGesture) {
    struct Case {
        int x, y;
        const char* owner;
    } cases[] = {{100, 400, "job"}, {100, 100, "job"}};
    for (const Case& c : cases) {
        PanelAreas areas = MainAreas();
        Targets t;
        GestureRouter router(areas, t);
        // The release arrives through the router while OnPress is still running; after it returns
        // there must be no owner, and the next press to the layout is routed normally.
        t.duringJobPress = [&] { router.OnRelease(true, c.x, c.y); };
        router.OnPress(true, c.x, c.y);
        EXPECT_EQ(router.Owner(), kAreaNone) << c.y;
        router.OnPress(true, 700, 500);
        router.OnMove(true, 720, 500);
        router.OnRelease(true, 720, 500);
        const std::string own = c.owner;
        EXPECT_EQ(t.calls, (std::vector<std::string>{own + " press", own + " release", "layout press", "layout move",
                                                     "layout release"}))
            << c.y;
    }
}

TEST(GestureRouter, PressFilter) {
    struct Case {
        const char* what;
        bool background, allowed;
        int x, y;
        uint32_t owner;
    } cases[] = {
        {"widget press", false, true, 700, 500, kAreaNone},
        {"printer not ready or maintenance", true, false, 700, 500, kAreaNone},
        {"border of the layout view", true, true, 489, 500, kAreaNone},
        {"debug strip", true, true, 800, 1040, kAreaDebugStrip},
        {"source list", true, true, 1500, 500, kAreaSourceList},
    };
    // A press off the background, a press while PressesAllowed is false, and a press on the layout
    // view's left edge (489) all leave no owner. The debug strip is owned with no target press
    // logged.
    for (const Case& c : cases) {
        PanelAreas areas = MainAreas();
        Targets t;
        t.allowed = c.allowed;
        GestureRouter router(areas, t);
        router.OnPress(c.background, c.x, c.y);
        EXPECT_EQ(router.Owner(), c.owner) << c.what;
    }
}

TEST(GestureRouter, DebugStripSwipeAndMaintenanceMenu) {
    struct Case {
        int dx;
        bool dumpBefore, answer;
        bool dumpAfter;
        size_t questions;
    } cases[] = {{150, false, true, false, 0}, {151, false, true, true, 1}, {151, false, false, false, 1},
                 {151, true, true, true, 0},   {-150, true, true, true, 0}, {-151, true, true, false, 0}};
    // The swipe must go beyond 150 px: 150 does nothing and 151 toggles. Turning the dump flag on
    // asks first and a "no" keeps it off; turning it off, or swiping right while it is already on,
    // asks nothing.
    for (const Case& c : cases) {
        PanelAreas areas = MainAreas();
        Targets t;
        t.dump = c.dumpBefore;
        t.answer = c.answer;
        GestureRouter router(areas, t);
        router.OnPress(true, 800, 1040);
        router.OnRelease(true, 800 + c.dx, 1040);
        EXPECT_EQ(t.dump, c.dumpAfter) << c.dx;
        EXPECT_EQ(t.questions.size(), c.questions) << c.dx;
    }
    // The menu opens on a double press in the logo area, even while presses are held off.
    PanelAreas areas = MainAreas();
    Targets t;
    t.allowed = false;
    GestureRouter router(areas, t);
    // A single press there while presses are held off reaches no target; only the double press
    // opens the menu.
    router.OnPress(true, 1500, 1040);
    EXPECT_TRUE(t.calls.empty());
    router.OnDoubleClick(true, 1500, 1040);
    EXPECT_EQ(t.calls, std::vector<std::string>{"menu"});
}

TEST(MaintenanceMenu, ItemsLeadToActions) {
    struct Case {
        int item;
        bool running;
        std::vector<bool> answers;
        MaintenanceAction action;
        size_t asked;
    } cases[] = {
        {-1, false, {}, MaintenanceAction::kNone, 0},
        {0, false, {}, MaintenanceAction::kEmptySourceTrash, 0},
        {1, false, {}, MaintenanceAction::kEmptyJobTrash, 0},
        {2, false, {}, MaintenanceAction::kNone, 0},
        {3, false, {true, true}, MaintenanceAction::kRebuildSourceDatabase, 2},
        {4, false, {true, false}, MaintenanceAction::kNone, 2},
        {4, false, {false}, MaintenanceAction::kNone, 1},
        {4, false, {true, true}, MaintenanceAction::kRebuildJobDatabase, 2},
        {6, false, {true}, MaintenanceAction::kPurgeSourceImages, 1},
        {7, false, {true}, MaintenanceAction::kPurgeJobs, 1},
        {9, false, {}, MaintenanceAction::kExitToShell, 0},
        // A second action never starts while one runs; leaving the program still works.
        {3, true, {true, true}, MaintenanceAction::kBusy, 0},
        {0, true, {}, MaintenanceAction::kBusy, 0},
        {9, true, {}, MaintenanceAction::kExitToShell, 0},
    };
    // Item numbers with the questions answered and the action returned. Items 0 and 1 ask nothing;
    // item 4 stops at the first "no" after one question and needs two "yes" answers to rebuild.
    // While an action runs, every item but 9 returns kBusy without asking.
    for (const Case& c : cases) {
        size_t asked = 0;
        const MaintenanceAction action = MaintenanceMenu::Choose(c.item, c.running, [&](const std::string&) {
            // Hands out the case's answers in order and counts the questions; once the answers run
            // out it says no, so asked is exactly the number of questions put.
            return asked < c.answers.size() ? bool(c.answers[asked++]) : false;
        });
        EXPECT_EQ(action, c.action) << c.item;
        EXPECT_EQ(asked, c.asked) << c.item;
    }
    // Ten items, the last of which, index 9, is leaving the program.
    EXPECT_EQ(MaintenanceMenu::Items().size(), 10u);
    EXPECT_EQ(MaintenanceMenu::Items()[9], "Exit to shell");
}
