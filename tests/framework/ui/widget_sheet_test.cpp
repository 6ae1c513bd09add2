#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "framework/core/parameters/ZKFparm.h"
#include "framework/core/parameters/ZKFparms.h"
#include "framework/ui/page/ZKFpage.h"
#include "framework/ui/widget/RenderWidget.h"
#include "framework/ui/widget/ZKFwidget.h"
#include "platform/gfx/ImageCodecs.h"
#include "tests/framework/ui/panel_fixture.h"

using namespace zkf;
using uitest::PanelFixture;

namespace {

// Every kind in its states, one row each: enabled, pressed, on, disabled, busy.
class SheetPage : public ZKFpage {
public:
    using ZKFpage::ZKFpage;
    void Build() override {
        ClearWidgets();
        const uint32_t kinds[] = {UI_BUTTON | UI_CENTER | UI_FONT_MEDIUM, UI_PLAIN | UI_LEFT | UI_FONT_MEDIUM,
                                  UI_LED | UI_LEFT | UI_FONT_MEDIUM | UI_LED_GREEN, UI_TEXT_ENTRY | UI_FONT_SMALL,
                                  UI_BUTTON | UI_LEFT | UI_FONT_MEDIUM | UI_LED_RED | UI_SECOND_LED};
        const char* captions[] = {"Print", "Plain text", "Ready", "Copies", "Heater"};
        for (int k = 0; k < 5; ++k)
            AddWidgetRow(5, 4, 0, 1, 1 + k * 1.6, 3, 1.2, nullptr, kinds[k], uint16_t(1600 + k * 10), "W",
                         {captions[k], nullptr});
        AddWidgetRow(1, 0, 0, 21, 1, 0.6, 8, nullptr, UI_SCROLLBAR, 1700, "Bar", {"", nullptr});
        AddWidgetRow(1, 0, 0, 1, 10, 19, 3, nullptr, UI_STATIC | UI_FONT_MEDIUM, 1701, "Group", {"Group", nullptr});
        AddWidgetRow(1, 0, 0, 2, 11, 4, 1.2, nullptr, UI_BUTTON | UI_CENTER | UI_FONT_MEDIUM, 1702, "Two",
                     {"First line\nSecond", nullptr});
    }
};

}  // namespace

TEST_F(PanelFixture, WidgetSheetMatchesGolden) {
    SheetPage page("WidgetSheet");
    panel->ActivatePage(&page);
    for (int k = 0; k < 5; ++k) {
        int base = 1600 + k * 10;
        panel->Pool(uint32_t(base + 1))->pressed = true;
        panel->Pool(uint32_t(base + 2))->SetChecked(k == 4 ? 2 : 1);
        panel->Pool(uint32_t(base + 3))->SetEnabled(false);
        panel->Pool(uint32_t(base + 4))->busyPhase = 2;
        panel->Pool(uint32_t(base + 3))->SetTextF("%s", "Off");
    }
    panel->Pool(1630)->SetTextF("12");
    ZKFwidget* bar = panel->Pool(1700);
    bar->listCount = 40, bar->listShown = 10, bar->listFirst = 10;
    panel->RedrawAll();
    loop->RunUntilIdle();
    plat::Bitmap shot = headless->Snapshot();
    plat::SavePng(shot, std::string(JX_BINARY_DIR) + "/widget_sheet.png");
    EXPECT_TRUE(uitest::MatchesUiGolden(shot, "widget_sheet"));
}

TEST_F(PanelFixture, BoundParameterIsShownAndToggled) {
    ZKFparms registry;
    ZKFparms::ScopedCurrent scope(registry);
    int32_t value = 0;
    ZKFparm parm("Test.Switch", 0, 0, 2, &value, 1650);
    class OnePage : public ZKFpage {
    public:
        using ZKFpage::ZKFpage;
        void Build() override {
            ClearWidgets();
            AddWidgetRow(1, 0, 0, 4096 + 100, 4096 + 100, 4096 + 200, 4096 + 80, nullptr,
                         UI_BUTTON | UI_CENTER | UI_SECOND_LED | UI_LED_GREEN, 1650, "Sw", {"Switch", nullptr});
            AddWidgetRow(1, 0, 0, 4096 + 400, 4096 + 100, 4096 + 200, 4096 + 80, nullptr,
                         UI_BUTTON | UI_CENTER | UI_MOMENTARY, 1651, "Mo", {"Jog", nullptr});
        }
    } page("BoundPage");
    int32_t jog = 0;
    ZKFparm jogParm("Test.Jog", 0, 0, 1, &jog, 1651);
    panel->ActivatePage(&page);
    ASSERT_EQ(panel->Pool(1650)->parameter, &parm);
    for (int expected : {1, 2, 0}) {
        Down(150, 140, Now() + 10);
        Up(150, 140, Now() + 11);
        EXPECT_EQ(int(parm.Value()), expected);
        EXPECT_EQ(panel->Pool(1650)->onState, expected);
    }
    panel->log.clear();
    Down(450, 140, Now() + 10);
    EXPECT_EQ(int(jogParm.Value()), 1);
    Up(450, 140, Now() + 11);
    EXPECT_EQ(int(jogParm.Value()), 0);
    EXPECT_EQ(std::count(panel->log.begin(), panel->log.end(), "command1651"), 2);
}

// A text entry lower than its caption's offset carries the caption above itself; every redraw
// starts from the background there too, so the caption stays as the first draw left it (it
// was painted over itself and grew bold).
TEST_F(PanelFixture, ACaptionAboveALowTextEntryLooksTheSameAfterEveryRedraw) {
    class EntryPage : public ZKFpage {
    public:
        using ZKFpage::ZKFpage;
        void Build() override {
            ClearWidgets();
            AddWidgetRow(1, 0, 0, 4096 + 100, 4096 + 200, 4096 + 200, 4096 + 29, nullptr,
                         UI_TEXT_ENTRY | UI_FONT_MEDIUM, 1660, "Unit", {"Unit", nullptr});
            AddWidgetRow(1, 0, 0, 4096 + 400, 4096 + 200, 4096 + 200, 4096 + 20, nullptr,
                         UI_TEXT_ENTRY | UI_FONT_SMALL | UI_SMALL, 1661, "Small", {"Small", nullptr});
        }
    } page("EntryPage");
    panel->ActivatePage(&page);
    loop->RunUntilIdle();
    // Each widget's caption band, which lies wholly above it.
    const plat::Rect bands[] = {{102, 200 + 29 - 50, 198, 20}, {402, 200 + 20 - 42, 198, 20}};
    // What the screen shows once the whole window is flushed again, as a closing pop-up does.
    auto band = [&](const plat::Rect& r) {
        panel->Flush(0, 0, 0, 0);
        loop->RunUntilIdle();
        const plat::Bitmap shot = headless->Snapshot();
        std::vector<plat::Pixel> pixels;
        for (int y = r.y; y < r.Bottom(); ++y)
            for (int x = r.x; x < r.Right(); ++x) pixels.push_back(shot.At(x, y));
        return pixels;
    };
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        ZKFwidget& entry = *panel->Pool(uint32_t(1660 + k));
        ASSERT_LT(bands[k].Bottom(), entry.y + 1);
        const std::vector<plat::Pixel> first = band(bands[k]);
        ASSERT_NE(std::count(first.begin(), first.end(), first[0]), std::ptrdiff_t(first.size())) << "no caption";
        for (int i = 0; i < 6; ++i) {
            entry.SetTextF("%d", i);
            loop->RunUntilIdle();
        }
        EXPECT_TRUE(band(bands[k]) == first);
    }
}

// A scroll bar's handle follows the finger: dragging it left along the bar is no swipe to the
// log window, while the same travel on the page's ground is one.
TEST_F(PanelFixture, DraggingAScrollBarHandleIsNoSwipe) {
    class BarPage : public ZKFpage {
    public:
        using ZKFpage::ZKFpage;
        void Build() override {
            ClearWidgets();
            AddWidgetRow(1, 0, 0, 4096 + 100, 4096 + 300, 4096 + 800, 4096 + 40, nullptr, UI_SCROLLBAR, 1670, "Bar",
                         {"", nullptr});
        }
    } page("BarPage");
    panel->ActivatePage(&page);
    ZKFwidget& bar = *panel->Pool(1670);
    bar.listCount = 40, bar.listShown = 10, bar.listFirst = 30;
    panel->RedrawAll();
    int shown = 0;
    panel->hooks.showLogWindow = [&] { ++shown; };
    struct Case {
        const char* what;
        int y;
        bool onHandle;
    } const cases[] = {{"the handle", 320, true}, {"the ground", 600, false}};
    for (const Case& c : cases) {
        // The handle stands at the bar's right end; the finger goes 500 px left along the row.
        const int x = bar.x + bar.scroll.handlePos + bar.scroll.handleLen / 2;
        shown = 0;
        Down(x, c.y, Now() + 10);
        for (int dx : {100, 300, 500}) Move(x - dx, c.y + 5, Now() + 20);
        if (c.onHandle) {
            EXPECT_EQ(bar.scroll.mode, 3) << c.what;
        }
        Up(x - 500, c.y + 5, Now() + 20);
        EXPECT_EQ(shown > 0, !c.onHandle) << c.what;
    }
    EXPECT_LT(bar.listFirst, 30);
}

// A lamp's label longer than the widget is cut at the widget's right edge: a redraw restores only
// the widget's own rectangle, so text beyond it would stay behind and darken at every redraw.
// (The lamp stands left of its label; other alignments put it at the right.)
TEST_F(PanelFixture, LampLabelStaysInsideItsWidget) {
    class LampPage : public ZKFpage {
    public:
        using ZKFpage::ZKFpage;
        void Build() override {
            ClearWidgets();
            for (int k = 0; k < 2; ++k)
                AddWidgetRow(1, 0, 0, 4096 + 100, 4096 + 100 + k * 60, 4096 + 120, 4096 + 30, nullptr,
                             UI_LED | UI_BOTTOMLEFT | UI_FONT_MEDIUM | (k ? UI_SMALL : 0) | UI_LED_GREEN,
                             uint16_t(1660 + k), "Lamp", {"A label much longer than its lamp", nullptr});
        }
    } page("LampPage");
    panel->ActivatePage(&page);
    panel->RedrawAll();
    loop->RunUntilIdle();
    const plat::Bitmap lamps = headless->Snapshot();
    const plat::Bitmap& ground = panel->BackgroundDc().Target();
    // Each lamp redrawn on its own a few times, as a changing state redraws it.
    for (int i = 0; i < 4; ++i)
        for (uint32_t id : {1660u, 1661u}) RenderWidget(*panel->Pool(id));
    loop->RunUntilIdle();
    const plat::Bitmap again = headless->Snapshot();
    plat::SavePng(again, std::string(JX_BINARY_DIR) + "/lamps.png");
    int inside = 0;
    for (int y = 90; y < 200; ++y)
        for (int x = 90; x < 260; ++x) {
            const bool own = x >= 100 && x < 220 && ((y >= 100 && y < 130) || (y >= 160 && y < 190));
            if (own)
                inside += lamps.At(x, y) != ground.At(x, y);
            else
                ASSERT_EQ(lamps.At(x, y), ground.At(x, y)) << "drawn outside the lamp at " << x << "," << y;
            ASSERT_EQ(again.At(x, y), lamps.At(x, y)) << "changed by a redraw at " << x << "," << y;
        }
    EXPECT_GT(inside, 200) << "the lamps and their labels are drawn";
}
