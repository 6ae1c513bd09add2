/*
 * Runs a whole operator panel without a screen. The fixture builds the app, a 1920 x 1080 headless
 * backend, an event loop on a fake clock, and the panel window on the test skin, in that order.
 * The app is created before the panel because the panel's constructor takes it, and the loop must
 * exist before CreatePanelWindow. The test then changes the printer state, advances fake time, and
 * checks which page is current.
 */
#include <gtest/gtest.h>

#include <memory>

#include "engine/JXapp.h"
#include "framework/ui/page/ZKFpage.h"
#include "operator/JXpanel.h"
#include "platform/display/EventLoop.h"
#include "platform/display/FakeClock.h"
#include "platform/display/HeadlessBackend.h"
#include "platform/gfx/ImageCodecs.h"
#include "tests/framework/ui/panel_fixture.h"

using namespace jx;

namespace {

struct PanelStartup : ::testing::Test {
    std::shared_ptr<plat::FakeClock> clock = std::make_shared<plat::FakeClock>(1000);
    plat::HeadlessBackend* headless = nullptr;
    std::unique_ptr<plat::EventLoop> loop;
    std::unique_ptr<JXapp> app;
    std::unique_ptr<JXpanel> panel;
    // Texts the panel would show as notices, collected here in place of a dialog.
    std::vector<std::string> notices;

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
    }
    // Destroys in reverse order of creation, so the panel goes before the loop and the app it was
    // built on.
    void TearDown() override {
        panel.reset();
        loop.reset();
        app.reset();
    }
    // Moves fake time forward, then runs whatever became due, so refreshes that wait on timers
    // take place.
    void Advance(int64_t ms) {
        clock->Advance(ms);
        loop->RunUntilIdle();
    }
    std::string Page() const {
        zkf::ZKFpage* page = panel->GetCurrentPage();
        // An empty name means no page is current.
        return page ? page->Name() : "";
    }
};

}  // namespace

TEST_F(PanelStartup, StartupPageTurnsIntoMainPageOnceThePrinterIsReady) {
    loop->RunUntilIdle();
    EXPECT_EQ(Page(), "StartupPage");
    // State 1 is not enough to leave the start-up page; state 2 is.
    app->Printer().SetState(1);
    Advance(600);
    EXPECT_EQ(Page(), "StartupPage");
    app->Printer().SetState(2);
    Advance(600);
    EXPECT_EQ(Page(), "MainPage");
    // The areas the lists and the view rely on are set.
    EXPECT_EQ(panel->Areas().PanelArea(700, 500), uint32_t(kAreaLayoutView));
    EXPECT_EQ(panel->Areas().PanelArea(1500, 1040), uint32_t(kAreaLogo));
    // Saves the rendered main page to the build directory so it can be inspected.
    plat::SavePng(headless->Snapshot(), std::string(JX_BINARY_DIR) + "/panel_main_page.png");
    // A skin change while the main page is shown keeps it shown.
    panel->OnCommand(kEventPrinterInfo, 0, false);
    loop->RunUntilIdle();
    EXPECT_EQ(Page(), "MainPage");
    // The printer going back to state 0 brings the start-up page back.
    app->Printer().SetState(0);
    Advance(600);
    EXPECT_EQ(Page(), "StartupPage");
}
