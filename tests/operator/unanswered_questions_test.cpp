/*
 * Runs each confirmation question the operator panel can ask while the program's close is already
 * queued, and checks that an unanswered box counts as "no". SetUp builds the app, a headless loop
 * and the panel window, puts one selected record in four queue tables, and wraps the panel's
 * confirm box so that every question is logged and a close message is posted just before the real
 * box opens. Each case starts its action from a timer inside the panel's own modal loop. It then
 * checks that the loop ends with the close code, that exactly the expected question was asked,
 * that no table count changed, that no maintenance is running and that no modal loop is left open.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "composer_support.h"
#include "engine/JXapp.h"
#include "framework/core/parameters/ZKFparms.h"
#include "framework/ui/panel/ZKFpanel.h"
#include "operator/JXpanel.h"
#include "operator/lists/JobListView.h"
#include "operator/lists/SourceListView.h"
#include "platform/display/EventLoop.h"
#include "platform/display/FakeClock.h"
#include "platform/display/HeadlessBackend.h"
#include "platform/display/Window.h"
#include "platform/os/PostQueue.h"
#include "tests/framework/ui/panel_fixture.h"

using namespace jx;

namespace {

// Builds a record whose only set field is its name.
QueueRecord Named(const char* name) {
    QueueRecord r;
    r.SetName(name);
    return r;
}

// The program's panel with its own message boxes, and a record in every table a question could
// empty or move: a question the program's close ends must leave them all where they are.
struct QuestionsAtTheClose : ::testing::Test {
    // The loop shares this clock, so the test decides when time passes; it starts at 1000 ms.
    std::shared_ptr<plat::FakeClock> clock = std::make_shared<plat::FakeClock>(1000);
    std::unique_ptr<composertest::ComposerBench> jobs;
    std::unique_ptr<plat::EventLoop> loop;
    std::unique_ptr<JXapp> app;
    std::unique_ptr<JXpanel> panel;
    std::vector<std::string> questions;

    void SetUp() override {
        jobs = std::make_unique<composertest::ComposerBench>();
        JXapp::Settings settings;
        settings.httpPort = 0;
        app = std::make_unique<JXapp>(settings);
        app->RegisterParameters();
        loop =
            std::make_unique<plat::EventLoop>(std::make_unique<plat::HeadlessBackend>(plat::Size{1920, 1080}), clock);
        panel = std::make_unique<JXpanel>(*app);
        panel->SetProgramRoot(uitest::TestSkinRoot());
        panel->SetSkin("Test");
        zkf::CommandLine cl;
        cl.text = "jovarex -xlog=0";
        // An ASSERT failing here ends SetUp, and gtest then skips the test body.
        ASSERT_TRUE(panel->CreatePanelWindow(*loop, cl));
        loop->RunUntilIdle();
        app->Printer().SetState(2);
        // Moves the clock 1800 ms in three steps and serves whatever fell due after each step, so
        // the panel's startup timers have run before any case starts.
        for (int i = 0; i < 3; ++i) {
            clock->Advance(600);
            loop->RunUntilIdle();
        }
        // From here a waiting loop moves the clock forward itself, so the panel's and the boxes'
        // modal loops reach their timers without the test stepping time.
        clock->SetAutoAdvance(true);
        QueueTables& q = app->Queues();
        // The two trash tables get a record too, so emptying a trash would show up in Counts().
        for (QueueDatabase* t : {&q.out, &q.outTrash, &q.source, &q.sourceTrash}) {
            QueueRecord r = Named("R1");
            r.selected = 1;
            t->Append(r, false);
        }
        // The real box, asked while the program's close is already on its way.
        auto ask = panel->dialogs.confirm;
        ASSERT_TRUE(ask);
        // Posting the close before calling the real box means the close is already queued when the
        // box's loop starts. That box must then end with no answer, and the action must treat this
        // as a refusal. `ask` is captured by value, so the wrapper keeps the original box after
        // the member is replaced.
        panel->dialogs.confirm = [this, ask](JXpanel& p, const std::string& text) {
            questions.push_back(text);
            loop->PostMessage(plat::WM_ZKF_CLOSE, 0, 0);
            return ask(p, text);
        };
    }
    void TearDown() override {
        // The panel goes first and the bench last, so nothing is left holding a loop or app that
        // has already been destroyed.
        panel.reset();
        loop.reset();
        app.reset();
        jobs.reset();
    }
    // Runs the panel's own loop with the action started from inside it; the loop's end code.
    int RunInPanelLoop(const std::function<void()>& action) {
        // The 1x1 window only carries the timer that starts the action; the lambda captures it by
        // reference, which holds because RunModal returns before this scope ends.
        plat::Window trigger(*loop, {0, 0, 1, 1});
        trigger.callbacks.onTimer = [&](int) {
            // The timer is killed before the action runs, because the action opens a nested loop
            // in which a live 10 ms timer would fire again and start the action a second time.
            loop->KillTimer(trigger, 1);
            action();
        };
        loop->SetTimer(trigger, 1, 10);
        // Returns the panel loop's end code; for these cases it must be zkf::kEndClose.
        return loop->RunModal(*panel->PlatformWindow());
    }
    std::vector<int32_t> Counts() {
        QueueTables& q = app->Queues();
        std::vector<int32_t> out;
        // The archive tables are counted as well, so an action that moved a record into an archive
        // would also change the result.
        for (QueueDatabase* t : {&q.out, &q.outTrash, &q.outArchive, &q.source, &q.sourceTrash, &q.sourceArchive})
            out.push_back(t->Count());
        return out;
    }
    // A reference dynamic_cast throws std::bad_cast if the panel's list is not of this view type,
    // so a mismatch fails loudly rather than silently.
    JobList& Jobs() { return dynamic_cast<JobListView&>(panel->JobList()).Model(); }
    SourceList& Sources() { return dynamic_cast<SourceListView&>(panel->SourceList()).Model(); }
    // The maintenance menu's item chosen, then its questions.
    void ChooseMaintenance(int item) {
        // The stub ignores the widget, title and entries and returns item + 1, so
        // ChooseMaintenance(3) answers 4.
        panel->dialogs.popupList = [item](JXpanel&, zkf::ZKFwidget*, const std::string&,
                                          const std::vector<std::string>&) { return item + 1; };
        panel->OpenMaintenanceMenu();
    }
};

TEST_F(QuestionsAtTheClose, NobodyAnsweredIsNo) {
    struct Case {
        const char* question;
        std::function<void()> ask;
    };
    // Each case pairs the exact question text with the action that should ask it.
    const Case cases[] = {
        {"<Really remove all 'Source images' from trashcan?>",
         [&] { panel->RunMaintenanceAction(MaintenanceAction::kEmptySourceTrash); }},
        {"<Really remove all 'Job queue' from trashcan?>",
         [&] { panel->RunMaintenanceAction(MaintenanceAction::kEmptyJobTrash); }},
        {"<Rebuild 'Source images' database?>", [&] { ChooseMaintenance(3); }},
        {"<Rebuild 'Job queue' database?>", [&] { ChooseMaintenance(4); }},
        {"<This operation will remove all images from the 'Source images' queue!> |<Continue anyway?>",
         [&] { ChooseMaintenance(6); }},
        {"<This operation will remove all incomplete jobs from the 'Job queue'> |<Continue anyway?>",
         [&] { ChooseMaintenance(7); }},
        {"<Permanently delete layout?>", [&] { Jobs().ItemAction(1); }},
        {"<Move layout to trash?>", [&] { Jobs().ItemAction(2); }},
        {"<Archive layout?>", [&] { Jobs().ItemAction(6); }},
        {"<Delete image?>", [&] { Sources().ConfirmAction(1); }},
        {"<Archive image?>", [&] { Sources().ConfirmAction(6); }},
    };
    // One baseline serves every case, because each case must leave all six counts exactly as they
    // were.
    const std::vector<int32_t> before = Counts();
    for (const Case& c : cases) {
        questions.clear();
        EXPECT_EQ(RunInPanelLoop(c.ask), zkf::kEndClose) << c.question;
        EXPECT_EQ(questions, std::vector<std::string>{c.question});
        EXPECT_EQ(Counts(), before) << c.question;
        EXPECT_FALSE(app->Maintenance().Running()) << c.question;
        // Depth 0 shows that the box's nested loop was unwound together with the panel's.
        EXPECT_EQ(loop->ModalDepth(), 0) << c.question;
    }
}

}  // namespace
