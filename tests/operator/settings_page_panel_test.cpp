// The settings page over the main page, operated by taps as the operator does: the media width
// typed on the on-screen keyboard reaches the layout's scale once the page closes.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/JXapp.h"
#include "framework/core/parameters/ZKFparms.h"
#include "framework/ui/modal/ModalDialogs.h"
#include "framework/ui/modal/ModalWindow.h"
#include "framework/ui/modal/ZKFfloatpage.h"
#include "framework/ui/modal/ZKFkeyboard.h"
#include "framework/ui/page/ZKFpage.h"
#include "framework/ui/widget/WidgetDialogs.h"
#include "framework/ui/widget/ZKFwidget.h"
#include "operator/JXpanel.h"
#include "operator/pages/SettingsPage.h"
#include "platform/display/EventLoop.h"
#include "platform/display/FakeClock.h"
#include "platform/display/HeadlessBackend.h"
#include "platform/gfx/ImageCodecs.h"
#include "tests/framework/ui/panel_fixture.h"

using namespace jx;

namespace {

// Runs the next queued step once the next modal window is up: a command no page uses is posted
// as the window opens and reaches the panel inside the window's own loop.
class SteppedPanel : public JXpanel {
public:
    static constexpr uint32_t kOpenStep = 1999;
    using JXpanel::JXpanel;
    void OnCommand(uint32_t id, uint64_t arg, bool async) override {
        if (id != kOpenStep) return JXpanel::OnCommand(id, arg, async);
        if (steps.empty()) {
            ADD_FAILURE() << "a window opened that no step expected";
            return zkf::EndModalWindow(*TopWindow(), 0);
        }
        auto step = std::move(steps.front());
        steps.erase(steps.begin());
        Loop()->RunUntilIdle();
        step();
    }
    void PostStep() { Loop()->PostMessage(plat::WM_ZKF_COMMAND, kOpenStep, 0); }
    std::vector<std::function<void()>> steps;
};

struct SettingsOnPanel : ::testing::Test {
    std::shared_ptr<plat::FakeClock> clock = std::make_shared<plat::FakeClock>(1000);
    plat::HeadlessBackend* headless = nullptr;
    std::unique_ptr<plat::EventLoop> loop;
    std::unique_ptr<JXapp> app;
    std::unique_ptr<SteppedPanel> panel;
    int64_t next = 0;

    void SetUp() override {
        JXapp::Settings settings;
        settings.httpPort = 0;
        app = std::make_unique<JXapp>(settings);
        app->RegisterParameters();
        auto backend = std::make_unique<plat::HeadlessBackend>(plat::Size{1920, 1080});
        headless = backend.get();
        loop = std::make_unique<plat::EventLoop>(std::move(backend), clock);
        zkf::InstallModalDialogs();
        panel = std::make_unique<SteppedPanel>(*app);
        // The settings page and the widgets' keyboard announce themselves as they open.
        auto floating = panel->dialogs.floatingPage;
        panel->dialogs.floatingPage = [this, floating](JXpanel& p, const char* page) {
            panel->PostStep();
            floating(p, page);
        };
        auto keyboard = zkf::TheWidgetDialogs().keyboard;
        zkf::TheWidgetDialogs().keyboard = [this, keyboard](zkf::ZKFwidget& w, zkf::ZKFparm& parm,
                                                            const std::string& title) {
            panel->PostStep();
            return keyboard(w, parm, title);
        };
        panel->SetProgramRoot(uitest::TestSkinRoot());
        panel->SetSkin("Test");
        zkf::CommandLine cl;
        cl.text = "jovarex -xlog=0 -showcursor";
        ASSERT_TRUE(panel->CreatePanelWindow(*loop, cl));
        loop->RunUntilIdle();
        // The printer names its widest media; the main page shows once it is ready.
        app->ApplyMaxMediaWidth(1800);
        MediaWidth().SetInt(1600);
        app->Printer().SetState(2);
        for (int i = 0; i < 3; ++i) {
            clock->Advance(600);
            loop->RunUntilIdle();
        }
        zkf::ZKFpage* page = panel->GetCurrentPage();
        ASSERT_TRUE(page && page->Name() == std::string("MainPage"));
        // From here the clock jumps to each queued press while a modal loop waits.
        clock->SetAutoAdvance(true);
        next = clock->NowMs() + 100;
    }
    void TearDown() override {
        zkf::InstallModalDialogs();
        panel.reset();
        loop.reset();
        app.reset();
    }
    zkf::ZKFparm& MediaWidth() { return *zkf::ZKFparms::Current().Lookup(JXapp::kMediaWidthParameter); }
    LayoutEditorState& Layout() { return panel->Editor().Composer().State(); }
    void Tap(const zkf::ZKFwidget& w) {
        const int x = w.x + w.width / 2, y = w.y + w.height / 2;
        headless->InjectPointer(plat::EventType::PointerDown, x, y, next);
        headless->InjectPointer(plat::EventType::PointerUp, x, y, next + 30);
        next += 300;
    }
    // Ends the window a step did not expect, so a failure cannot leave the test in its loop.
    void Abandon(const char* why) {
        ADD_FAILURE() << why;
        panel->steps.clear();
        if (zkf::ZKFwnd* top = panel->TopWindow(); top && top != panel.get()) zkf::EndModalWindow(*top, 0);
    }
    void Key(zkf::ZKFkeyboard& keyboard, uint32_t id) {
        for (zkf::ZKFwidget* w : keyboard.Widgets())
            if (w->id == id && w->visible) return Tap(*w);
        ADD_FAILURE() << "no visible key " << id;
    }
    // Opens the settings page from the main page's button, taps the media width, presses the
    // keys and Enter (or Esc) on the keyboard, and closes the page with its own button.
    void EditMediaWidth(const std::string& keys, bool escape) {
        panel->steps.push_back([&] {
            auto* floating = dynamic_cast<zkf::ZKFfloatpage*>(panel->TopWindow());
            if (!floating) return Abandon("the settings page is not up");
            // The unit the page shows is fixed: its field is disabled where the operator sees it.
            EXPECT_FALSE(floating->GetWidget(int(UI_PAGE_Settings::kUnit)).enabled);
            EXPECT_TRUE(floating->GetWidget(JXapp::kMediaWidthParameter).enabled);
            plat::SavePng(headless->Snapshot(), std::string(JX_BINARY_DIR) + "/panel_settings_page.png");
            panel->steps.push_back([&, floating] {
                auto* keyboard = dynamic_cast<zkf::ZKFkeyboard*>(panel->TopWindow());
                if (!keyboard) return Abandon("the keyboard is not up");
                EXPECT_TRUE(keyboard->IsNumericPad());
                plat::SavePng(headless->Snapshot(), std::string(JX_BINARY_DIR) + "/panel_settings_keyboard.png");
                Key(*keyboard, zkf::ZKFkeyboard::kClearId);
                for (char c : keys) Key(*keyboard, zkf::ZKFkeyboard::kCharBase + uint8_t(c));
                Key(*keyboard, escape ? zkf::ZKFkeyboard::kEscId : zkf::ZKFkeyboard::kEnterId);
                // Reaches the page once the keyboard is gone.
                Tap(floating->GetWidget(int(UI_PAGE_Settings::kClose)));
            });
            Tap(floating->GetWidget(JXapp::kMediaWidthParameter));
        });
        const int64_t down = next;
        Tap(*panel->Pool(43));
        for (int64_t t : {down, down + 30}) {
            if (t > clock->NowMs()) clock->Advance(t - clock->NowMs());
            loop->RunUntilIdle();
        }
        EXPECT_TRUE(panel->steps.empty()) << "a window did not open";
        panel->steps.clear();
    }
};

}  // namespace

TEST_F(SettingsOnPanel, MediaWidthTypedOnTheKeyboardRescalesTheLayout) {
    const int32_t view = Layout().viewWidth;
    ASSERT_GT(view, 0);
    panel->Editor().Composer().MediaWidthChanged();
    EXPECT_DOUBLE_EQ(Layout().scale, 1600.0 / view);

    struct Case {
        const char* keys;
        bool escape;
        int32_t width;  // afterwards
    } const cases[] = {
        {"1000", false, 1000},
        {"1200", true, 1000},  // Esc: the width and the scale stay
        {"1800", false, 1800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        EditMediaWidth(c.keys, c.escape);
        EXPECT_EQ(panel->TopWindow(), panel.get()) << "a window stayed open";
        EXPECT_EQ(MediaWidth().Value(), c.width);
        EXPECT_DOUBLE_EQ(Layout().scale, double(c.width) / view);
    }
}
