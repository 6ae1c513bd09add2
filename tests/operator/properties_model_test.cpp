/*
 * Tests ImagePropertiesModel, which holds the property fields for one image of a layout. Open
 * reads an image from the composer state, typed values update coupled fields (tiles and repeat,
 * step and fraction), and a repeat-unit change converts the shown repeats. Close writes the
 * changes back as one undo step and reports whether anything changed. PropertiesBench sets a 254
 * dpi mode, a view of one millimetre per pixel and a 2000 x 1000 px job. Units and Add must run
 * before Open, and Close after it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "composer_support.h"
#include "operator/model/ImageProperties.h"

namespace {

using namespace composertest;

// One millimetre per view pixel; a 200 x 100 mm image (2000 x 1000 px at 254 dpi).
struct PropertiesBench : ComposerBench {
    PropertiesBench() {
        // 254 dpi: ten printer pixels to the millimetre.
        PrintModeRecord mode = Mode360();
        // The same dpi both ways keeps tiles and steps in x and y on the same scale.
        mode.xDpi = mode.yDpi = 254;
        modes = std::make_shared<std::vector<PrintModeRecord>>(std::vector<PrintModeRecord>{mode});
        panel.mediaWidth = 902;
        Composer().SetupLayoutView(489, 71, 1431, 1003);
        job = Store(JobRecipe().Width(2000).Lines(1000).Dpi(254).Title("P"));
    }
    // The image with its repeats in millimetres, at view x.
    void Add(uint32_t repeatWidthMm, uint32_t repeatLengthMm, int32_t x = 0, const std::string& name = "") {
        // Repeats are passed in printer pixels, ten per millimetre at 254 dpi. The image goes at
        // the end of the list, and the x set next is that of the new last image.
        ASSERT_TRUE(Composer().EditorAddImage(State().Count(), name.empty() ? job : name, repeatWidthMm * 10,
                                              repeatLengthMm * 10, 0, 0, 0, 0));
        State().images.back().x = x;
    }
    void Units(uint8_t unit, uint8_t repeatUnit) {
        // Unit 0 shows inches; unit 1 shows millimetres or, with repeatUnit 1, metres, as the
        // cases below expect.
        State().unit = unit;
        State().repeatUnit = repeatUnit;
    }
    std::string job;
    ImagePropertiesModel model;
};

TEST(ImageProperties, CoupledFields) {
    using Model = ImagePropertiesModel;
    // Each case opens a fresh model, types through the callback and checks the resulting field
    // values.
    struct Case {
        const char* what;
        uint8_t unit, repeatUnit;
        uint32_t repeatWidth;  // millimetres, when opened
        int32_t x;
        std::function<void(Model&)> type;
        std::function<bool(const Model::Fields&)> expect;
    };
    const Case cases[] = {
        {"600 mm over a 200 mm image is 3 tiles", 1, 0, 600, 0, [](Model&) {},
         [](const Model::Fields& f) { return f.tilesX == 3 && f.repeatX == 600; }},
        {"2 tiles is 400 mm", 1, 0, 0, 0, [](Model& m) { m.TilesXTyped(2); },
         [](const Model::Fields& f) { return f.repeatX == 400; }},
        {"2 tiles is 0.40 m, not 0", 1, 1, 0, 0, [](Model& m) { m.TilesXTyped(2); },
         [](const Model::Fields& f) { return std::fabs(f.repeatX - 0.4) < 1e-9; }},
        {"2 tiles in inches", 0, 0, 0, 0, [](Model& m) { m.TilesXTyped(2); },
         [](const Model::Fields& f) { return std::fabs(f.repeatX - 400 / 25.4) < 1e-9; }},
        {"2 tiles, but only 102 mm of media right of the image", 1, 0, 0, 800, [](Model& m) { m.TilesXTyped(2); },
         [](const Model::Fields& f) { return f.repeatX == 102; }},
        {"a typed repeat gives its tiles", 1, 0, 0, 0, [](Model& m) { m.RepeatXTyped(650); },
         [](const Model::Fields& f) { return f.tilesX == 3; }},
        {"3 tiles down is 300 mm", 1, 0, 0, 0, [](Model& m) { m.TilesYTyped(3); },
         [](const Model::Fields& f) { return f.repeatY == 300; }},
        {"fraction 1/2 of 2000 px is 1000, and clears step Y", 1, 0, 0, 0,
         [](Model& m) {
             m.StepYTyped(30);
             m.FractionXTyped(1);
         },
         [](const Model::Fields& f) { return f.stepX == 1000 && f.stepY == 0 && f.fractionY == 0; }},
        {"a step X clears step Y", 1, 0, 0, 0,
         [](Model& m) {
             m.StepYTyped(30);
             m.StepXTyped(500);
         },
         [](const Model::Fields& f) { return f.stepY == 0 && f.fractionX == 3; }},
        {"step 0 is fraction 0", 1, 0, 0, 0, [](Model& m) { m.StepXTyped(0); },
         [](const Model::Fields& f) { return f.fractionX == 0; }},
        {"a ninth of the width is fraction 8", 1, 0, 0, 0, [](Model& m) { m.StepXTyped(2000 / 9); },
         [](const Model::Fields& f) { return f.fractionX == 8; }},
        {"a smaller step stays at fraction 8", 1, 0, 0, 0, [](Model& m) { m.StepXTyped(10); },
         [](const Model::Fields& f) { return f.fractionX == 8; }},
        {"fraction 0 clears the step", 1, 0, 0, 0,
         [](Model& m) {
             m.FractionYTyped(3);
             m.FractionYTyped(0);
         },
         [](const Model::Fields& f) { return f.stepY == 0; }},
        {"millimetres to metres turns 1500 into 1.50", 1, 0, 0, 0,
         [](Model& m) {
             m.RepeatYTyped(1500);
             m.RepeatUnitChanged(1);
         },
         [](const Model::Fields& f) { return std::fabs(f.repeatY - 1.5) < 1e-9; }},
        {"and back", 1, 0, 0, 0,
         [](Model& m) {
             m.RepeatYTyped(1500);
             m.RepeatUnitChanged(1);
             m.RepeatUnitChanged(0);
         },
         [](const Model::Fields& f) { return std::fabs(f.repeatY - 1500) < 1e-9; }},
        {"in inch mode the switch keeps the values", 0, 0, 0, 0,
         [](Model& m) {
             m.RepeatYTyped(20);
             m.RepeatUnitChanged(1);
         },
         [](const Model::Fields& f) { return f.repeatY == 20; }},
    };
    // A fresh bench per case keeps one case's typing out of the next.
    for (const Case& c : cases) {
        PropertiesBench b;
        b.Units(c.unit, c.repeatUnit);
        // Case "only 102 mm": the image at view x 800 is 800 mm from the left of 902 mm of media.
        // Two 200 mm tiles would need 400 mm, so the repeat is cut to 102. The typed 650 mm repeat
        // gives 3 whole tiles of 200.
        b.Add(c.repeatWidth, 0, c.x);
        ASSERT_TRUE(b.model.Open(b.State(), 0)) << c.what;
        c.type(b.model);
        // In the step cases, fraction n stands for a step of width / (n + 1): 1 is 1000 of 2000
        // px, and 500 px is 3. Steps at or below a ninth (222 px) stay at 8.
        EXPECT_TRUE(c.expect(b.model.Values())) << c.what;
    }
}

TEST(ImageProperties, OpeningAndClosingWithoutTypingRecordsNothingInAnyUnit) {
    // In every unit pair, opening and closing without typing must report no change and record no
    // undo step. Even 333 mm, which does not come out even in metres or inches, must stay as
    // stored.
    for (auto [unit, repeatUnit] : {std::pair{1, 0}, {1, 1}, {0, 0}, {0, 1}}) {
        PropertiesBench b;
        b.Units(uint8_t(unit), uint8_t(repeatUnit));
        b.Add(600, 333);
        ASSERT_TRUE(b.model.Open(b.State(), 0));
        EXPECT_FALSE(b.model.Close(b.Composer(), b.History())) << unit << repeatUnit;
        EXPECT_EQ(b.History().UndoDepth(), 0u) << unit << repeatUnit;
        EXPECT_EQ(b.State().images[0].repeatWidth, 600u);
        EXPECT_EQ(b.State().images[0].repeatLength, 333u);
    }
}

// Three tiles of the 200 mm image give a 600 mm repeat, drawn 600 px wide at one pixel per
// millimetre. Fraction 1 of the 1000 px length is a step of 500. One undo brings back all three
// old values.
TEST(ImageProperties, CloseWritesTheEntryAsOneUndoStep) {
    PropertiesBench b;
    b.Add(0, 0);
    ASSERT_TRUE(b.model.Open(b.State(), 0));
    b.model.TilesXTyped(3);
    b.model.FractionYTyped(1);
    EXPECT_TRUE(b.model.Close(b.Composer(), b.History()));
    const LayoutImage& e = b.State().images[0];
    EXPECT_EQ(e.repeatWidth, 600u);
    EXPECT_EQ(e.drawnWidth, 600);
    EXPECT_EQ(e.stepY, 500u);
    EXPECT_EQ(b.History().UndoDepth(), 1u);
    b.editor->Undo();
    EXPECT_EQ(b.State().images[0].repeatWidth, 0u);
    EXPECT_EQ(b.State().images[0].drawnWidth, 200);
    EXPECT_EQ(b.State().images[0].stepY, 0u);
}

// A 1 x 1 px image is 0.1 mm, so its view width is 0 pixels. The expected maximum of 903 tiles and
// 50 tiles for a 50 mm repeat pin how the model copes with that. The second part reopens in metres
// and types ten million.
TEST(ImageProperties, TinyImagesAndHugeRepeatsStayInRange) {
    PropertiesBench b;
    // Under one view pixel each way.
    const std::string dot = b.Store(JobRecipe().Width(1).Lines(1).Dpi(254).Title("D"));
    b.Add(0, 0, 0, dot);
    ASSERT_EQ(b.State().images[0].viewWidth, 0);
    ASSERT_TRUE(b.model.Open(b.State(), 0));
    EXPECT_EQ(b.model.TilesXMaximum(), 903);
    b.model.RepeatXTyped(50);
    EXPECT_EQ(b.model.Values().tilesX, 50);
    // Ten million metres of repeat: kept at the most a length may be, with a drawn size that fits.
    b.Units(1, 1);
    ASSERT_TRUE(b.model.Open(b.State(), 0));
    b.model.RepeatYTyped(1e7);
    EXPECT_TRUE(b.model.Close(b.Composer(), b.History()));
    // The drawn height equals the clamp because one view pixel is one millimetre.
    EXPECT_EQ(b.State().images[0].repeatLength, ImagePropertiesModel::kMaxRepeatMm);
    EXPECT_EQ(b.State().images[0].drawnHeight, int32_t(ImagePropertiesModel::kMaxRepeatMm));
}

TEST(ImageProperties, ACloseAfterTheImageWentChangesNothing) {
    PropertiesBench b;
    b.Add(0, 0);
    ASSERT_TRUE(b.model.Open(b.State(), 0));
    b.model.TilesXTyped(2);
    // The image is removed between Open and Close. Close must then write nothing, and Open on the
    // same index fails since the list is empty.
    b.Composer().EditorRemoveImage(0);
    EXPECT_FALSE(b.model.Close(b.Composer(), b.History()));
    EXPECT_EQ(b.History().UndoDepth(), 0u);
    EXPECT_FALSE(b.model.Open(b.State(), 0));
}

}  // namespace
