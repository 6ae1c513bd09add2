#include <gtest/gtest.h>

#include "framework/ui/widget/WidgetDialogs.h"
#include "platform/gfx/ImageCodecs.h"
#include "tests/framework/ui/panel_demo.h"
#include "tests/framework/ui/panel_fixture.h"

using namespace zkf;
using uitest::PanelFixture;
namespace demo = uitest::demo;

namespace {

struct DemoPanel : PanelFixture {
    demo::Machine machine;
    demo::ProductionPage production;
    demo::SettingsPage settings;
    int passwordPrompts = 0;

    void SetUp() override {
        PanelFixture::SetUp();
        TheWidgetDialogs().password = [this](const std::string&) -> std::optional<std::string> {
            ++passwordPrompts;
            return std::nullopt;
        };
    }
    void TearDown() override {
        TheWidgetDialogs().password = nullptr;
        PanelFixture::TearDown();
    }
    void Tap(uint32_t id) {
        plat::Rect r = panel->Pool(id)->Bounds();
        Down(r.x + r.w / 2, r.y + r.h / 2, Now() + 50);
        Up(r.x + r.w / 2, r.y + r.h / 2, Now() + 80);
    }
    plat::Bitmap Shot(const std::string& name) {
        loop->RunUntilIdle();
        plat::Bitmap shot = headless->Snapshot();
        plat::SavePng(shot, std::string(JX_BINARY_DIR) + "/" + name + ".png");
        return shot;
    }
    std::string CurrentPage() const {
        ZKFpage* page = panel->GetCurrentPage();
        return page ? page->Name() : "";
    }
};

}  // namespace

// A change made elsewhere (the web) reaches every bound field through one message, with no
// per-widget post.
TEST_F(DemoPanel, ParametersChangedElsewhereShowOnThePage) {
    panel->ShowPage(demo::kProductionPage);
    At(Now() + 1);
    machine.pPrinted.SetInt(77);
    machine.pMetres.SetDouble(12.5);
    EXPECT_NE(panel->Pool(demo::kPrinted)->entryText, "77");
    loop->PostMessage(zkf::WM_ZKF_PARAMETERS, 0, 0);
    At(Now() + 1);
    EXPECT_EQ(panel->Pool(demo::kPrinted)->entryText, "77");
    EXPECT_EQ(panel->Pool(demo::kMetres)->entryText, machine.pMetres.FormatText(true));
}

TEST_F(DemoPanel, PressesThroughBothPages) {
    panel->ShowPage(demo::kProductionPage);
    EXPECT_EQ(panel->Pool(demo::kNavProduction)->onState, 1);  // the tab of the page shown
    EXPECT_TRUE(uitest::MatchesUiGolden(Shot("panel_production"), "panel_production"));

    // Print toggles its parameter on; the machine reports progress through posted changes.
    Tap(demo::kPrint);
    EXPECT_EQ(machine.print, 1);
    machine.pPrinted.SetInt(125);
    machine.pMetres.SetDouble(37.5);
    loop->PostMessage(plat::WM_ZKF_COMMAND, uintptr_t(-1), intptr_t(demo::kPrinted));
    loop->PostMessage(plat::WM_ZKF_COMMAND, uintptr_t(-1), intptr_t(demo::kMetres));
    At(Now() + 1);
    EXPECT_EQ(panel->Pool(demo::kPrinted)->entryText, "125");
    // The queue scrolls by one row from its lower arrow.
    plat::Rect bar = panel->Pool(demo::kQueueBar)->Bounds();
    Down(bar.x + bar.w / 2, bar.Bottom() - bar.w / 2, Now() + 50);
    Up(bar.x + bar.w / 2, bar.Bottom() - bar.w / 2, Now() + 80);
    EXPECT_EQ(production.first, 1);
    EXPECT_TRUE(uitest::MatchesUiGolden(Shot("panel_production_printing"), "panel_production_printing"));

    Tap(demo::kNavSettings);
    ASSERT_EQ(CurrentPage(), demo::kSettingsPage);
    Tap(demo::kDryer1);
    EXPECT_EQ(machine.dryer1, 1);
    // Nobody is logged in: the locked button asks for a password and does nothing else.
    Tap(demo::kPurge);
    EXPECT_EQ(passwordPrompts, 1);
    EXPECT_EQ(std::count(settings.commands.begin(), settings.commands.end(), demo::kPurge), 0);
    EXPECT_TRUE(uitest::MatchesUiGolden(Shot("panel_settings"), "panel_settings"));

    // Back on the first page everything is as it was left.
    Tap(demo::kNavProduction);
    ASSERT_EQ(CurrentPage(), demo::kProductionPage);
    EXPECT_TRUE(uitest::MatchesUiGolden(Shot("panel_production_back"), "panel_production_printing"));
}
