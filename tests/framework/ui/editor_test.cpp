/*
 * Tests the layout editor that F4 opens beside the panel. First come the pure clamping rules of
 * EditRect. Then a panel fixture with a two-button test page covers selection by tap, key and drag
 * edits stored as overrides of the page, the editor's menu lines, saving a layout file, and
 * rebuilding on a skin change. The page object is global and keeps overrides between tests, so the
 * override of the edited button is removed both in SetUp and in TearDown. Saved layouts go to a
 * temporary program root per process.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "framework/core/languages/Languages.h"
#include "framework/ui/editor/EditRect.h"
#include "framework/ui/editor/LayoutEditorHost.h"
#include "framework/ui/page/ZKFpage.h"
#include "framework/ui/widget/WidgetStyle.h"
#include "framework/ui/widget/ZKFwidget.h"
#include "tests/framework/ui/GoldenImage.h"
#include "tests/framework/ui/panel_fixture.h"

using namespace zkf;
namespace fs = std::filesystem;

namespace {

// The button every test selects and edits.
constexpr uint32_t kId = 1600;
constexpr uint32_t kOtherId = 1601;

class EditorPage : public ZKFpage {
public:
    using ZKFpage::ZKFpage;
    void Build() override {
        ClearWidgets();
        // Coordinates are written as 4096 plus a pixel value. The tests see this button at 300,200
        // with size 300x80, and its stored override width as 4096 + 299.
        AddWidgetRow(1, 0, 0, 4096 + 300, 4096 + 200, 4096 + 300, 4096 + 80, nullptr, UI_BUTTON | UI_CENTER, kId,
                     "Edited", {"Edit me", nullptr});
        // A second button at level three; the editor gives it a black frame, unlike the yellow one
        // of the selection.
        AddWidgetRow(1, 0, 0, 4096 + 700, 4096 + 200, 4096 + 200, 4096 + 80, nullptr,
                     UI_BUTTON | UI_CENTER | UiLevel(3), kOtherId, "Other", {"<Level three>", nullptr});
    }
};
// A global instance, so any override stored on it outlives the test that made it.
EditorPage gEditorPage("EditorPage");

struct EditorFixture : uitest::PanelFixture {
    std::unique_ptr<LayoutEditorHost> host;
    fs::path root;

    void SetUp() override {
        PanelFixture::SetUp();
        // Cleared before the editor attaches, so an override left by an earlier test does not move
        // the button.
        gEditorPage.RemoveOverride(int(kId));
        host = std::make_unique<LayoutEditorHost>(*panel);
        host->Attach();
        // Saved layouts go to a folder of this test, not the shared test skin.
        root = fs::temp_directory_path() / ("editor_test_" + std::to_string(getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "Skins" / "Test");
        // Set after the folders exist, so a save writes under root/Skins/Test.
        panel->SetProgramRoot(root.string());
    }
    void TearDown() override {
        // The host was built on the panel, so it is destroyed before the panel fixture tears down.
        host.reset();
        gEditorPage.RemoveOverride(int(kId));
        PanelFixture::TearDown();
        fs::remove_all(root);
    }
    UIeditor& Ed() { return *host->Editor(); }
    // Press and release 1 ms apart, then time is moved to the release so both events are handled.
    void Key(plat::Key key, uint32_t modifiers = 0) {
        int64_t t = Now() + 1000;
        headless->InjectKey(key, t, true, modifiers);
        headless->InjectKey(key, t + 1, false, modifiers);
        At(t + 1);
    }
    void Tap(int x, int y) {
        int64_t t = Now() + 1000;
        Down(x, y, t);
        Up(x, y, t + 10);
    }
    void ClickLine(int line) {
        plat::Rect r = Ed().ScreenRect();
        Tap(r.x + 20, r.y + UIeditor::kLineTop + UIeditor::kLineHeight * line + 7);
    }
    const ZKFwidget& Widget() { return panel->GetWidget(int(kId)); }
    plat::Rect WidgetRect() { return Widget().Bounds(); }
    const LayoutOverride* Override() {
        for (const LayoutOverride& o : gEditorPage.Overrides())
            if (o.id == kId) return &o;
        return nullptr;
    }
    // Taps the middle of the edited button (300..600 by 200..280); with the editor open this
    // selects it instead of pressing it.
    void OpenAndSelect() {
        panel->ShowPage("EditorPage");
        Key(plat::Key::F4);
        ASSERT_TRUE(Ed().IsOpen());
        Tap(450, 240);  // selects instead of pressing
        ASSERT_EQ(Ed().SelectedId(), kId);
    }
};

}  // namespace

// In this table the grip codes act as bits: 8 left, 4 right, 2 top, 5 right with bottom, 10 left
// with top, and 15 moves. Positions stay in 0..4095 and sizes at least 1. For example, the left
// edge dragged by 1000 from x 100, width 300, passes the right edge at 400, so x stops at 399 and
// the width at 1. Stepped moves by one, or resizes when shift is given, and does nothing at 0 or
// at size 1.
TEST(EditRect, MovesAndDragsStayInsideTheStoredRange) {
    const EditRect r{100, 100, 300, 80};
    struct Case {
        const char* what;
        EditRect got, expected;
    } cases[] = {
        {"move", r.Dragged(15, 10, -5), {110, 95, 300, 80}},
        {"move past the left edge stops at 0", r.Dragged(15, -500, 0), {0, 100, 300, 80}},
        {"move past 4095 stops", r.Dragged(15, 5000, 5000), {4095, 4095, 300, 80}},
        {"left edge", r.Dragged(8, 20, 0), {120, 100, 280, 80}},
        {"left edge across the right", r.Dragged(8, 1000, 0), {399, 100, 1, 80}},
        {"right edge across the left", r.Dragged(4, -1000, 0), {100, 100, 1, 80}},
        {"top edge across the bottom", r.Dragged(2, 0, 500), {100, 179, 300, 1}},
        {"bottom-right corner", r.Dragged(5, 10, 10), {100, 100, 310, 90}},
        {"top-left corner past 0", r.Dragged(10, -200, -200), {0, 0, 400, 180}},
        {"right edge past 4095 keeps the size in range", r.Dragged(4, 9000, 0), {100, 100, 4095, 80}},
        {"key left", r.Stepped(-1, 0, false), {99, 100, 300, 80}},
        {"key left at 0", EditRect{0, 0, 10, 10}.Stepped(-1, 0, false), {0, 0, 10, 10}},
        {"shift left", r.Stepped(-1, 0, true), {100, 100, 299, 80}},
        {"shift up at size 1", EditRect{5, 5, 1, 1}.Stepped(0, -1, true), {5, 5, 1, 1}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

TEST_F(EditorFixture, OpensWithF4BesideThePanelAndIsDraggedByItsTitle) {
    Key(plat::Key::F4);
    ASSERT_TRUE(Ed().IsOpen());
    EXPECT_EQ(Ed().Title(), "UI Editor");
    plat::Rect r = Ed().ScreenRect();
    EXPECT_EQ(r, (plat::Rect{1920 - UIeditor::kWidth, 10, UIeditor::kWidth, UIeditor::kHeight}))
        << "the log area is off this screen, so the window is kept on it";
    EXPECT_EQ(Ed().LineText(0), std::string("Page: ") + std::string(40, ' ')) << "no page active";
    int64_t t = Now() + 1000;
    // Grabs the title strip 5 pixels below the top. The window follows the pointer's travel of
    // -600 across and +295 down.
    Down(r.x + 100, r.y + 5, t);
    Move(r.x - 500, r.y + 300, t + 10);
    Up(r.x - 500, r.y + 300, t + 20);
    EXPECT_EQ(Ed().ScreenRect().x, r.x - 600);
    EXPECT_EQ(Ed().ScreenRect().y, r.y + 295);
    Key(plat::Key::F4);
    EXPECT_FALSE(Ed().IsOpen());
    EXPECT_FALSE(Ed().Active());
}

TEST_F(EditorFixture, KeysAndClicksStoreOverridesOfTheSelectedWidget) {
    OpenAndSelect();
    EXPECT_TRUE(panel->log.empty() ||
                std::find(panel->log.begin(), panel->log.end(), "command1600") == panel->log.end())
        << "a press while editing selects, never operates";
    EXPECT_EQ(Ed().LineText(0).substr(0, 16), "Page: EditorPage");
    // Removing when no override is stored leaves none.
    ClickLine(UIeditor::kLineRemoveOverride);
    EXPECT_EQ(Override(), nullptr) << "nothing to remove";

    // Shift+Left narrows the button by one, stored as 4096 + 299 and drawn at once. Down then
    // moves it one pixel lower.
    Key(plat::Key::Left, plat::Modifier::Shift);
    ASSERT_NE(Override(), nullptr);
    EXPECT_EQ(Override()->w, 4096 + 299);
    EXPECT_EQ(WidgetRect(), (plat::Rect{300, 200, 299, 80})) << "shown at once";
    Key(plat::Key::Down);
    EXPECT_EQ(WidgetRect(), (plat::Rect{300, 201, 299, 80}));

    bool ids = Ed().showIds;
    gEditorPage.RemoveOverride(int(kId));
    panel->ShowPage(nullptr);
    ClickLine(1);
    EXPECT_NE(Ed().showIds, ids);
    EXPECT_NE(Override(), nullptr) << "any click with a selection pins the widget's rectangle";

    for (int i = 0; i < 11; ++i) ClickLine(13);
    EXPECT_EQ(Widget().style & UI_ALIGN_MASK, UI_CENTER) << "eleven steps come back round";
    ClickLine(13);
    EXPECT_EQ(Widget().style & UI_ALIGN_MASK, UI_RIGHT);
    ClickLine(14);
    EXPECT_TRUE(Widget().style & UI_SMALL);
    // The remove line is lit while an override exists; removing it restores the built rectangle
    // 300,200,300,80.
    EXPECT_TRUE(Ed().LineOn(UIeditor::kLineRemoveOverride));
    ClickLine(UIeditor::kLineRemoveOverride);
    EXPECT_EQ(Override(), nullptr);
    EXPECT_EQ(WidgetRect(), (plat::Rect{300, 200, 300, 80}));
}

TEST_F(EditorFixture, DraggingTheSelectedWidgetMovesOrResizesItWithinRange) {
    OpenAndSelect();
    struct Case {
        plat::Point grab, to;
        plat::Rect expected;
    } cases[] = {
        {{450, 240}, {470, 250}, {320, 210, 300, 80}},  // middle: a move
        {{302, 240}, {-400, 240}, {0, 200, 600, 80}},   // left edge past the panel's edge
        {{598, 240}, {100, 240}, {300, 200, 1, 80}},    // right edge across the left
    };
    // Each drag starts from the built rectangle and passes a midway point. Grabbing 2 pixels
    // inside an edge takes that edge; the middle moves the whole button. The left edge taken to
    // -400 stops at 0 while the right edge stays at 600.
    for (const Case& c : cases) {
        gEditorPage.RemoveOverride(int(kId));
        panel->ShowPage(nullptr);
        int64_t t = Now() + 1000;
        Down(c.grab.x, c.grab.y, t);
        Move((c.grab.x + c.to.x) / 2, (c.grab.y + c.to.y) / 2, t + 10);
        Move(c.to.x, c.to.y, t + 20);
        Up(c.to.x, c.to.y, t + 30);
        EXPECT_EQ(WidgetRect(), c.expected) << c.grab.x << " -> " << c.to.x;
    }
    gEditorPage.RemoveOverride(int(kId));
    panel->ShowPage(nullptr);
    // Near a side the cursor is a one-way size cursor, at a top corner a diagonal one, in the
    // middle the move cursor, and off the widget the arrow.
    struct Hover {
        plat::Point at;
        plat::CursorShape cursor;
    } hovers[] = {{{598, 240}, plat::CursorShape::SizeWE},   {{450, 202}, plat::CursorShape::SizeNS},
                  {{302, 202}, plat::CursorShape::SizeNWSE}, {{598, 202}, plat::CursorShape::SizeNESW},
                  {{450, 240}, plat::CursorShape::SizeAll},  {{900, 600}, plat::CursorShape::Arrow}};
    for (const Hover& h : hovers) {
        Move(h.at.x, h.at.y, Now() + 10);
        EXPECT_EQ(headless->Cursor(), h.cursor) << h.at.x << "," << h.at.y;
    }
}

TEST_F(EditorFixture, SaveLayoutWritesTheActivePagesAndShowsAFailure) {
    OpenAndSelect();
    // One step right creates an override to save; the file is named after the page, under
    // Skins/Test/Layout.
    Key(plat::Key::Right);
    ClickLine(UIeditor::kLineSave);
    fs::path file = root / "Skins" / "Test" / "Layout" / "EditorPage.pld";
    EXPECT_TRUE(fs::exists(file));
    EXPECT_FALSE(Ed().SaveFailed());
    EXPECT_EQ(Ed().LineText(UIeditor::kLineSave), "SAVE_LAYOUT");

    fs::remove_all(root / "Skins" / "Test" / "Layout");
    // A plain file where the Layout folder should be makes the save fail; the menu line then reads
    // SAVE FAILED.
    std::ofstream(root / "Skins" / "Test" / "Layout") << "a file where the folder should be";
    ClickLine(UIeditor::kLineSave);
    EXPECT_TRUE(Ed().SaveFailed());
    EXPECT_EQ(Ed().LineText(UIeditor::kLineSave), "SAVE FAILED");
    EXPECT_NE(Override(), nullptr) << "the unsaved override stays";
}

TEST_F(EditorFixture, ThemeReloadClosesTheOpenEditorFirst) {
    OpenAndSelect();
    UIeditor* old = host->Editor();
    plat::Window* oldWindow = old->PlatformWindow();
    // Changing the skin leaves a new, closed editor whose window is not the old one. After that,
    // taps press widgets again.
    panel->SetSkin("Test");
    At(Now() + 10);
    ASSERT_NE(host->Editor(), nullptr);
    EXPECT_FALSE(host->Editor()->IsOpen());
    for (plat::Window* w : loop->GetCompositor().Stack()) EXPECT_NE(w, oldWindow) << "the old editor's window is gone";
    Tap(450, 240);
    EXPECT_NE(std::find(panel->log.begin(), panel->log.end(), "command1600"), panel->log.end())
        << "presses operate widgets again";
}

TEST_F(EditorFixture, TheOpenEditorMarksEveryWidgetWithItsFrameIdAndLevelUntilItCloses) {
    // Compares only the colour part of a pixel, masking off the top byte.
    const auto rgb = [&](int x, int y) { return headless->Snapshot().At(x, y) & 0xFFFFFF; };
    OpenAndSelect();
    // The yellow frame is drawn on the button's own edges: x 300 and 599, and y 279 at the bottom.
    EXPECT_EQ(rgb(300, 240), 0xFFFF00u) << "the selected widget's frame is yellow";
    EXPECT_EQ(rgb(599, 240), 0xFFFF00u);
    EXPECT_EQ(rgb(700, 240), 0x000000u) << "every other widget's frame is black";
    EXPECT_EQ(rgb(450, 279), 0xFFFF00u);

    ClickLine(1);  // SHOW_IDS
    ClickLine(3);  // SHOW_AUTH_LEVEL
    ClickLine(4);  // CHECK_TRANSLATION
    EXPECT_TRUE(TheLanguages().CheckLocalization());
    EXPECT_TRUE(Widget().textColour.on) << "an untranslated caption is coloured by the check";
    plat::Bitmap shot = headless->Snapshot();
    // Copies the 640x120 region at 280,180, holding both buttons and their marks, for the golden
    // comparison.
    plat::Bitmap area(640, 120);
    for (int y = 0; y < area.Height(); ++y)
        for (int x = 0; x < area.Width(); ++x) area.Row(y)[x] = shot.At(280 + x, 180 + y);
    EXPECT_TRUE(uitest::MatchesGolden(area, "editor_marks", 8));

    Key(plat::Key::F4);
    ASSERT_FALSE(Ed().IsOpen());
    EXPECT_NE(rgb(300, 240), 0xFFFF00u) << "closed, the panel has its own look again";
    EXPECT_NE(rgb(700, 240), 0x000000u);
    EXPECT_FALSE(TheLanguages().CheckLocalization());
    EXPECT_FALSE(Widget().textColour.on);
    // Reopening brings the translation check back with its old value; the last F4 leaves the
    // editor closed at the end of the test.
    Key(plat::Key::F4);
    EXPECT_TRUE(TheLanguages().CheckLocalization()) << "the switches keep their values between openings";
    Key(plat::Key::F4);
}
