#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "composer_support.h"
#include "engine/JXapp.h"
#include "framework/core/parameters/ZKFparms.h"
#include "framework/core/util/RandomGenerator.h"
#include "framework/ui/page/ZKFpage.h"
#include "mainpage_golden.h"
#include "operator/JXpanel.h"
#include "operator/layoutview/PanelLayoutView.h"
#include "operator/lists/JobListView.h"
#include "operator/lists/SourceListView.h"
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
        // The lists print times; in UTC they read the same everywhere.
        setenv("TZ", "UTC", 1);
        tzset();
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
    // One finger through the window, as the display delivers it, 20 ms a step; lifted at the end
    // when lift is set. Each touch starts a second after the last one ended.
    void Touch(const std::vector<plat::Point>& path, bool lift) {
        if (touchAt_ < clock->NowMs() + 1000) touchAt_ = clock->NowMs() + 1000;
        headless->InjectPointer(plat::EventType::PointerDown, path.front().x, path.front().y, touchAt_);
        for (size_t i = 1; i < path.size(); ++i)
            headless->InjectPointer(plat::EventType::PointerMove, path[i].x, path[i].y, touchAt_ + int64_t(i) * 20);
        touchAt_ += int64_t(path.size()) * 20;
        if (lift) headless->InjectPointer(plat::EventType::PointerUp, path.back().x, path.back().y, touchAt_);
        Advance(touchAt_ - clock->NowMs());
        touchAt_ += 1000;
    }
    // Where the finger of an unfinished touch lifts.
    void Lift(int32_t x, int32_t y) {
        headless->InjectPointer(plat::EventType::PointerUp, x, y, touchAt_);
        Advance(touchAt_ - clock->NowMs());
    }
    int64_t touchAt_ = 0;
    // The panel opens jobs and layouts on the test's array; the printer's modes offer SmartBidi.
    void UseTestStore() {
        app->Jobs().array = jobs->array.get();
        app->Layouts().array = jobs->array.get();
        PrintModes modes = *jobs->modes;
        for (PrintModeRecord& m : modes) m.direction = 2;
        app->Printer().SetModes(modes);
    }
    struct Placed {
        StoredJob* job;
        int32_t x, y;
    };
    // A layout of the jobs at those printer pixels in the first job's mode, queued paused and
    // shown in the job list.
    void QueueStoredLayout(const char* title, uint8_t direction, int16_t copies, std::vector<Placed> places) {
        Layout stored(app->Layouts());
        stored.Init(nullptr);
        std::snprintf(stored.title, sizeof stored.title, "%s", title);
        stored.printMode = places.front().job->PrintMode();
        stored.printMode.direction = direction;
        stored.copies = copies;
        for (const Placed& p : places) ASSERT_TRUE(stored.AddPlacement(p.job, p.x, p.y, 0, 0, 0, 0));
        stored.ComputeExtents();
        stored.RenderThumbnail();
        ASSERT_TRUE(stored.Write());
        app->Queues().out.AddLayout(stored, kJobPaused, false);
        panel->JobList().Relayout();
        loop->RunUntilIdle();
    }
    // A double press on the job list's first row loads its layout.
    void LoadFirstRow() {
        const PanelRect& list = panel->Areas().Area(kAreaJobList);
        panel->OnDoubleClick(true, list.left + 200, list.top + 50);
        panel->OnRelease(true, list.left + 200, list.top + 50);
        loop->RunUntilIdle();
    }
    // The layout "print" queued last, read back from its file.
    std::unique_ptr<Layout> LastQueued() {
        std::string name;
        {
            QueueDatabase::Guard guard({&app->Queues().out});
            if (app->Queues().out.Count() == 0) return nullptr;
            name = app->Queues().out.At(app->Queues().out.Count() - 1)->Name();
        }
        auto layout = std::make_unique<Layout>(app->Layouts());
        return layout->Init(name.c_str()) ? std::move(layout) : nullptr;
    }

    // Two queued layouts and an active one, three received images, each thumbnail a plain ground
    // with a darker band so the rows tell apart; the times fixed so the texts stay put.
    void FillLists() {
        auto paint = [](QueueRecord& r, uint8_t red, uint8_t green, uint8_t blue) {
            const int side = QueueRecord::kThumbnailSide;
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x) {
                    uint8_t* p = r.thumbnail + (y * side + x) * 4;
                    const bool band = std::abs(x - y) < 18;
                    p[0] = band ? blue / 2 : blue;
                    p[1] = band ? green / 2 : green;
                    p[2] = band ? red / 2 : red;
                    p[3] = 255;
                }
        };
        const PrintModeRecord mode = State().images.empty() ? PrintModeRecord{} : State().images[0].job->PrintMode();
        auto layout = [&](const char* name, const char* title, uint8_t state, float length, int copies) {
            QueueRecord r;
            r.SetName(name);
            QueueJobFields& j = r.Job();
            std::snprintf(j.title, sizeof j.title, "%s", title);
            j.state = state;
            j.widthMm = 1600;
            j.lengthMm = length;
            j.copiesWanted = int16_t(copies);
            j.imageCount = 2;
            r.printMode = mode;
            return r;
        };
        auto image = [&](const char* name, const char* title, uint32_t width, uint32_t lines) {
            QueueRecord r;
            r.SetName(name);
            // The layout's own header, so the images can join it.
            JobHeader& h = r.Source();
            h = State().images[0].job->Header();
            std::snprintf(h.title, sizeof h.title, "%s", title);
            h.width = width;
            h.lines = lines;
            r.printMode = mode;
            return r;
        };
        QueueTables& q = app->Queues();
        QueueRecord active = layout("L0", "Flags order 1127", kJobReady, 2400, 3);
        paint(active, 220, 80, 80);
        q.outActive.Append(active, false);
        QueueRecord a = layout("L1", "Spring collection, panel 1", kJobReady, 3200, 1);
        paint(a, 240, 160, 60);
        QueueRecord b = layout("L2", "Curtains", kJobPaused, 12500, 4);
        paint(b, 80, 160, 220);
        for (const QueueRecord* r : {&a, &b}) q.out.Append(*r, false);
        QueueRecord i1 = image("S1", "Flag_DE_1200x800.tif", 17008, 11339);
        paint(i1, 250, 200, 40);
        QueueRecord i2 = image("S2", "Banner 3 m.tif", 11339, 42519);
        paint(i2, 60, 120, 200);
        QueueRecord i3 = image("S3", "Quality proof", 5669, 5669);
        paint(i3, 180, 90, 200);
        for (const QueueRecord* r : {&i1, &i2, &i3}) q.source.Append(*r, false);
        for (QueueDatabase* t : {&q.out, &q.outActive, &q.source}) {
            QueueDatabase::Guard g({t});
            for (int32_t i = 0; i < t->Count(); ++i) t->At(i)->timeAdded = 1767261600u + uint32_t(i) * 660;
        }
        panel->RefreshPages();
        panel->JobList().Relayout();
        panel->SourceList().Relayout();
        panel->DrawLayoutView();
        loop->RunUntilIdle();
    }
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

TEST_F(MainPageWithLayout, ComposedLayoutWithQueueAndSourcesAndAnImageBeingDraggedOut) {
    Place(composertest::JobRecipe().Width(2835).Lines(1417).Title("Tiles"), 0, 0, 600, 200);
    Place(composertest::JobRecipe().Width(1417).Lines(709).Title("Step"), 0, 150, 1200, 300, 709);
    Place(composertest::JobRecipe().Width(2126).Lines(2126).Title("Single"), 500, 420);
    FillLists();
    EXPECT_TRUE(mainpagetest::MatchesScreenGolden(headless->Snapshot(), "mainpage_composed"));

    // Half way out of the view to the left: the image follows the finger over the page.
    const LayoutEditorState& s = State();
    const int32_t x0 = s.viewLeft + s.images[2].x + 20, y0 = s.viewTop + s.images[2].y + 20;
    panel->OnPress(true, x0, y0);
    panel->OnMove(true, x0 - 200, y0);
    panel->OnMove(true, x0 - 450, y0);
    loop->RunUntilIdle();
    EXPECT_TRUE(mainpagetest::MatchesScreenGolden(headless->Snapshot(), "mainpage_drag_out"));
    panel->OnMove(true, x0, y0);
    panel->OnRelease(true, x0, y0);
    loop->RunUntilIdle();
}

// An image carried from the source list into the layout view along its own row belongs to the
// list until the finger lifts: it lands in the layout and the log window stays closed (it came
// over the panel in mid-drag). A swipe as long over the view's empty ground, which nothing
// owns, still brings the log window.
TEST_F(MainPageWithLayout, AnImageCarriedAlongItsRowIsNoSwipeAndASwipeOnTheEmptyViewShowsTheLog) {
    UseTestStore();
    const std::string name = jobs->Store(composertest::JobRecipe().Width(720).Lines(360).Title("Carried"));
    const std::unique_ptr<StoredJob> job = OpenStoredJob(app->Jobs(), name);
    ASSERT_TRUE(job);
    QueueRecord image;
    image.SetName(name.c_str());
    image.Source() = job->Header();
    image.printMode = job->PrintMode();
    app->Queues().source.Append(image, false);
    panel->SourceList().Relayout();
    loop->RunUntilIdle();
    int logShown = 0;
    panel->hooks.showLogWindow = [&] { ++logShown; };
    const PanelRect& sources = panel->Areas().Area(kAreaSourceList);
    const PanelRect& view = panel->Areas().Area(kAreaLayoutView);
    const int32_t row = sources.top + dynamic_cast<SourceListView&>(panel->SourceList()).Model().RowHeight() / 2;
    const int32_t x0 = sources.left + 200, into = view.left + 300;
    ASSERT_GT(x0 - into, 350);
    ASSERT_TRUE(view.top < row && row < view.bottom);
    Touch({{x0, row}, {x0 - 40, row}, {(x0 + into) / 2, row}, {into, row + 10}}, false);
    ASSERT_EQ(panel->Router().Owner(), kAreaSourceList);
    EXPECT_EQ(logShown, 0) << "the log came over the drag";
    plat::SavePng(headless->Snapshot(), std::string(JX_BINARY_DIR) + "/mainpage_carried_along_row.png");
    Lift(into, row + 10);
    EXPECT_EQ(logShown, 0);
    ASSERT_EQ(State().Count(), 1u) << (notices.empty() ? "" : notices.back());
    EXPECT_EQ(std::string(State().images[0].job->Header().title), "Carried");

    // The same travel on the view's ground, below the image: nothing takes the press.
    const int32_t ground = view.bottom - 40;
    Touch({{view.right - 40, ground}, {view.right - 240, ground}, {view.right - 440, ground}}, true);
    EXPECT_GT(logShown, 0);
    EXPECT_EQ(State().Count(), 1u);
}

// The rulers hold a finger as an image does: a long leftward swipe that starts on either of them
// leaves the log window where it is and the layout as it was.
TEST_F(MainPageWithLayout, ASwipeStartingOnARulerKeepsTheLogClosed) {
    const LayoutEditorState& s = State();
    const PanelRect& view = panel->Areas().Area(kAreaLayoutView);
    int logShown = 0;
    panel->hooks.showLogWindow = [&] { ++logShown; };
    const int32_t onTop = view.top + (s.viewTop - view.top) / 2, onLeft = view.left + (s.viewLeft - view.left) / 2;
    const struct {
        const char* ruler;
        plat::Point start;
    } starts[] = {
        {"horizontal, left end", {s.viewLeft + 500, onTop}},
        {"horizontal, right end", {view.right - 60, onTop}},
        {"vertical", {onLeft, s.viewTop + s.viewHeight / 2}},
    };
    for (const auto& c : starts) {
        const plat::Point p = c.start;
        Touch({p, {p.x - 40, p.y}, {p.x - 200, p.y + 5}, {p.x - 420, p.y + 10}}, true);
        EXPECT_EQ(logShown, 0) << c.ruler;
    }
    plat::SavePng(headless->Snapshot(), std::string(JX_BINARY_DIR) + "/mainpage_ruler_swipes.png");
    EXPECT_EQ(s.scrollOffset, 0);
    EXPECT_EQ(s.Count(), 0u);
}

}  // namespace

namespace {

// A layout queued with 9 copies in SmartBidi, its images at places finer than a view pixel: a
// double press on its row loads it and "print" queues it again with all of that intact.
TEST_F(MainPageWithLayout, ALayoutLoadedAndQueuedAgainKeepsItsCopiesDirectionAndPlaces) {
    UseTestStore();
    // Each job asks for 1 copy, unidirectional: the layout's own values must win over them.
    const std::string a = jobs->Store(composertest::JobRecipe().Width(720).Lines(360).Title("A").Copies(1));
    const std::string b = jobs->Store(composertest::JobRecipe().Width(360).Lines(720).Title("B").Copies(1));
    std::unique_ptr<StoredJob> jobA = OpenStoredJob(app->Jobs(), a), jobB = OpenStoredJob(app->Jobs(), b);
    ASSERT_TRUE(jobA && jobB);
    struct Place {
        int32_t x, y;
    };
    const Place places[] = {{2514, 1303}, {5001, 77}};
    QueueStoredLayout("Nine copies", 2, 9,
                      {{jobA.get(), places[0].x, places[0].y}, {jobB.get(), places[1].x, places[1].y}});
    LoadFirstRow();
    ASSERT_EQ(State().Count(), 2u) << (notices.empty() ? "" : notices.back());
    zkf::ZKFparms& parms = zkf::ZKFparms::Current();
    EXPECT_EQ(parms.Lookup(33)->Value(), 9);
    EXPECT_EQ(parms.Lookup(32)->Value(), 2) << "SmartBidi";

    panel->OnCommand(35, 0, false);
    loop->RunUntilIdle();
    ASSERT_EQ(app->Queues().out.Count(), 2);
    const std::unique_ptr<Layout> queued = LastQueued();
    ASSERT_TRUE(queued);
    EXPECT_EQ(queued->copies, 9);
    EXPECT_EQ(queued->printMode.direction, 2);
    ASSERT_EQ(queued->PlacementCount(), 2);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(queued->Placements()[i].x, places[i].x) << i;
        EXPECT_EQ(queued->Placements()[i].y, places[i].y) << i;
    }
    EXPECT_TRUE(notices.empty()) << notices.front();
    State().images.clear();
}

// A layout of 9 copies printed Uni whose first image's job is SmartBidi with one copy, loaded,
// undone twice and redone twice on the main page's buttons: the layout comes back as it was
// loaded, and queued it prints 9 times, Uni. Undone, the operator's copies return.
TEST_F(MainPageWithLayout, ALayoutLoadUndoneAndRedoneKeepsTheLayoutsCopiesAndDirection) {
    UseTestStore();
    const std::string a =
        jobs->Store(composertest::JobRecipe().Width(720).Lines(360).Title("A").Copies(1).Direction(2));
    std::unique_ptr<StoredJob> jobA = OpenStoredJob(app->Jobs(), a);
    ASSERT_TRUE(jobA);
    QueueStoredLayout("Nine Uni", 0, 9, {{jobA.get(), 2514, 1303}});
    zkf::ZKFparms& parms = zkf::ZKFparms::Current();
    parms.Lookup(33)->SetInt(4);  // the operator's copies before the load
    LoadFirstRow();
    ASSERT_EQ(State().Count(), 1u) << (notices.empty() ? "" : notices.back());
    auto shown = [&] {
        return std::to_string(State().Count()) + " images, copies " + std::to_string(int(parms.Lookup(33)->Value())) +
               ", direction " + std::to_string(int(parms.Lookup(32)->Value()));
    };
    const std::string loaded = shown();
    EXPECT_EQ(loaded, "1 images, copies 9, direction 0");
    const int32_t x = State().images[0].x, y = State().images[0].y;
    const struct {
        uint32_t command;
        const char* want;
    } steps[] = {{38, "0 images, copies 4, direction 0"},
                 {38, "0 images, copies 4, direction 0"},
                 {39, "1 images, copies 9, direction 0"},
                 {39, "1 images, copies 9, direction 0"}};
    for (const auto& step : steps) {
        panel->OnCommand(step.command, 0, false);
        loop->RunUntilIdle();
        EXPECT_EQ(shown(), step.want) << (step.command == 38 ? "undo" : "redo");
    }
    EXPECT_EQ(State().images[0].x, x);
    EXPECT_EQ(State().images[0].y, y);

    panel->OnCommand(35, 0, false);
    loop->RunUntilIdle();
    const std::unique_ptr<Layout> queued = LastQueued();
    ASSERT_TRUE(queued);
    EXPECT_EQ(queued->copies, 9);
    EXPECT_EQ(queued->printMode.direction, 0);
    EXPECT_EQ(queued->Placements()[0].x, 2514);
    EXPECT_TRUE(notices.empty()) << notices.front();
    State().images.clear();
}

// An image the operator gave no repeat prints the tile its RIP named, here smaller than the image
// (a 50.8 x 25.4 mm image, a 20 x 10 mm tile); with no tile it prints once, whole.
TEST_F(MainPageWithLayout, AnImageWithoutARepeatPrintsItsRipTile) {
    UseTestStore();
    const struct {
        uint32_t tileWidth, tileLength;
        uint32_t repeatWidthPx, repeatLengthPx;
    } cases[] = {{20, 10, 283, 141}, {0, 0, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tileWidth);
        const std::string name =
            jobs->Store(composertest::JobRecipe().Width(720).Lines(360).Tiling(c.tileWidth, c.tileLength));
        ASSERT_TRUE(panel->Editor().Composer().EditorAddImage(0, name, 0, 0, 0, 0, 0, 0));
        panel->OnCommand(35, 0, false);
        loop->RunUntilIdle();
        const std::unique_ptr<Layout> queued = LastQueued();
        ASSERT_TRUE(queued);
        ASSERT_EQ(queued->PlacementCount(), 1);
        const LayoutPlacement& p = queued->Placements()[0];
        EXPECT_EQ(p.repeatWidth, c.repeatWidthPx);
        EXPECT_EQ(p.length, c.repeatLengthPx);
        EXPECT_EQ(p.CoveredWidth(), c.repeatWidthPx ? c.repeatWidthPx : 720u);
        EXPECT_EQ(p.CoveredLines(), c.repeatLengthPx ? c.repeatLengthPx : 360u);
        panel->Editor().Composer().EditorRemoveImage(0);
    }
    EXPECT_TRUE(notices.empty()) << notices.front();
}

}  // namespace
