#include <gtest/gtest.h>

#include "composer_support.h"
#include "operator/model/LayoutUnits.h"
#include "tests/engine/print_bench.h"

namespace {

using namespace composertest;
using namespace printtest;

// Three stored jobs composed on the panel (added, arranged, one moved, the move undone and
// redone), built, queued and printed: the printer receives exactly the composed pixels.
TEST(ComposePrint, ComposedLayoutPrintsPixelExact) {
    PrintBench bench;
    ASSERT_TRUE(bench.printer->Ready() && bench.data->Ready());
    PixelJob a = MakePixelJob(37, 23, 2, 11), b = MakePixelJob(20, 31, 2, 12), c = MakePixelJob(45, 9, 2, 13);
    for (PixelJob* job : {&a, &b, &c}) ASSERT_FALSE(StorePixelJob(bench, *job, 2).empty());

    FakePanel panel;
    FakeView view;
    panel.mediaWidth = 50;  // 0.1 mm per view pixel on a 500-pixel view
    panel.spacingX = panel.spacingY = 1;
    panel.mode = TestMode(2);
    LayoutEditor editor(panel, view,
                        ComposerStore{[&](const std::string& name) { return OpenStoredJob(bench.environment, name); },
                                      &bench.layouts, &bench.tables.out, &bench.tables.outArchive});
    LayoutComposer& composer = editor.Composer();
    composer.SetupLayoutView(0, 0, 540, 400);
    UndoManager& history = editor.History();

    history.BeginGroup();
    for (const PixelJob* job : {&a, &b, &c}) {
        ASSERT_TRUE(composer.EditorAddImage(composer.State().Count(), job->name, 0, 0, 0, 0, 0, 0));
        history.Push(std::make_unique<UndoAction_AddImage>(job->name, 0, 0, 0, 0, 0, 0));
    }
    history.EndGroup();
    composer.AutoArrangeLayout();
    LayoutImage& moved = composer.State().images[1];
    history.Push(std::make_unique<UndoAction_ImageProperties>(1, moved));
    moved.x = 120;
    moved.y = 7;
    editor.Undo();
    EXPECT_NE(composer.State().images[1].x, 120);
    editor.Redo();
    EXPECT_EQ(composer.State().images[1].x, 120);
    EXPECT_TRUE(panel.notices.empty());

    // What the layout must hold, from the list and the mode alone.
    std::vector<Placed> placed;
    const PixelJob* jobs[] = {&a, &b, &c};
    for (uint32_t i = 0; i < 3; ++i) {
        const LayoutImage& image = composer.State().images[i];
        LayoutPlacement p;
        p.x = int32_t(image.x * 0.1 * 600 / 25.4);
        p.y = int32_t(image.y * 0.1 * 600 / 25.4);
        placed.push_back({jobs[i], p});
    }
    EXPECT_EQ(placed[1].placement.x, 283);

    ASSERT_TRUE(composer.AddLayoutToJobQueue(1));
    ASSERT_GE(QueueDatabase::MoveTo(bench.tables.out, 0, bench.tables.outActive, true), 0);
    bench.Run();
    const std::string summary = bench.Summary();
    EXPECT_EQ(JsonRaw(summary, "errors"), "[]") << summary;
    uint32_t width = 0, lines = 0;
    const auto expected = ReferenceComposition(placed, &width, &lines);
    EXPECT_EQ(JsonNumber(summary, "width"), width);
    EXPECT_EQ(CompareRaster(bench.rasters, "job1", expected, width, 2, lines), "");
    // The composer's jobs stayed open through printing.
    EXPECT_EQ(composer.State().Count(), 3u);
}

}  // namespace
