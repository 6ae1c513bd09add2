#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "engine/JXapp.h"
#include "framework/ui/page/ZKFpage.h"
#include "framework/ui/widget/ZKFwidget.h"
#include "operator/JXpanel.h"
#include "platform/display/EventLoop.h"
#include "platform/display/FakeClock.h"
#include "platform/display/HeadlessBackend.h"
#include "tests/framework/ui/panel_fixture.h"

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
