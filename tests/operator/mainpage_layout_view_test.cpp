#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "composer_support.h"
#include "engine/JXapp.h"
#include "framework/core/parameters/ZKFparms.h"
#include "framework/ui/page/ZKFpage.h"
#include "operator/JXpanel.h"
#include "operator/layoutview/PanelLayoutView.h"
#include "platform/display/EventLoop.h"
#include "platform/display/FakeClock.h"
#include "platform/display/HeadlessBackend.h"
#include "platform/gfx/ImageCodecs.h"
#include "tests/framework/ui/panel_fixture.h"

using namespace jx;

namespace {

// The real panel on its main page, with images from a job store of the test's own.
struct MainPageWithLayout : ::testing::Test {
    std::shared_ptr<plat::FakeClock> clock = std::make_shared<plat::FakeClock>(1000);
    plat::HeadlessBackend* headless = nullptr;
    std::unique_ptr<composertest::ComposerBench> jobs;
    std::unique_ptr<plat::EventLoop> loop;
    std::unique_ptr<JXapp> app;
    std::unique_ptr<JXpanel> panel;
    std::vector<std::string> pages;
    std::vector<std::string> notices;

    void SetUp() override {
        jobs = std::make_unique<composertest::ComposerBench>();
        JXapp::Settings settings;
        settings.httpPort = 0;
        app = std::make_unique<JXapp>(settings);
        app->RegisterParameters();
        auto backend = std::make_unique<plat::HeadlessBackend>(plat::Size{1920, 1080});
        headless = backend.get();
        loop = std::make_unique<plat::EventLoop>(std::move(backend), clock);
        panel = std::make_unique<JXpanel>(*app);
        panel->dialogs.notice = [this](JXpanel&, const std::string& text) { notices.push_back(text); };
        panel->dialogs.floatingPage = [this](JXpanel&, const char* page) { pages.push_back(page); };
        panel->SetProgramRoot(uitest::TestSkinRoot());
        panel->SetSkin("Test");
        zkf::CommandLine cl;
        cl.text = "jovarex -xlog=0 -showcursor";
        ASSERT_TRUE(panel->CreatePanelWindow(*loop, cl));
        loop->RunUntilIdle();
        zkf::ZKFparms::Current().Lookup(JXapp::kMediaWidthParameter)->SetInt(1600);
        app->Printer().SetState(2);
        for (int i = 0; i < 3; ++i) Advance(600);
        ASSERT_EQ(panel->GetCurrentPage()->Name(), "MainPage");
    }
    void TearDown() override {
        // The images' jobs belong to the test's store.
        if (panel) panel->Editor().Composer().State().images.clear();
        panel.reset();
        loop.reset();
        app.reset();
        jobs.reset();
    }
    void Advance(int64_t ms) {
        clock->Advance(ms);
        loop->RunUntilIdle();
    }
    // An image of the test's store at view (x, y), repeated over the millimetres given.
    void Place(const composertest::JobRecipe& recipe, int32_t x, int32_t y, uint32_t repeatWidth = 0,
               uint32_t repeatLength = 0, uint32_t stepX = 0) {
        LayoutImage e;
        e.job = OpenStoredJob(jobs->environment, jobs->Store(recipe));
        ASSERT_TRUE(e.job);
        e.x = x;
        e.y = y;
        e.repeatWidth = repeatWidth;
        e.repeatLength = repeatLength;
        e.stepX = stepX;
        panel->Editor().Composer().State().images.push_back(std::move(e));
        panel->Editor().Composer().RescaleLayoutImages();
    }
    LayoutEditorState& State() { return panel->Editor().Composer().State(); }
};

TEST_F(MainPageWithLayout, ImagesAreDrawnMovedByTouchAndTheRulersFollow) {
    const LayoutEditorState& s = State();
    EXPECT_EQ(s.viewLeft, 529);
    EXPECT_EQ(s.viewTop, 111);
    // 3 x 2 copies of a 200 x 100 mm image, a shifted strip, and a single image.
    Place(composertest::JobRecipe().Width(2835).Lines(1417).Title("Tiles"), 0, 0, 600, 200);
    Place(composertest::JobRecipe().Width(1417).Lines(709).Title("Step"), 0, 150, 1200, 300, 709);
    Place(composertest::JobRecipe().Width(2126).Lines(2126).Title("Single"), 500, 420);
    panel->DrawLayoutView();
    loop->RunUntilIdle();
    plat::SavePng(headless->Snapshot(), std::string(JX_BINARY_DIR) + "/mainpage_layout_view.png");

    // The single image is dragged 100 px right and 40 down by the finger.
    const int32_t x0 = s.viewLeft + s.images[2].x + 20, y0 = s.viewTop + s.images[2].y + 20;
    panel->OnPress(true, x0, y0);
    panel->OnMove(true, x0 + 50, y0 + 20);
    panel->OnMove(true, x0 + 100, y0 + 40);
    panel->OnRelease(true, x0 + 100, y0 + 40);
    loop->RunUntilIdle();
    EXPECT_EQ(s.images[2].x, 600);
    EXPECT_EQ(s.images[2].y, 460);
    EXPECT_TRUE(panel->Editor().History().CanUndo());
    panel->OnCommand(38, 0, false);
    EXPECT_EQ(s.images[2].x, 500);

    // Dragged out of the view to the left and released there: removed; the screen is whole again.
    panel->OnPress(true, x0, y0);
    panel->OnMove(true, 300, y0);
    loop->RunUntilIdle();
    plat::SavePng(headless->Snapshot(), std::string(JX_BINARY_DIR) + "/mainpage_layout_remove.png");
    panel->OnMove(true, 200, y0);
    panel->OnRelease(true, 200, y0);
    loop->RunUntilIdle();
    EXPECT_EQ(s.Count(), 2u);
    EXPECT_EQ(panel->Editor().History().UndoDepth(), 1u);
    plat::SavePng(headless->Snapshot(), std::string(JX_BINARY_DIR) + "/mainpage_layout_removed.png");

    // A double press opens the image's properties.
    panel->OnDoubleClick(true, s.viewLeft + 20, s.viewTop + 20);
    EXPECT_EQ(pages, (std::vector<std::string>{"ImageProperties"}));
    EXPECT_EQ(s.propertiesIndex, 0);
    EXPECT_TRUE(notices.empty());
}

}  // namespace
