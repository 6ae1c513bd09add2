// The image properties page over the main page, operated by presses as the operator does: a
// double press on an image opens it, a count typed on the keyboard changes the repeat, and Close
// writes it into the layout as one undo step.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "composer_support.h"
#include "engine/JXapp.h"
#include "framework/core/parameters/ZKFparms.h"
#include "framework/core/util/RandomGenerator.h"
#include "framework/ui/modal/ModalDialogs.h"
#include "framework/ui/modal/ModalWindow.h"
#include "framework/ui/modal/ZKFfloatpage.h"
#include "framework/ui/modal/ZKFkeyboard.h"
#include "framework/ui/page/ZKFpage.h"
#include "framework/ui/widget/WidgetDialogs.h"
#include "framework/ui/widget/ZKFwidget.h"
#include "mainpage_golden.h"
#include "operator/JXpanel.h"
#include "operator/pages/ImagePropertiesPage.h"
#include "platform/display/EventLoop.h"
#include "platform/display/FakeClock.h"
#include "platform/display/HeadlessBackend.h"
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

struct PropertiesOnPanel : ::testing::Test {
    std::shared_ptr<plat::FakeClock> clock = std::make_shared<plat::FakeClock>(1000);
    plat::HeadlessBackend* headless = nullptr;
    std::unique_ptr<composertest::ComposerBench> jobs;
    std::unique_ptr<plat::EventLoop> loop;
    std::unique_ptr<JXapp> app;
    std::unique_ptr<SteppedPanel> panel;
    int64_t next = 0;

    void SetUp() override {
        // Stored jobs without a preview get a placeholder colour from the shared generator; a fixed
        // seed makes it the same whichever tests ran before in this process.
        zkf::SeedRandom(1);
        jobs = std::make_unique<composertest::ComposerBench>();
        JXapp::Settings settings;
        settings.httpPort = 0;
        app = std::make_unique<JXapp>(settings);
        app->RegisterParameters();
        auto backend = std::make_unique<plat::HeadlessBackend>(plat::Size{1920, 1080});
        headless = backend.get();
        loop = std::make_unique<plat::EventLoop>(std::move(backend), clock);
        zkf::InstallModalDialogs();
        panel = std::make_unique<SteppedPanel>(*app);
        // The page and the fields' keyboard announce themselves as they open.
        auto floating = panel->dialogs.floatingPage;
        panel->dialogs.floatingPage = [this, floating](JXpanel& p, const char* page) {
            opened.push_back(page);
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
        zkf::ZKFparms::Current().Lookup(JXapp::kMediaWidthParameter)->SetInt(1600);
        app->Printer().SetState(2);
        for (int i = 0; i < 3; ++i) {
            clock->Advance(600);
            loop->RunUntilIdle();
        }
        ASSERT_EQ(panel->GetCurrentPage()->Name(), "MainPage");
        // A 200 x 100 mm image repeated 3 x 2 at the top left of the layout.
        LayoutImage e;
        e.job = OpenStoredJob(jobs->environment, jobs->Store(composertest::JobRecipe().Width(2835).Lines(1418)));
        ASSERT_TRUE(e.job);
        e.repeatWidth = 600;
        e.repeatLength = 200;
        Layout().images.push_back(std::move(e));
        panel->Editor().Composer().RescaleLayoutImages();
        panel->DrawLayoutView();
        loop->RunUntilIdle();
        // From here the clock jumps to each queued press while a modal loop waits.
        clock->SetAutoAdvance(true);
        next = clock->NowMs() + 100;
    }
    void TearDown() override {
        zkf::InstallModalDialogs();
        if (panel) Layout().images.clear();
        panel.reset();
        loop.reset();
        app.reset();
        jobs.reset();
    }
    LayoutEditorState& Layout() { return panel->Editor().Composer().State(); }
    void Press(int x, int y) {
        headless->InjectPointer(plat::EventType::PointerDown, x, y, next);
        headless->InjectPointer(plat::EventType::PointerUp, x, y, next + 30);
    }
    void Tap(const zkf::ZKFwidget& w) {
        Press(w.x + w.width / 2, w.y + w.height / 2);
        next += 300;
    }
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
    // A double press on the image opens its page; the field given (if any) is typed on the
    // keyboard and the page closed with its own button.
    void EditField(uint32_t field, const std::string& keys, const std::string& golden = "") {
        panel->steps.push_back([&, field] {
            auto* floating = dynamic_cast<zkf::ZKFfloatpage*>(panel->TopWindow());
            if (!floating) return Abandon("the properties page is not up");
            if (onOpen) onOpen(*floating);
            if (!golden.empty()) {
                EXPECT_TRUE(mainpagetest::MatchesScreenGolden(headless->Snapshot(), golden));
            }
            if (field == 0) return Tap(floating->GetWidget(int(UI_PAGE_ImageProperties::kClose)));
            panel->steps.push_back([&, floating] {
                auto* keyboard = dynamic_cast<zkf::ZKFkeyboard*>(panel->TopWindow());
                if (!keyboard) return Abandon("the keyboard is not up");
                Key(*keyboard, zkf::ZKFkeyboard::kClearId);
                for (char c : keys) Key(*keyboard, zkf::ZKFkeyboard::kCharBase + uint8_t(c));
                Key(*keyboard, zkf::ZKFkeyboard::kEnterId);
                Tap(floating->GetWidget(int(UI_PAGE_ImageProperties::kClose)));
            });
            Tap(floating->GetWidget(int(field)));
        });
        const int x = Layout().viewLeft + 40, y = Layout().viewTop + 40;
        const int64_t down = next;
        Press(x, y);
        next += 100;
        Press(x, y);
        next += 300;
        for (int64_t t : {down, down + 130}) {
            if (t > clock->NowMs()) clock->Advance(t - clock->NowMs());
            loop->RunUntilIdle();
        }
        EXPECT_TRUE(panel->steps.empty()) << "a window did not open";
        panel->steps.clear();
        EXPECT_EQ(panel->TopWindow(), panel.get()) << "a window stayed open";
    }
    std::vector<std::string> opened;
    std::function<void(zkf::ZKFfloatpage&)> onOpen;
};

}  // namespace

TEST_F(PropertiesOnPanel, AFieldTypedThenCloseChangesTheImageInOneUndoStep) {
    const LayoutImage& image = Layout().images[0];
    UndoManager& history = panel->Editor().History();
    // Closed unchanged: nothing to undo.
    EditField(0, "", "mainpage_image_properties");
    EXPECT_EQ(opened, (std::vector<std::string>{"ImageProperties"}));
    EXPECT_FALSE(history.CanUndo());
    // As many tiles across as the view holds images, one more for a part: 902 / 112 + 1.
    EXPECT_EQ(image.viewWidth, 112);
    EXPECT_EQ(zkf::ZKFparms::Current().Lookup(UI_PAGE_ImageProperties::kTilesX)->Maximum(), 9);

    struct Case {
        uint32_t field;
        const char* keys;
        uint32_t repeatWidth, repeatLength;  // afterwards, millimetres
    } const cases[] = {
        {UI_PAGE_ImageProperties::kTilesX, "5", 1000, 200},
        {UI_PAGE_ImageProperties::kTilesY, "4", 1000, 400},
        {UI_PAGE_ImageProperties::kRepeatX, "450", 450, 400},
    };
    size_t depth = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        EditField(c.field, c.keys);
        EXPECT_EQ(image.repeatWidth, c.repeatWidth);
        EXPECT_EQ(image.repeatLength, c.repeatLength);
        EXPECT_EQ(history.UndoDepth(), ++depth);
    }
    // Each Close is undone on its own, back to the image as placed.
    panel->OnCommand(38, 0, false);
    EXPECT_EQ(image.repeatWidth, 1000u);
    panel->OnCommand(38, 0, false);
    EXPECT_EQ(image.repeatLength, 200u);
    panel->OnCommand(38, 0, false);
    EXPECT_EQ(image.repeatWidth, 600u);
    EXPECT_FALSE(history.CanUndo());
}

TEST_F(PropertiesOnPanel, FieldsThatDependOnATypedOneShowTheirNewValueWhileThePageIsOpen) {
    // As a field does once its keyboard commits: the value is set, then its command dispatched.
    auto typed = [](zkf::ZKFfloatpage& page, uint32_t id, int value) {
        zkf::ZKFparms::Current().Lookup(id)->SetInt(value);
        page.DispatchCommand(id);
    };
    auto shown = [](zkf::ZKFfloatpage& page, uint32_t id) { return page.GetWidget(int(id)).entryText; };
    bool checked = false;
    onOpen = [&](zkf::ZKFfloatpage& page) {
        EXPECT_EQ(shown(page, UI_PAGE_ImageProperties::kRepeatX), "600");
        EXPECT_EQ(shown(page, UI_PAGE_ImageProperties::kTilesX), "3");
        typed(page, UI_PAGE_ImageProperties::kTilesX, 2);
        EXPECT_EQ(shown(page, UI_PAGE_ImageProperties::kRepeatX), "400");
        typed(page, UI_PAGE_ImageProperties::kTilesY, 3);
        EXPECT_EQ(shown(page, UI_PAGE_ImageProperties::kRepeatY), "300");
        // A fraction of a half steps by half the image's 2835 pixels and clears the other step.
        typed(page, UI_PAGE_ImageProperties::kStepY, 100);
        typed(page, UI_PAGE_ImageProperties::kFractionX, 1);
        EXPECT_EQ(shown(page, UI_PAGE_ImageProperties::kStepX), "1417");
        EXPECT_EQ(shown(page, UI_PAGE_ImageProperties::kStepY), "0");
        checked = true;
    };
    EditField(0, "");
    EXPECT_TRUE(checked);
}
