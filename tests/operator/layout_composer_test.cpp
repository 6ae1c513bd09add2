#include <gtest/gtest.h>

#include "composer_support.h"
#include "operator/model/LayoutUnits.h"

namespace {

using namespace composertest;

// 3600 px at 360 dpi is 254 mm: 143 view pixels at 1.773836 mm per pixel.
TEST(LayoutComposer, AddsConvertAndPlace) {
    ComposerBench bench;
    EXPECT_EQ(bench.State().viewWidth, 902);
    EXPECT_EQ(bench.State().viewLeft, 40);
    EXPECT_NEAR(bench.State().scale, 1.773836, 1e-6);

    const std::string wide = bench.Store(JobRecipe().Width(3600).Lines(720).Copies(7));
    ASSERT_TRUE(bench.Add(wide));
    const LayoutImage& first = bench.State().images[0];
    EXPECT_EQ(first.viewWidth, 143);
    EXPECT_EQ(first.viewHeight, 28);  // 50.8 mm
    EXPECT_EQ(first.drawnWidth, 143);
    EXPECT_EQ(bench.Positions(), "0,0");
    // The first image brings its copies and its print mode.
    EXPECT_EQ(bench.panel.copies, 7);
    EXPECT_EQ(bench.panel.identity.first, 'A');
    EXPECT_EQ(bench.panel.choices.back(), "job");
    EXPECT_EQ(bench.panel.logs.back(), "Layout add new image (" + wide + ")");

    const struct {
        const char* what;
        JobRecipe recipe;
        uint32_t repeatWidthPx, repeatLengthPx;
        int32_t xPx, yPx;
        const char* position;
        uint32_t repeatWidth, repeatLength;
    } cases[] = {
        // (0, 0) and no position from the RIP: right of the first image, a 10 mm gap (5 px) apart.
        {"free place", JobRecipe(), 0, 0, 0, 0, "148,0", 0, 0},
        {"the RIP's position", JobRecipe().Position(3600, 720), 0, 0, 0, 0, "143,28", 0, 0},
        {"the RIP's position at zero", JobRecipe().Position(0, 0), 0, 0, 0, 0, "0,0", 0, 0},
        {"an explicit position", JobRecipe().Position(3600, 720), 0, 0, 2514, 0, "99,0", 0, 0},
        {"repeat 500 mm stays", JobRecipe(), 7087, 0, 1, 1, "0,0", 500, 0},
        {"repeat 2000 mm becomes the media width", JobRecipe(), 28347, 360, 1, 1, "0,0", 1600, 25},
        {"an image wider than the view", JobRecipe().Width(70000), 0, 0, 1, 1, "0,0", 1600, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = bench.Store(c.recipe);
        ASSERT_TRUE(bench.Composer().EditorAddImage(1, name, c.repeatWidthPx, c.repeatLengthPx, 3, 4, c.xPx, c.yPx));
        const LayoutImage& image = bench.State().images[1];
        EXPECT_EQ(std::to_string(image.x) + "," + std::to_string(image.y), c.position);
        EXPECT_EQ(image.repeatWidth, c.repeatWidth);
        EXPECT_EQ(image.repeatLength, c.repeatLength);
        EXPECT_EQ(image.drawnWidth, c.repeatWidth ? MmToView(c.repeatWidth, bench.State().scale) : image.viewWidth);
        EXPECT_EQ(image.stepX, 3u);
        EXPECT_EQ(image.stepY, 4u);
        ASSERT_TRUE(bench.Composer().EditorRemoveImage(1));
    }
    EXPECT_TRUE(bench.panel.notices.empty());
    EXPECT_EQ(bench.panel.copies, 7);

    bench.State().scrollOffset = -50;
    ASSERT_TRUE(bench.Composer().EditorRemoveImage(0));
    EXPECT_EQ(bench.State().scrollOffset, 0);
    EXPECT_EQ(bench.panel.identity, (std::pair<uint8_t, uint8_t>{0, 0}));
    EXPECT_EQ(bench.panel.choices.back(), "none");
    EXPECT_FALSE(bench.Composer().EditorRemoveImage(0));
}

TEST(LayoutComposer, RefusedAdds) {
    ComposerBench bench;
    const std::string name = bench.Store(JobRecipe());
    EXPECT_FALSE(bench.Add("no-such-job"));
    EXPECT_FALSE(bench.Composer().EditorAddImage(1, name, 0, 0, 0, 0, 0, 0)) << "index past the list";
    EXPECT_TRUE(bench.panel.notices.empty());
    for (int i = 0; i < 128; ++i) ASSERT_TRUE(bench.Add(name));
    EXPECT_FALSE(bench.Add(name));
    EXPECT_EQ(bench.State().Count(), 128u);
    EXPECT_EQ(bench.panel.notices, std::vector<std::string>{"<Layout is full>"});

    ComposerBench unset;
    unset.panel.mediaWidth = 0;
    unset.Composer().SetupLayoutView(0, 0, ComposerBench::kAreaRight, ComposerBench::kAreaBottom);
    EXPECT_EQ(unset.State().scale, 0.0);
    EXPECT_FALSE(unset.Add(unset.Store(JobRecipe())));
    EXPECT_EQ(unset.State().Count(), 0u);
    EXPECT_EQ(unset.panel.notices, std::vector<std::string>{"<Media width not set>"});
    unset.Composer().AutoArrangeLayout();
    unset.Composer().RescaleLayoutImages();
}

TEST(LayoutComposer, Title) {
    ComposerBench bench;
    ASSERT_TRUE(bench.Add(bench.Store(JobRecipe().Title("A"))));
    EXPECT_EQ(bench.panel.caption, "<Layout>");
    EXPECT_EQ(bench.panel.nameParameter, "A");
    ASSERT_TRUE(bench.Add(bench.Store(JobRecipe().Title("B"))));
    EXPECT_EQ(bench.panel.caption, "<Layout> (2 <images>)");
    EXPECT_EQ(bench.panel.nameParameter, "A+B");

    // Names are joined while the text is short, then cut to the parameter without splitting
    // a character: 30 bytes "é" x 15, then "+" and more.
    std::string accents;
    for (int i = 0; i < 15; ++i) accents += "\xC3\xA9";
    ComposerBench longNames;
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(longNames.Add(longNames.Store(JobRecipe().Title(accents))));
    const std::string& joined = longNames.panel.nameParameter;
    EXPECT_EQ(joined, accents + "+" + accents + "+");
    EXPECT_LE(joined.size(), 63u);

    bench.State().LayoutName = "Named";
    bench.Composer().LayoutTitle();
    EXPECT_EQ(bench.panel.nameParameter, "Named");
    bench.Composer().SetupLayoutView(0, 0, ComposerBench::kAreaRight, ComposerBench::kAreaBottom);
    EXPECT_TRUE(bench.State().LayoutName.empty());
}

TEST(LayoutComposer, RescaleFollowsTheMediaWidth) {
    ComposerBench bench;
    ASSERT_TRUE(bench.Add(bench.Store(JobRecipe().Width(3600).Lines(360))));
    ASSERT_TRUE(
        bench.Composer().EditorAddImage(1, bench.Store(JobRecipe().Width(3600).Lines(360)), 14173, 0, 0, 0, 0, 0));
    const struct {
        int32_t media;
        int32_t viewWidth, drawnWidth1, repeat1;
        const char* positions;
    } cases[] = {
        {1600, 143, 563, 1000, "0,0 148,0"},
        // Narrower media: the repeat is cut to the media and no longer fits beside the first.
        {800, 286, 902, 800, "0,0 0,39"},
        {3200, 71, 225, 800, "0,0 73,0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.media);
        bench.panel.mediaWidth = c.media;
        bench.Composer().MediaWidthChanged();
        EXPECT_EQ(bench.State().images[0].viewWidth, c.viewWidth);
        EXPECT_EQ(bench.State().images[1].repeatWidth, uint32_t(c.repeat1));
        EXPECT_EQ(bench.State().images[1].drawnWidth, c.drawnWidth1);
        EXPECT_EQ(bench.Positions(), c.positions);
    }
}

// The layout file holds the list in printer pixels of the chosen mode, and reads back equal.
TEST(LayoutComposer, BuildWritesTheLayout) {
    ComposerBench bench;
    ASSERT_TRUE(bench.Add(bench.Store(JobRecipe().Width(720).Lines(360).Title("First").Text("rip text"))));
    ASSERT_TRUE(bench.Composer().EditorAddImage(1, bench.Store(JobRecipe().Tiling(100, 50)), 0, 0, 5, 6, 2514, 2514));
    bench.panel.copies = 3;
    bench.panel.direction = 1;
    bench.panel.nameParameter = "My layout";
    const std::unique_ptr<Layout> built = bench.Composer().EditorBuildLayout();
    ASSERT_TRUE(built);

    Layout read(bench.layouts);
    ASSERT_TRUE(read.Init(built->Name()));
    EXPECT_STREQ(read.title, "My layout");
    EXPECT_STREQ(read.text, "rip text");
    EXPECT_EQ(read.copies, 3);
    EXPECT_EQ(read.printMode.xDpi, 360);
    EXPECT_EQ(read.printMode.direction, 1);
    EXPECT_EQ(bench.panel.mode->direction, 0) << "the printer's record is not written";
    ASSERT_EQ(read.PlacementCount(), 2);
    const LayoutPlacement& a = read.Placements()[0];
    const LayoutPlacement& b = read.Placements()[1];
    EXPECT_EQ(a.Name(), std::string(bench.State().images[0].job->Name()));
    EXPECT_EQ(a.x, 0);
    EXPECT_EQ(a.imageWidth, 720u);
    EXPECT_EQ(a.repeatWidth, 0u);
    // 2514 printer pixels lie in view pixel 99, which alone would give 2488: an image not moved
    // keeps its place to the pixel. The RIP's tiling fills 100 by 50 mm.
    EXPECT_EQ(b.x, 2514);
    EXPECT_EQ(b.y, 2514);
    EXPECT_EQ(b.repeatWidth, 1417u);
    EXPECT_EQ(b.length, 708u);
    EXPECT_EQ(b.step, 5u);
    EXPECT_EQ(b.drop, 6u);
    for (size_t i = 0; i < 2; ++i)
        EXPECT_EQ(std::memcmp(&built->Placements()[i], &read.Placements()[i], sizeof(LayoutPlacement)), 0);

    // Moved across, the image goes where the view shows it; down it has not moved.
    bench.State().images[1].x = 101;
    const std::unique_ptr<Layout> moved = bench.Composer().EditorBuildLayout();
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->Placements()[1].x, ViewToPrinterPixels(101, bench.State().scale, 360));
    EXPECT_EQ(moved->Placements()[1].y, 2514);

    // Print and save leave the list as it was, its jobs still open.
    ASSERT_TRUE(bench.Composer().AddLayoutToJobQueue(2));
    ASSERT_TRUE(bench.Composer().ArchiveCurrentLayout());
    EXPECT_EQ(bench.panel.logs.back(), "Add new layout to OutQ (Pause)");
    EXPECT_EQ(ViewText(bench.tables.out).size() > 0, true);
    {
        QueueDatabase::Guard guard({&bench.tables.out, &bench.tables.outArchive});
        ASSERT_EQ(bench.tables.out.Count(), 1);
        EXPECT_EQ(bench.tables.out.At(0)->Job().state, 2);
        EXPECT_EQ(bench.tables.outArchive.Count(), 1);
    }
    EXPECT_EQ(bench.State().Count(), 2u);
    EXPECT_EQ(bench.State().images[1].job->Header().width, 360u);
    EXPECT_TRUE(bench.Composer().EditorBuildLayout());

    bench.panel.mode.reset();
    EXPECT_FALSE(bench.Composer().AddLayoutToJobQueue(1));
    EXPECT_EQ(bench.panel.notices.back(), "<Invalid print mode!>");
}

// After a change of the media width the queued layout places each image where the view now
// shows it; without a media width nothing is queued, since every image would print at the origin.
TEST(LayoutComposer, AQueuedLayoutFollowsTheViewAfterAMediaWidthChange) {
    ComposerBench bench;
    ASSERT_TRUE(bench.Add(bench.Store(JobRecipe().Width(3600).Lines(720))));
    ASSERT_TRUE(bench.Add(bench.Store(JobRecipe().Width(1800).Lines(360))));
    ASSERT_TRUE(bench.Add(bench.Store(JobRecipe().Width(1800).Lines(360).Position(7200, 3600))));
    for (const int32_t media : {800, 1800}) {
        SCOPED_TRACE(media);
        bench.panel.mediaWidth = media;
        bench.Composer().MediaWidthChanged();
        ASSERT_TRUE(bench.Composer().AddLayoutToJobQueue(1));
        std::string name;
        {
            QueueDatabase::Guard guard({&bench.tables.out});
            name = std::string(bench.tables.out.At(bench.tables.out.Count() - 1)->Name());
        }
        Layout queued(bench.layouts);
        ASSERT_TRUE(queued.Init(name.c_str()));
        ASSERT_EQ(queued.PlacementCount(), 3);
        const double scale = bench.State().scale;
        // Both conversions truncate, so the way back may land one view pixel short.
        for (int i = 0; i < 3; ++i) {
            const LayoutImage& shown = bench.State().images[size_t(i)];
            const LayoutPlacement& p = queued.Placements()[size_t(i)];
            EXPECT_NEAR(PrinterPixelsToView(p.x, 360, scale), shown.x, 1) << i;
            EXPECT_NEAR(PrinterPixelsToView(p.y, 360, scale), shown.y, 1) << i;
        }
        EXPECT_NE(queued.Placements()[1].x, 0) << "the second image stands beside the first";
    }

    const int32_t queuedBefore = bench.tables.out.Count();
    bench.panel.mediaWidth = 0;
    bench.Composer().MediaWidthChanged();
    EXPECT_FALSE(bench.Composer().AddLayoutToJobQueue(1));
    EXPECT_FALSE(bench.Composer().ArchiveCurrentLayout());
    EXPECT_EQ(bench.tables.out.Count(), queuedBefore);
    EXPECT_EQ(bench.tables.outArchive.Count(), 0);
    EXPECT_EQ(bench.panel.notices, (std::vector<std::string>{"<Media width not set>", "<Media width not set>"}));
}

TEST(LayoutComposer, LoadReplacesTheListAsOneStep) {
    ComposerBench bench;
    const std::string a = bench.Store(JobRecipe().Title("A")), b = bench.Store(JobRecipe().Title("B")),
                      gone = bench.Store(JobRecipe().Title("Gone"));
    ASSERT_TRUE(bench.Add(a));
    ASSERT_TRUE(bench.Add(gone));
    ASSERT_TRUE(bench.Add(b));
    bench.panel.nameParameter = "Stored";
    const std::unique_ptr<Layout> built = bench.Composer().EditorBuildLayout();
    ASSERT_TRUE(built);
    const std::string stored = built->Name();

    bench.Composer().ClearLayout();
    ASSERT_TRUE(bench.Add(b));
    bench.State().LayoutName = "Before";
    StoredJob::DeleteJobFiles(*bench.array, gone.c_str());
    const size_t depth = bench.History().UndoDepth();

    EXPECT_FALSE(bench.Composer().EditorLoadLayout(stored));
    EXPECT_EQ(bench.Titles(), "A B");
    EXPECT_EQ(bench.State().LayoutName, "Stored");
    EXPECT_EQ(bench.panel.choices.back(), "layout");
    bench.editor->Undo();
    EXPECT_EQ(bench.Titles(), "B");
    EXPECT_EQ(bench.State().LayoutName, "Before");
    EXPECT_EQ(bench.History().UndoDepth(), depth);

    // An unreadable layout leaves the list empty, reports it, and is undone like any load.
    EXPECT_FALSE(bench.Composer().EditorLoadLayout("no-such-layout"));
    EXPECT_EQ(bench.State().Count(), 0u);
    bench.editor->Undo();
    EXPECT_EQ(bench.Titles(), "B");
}

// The first drop into an empty layout takes its job's copies and direction; undone it gives
// back the operator's, redone the job's again. A later drop changes neither, so its undo keeps
// what the operator set meanwhile; a drop whose images were all refused records no step.
TEST(LayoutComposer, AFirstDropUndoneGivesBackTheOperatorsPrintSettings) {
    ComposerBench bench;
    const std::string d = bench.Store(JobRecipe().Title("D").Copies(3).Direction(2)),
                      e = bench.Store(JobRecipe().Title("E").Copies(8).Direction(0));
    bench.panel.copies = 5;
    bench.panel.direction = 1;
    bench.panel.modeChoice = 3;
    auto shown = [&] {
        return bench.Titles() + "|copies " + std::to_string(bench.panel.copies) + " direction " +
               std::to_string(bench.panel.direction) + " mode " + std::to_string(bench.panel.modeChoice);
    };
    auto drop = [&](const std::vector<std::string>& names) {
        bench.Composer().BeginDrop();
        for (const std::string& n : names) bench.Composer().DropImage(n);
        bench.Composer().EndDrop();
    };
    drop({"no such job"});
    EXPECT_EQ(bench.History().UndoDepth(), 0u);
    drop({d});
    EXPECT_EQ(shown(), "D|copies 3 direction 2 mode 1");
    bench.editor->Undo();
    EXPECT_EQ(shown(), "|copies 5 direction 1 mode 3");
    bench.editor->Redo();
    EXPECT_EQ(shown(), "D|copies 3 direction 2 mode 1");
    drop({e});
    bench.panel.copies = 7;
    bench.editor->Undo();
    EXPECT_EQ(shown(), "D|copies 7 direction 2 mode 1");
    bench.editor->Undo();
    EXPECT_EQ(shown(), "|copies 5 direction 1 mode 3");
    EXPECT_TRUE(bench.panel.notices.empty());
}

// A stored layout of 9 copies printed Uni whose first image's job is SmartBidi with one copy:
// the layout's own copies and direction, not the first job's, whether loaded or redone, and a
// Clear undone gives back the operator's, not the first job's of the images it puts back.
TEST(LayoutComposer, LoadAndClearGiveBackTheirPrintSettingsThroughUndoAndRedo) {
    ComposerBench bench;
    const std::string a = bench.Store(JobRecipe().Title("A").Copies(1).Direction(2)),
                      b = bench.Store(JobRecipe().Title("B").Position(7200, 360)),
                      d = bench.Store(JobRecipe().Title("D").Copies(3).Direction(2));
    ASSERT_TRUE(bench.Add(a));
    ASSERT_TRUE(bench.Add(b));
    bench.State().images[0].x = 300;
    bench.State().images[0].y = 17;
    bench.panel.copies = 9;
    bench.panel.direction = 0;
    const std::unique_ptr<Layout> built = bench.Composer().EditorBuildLayout();
    ASSERT_TRUE(built);
    const std::string stored = built->Name();

    // The operator's layout: one image, with copies and direction changed from its job's.
    bench.State().images.clear();
    ASSERT_TRUE(bench.Add(d));
    bench.panel.copies = 5;
    bench.panel.direction = 1;
    bench.panel.modeChoice = 3;
    auto shown = [&] {
        return bench.Titles() + " " + bench.Positions() + " copies " + std::to_string(bench.panel.copies) +
               " direction " + std::to_string(bench.panel.direction) + " mode " +
               std::to_string(bench.panel.modeChoice);
    };
    const std::string operators = shown();
    bench.Composer().ClearLayout();
    const std::string cleared = shown();
    ASSERT_TRUE(bench.Composer().EditorLoadLayout(stored));
    const std::string load = shown();
    // A view pixel back from printer pixels truncates: 300,17 comes back as 299,16.
    EXPECT_EQ(load, "A B 299,16 286,14 copies 9 direction 0 mode 2");

    const struct {
        const char* what;
        void (LayoutEditor::*step)();
        const std::string& want;
    } steps[] = {
        {"the load undone", &LayoutEditor::Undo, cleared},       {"the clear undone", &LayoutEditor::Undo, operators},
        {"the clear redone", &LayoutEditor::Redo, cleared},      {"the load redone", &LayoutEditor::Redo, load},
        {"the load undone again", &LayoutEditor::Undo, cleared}, {"the load redone again", &LayoutEditor::Redo, load},
    };
    for (const auto& step : steps) {
        (bench.editor.get()->*step.step)();
        EXPECT_EQ(shown(), step.want) << step.what;
    }
    EXPECT_TRUE(bench.panel.notices.empty());

    // Queued after the redo, it prints as often and in the direction it was stored with.
    ASSERT_TRUE(bench.Composer().AddLayoutToJobQueue(1));
    QueueDatabase::Guard guard({&bench.tables.out});
    const QueueRecord& queued = *bench.tables.out.At(bench.tables.out.Count() - 1);
    EXPECT_EQ(queued.Job().copiesWanted, 9);
    EXPECT_EQ(queued.printMode.direction, 0);
}

}  // namespace
