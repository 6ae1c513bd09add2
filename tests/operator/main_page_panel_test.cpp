#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "engine/JXapp.h"
#include "framework/core/parameters/ZKFparms.h"
#include "framework/ui/page/ZKFpage.h"
#include "framework/ui/widget/ZKFwidget.h"
#include "operator/JXpanel.h"
#include "operator/layoutview/PanelLayoutView.h"
#include "operator/model/LayoutViewGeometry.h"
#include "platform/display/EventLoop.h"
#include "platform/display/FakeClock.h"
#include "platform/display/HeadlessBackend.h"
#include "platform/gfx/ImageCodecs.h"
#include "tests/engine/held_rebuild.h"
#include "tests/framework/ui/panel_fixture.h"
#include "tests/operator/mainpage_golden.h"

using namespace jx;

namespace {

struct PanelOnMainPage : ::testing::Test {
    std::shared_ptr<plat::FakeClock> clock = std::make_shared<plat::FakeClock>(1000);
    std::unique_ptr<plat::EventLoop> loop;
    std::unique_ptr<JXapp> app;
    std::unique_ptr<JXpanel> panel;
    std::vector<std::string> notices;
    plat::HeadlessBackend* headless = nullptr;

    void SetUp() override {
        JXapp::Settings settings;
        settings.httpPort = 0;
        app = std::make_unique<JXapp>(settings);
        app->RegisterParameters();
        auto backend = std::make_unique<plat::HeadlessBackend>(plat::Size{1920, 1080});
        headless = backend.get();
        loop = std::make_unique<plat::EventLoop>(std::move(backend), clock);
        panel = std::make_unique<JXpanel>(*app);
        panel->dialogs.notice = [this](JXpanel&, const std::string& text) { notices.push_back(text); };
        panel->SetProgramRoot(uitest::TestSkinRoot());
        panel->SetSkin("Test");
        zkf::CommandLine cl;
        cl.text = "jovarex -xlog=0 -showcursor";
        ASSERT_TRUE(panel->CreatePanelWindow(*loop, cl));
        loop->RunUntilIdle();
    }
    void TearDown() override {
        panel.reset();
        loop.reset();
        app.reset();
    }
    void ShowMainPage() {
        app->Printer().SetState(2);
        for (int i = 0; i < 3; ++i) {
            clock->Advance(600);
            loop->RunUntilIdle();
        }
        zkf::ZKFpage* page = panel->GetCurrentPage();
        ASSERT_TRUE(page && page->Name() == std::string("MainPage"));
    }
};

}  // namespace

TEST_F(PanelOnMainPage, MainPageShowsTheJobFiltersAndTheTime) {
    ShowMainPage();
    // Without a multi-selection the toolbar gives way to the filters and their counts.
    for (int id : {3, 4, 5, 6, 7}) EXPECT_TRUE(panel->Pool(uint32_t(id))->visible) << id;
    for (int id = 8; id <= 16; ++id) EXPECT_FALSE(panel->Pool(uint32_t(id))->visible) << id;
    // The toolbars' buttons wait "on" for the selection that brings them up.
    for (int id : {8, 9, 10, 11, 12, 14, 15, 16, 24, 25, 26, 27, 28, 29})
        EXPECT_NE(panel->Pool(uint32_t(id))->onState, 0) << id;
    EXPECT_EQ(panel->Pool(4)->rawText, "0");
    const std::string time = panel->Pool(50)->rawText;
    EXPECT_NE(time, "Time");
    EXPECT_NE(time.find(':'), std::string::npos) << time;
}

TEST_F(PanelOnMainPage, RefusedDropsAreToldOnceWithEachFileAndItsReason) {
    ShowMainPage();
    panel->OnDropFiles({"/nonexistent/notes.txt", "/nonexistent/job_Source.db_1-2"});
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("notes.txt: names no queue table"), std::string::npos) << notices[0];
    EXPECT_NE(notices[0].find("job_Source.db_1-2: cannot be read"), std::string::npos) << notices[0];
    EXPECT_EQ(app->Queues().source.Count(), 0);
}

TEST_F(PanelOnMainPage, AStartDroppedWhileTheCommandThreadIsBusyIsTold) {
    ShowMainPage();
    // The settings page, opened on the command thread, holds it until released.
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    panel->dialogs.floatingPage = [&](JXpanel&, const char*) {
        entered.set_value();
        released.wait();
    };
    ASSERT_EQ(panel->ExecuteAsync(43, false), 0u);
    entered.get_future().wait();
    panel->OnCommand(kEventStartActiveJob, 0, false);
    release.set_value();
    panel->StopCommandThread();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], JXpanel::kStartDropped);
}

// Each filter of both lists shows its table; the switch once asked for itself again from the
// redraw it caused, until the stack ran out.
TEST_F(PanelOnMainPage, EachListFilterShowsItsTable) {
    ShowMainPage();
    for (int id : {4, 5, 6, 7, 3, 22, 23, 21}) {
        const zkf::ZKFwidget& w = *panel->Pool(uint32_t(id));
        const int64_t at = clock->NowMs() + 100;
        headless->InjectPointer(plat::EventType::PointerDown, w.x + w.width / 2, w.y + w.height / 2, at);
        headless->InjectPointer(plat::EventType::PointerUp, w.x + w.width / 2, w.y + w.height / 2, at + 30);
        clock->Advance(400);
        loop->RunUntilIdle();
        EXPECT_EQ(panel->GetCurrentPage()->Name(), std::string("MainPage")) << id;
    }
}

// With the demonstration printer's media width, 1800 mm, the horizontal ruler's last label, "180",
// stands at the view's right edge. The rulers show the same after every redraw and after a switch
// of the unit and back, and nothing of them lies beside their strips, where a redraw would not
// clear it.
TEST_F(PanelOnMainPage, TheRulersLookTheSameAfterEveryRedrawAndAUnitSwitch) {
    zkf::ZKFparms::Current().Lookup(JXapp::kMediaWidthParameter)->SetInt(1800);
    ShowMainPage();
    const LayoutEditorState& s = panel->Editor().Composer().State();
    const PanelRect& a = panel->Areas().Area(kAreaLayoutView);
    const int32_t right = s.viewLeft + s.viewWidth;
    const RulerMarks marks = LayoutRulerMarks(s, a, true);
    ASSERT_FALSE(marks.horizontalLabels.empty());
    ASSERT_EQ(marks.horizontalLabels.back().text, "180");
    const ViewRect& last = marks.horizontalLabels.back().box;
    ASSERT_GT(last.x + last.w, right + 10) << "the last tick is not at the edge";

    auto shot = [&] {
        loop->RunUntilIdle();
        return headless->Snapshot();
    };
    auto redraw = [&](int times) {
        for (int i = 0; i < times; ++i) panel->LayoutView().DrawRulers(true);
        return shot();
    };
    auto tapUnitCorner = [&] {
        panel->OnPress(true, a.left + 20, a.top + 20);
        panel->OnRelease(true, a.left + 20, a.top + 20);
        return shot();
    };
    // Right of the horizontal strip and below the vertical one the page shows its own ground.
    const plat::Bitmap& ground = panel->BackgroundDc().Target();
    auto besideTheStrips = [&](const plat::Bitmap& screen, const char* what) {
        for (int y = a.top; y < a.top + 40; ++y)
            for (int x = right; x < right + 8; ++x)
                ASSERT_EQ(screen.At(x, y), ground.At(x, y)) << what << " at " << x << "," << y;
        for (int y = s.viewTop + s.viewHeight; y < s.viewTop + s.viewHeight + 4; ++y)
            for (int x = a.left; x < a.left + 40; ++x)
                ASSERT_EQ(screen.At(x, y), ground.At(x, y)) << what << " at " << x << "," << y;
    };
    auto sameRulers = [&](const plat::Bitmap& x, const plat::Bitmap& y, const char* what) {
        for (const plat::Rect& r : {plat::Rect{a.left, a.top - 8, 40 + s.viewWidth + 16, 48},
                                    plat::Rect{a.left - 8, s.viewTop, 56, s.viewHeight + 8}})
            for (int py = r.y; py < r.Bottom(); ++py)
                for (int px = r.x; px < r.Right(); ++px)
                    ASSERT_EQ(x.At(px, py), y.At(px, py)) << what << " at " << px << "," << py;
    };

    const plat::Bitmap metric = redraw(1);
    plat::SavePng(metric, std::string(JX_BINARY_DIR) + "/mainpage_rulers_metric.png");
    besideTheStrips(metric, "metric");
    // The last label is whole: the ink of "180" ends inside the strip, near its edge.
    int inkRight = 0;
    for (int y = a.top; y < a.top + 16; ++y)
        for (int x = right - 40; x < right; ++x)
            if ((metric.At(x, y) & 0xFFFFFF) != 0xFFFFFF) inkRight = std::max(inkRight, x);
    EXPECT_GT(inkRight, right - 6) << "no label at the view's right edge";
    sameRulers(metric, redraw(5), "redrawn");

    const plat::Bitmap inch = tapUnitCorner();
    plat::SavePng(inch, std::string(JX_BINARY_DIR) + "/mainpage_rulers_inch.png");
    ASSERT_EQ(s.unit, 0) << "the corner switched to inch";
    besideTheStrips(inch, "inch");
    sameRulers(inch, redraw(3), "inch redrawn");
    sameRulers(metric, tapUnitCorner(), "back to metric");
    ASSERT_EQ(s.unit, 1);
}

// A printer renamed while it is below ready changes the skin, which draws the page again without
// its lists, its active-job box and its layout view; when the printer is ready again they come
// back whole, as a full redraw draws them.
TEST_F(PanelOnMainPage, APrinterRenamedBelowReadyGetsItsWholePageBackWhenReady) {
    QueueRecord waiting;
    waiting.SetName("W1");
    std::snprintf(waiting.Job().title, sizeof waiting.Job().title, "Waiting layout");
    // Paused, so it stays in the list; added at a fixed time, so the row's text stays the same.
    waiting.Job().state = kJobPaused;
    app->Queues().out.Append(waiting, false);
    {
        QueueDatabase::Guard guard({&app->Queues().out});
        app->Queues().out.At(0)->timeAdded = 1'700'000'000;
    }
    ShowMainPage();
    auto tick = [&] {
        clock->Advance(600);
        loop->RunUntilIdle();
    };
    app->Printer().SetState(3);
    tick();
    app->Printer().SetState(1);
    tick();
    PrinterInfoBlock renamed;
    std::snprintf(renamed.information, sizeof renamed.information, "Default");
    app->Printer().SetInformation(renamed);
    panel->OnCommand(kEventPrinterInfo, 0, false);
    loop->RunUntilIdle();
    app->Printer().SetState(3);
    tick();
    const plat::Bitmap back = headless->Snapshot();
    plat::SavePng(back, std::string(JX_BINARY_DIR) + "/mainpage_ready_again.png");
    EXPECT_TRUE(mainpagetest::MatchesScreenGolden(back, "mainpage_ready_again"));

    panel->RefreshPages();
    loop->RunUntilIdle();
    const plat::Bitmap whole = headless->Snapshot();
    int differing = 0;
    for (int y = 0; y < 1080; ++y)
        for (int x = 0; x < 1920; ++x)
            if (back.At(x, y) != whole.At(x, y) && !(y >= 1050 && x >= 300 && x < 480)) ++differing;
    EXPECT_EQ(differing, 0) << "the page drawn when ready differs from a whole redraw";
}

// The disk box of a degraded array: while a blank disk is rebuilt in the lost member's slot it
// shows the rebuild's phase and progress, between two passes too; only without a disk to
// rebuild onto does it ask for one.
TEST_F(PanelOnMainPage, TheDiskBoxShowsARebuildRatherThanACallToReplaceTheDisk) {
    struct Case {
        const char* golden;
        bool blankDisk;
        DiskArray::Phase phase;
        int32_t total, done;
    };
    const Case cases[] = {
        {"mainpage_rebuild_processing", true, DiskArray::kProcessing, 200, 90},
        {"mainpage_rebuild_between_passes", true, DiskArray::kNoRebuild, 0, 0},
        {"mainpage_disk_failure", false, DiskArray::kNoRebuild, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.golden);
        TearDown();
        SetUp();
        storetest::ArrayFixture f;
        storetest::HeldRebuild rebuild(f);
        if (!c.blankDisk) f.RemoveDisk('E');
        rebuild.HoldAt(c.phase, c.total, c.done);
        app->Array().SetOptions(rebuild.Options());
        app->Array().SetupDiskArray();
        if (c.blankDisk) rebuild.WaitUntilHeld();
        ShowMainPage();
        // The disk icon blinks its failure face only when a disk is to be replaced; the
        // failure's screen is taken with that face shown.
        const std::string& icon = panel->Pool(48)->iconName;
        bool failureShown = false;
        for (int tick = 0; tick < 4 && !(failureShown && !c.blankDisk); ++tick) {
            clock->Advance(600);
            loop->RunUntilIdle();
            failureShown = failureShown || icon == "Icon_HddFailure";
        }
        EXPECT_EQ(failureShown, !c.blankDisk);
        EXPECT_TRUE(mainpagetest::MatchesScreenGolden(headless->Snapshot(), c.golden));
        rebuild.Release();
        app->Array().WaitForRebuild();
    }
}
