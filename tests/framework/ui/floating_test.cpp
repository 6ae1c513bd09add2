#include <gtest/gtest.h>

#include <algorithm>

#include "framework/ui/modal/ZKFfloatpage.h"
#include "tests/framework/ui/modal_fixture.h"

using namespace zkf;
using uitest::ModalFixture;

namespace {

// A settings pop-up: a row of buttons and its own Close button that ends the loop.
class SettingsPage : public ZKFpage {
public:
    static constexpr uint32_t kClose = 1960;
    explicit SettingsPage(const char* name) : ZKFpage(name) {
        floatingWidth = 8;
        floatingHeight = 5;
    }
    void Build() override {
        ClearWidgets();
        AddWidgetRow(3, 2.5, 0, 0.5, 0.5, 2.3, 1.2, nullptr, UI_BUTTON | UI_CENTER | UI_FONT_MEDIUM, 1961, "Opt",
                     {"Low", "Mid", "High", nullptr});
        AddWidgetRow(1, 0, 0, 5.3, 3.3, 2.3, 1.2, nullptr, UI_BUTTON | UI_CENTER | UI_FONT_MEDIUM, kClose, "Close",
                     {"Close", nullptr});
    }
    bool OnCommand(uint32_t id, bool async) override {
        commands.push_back(id);
        if (id == kClose) EndModalWindow(*Window(), 0);
        return true;
    }
    void OnShow() override { ++shown; }
    void Refresh(bool tick) override { refreshes.push_back(tick); }
    std::vector<uint32_t> commands;
    std::vector<bool> refreshes;
    int shown = 0;
};

}  // namespace

TEST(FloatingPage, PlacementOnThePanel) {
    struct Case {
        double w, h;
        plat::Point press;
        plat::Rect rect;
    };
    const Case cases[] = {
        {8, 5, {960, 540}, {644, 393, 632, 295}},
        // Near the right and bottom edges: 16 pixels from them.
        {8, 5, {1910, 1075}, {1272, 769, 632, 295}},
        {8, 5, {5, 5}, {16, 16, 632, 295}},
        // Larger than the panel: cut to the panel less 32 pixels.
        {40, 30, {960, 540}, {16, 16, 1888, 1048}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FloatingPageRect(c.w, c.h, 79, 59, c.press, {1920, 1080}), c.rect) << c.press.x;
}

TEST_F(ModalFixture, FloatingPageClosesOnAPressOutsideOrItsOwnClose) {
    SettingsPage page("FloatSettings");
    ZKFwnd* before = page.Window();
    for (bool byClose : {false, true}) {
        page.commands.clear();
        PointAt(960, 540);
        WhenOpen([&] {
            ZKFfloatpage* floating = Top<ZKFfloatpage>();
            ASSERT_TRUE(floating);
            EXPECT_EQ(page.Window(), floating);
            plat::Rect r = floating->PageRect();
            EXPECT_EQ(r, (plat::Rect{644, 393, 632, 295}));
            // Inside on no widget: nothing. A widget of the page: its command.
            Tap(r.x + 5, r.Bottom() - 5);
            Tap(floating->GetWidget(1962));
            if (byClose)
                Tap(floating->GetWidget(int(SettingsPage::kClose)));
            else
                Tap(r.x - 5, r.y - 5);
        });
        EXPECT_EQ(ShowFloatingPage(*panel, "FloatSettings"), 0);
        EXPECT_EQ(page.commands.front(), 1962u);
        EXPECT_EQ(page.commands.size(), byClose ? 2u : 1u);
        // The page no longer names the destroyed window.
        EXPECT_EQ(page.Window(), before);
        EXPECT_EQ(panel->TopWindow(), panel.get());
    }
    EXPECT_EQ(page.shown, 2);
    // Once when shown, then by the window's timer: each a plain refresh, never a blink tick.
    EXPECT_GT(page.refreshes.size(), 2u);
    EXPECT_EQ(std::count(page.refreshes.begin(), page.refreshes.end(), true), 0);
    EXPECT_EQ(ShowFloatingPage(*panel, "floatsettings"), 0);
    EXPECT_EQ(panel->TopWindow(), panel.get());
}
