#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "composer_support.h"
#include "engine/JXapp.h"
#include "engine/store/StoredJob.h"
#include "framework/core/parameters/ZKFparms.h"
#include "framework/ui/modal/ZKFmsgbox.h"
#include "framework/ui/page/ZKFpage.h"
#include "framework/ui/widget/ZKFwidget.h"
#include "operator/JXpanel.h"
#include "operator/lists/JobListView.h"
#include "operator/lists/SourceListView.h"
#include "platform/display/EventLoop.h"
#include "platform/display/FakeClock.h"
#include "platform/display/HeadlessBackend.h"
#include "platform/gfx/ImageCodecs.h"
#include "tests/framework/ui/panel_fixture.h"

using namespace jx;

namespace {

// The panel's goldens live beside its tests; JX_UPDATE_GOLDEN=1 rewrites them, and a person looks
// at each before it is committed. Glyph edges of other FreeType versions are let through.
::testing::AssertionResult MatchesListGolden(const plat::Bitmap& actual, const std::string& name) {
    const std::string path = std::string(JX_SOURCE_DIR) + "/tests/operator/golden/" + name + ".png";
    if (const char* update = std::getenv("JX_UPDATE_GOLDEN"); update && std::string(update) == "1") {
        plat::SavePng(actual, path);
        return ::testing::AssertionSuccess();
    }
    plat::BitmapPtr expected = plat::LoadImageFile(path);
    if (!expected || expected->GetSize() != actual.GetSize())
        return ::testing::AssertionFailure() << "no golden of that size: " << path;
    int off = 0;
    for (int y = 0; y < actual.Height(); ++y)
        for (int x = 0; x < actual.Width(); ++x) {
            const plat::Pixel a = actual.At(x, y), e = expected->At(x, y);
            for (int s = 0; s < 32; s += 8)
                if (std::abs(int((a >> s) & 0xFF) - int((e >> s) & 0xFF)) > 24) {
                    ++off;
                    break;
                }
        }
    if (off > 200) {
        plat::SavePng(actual, std::string(JX_BINARY_DIR) + "/" + name + ".actual.png");
        return ::testing::AssertionFailure() << off << " pixels differ from " << path;
    }
    return ::testing::AssertionSuccess();
}

// A plain ground with a darker band, so rows tell apart at a glance.
void Paint(QueueRecord& r, uint8_t red, uint8_t green, uint8_t blue) {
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
}

PrintModeRecord Mode(uint8_t id, const char* name, uint8_t direction) {
    PrintModeRecord m;
    m.id = id;
    std::snprintf(m.name, sizeof m.name, "%s", name);
    m.xDpi = m.yDpi = 360;
    m.depth = 2;
    m.direction = direction;
    return m;
}

QueueRecord LayoutRecord(const char* name, const char* title, uint8_t state, float w, float l, int copies, int images) {
    QueueRecord r;
    r.SetName(name);
    QueueJobFields& j = r.Job();
    std::snprintf(j.title, sizeof j.title, "%s", title);
    j.state = state;
    j.widthMm = w;
    j.lengthMm = l;
    j.copiesWanted = int16_t(copies);
    j.imageCount = uint16_t(images);
    r.printMode = Mode('A', "A: Production 360x720", 1);
    return r;
}

QueueRecord ImageRecord(const char* name, const char* title, const char* profile, uint32_t width, uint32_t lines,
                        uint16_t copies) {
    QueueRecord r;
    r.SetName(name);
    JobHeader& h = r.Source();
    std::snprintf(h.title, sizeof h.title, "%s", title);
    std::snprintf(h.text, sizeof h.text, "%s", profile);
    h.width = width;
    h.lines = lines;
    h.xDpi = h.yDpi = 360;
    h.dpd = 2;
    h.direction = 1;
    h.copies = copies;
    r.printMode = Mode('B', "B: Quality 720x720", 0);
    return r;
}

// The program's panel on its main page with a few records in each list, in UTC so the times
// drawn are the same everywhere.
struct ListsOnMainPage : ::testing::Test {
    static constexpr uint32_t kT0 = 1767261600;  // 01/01/26 10:00 UTC
    std::shared_ptr<plat::FakeClock> clock = std::make_shared<plat::FakeClock>(1000);
    plat::HeadlessBackend* headless = nullptr;
    std::unique_ptr<composertest::ComposerBench> jobs;
    std::unique_ptr<plat::EventLoop> loop;
    std::unique_ptr<JXapp> app;
    std::unique_ptr<JXpanel> panel;
    std::shared_ptr<StoredJob> arriving, failed;

    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        jobs = std::make_unique<composertest::ComposerBench>();
        JXapp::Settings settings;
        settings.httpPort = 0;
        app = std::make_unique<JXapp>(settings);
        app->RegisterParameters();
        auto backend = std::make_unique<plat::HeadlessBackend>(plat::Size{1920, 1080});
        headless = backend.get();
        loop = std::make_unique<plat::EventLoop>(std::move(backend), clock);
        panel = std::make_unique<JXpanel>(*app);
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
    }
    void TearDown() override {
        if (panel) panel->Editor().Composer().State().images.clear();
        panel.reset();
        loop.reset();
        app.reset();
        jobs.reset();
    }

    // Three layouts queued and one active; three images, the last of another print mode than the
    // layout being composed; one job arriving and one that failed.
    void Fill() {
        QueueTables& q = app->Queues();
        // Each direction name shows: the active job and the second image SmartBidi, the second layout Uni.
        QueueRecord act = LayoutRecord("L0", "Flags order 1127", kJobReady, 1600, 2400, 3, 2);
        act.printMode.direction = 2;
        Paint(act, 220, 80, 80);
        q.outActive.Append(act, false);
        QueueRecord a = LayoutRecord("L1", "Spring collection, panel 1", kJobReady, 1600, 3200, 1, 3);
        Paint(a, 240, 160, 60);
        QueueRecord b = LayoutRecord("L2", "Curtains - a layout name far too long for one row of the list", kJobPaused,
                                     1450, 12500, 4, 1);
        b.printMode.direction = 0;
        Paint(b, 80, 160, 220);
        QueueRecord c = LayoutRecord("L3", "Sample strip", kJobSkipped, 800, 500, 1, 2);
        Paint(c, 120, 200, 120);
        for (const QueueRecord* r : {&a, &b, &c}) q.out.Append(*r, false);

        // The layout holds an image; its mode decides which images can join it.
        LayoutImage e;
        e.job = OpenStoredJob(jobs->environment, jobs->Store(composertest::JobRecipe().Width(720).Lines(360)));
        ASSERT_TRUE(e.job);
        const PrintModeRecord layoutMode = e.job->PrintMode();
        const JobHeader layoutHeader = e.job->Header();
        panel->Editor().Composer().State().images.push_back(std::move(e));
        panel->Editor().Composer().RescaleLayoutImages();
        QueueRecord i1 = ImageRecord("S1", "Flag_DE_1200x800.tif", "Polyester 110 g", 17008, 11339, 0);
        QueueRecord i2 = ImageRecord("S2", "Ünïcödé name with a long tail that needs cutting.tif", "", 11339, 5669, 2);
        for (QueueRecord* r : {&i1, &i2}) {
            r->printMode = layoutMode;
            std::memcpy(r->Source().levels, layoutHeader.levels, sizeof layoutHeader.levels);
        }
        i2.Source().direction = 2;
        Paint(i1, 250, 200, 40);
        Paint(i2, 60, 120, 200);
        QueueRecord i3 = ImageRecord("S3", "Quality proof", "Satin 200 g", 5669, 5669, 0);
        Paint(i3, 180, 90, 200);
        for (const QueueRecord* r : {&i1, &i2, &i3}) q.source.Append(*r, false);

        arriving = std::make_shared<StoredJob>(jobs->environment);
        arriving->Init(nullptr, false);
        failed = std::make_shared<StoredJob>(jobs->environment);
        failed->Init(nullptr, false);
        failed->Abort("<Job aborted by the RIP>");
        QueueRecord r1 = ImageRecord("R1", "Arriving banner", "Mesh", 11339, 28346, 0);
        QueueRecord r2 = ImageRecord("R2", "Broken transfer", "Mesh", 11339, 28346, 0);
        Paint(r1, 200, 200, 200);
        Paint(r2, 200, 200, 200);
        q.receiving.AttachJob(q.receiving.Append(r1, false), arriving);
        q.receiving.AttachJob(q.receiving.Append(r2, false), failed);

        // The tables stamp records with the time they are added; fix them so the texts stay put.
        for (QueueDatabase* t : {&q.out, &q.outActive, &q.source, &q.receiving}) {
            QueueDatabase::Guard g({t});
            for (int32_t i = 0; i < t->Count(); ++i) t->At(i)->timeAdded = kT0 + uint32_t(i) * 660;
        }
        panel->RefreshPages();
    }
    void Draw() {
        panel->JobList().Relayout();
        panel->SourceList().Relayout();
        loop->RunUntilIdle();
    }
    JobList& Jobs() { return dynamic_cast<JobListView&>(panel->JobList()).Model(); }
    SourceList& Sources() { return dynamic_cast<SourceListView&>(panel->SourceList()).Model(); }
    // The job column (active job header and box, filters, rows) and the source column, each whole.
    plat::Bitmap JobColumn() { return headless->Snapshot().Crop({0, 0, 480, 1050}); }
    plat::Bitmap SourceColumn() { return headless->Snapshot().Crop({1440, 0, 1920, 1010}); }
    void SwipeOpen(const PanelRect& list, int32_t rowMid, int32_t dx) {
        const int32_t x = list.left + 200;
        panel->OnPress(true, x, rowMid);
        panel->OnMove(true, x + dx / 2, rowMid);
        panel->OnMove(true, x + dx, rowMid);
        panel->OnRelease(true, x + dx, rowMid);
        loop->RunUntilIdle();
    }
};

TEST_F(ListsOnMainPage, RowsInFullViewWithAnOpenRowTheActiveJobAndTheReceivingSection) {
    Fill();
    Draw();
    // The second queued layout swiped open: its two buttons on the left.
    const PanelRect& jl = Jobs().ListRect();
    SwipeOpen(jl, jl.top + Jobs().RowHeight() + 50, 200);
    ASSERT_EQ(Jobs().OpenRow(), 2u);
    EXPECT_TRUE(MatchesListGolden(JobColumn(), "lists_queue_full"));
    EXPECT_TRUE(MatchesListGolden(SourceColumn(), "lists_sources_full"));
}

// Sizes in metres here, with the repeat unit "<Meters>": in the rows and in the active job's box.
TEST_F(ListsOnMainPage, CompactRowsWithAMultiSelection) {
    zkf::ZKFparms::Current().Lookup(2)->SetInt(1);
    zkf::ZKFparms::Current().Lookup(19)->SetInt(1);
    zkf::ZKFparms::Current().Lookup(77)->SetInt(1);
    Fill();
    Draw();
    // In each list a long press starts a selection and a tap adds a row.
    auto pick = [&](const PanelRect& list, int32_t rh, int first, int second) {
        const int32_t x = list.left + 100;
        panel->OnPress(true, x, list.top + first * rh + rh / 2);
        panel->OnLongPress(true, x, list.top + first * rh + rh / 2);
        panel->OnRelease(true, x, list.top + first * rh + rh / 2);
        panel->OnPress(true, x, list.top + second * rh + rh / 2);
        panel->OnRelease(true, x, list.top + second * rh + rh / 2);
        loop->RunUntilIdle();
    };
    // One list holds a selection at a time: a press in the other ends it.
    pick(Sources().ListRect(), Sources().RowHeight(), 0, 1);
    ASSERT_EQ(Sources().MultiCount(), 2u);
    Draw();
    EXPECT_TRUE(MatchesListGolden(SourceColumn(), "lists_sources_compact"));
    pick(Jobs().ListRect(), Jobs().RowHeight(), 0, 2);
    ASSERT_EQ(Jobs().MultiCount(), 2u);
    EXPECT_EQ(Sources().MultiCount(), 0u);
    Draw();
    EXPECT_TRUE(MatchesListGolden(JobColumn(), "lists_queue_compact"));
}

// Every question and keypad a list press opens, answered in its own window through the headless
// display, with the finger's touches injected like the operator's. Each time the next swipe must
// open a row: the window used to hand over the finger's release before the press had made its
// list the gesture's owner, the owner stayed, and the next touch was swallowed.
struct ListsAfterQuestions : ListsOnMainPage {
    int64_t at = 0;  // time of the next injected touch
    std::vector<std::string> questions;
    bool answer = true;

    void SetUp() override {
        ListsOnMainPage::SetUp();
        // The windows' own loops wait for the injected touches.
        clock->SetAutoAdvance(true);
        at = clock->NowMs() + 1000;
        panel->dialogs.notice = [](JXpanel&, const std::string&) {};
        panel->dialogs.confirm = [this](JXpanel& p, const std::string& text) {
            questions.push_back(text);
            int chosen = -1;
            {
                zkf::ZKFmsgbox box(p, {zkf::BoxType::Confirm, text, "", {"<Yes>", "<No>"}, {}, true});
                const zkf::ZKFwidget& b = box.GetWidget(int(zkf::ZKFmsgbox::kFirstButtonId + (answer ? 0 : 1)));
                const int64_t t = clock->NowMs() + 300;
                headless->InjectPointer(plat::EventType::PointerDown, b.x + b.width / 2, b.y + b.height / 2, t);
                headless->InjectPointer(plat::EventType::PointerUp, b.x + b.width / 2, b.y + b.height / 2, t + 30);
                chosen = box.RunModalLoop();
            }
            p.RedrawAll();
            return chosen == 0;
        };
    }
    // One finger's touch along the points, then the panel runs until it is idle.
    void Touch(std::vector<plat::Point> path) {
        headless->InjectPointer(plat::EventType::PointerDown, path.front().x, path.front().y, at);
        for (size_t i = 1; i < path.size(); ++i)
            headless->InjectPointer(plat::EventType::PointerMove, path[i].x, path[i].y, at + int64_t(i) * 20);
        at += int64_t(path.size()) * 20;
        headless->InjectPointer(plat::EventType::PointerUp, path.back().x, path.back().y, at);
        Run();
    }
    void DoubleTap(int32_t x, int32_t y) {
        Touch({{x, y}});
        at -= 900;  // well inside the double-press time
        Touch({{x, y}});
    }
    void Run() {
        clock->Advance(std::max<int64_t>(0, at - clock->NowMs()));
        loop->RunUntilIdle();
        at = clock->NowMs() + 1000;
    }
    // The active job's box swiped open to one side, then the button it shows there tapped.
    void BoxButton(const PanelRect& box, bool left) {
        const int32_t y = box.top + 100, from = box.left + (left ? 100 : 200), step = left ? 50 : -50;
        Touch({{from, y}, {from + step, y}, {from + 2 * step, y}});
        Touch({{left ? box.left + 40 : box.right - 40, y}});
    }
    void SwipeRow(const PanelRect& list, int32_t row, int32_t rh, int32_t dx) {
        const int32_t x = list.left + 200, y = list.top + row * rh + rh / 2;
        Touch({{x, y}, {x + dx / 2, y}, {x + dx, y}});
    }
};

TEST_F(ListsAfterQuestions, TheNextSwipeOpensARowAfterEveryQuestionAndKeypad) {
    Fill();
    Draw();
    app->Printer().SetExtended(std::vector<uint8_t>{'U', 'Y'});
    const PanelRect jl = Jobs().ListRect(), sl = Sources().ListRect(), box = Jobs().BoxRect();
    const int32_t jrh = Jobs().RowHeight(), srh = Sources().RowHeight();
    struct Step {
        const char* what;
        std::function<void()> touch;
        const char* question;  // nullptr: the keypad
        bool answer;
        uint8_t printStatus = PrintControl::kIdle;  // the box's buttons follow it
    } steps[] = {
        {"a layout that cannot be loaded", [&] { DoubleTap(jl.left + 200, jl.top + jrh / 2); },
         "<Some images in this layout are not available anymore.>\n<Delete job?>", false},
        {"a queued layout's archive button",
         [&] {
             SwipeRow(jl, 0, jrh, 200);
             Touch({{jl.left + 120, jl.top + jrh / 2}});
         },
         "<Archive layout?>", true},
        {"an image's archive button",
         [&] {
             SwipeRow(sl, 0, srh, 200);
             Touch({{sl.left + 120, sl.top + srh / 2}});
         },
         "<Archive image?>", true},
        {"the copies keypad",
         [&] {
             headless->InjectText(U"\x1b", at + 600);
             DoubleTap(box.left + 200, box.top + 100);
         },
         nullptr, false},
        {"the active job's start", [&] { BoxButton(box, false); }, "<Start job?>", false},
        {"the printing job's abort", [&] { BoxButton(box, true); }, "<Abort job?>", true, PrintControl::kPrinting},
        {"the printing job's stop", [&] { BoxButton(box, false); }, "<Stop job?>", true, PrintControl::kPrinting},
        {"the active job's delete", [&] { BoxButton(box, true); }, "<Delete job?>", true},
    };
    for (const Step& step : steps) {
        questions.clear();
        answer = step.answer;
        app->Print().status = step.printStatus;
        step.touch();
        EXPECT_EQ(questions, step.question ? std::vector<std::string>{step.question} : std::vector<std::string>{})
            << step.what;
        EXPECT_EQ(panel->Router().Owner(), kAreaNone) << step.what;
        // The last queued layout swiped open, with nothing else selected; a tap closes it again.
        const int32_t n = app->Queues().out.Count();
        ASSERT_GT(n, 0) << step.what;
        SwipeRow(jl, n - 1, jrh, 200);
        EXPECT_EQ(Jobs().OpenRow(), uint32_t(n)) << step.what;
        EXPECT_EQ(Jobs().MultiCount(), 0u) << step.what;
        Touch({{jl.left + 300, jl.top + (n - 1) * jrh + jrh / 2}});
        EXPECT_EQ(Jobs().OpenRow(), 0u) << step.what;
    }
    // What the answers did: one layout and one image archived, the active job deleted.
    EXPECT_EQ(app->Queues().outArchive.Count(), 1);
    EXPECT_EQ(app->Queues().sourceArchive.Count(), 1);
    EXPECT_EQ(app->Queues().outActive.Count(), 0);
    EXPECT_EQ(app->Print().request.load(), PrintControl::kStopRequest);
}

// While a finger holds a gesture no job starts and the active job's header stays as it is, even
// when the gesture pressed no row (the list below its last row).
TEST_F(ListsOnMainPage, NoJobStartsAndTheHeaderWaitsWhileAGestureIsHeld) {
    app->Queues().out.Append(LayoutRecord("L1", "Waiting layout", kJobReady, 1600, 2400, 1, 1), false);
    Draw();
    const PanelRect box = Jobs().BoxRect();
    auto header = [&] {
        // The header strip lies above the box, at the top of the panel.
        const plat::Bitmap strip = headless->Snapshot().Crop({box.left, 0, box.Width(), 40});
        return std::vector<uint8_t>(strip.Bytes(), strip.Bytes() + strip.StrideBytes() * strip.Height());
    };
    auto ticks = [&] {
        for (int i = 0; i < 3; ++i) {
            clock->Advance(600);
            loop->RunUntilIdle();
        }
    };
    const PanelRect& jl = Jobs().ListRect();
    panel->OnPress(true, jl.left + 200, jl.bottom - 20);
    ASSERT_EQ(panel->Router().Owner(), kAreaJobList);
    ASSERT_EQ(panel->Router().PressedRow(), 0u);
    const std::vector<uint8_t> before = header();
    app->Print().percentDone = 40;
    app->Print().SetText("<Printing>", 0x000080FFu);
    ticks();
    EXPECT_EQ(app->Queues().outActive.Count(), 0);
    EXPECT_TRUE(header() == before);
    // Held paused, so no start follows the release either.
    {
        QueueDatabase::Guard g({&app->Queues().out});
        app->Queues().out.At(0)->Job().state = kJobPaused;
    }
    panel->OnRelease(true, jl.left + 200, jl.bottom - 20);
    ticks();
    EXPECT_FALSE(header() == before);
}

}  // namespace

namespace {

// Three images selected and dragged out of the source list: the finger carries the stack of all
// three, stepped and shadowed, not just the row it pressed.
TEST_F(ListsOnMainPage, ThreeSelectedImagesAreCarriedAsAStack) {
    Fill();
    // With an empty layout every image can be picked.
    panel->Editor().Composer().State().images.clear();
    Draw();
    const PanelRect& list = Sources().ListRect();
    const int32_t rh = Sources().RowHeight(), x = list.left + 200;
    auto mid = [&](int row) { return list.top + row * rh + rh / 2; };
    panel->OnPress(true, x, mid(0));
    panel->OnLongPress(true, x, mid(0));
    panel->OnRelease(true, x, mid(0));
    for (int row : {1, 2}) {
        panel->OnPress(true, x, mid(row));
        panel->OnRelease(true, x, mid(row));
    }
    loop->RunUntilIdle();
    ASSERT_EQ(Sources().MultiCount(), 3u);

    panel->OnPress(true, x, mid(1));
    panel->OnMove(true, x - 40, mid(1));
    panel->OnMove(true, x - 320, mid(1) + 180);
    loop->RunUntilIdle();
    ASSERT_TRUE(Sources().Dragging());
    EXPECT_TRUE(MatchesListGolden(headless->Snapshot().Crop({960, 0, 1920, 1010}), "lists_sources_drag_stack"));
    // Let go over the source list itself: nothing is added anywhere.
    panel->OnMove(true, x, mid(1));
    panel->OnRelease(true, x, mid(1));
    loop->RunUntilIdle();
    EXPECT_EQ(app->Queues().out.Count(), 3);
}

}  // namespace

namespace {

// The narrow rows, with a row dragged by its grip over another: the skin's marks show where it
// was and where it goes, and the release moves it there.
TEST_F(ListsOnMainPage, NarrowRowsWhileARowIsReordered) {
    zkf::ZKFparms::Current().Lookup(2)->SetInt(2);
    Fill();
    Draw();
    const PanelRect& list = Jobs().ListRect();
    const int32_t rh = Jobs().RowHeight(), x = list.right - 10, y = list.top + rh / 2;
    // Before the press: every row shows the grip in the strip that starts a reorder.
    const plat::Bitmap shown = headless->Snapshot();
    for (int row = 0; row < 3; ++row) {
        int inked = 0;
        for (int py = list.top + row * rh; py < list.top + (row + 1) * rh - 3; ++py)
            for (int px = list.right - 30; px < list.right; ++px)
                if ((shown.At(px, py) & 0xFFFFFFu) != 0xFFFFFFu) ++inked;
        EXPECT_GT(inked, 20) << "row " << row;
    }
    panel->OnPress(true, x, y);
    panel->OnMove(true, x, y + 20);
    // Half way over the third row: the second is the target.
    panel->OnMove(true, x, y + rh + rh / 2);
    loop->RunUntilIdle();
    ASSERT_TRUE(Jobs().Reordering());
    EXPECT_EQ(Jobs().ReorderTarget(), 2u);
    EXPECT_TRUE(MatchesListGolden(JobColumn(), "lists_queue_narrow_reorder"));
    panel->OnRelease(true, x, y + rh + rh / 2);
    loop->RunUntilIdle();
    QueueDatabase::Guard guard({&app->Queues().out});
    EXPECT_EQ(app->Queues().out.At(1)->Name(), "L1");
}

}  // namespace

namespace {

bool SameBitmap(const plat::Bitmap& a, const plat::Bitmap& b) {
    return a.GetSize() == b.GetSize() && std::equal(a.Bytes(), a.Bytes() + a.StrideBytes() * a.Height(), b.Bytes());
}

// A reorder by the grip ends with the list as a fresh drawing of its new order shows it: no
// veil over the old place and no row drawn twice, in every view mode.
TEST_F(ListsOnMainPage, AReorderEndsWithTheListDrawnInItsNewOrder) {
    Fill();
    for (int mode : {0, 1, 2}) {
        zkf::ZKFparms::Current().Lookup(2)->SetInt(mode);
        Draw();
        const PanelRect& list = Jobs().ListRect();
        const int32_t rh = Jobs().RowHeight(), x = list.right - 10, y = list.top + rh / 2;
        std::string first;
        {
            QueueDatabase::Guard guard({&app->Queues().out});
            first = app->Queues().out.At(0)->Name();
        }
        panel->OnPress(true, x, y);
        panel->OnMove(true, x, y + 20);
        panel->OnMove(true, x, y + rh);
        panel->OnRelease(true, x, y + rh);
        loop->RunUntilIdle();
        const plat::Bitmap released = JobColumn();
        {
            QueueDatabase::Guard guard({&app->Queues().out});
            EXPECT_EQ(app->Queues().out.At(1)->Name(), first) << "view mode " << mode;
        }
        Draw();
        EXPECT_TRUE(SameBitmap(released, JobColumn())) << "view mode " << mode;
    }
}

// A leftward swipe opens the log window from the ground of either list below its last row (the
// source list's scroll strip too, while it shows no scroll bar), but not from a row, which
// it swipes open instead.
TEST_F(ListsOnMainPage, ALeftwardSwipeOnAListsEmptyGroundOpensTheLog) {
    Fill();
    Draw();
    int opened = 0;
    panel->hooks.showLogWindow = [&] { ++opened; };
    const PanelRect jl = Jobs().ListRect(), sl = Sources().ListRect();
    const struct {
        const char* what;
        int32_t x, y;
        bool opens;
    } cases[] = {
        {"job list below its rows", jl.right - 40, jl.bottom - 30, true},
        {"source list below its rows", sl.right - 100, sl.bottom - 30, true},
        {"source list's scroll strip with no scroll bar", sl.right - 10, sl.bottom - 30, true},
        {"a job row", jl.right - 40, jl.top + 50, false},
        {"a source row", sl.right - 100, sl.top + 50, false},
    };
    int64_t t = clock->NowMs() + 100;
    for (const auto& c : cases) {
        opened = 0;
        headless->InjectPointer(plat::EventType::PointerDown, c.x, c.y, t);
        for (int step = 1; step <= 4; ++step)
            headless->InjectPointer(plat::EventType::PointerMove, c.x - 95 * step, c.y, t + 20 * step);
        headless->InjectPointer(plat::EventType::PointerUp, c.x - 380, c.y, t + 100);
        clock->Advance(t + 100 - clock->NowMs());
        loop->RunUntilIdle();
        EXPECT_EQ(opened > 0, c.opens) << c.what;
        t += 1000;
        clock->Advance(t - 100 - clock->NowMs());
        loop->RunUntilIdle();
    }
}

}  // namespace
