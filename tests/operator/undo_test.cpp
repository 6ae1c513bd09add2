/*
 * Checks undo and redo in the layout composer. The Editor pushes undo actions the way the panel's
 * recorders do, and Text() reduces the editor state to a string for comparison. A table of
 * scripted sequences checks positions, repeats, the layout name and both history depths, plus how
 * many notices the panel raised when an undo or redo could not be applied. A second test checks
 * that arranging refreshes the view once, and that the drawn width stays correct when an edit is
 * redone after a scale change. A seeded random walk of 600 edits checks the list's rules after
 * every step.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "composer_support.h"
#include "operator/model/LayoutUnits.h"

namespace {

using namespace composertest;

// The edits as the panel's recorders make them.
struct Editor {
    ComposerBench& bench;
    // Filled by each test before any step runs: maps the title a test uses to the name under which
    // the bench stored that job.
    std::map<std::string, std::string> jobs;  // title -> stored name

    LayoutComposer& C() { return bench.Composer(); }
    UndoManager& H() { return bench.History(); }

    bool Add(const std::string& title) {
        // The image is always appended at the end of the list, and the undo action is pushed only
        // once the composer has accepted it, so a refused add leaves the history untouched.
        if (!C().EditorAddImage(bench.State().Count(), jobs[title], 0, 0, 0, 0, 0, 0)) return false;
        H().Push(std::make_unique<UndoAction_AddImage>(jobs[title], 0, 0, 0, 0, 0, 0));
        return true;
    }
    void Drop(std::initializer_list<const char*> titles) {
        // Grouping makes the drop a single undo step, but each add is still counted in the depths.
        // Dropping A and B and then undoing once gives "0/2".
        H().BeginGroup();
        for (const char* t : titles) Add(t);
        H().EndGroup();
    }
    void Remove(uint32_t i) {
        const LayoutImage& image = bench.State().images[i];
        // The action is recorded before the removal so that it copies the image as it still is; in
        // the opposite order, index i would name the next image, or lie past the end of the list.
        H().Push(std::make_unique<UndoAction_RemoveImage>(i, image.job->Name(), image));
        C().EditorRemoveImage(i);
    }
    void Change(uint32_t i, int32_t x, int32_t y, uint32_t repeatWidth = 0, uint32_t stepX = 0) {
        LayoutImage& image = bench.State().images[i];
        // The old properties are pushed first, then the image is edited in place, so undo restores
        // exactly what was there before.
        H().Push(std::make_unique<UndoAction_ImageProperties>(i, image));
        image.x = x;
        image.y = y;
        image.repeatWidth = repeatWidth;
        // The drawn width is derived from the repeat: with a repeat it is the repeat converted at
        // the current scale, otherwise it is the view width. The random test asserts this rule
        // after every step.
        image.drawnWidth = repeatWidth ? MmToView(repeatWidth, bench.State().scale) : image.viewWidth;
        image.stepX = stepX;
    }
    void Rename(const std::string& name) {
        // Goes through the panel's name parameter and the edit notification, as typing a name
        // would.
        bench.panel.nameParameter = name;
        C().LayoutNameEdited();
    }
    void Undo() { bench.editor->Undo(); }
    void Redo() { bench.editor->Redo(); }

    // "A@0,0 B@33,0 [name] 2/0": images, the name, then the number of actions in both histories.
    std::string Text() {
        // Images come in list order, each as title@x,y plus rN for a repeat and sM for a step;
        // then the name in brackets and the undo/redo depths.
        std::string text;
        for (const LayoutImage& image : bench.State().images) {
            text +=
                std::string(image.job->Header().title) + "@" + std::to_string(image.x) + "," + std::to_string(image.y);
            if (image.repeatWidth) text += "r" + std::to_string(image.repeatWidth);
            if (image.stepX) text += "s" + std::to_string(image.stepX);
            text += " ";
        }
        return text + "[" + bench.State().LayoutName + "] " + std::to_string(H().UndoDepth()) + "/" +
               std::to_string(H().RedoDepth());
    }
};

// Images 720 x 720 px at 360 dpi are 28 view pixels square; the 10 mm gap is 5.6 pixels.
TEST(UndoManager, Sequences) {
    // `notices` is how many notices the panel must have raised, one for each undo or redo that
    // failed.
    const struct {
        const char* what;
        std::function<void(Editor&)> steps;
        const char* want;
        int notices;
    } cases[] = {
        {"a drop is one step",
         [](Editor& e) {
             // The comma operator runs the calls left to right within one statement.
             e.Drop({"A", "B"}), e.Undo();
         },
         "[] 0/2", 0},
        {"redo brings a drop back in order",
         [](Editor& e) {
             e.Drop({"A", "B"}), e.Undo(), e.Redo();
         },
         "A@0,0 B@33,0 [] 2/0", 0},
        {"ungrouped actions go one at a time", [](Editor& e) { e.Add("A"), e.Add("B"), e.Undo(); }, "A@0,0 [] 1/1", 0},
        {"undo on an empty history", [](Editor& e) { e.Undo(), e.Redo(); }, "[] 0/0", 0},
        {"a new edit drops the redo history",
         [](Editor& e) { e.Drop({"A"}), e.Change(0, 100, 100), e.Undo(), e.Add("B"); }, "A@0,0 B@33,0 [] 2/0", 0},
        {"a move undone and redone", [](Editor& e) { e.Add("A"), e.Change(0, 100, 40), e.Undo(), e.Redo(); },
         "A@100,40 [] 2/0", 0},
        {"a removal comes back with its repeat and step at (0, 0)",
         [](Editor& e) {
             // Two adds and one change make 3. The removal makes 4, and its undo leaves 3/1 with
             // the repeat and step put back on A.
             e.Drop({"A", "B"}), e.Change(0, 0, 0, 500, 7), e.Remove(0), e.Undo();
         },
         "A@0,0r500s7 B@33,0 [] 3/1", 0},
        {"ten removals undone leave the image where it was",
         [](Editor& e) {
             // Each Remove/Undo pair returns to the same 3/1 state, so ten cycles must not move B
             // away from x = 100.
             e.Drop({"A", "B"}), e.Change(1, 100, 0);
             for (int i = 0; i < 10; ++i) e.Remove(1), e.Undo();
         },
         "A@0,0 B@100,0 [] 3/1", 0},
        {"a removal redone",
         [](Editor& e) {
             e.Drop({"A", "B", "C"}), e.Remove(1), e.Undo(), e.Redo();
         },
         "A@0,0 C@66,0 [] 4/0", 0},
        {"clear is one step, name included",
         [](Editor& e) {
             // Two adds and the rename give 3. The clear is undone in one step, yet it adds 4 to
             // the redo side, and the name comes back with the images.
             e.Drop({"A", "B"}), e.Rename("Mine"), e.C().ClearLayout(), e.Undo();
         },
         "A@0,0 B@33,0 [Mine] 3/4", 0},
        {"a name undone and redone", [](Editor& e) { e.Rename("One"), e.Rename("Two"), e.Undo(); }, "[One] 1/1", 0},
        {"an arrangement is one step",
         [](Editor& e) {
             // The four earlier actions plus two for the arrangement give 6/0; the arrangement
             // puts A and B back at their packed places.
             e.Drop({"A", "B"}), e.Change(0, 200, 200), e.Change(1, 300, 300), e.C().AutoArrangeLayout();
         },
         "A@0,0 B@33,0 [] 6/0", 0},
        {"one undo puts every arranged image back",
         [](Editor& e) {
             e.Drop({"A", "B"}), e.Change(0, 200, 200), e.Change(1, 300, 300), e.C().AutoArrangeLayout(), e.Undo();
         },
         "A@200,200 B@300,300 [] 4/2", 0},
        {"arranging an arranged layout records nothing",
         [](Editor& e) {
             // The images already sit where arranging puts them, so the depths stay at 2/0.
             e.Drop({"A", "B"}), e.C().AutoArrangeLayout();
         },
         "A@0,0 B@33,0 [] 2/0", 0},
        {"a redo whose job is gone drops the history, nothing else",
         [](Editor& e) {
             // B's job files are deleted before the redo, so the redo cannot bring B back. The
             // history is emptied and one notice is raised, while A stays.
             e.Add("A"), e.Add("B"), e.Undo();
             StoredJob::DeleteJobFiles(*e.bench.array, e.jobs["B"].c_str());
             e.Redo();
         },
         "A@0,0 [] 0/0", 1},
        {"an undo of an add whose image is not last fails",
         [](Editor& e) { e.Add("A"), e.Add("B"), e.C().EditorRemoveImage(1), e.Undo(), e.Undo(); }, "A@0,0 [] 0/0", 1},
        {"an index past the list fails",
         [](Editor& e) {
             // The removal bypasses the history, so undoing the change then points at index 1 of a
             // one-image list. That undo fails, the history is cleared and one notice is raised.
             e.Drop({"A", "B"}), e.Change(1, 50, 50), e.C().EditorRemoveImage(1), e.Undo();
         },
         "A@0,0 [] 0/0", 1},
        {"a removal whose job is gone fails",
         [](Editor& e) {
             // With A's job gone, undoing the removal cannot restore A. The history is cleared, so
             // the second Undo does nothing, and only C remains.
             e.Add("A"), e.Add("C"), e.Remove(0);
             StoredJob::DeleteJobFiles(*e.bench.array, e.jobs["A"].c_str());
             e.Undo(), e.Undo();
         },
         "C@33,0 [] 0/0", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh bench for every case keeps history, notices and stored jobs from leaking between
        // cases.
        ComposerBench bench;
        Editor editor{bench, {}};
        for (const char* t : {"A", "B", "C"}) editor.jobs[t] = bench.Store(JobRecipe().Width(720).Lines(720).Title(t));
        c.steps(editor);
        EXPECT_EQ(editor.Text(), c.want);
        // The notice count separates a failed undo or redo from one that did nothing at all.
        EXPECT_EQ(int(bench.panel.notices.size()), c.notices);
    }
}

// Arranging refreshes the pages once, with the list whole, so the panel's refresh sees the
// images (and leaves print and save enabled) however many images moved.
TEST(UndoManager, GroupsRefreshOnceAtTheEnd) {
    ComposerBench bench;
    Editor e{bench, {}};
    e.jobs["A"] = bench.Store(JobRecipe().Width(720).Lines(720));
    e.Drop({"A", "A", "A"});
    e.Change(0, 300, 300);
    std::vector<uint32_t> countsSeen;
    // Installed after the setup edits, so only refreshes caused by the arrangement are recorded.
    bench.panel.refreshed = [&] { countsSeen.push_back(bench.State().Count()); };
    e.C().AutoArrangeLayout();
    // Exactly {3} means a single refresh, made after every image was placed and none removed or
    // re-added on the way.
    EXPECT_EQ(countsSeen, std::vector<uint32_t>{3});
    bench.panel.refreshed = nullptr;
    // The stale drawn size of a kept entry follows the scale it is put back at.
    e.Change(1, 80, 80, 500);
    // Changing the media width changes the view scale, and the composer records an arrangement for
    // it.
    bench.panel.mediaWidth = 800;
    bench.Composer().MediaWidthChanged();
    e.Undo();  // the arrangement after the width change
    e.Undo();  // the change of image 1
    e.Redo();
    // Redoing image 1's change at the new scale must recompute its drawn width from the 500 mm
    // repeat, not keep the width from the old scale.
    EXPECT_EQ(bench.State().images[1].repeatWidth, 500u);
    EXPECT_EQ(bench.State().images[1].drawnWidth, MmToView(500, bench.State().scale));
}

// Random edits, undos and redos always leave a sound list: within its bounds, every entry with
// an open job and sizes that follow from its repeats, and the titles in step with the history.
TEST(UndoManager, RandomEditsKeepTheListSound) {
    ComposerBench bench;
    Editor e{bench, {}};
    for (const char* t : {"A", "B", "C", "D"})
        e.jobs[t] = bench.Store(JobRecipe().Width(360 + 300 * (t[0] - 'A')).Lines(400).Title(t));
    // A fixed seed gives the same 600-step walk on every run.
    std::mt19937 random(7);
    for (int step = 0; step < 600; ++step) {
        const uint32_t count = bench.State().Count();
        // Seven kinds of step. Adds and drops are skipped once the list holds 120 images, and
        // removals and changes are skipped on an empty list.
        switch (random() % 7) {
            case 0:
                if (count < 120) e.Add(std::string(1, char('A' + random() % 4)));
                break;
            case 1:
                if (count) e.Remove(random() % count);
                break;
            case 2:
                // The repeat is 0, 300 or 600 mm, so the drawn width is checked both with and
                // without a repeat.
                if (count) e.Change(random() % count, random() % 900, random() % 400, random() % 3 * 300);
                break;
            case 3:
                e.Undo();
                break;
            case 4:
                e.Redo();
                break;
            case 5:
                if (count < 120) e.Drop({"A", "B"});
                break;
            case 6:
                // Arranging runs on only a quarter of the times this case is drawn.
                if (random() % 4 == 0) e.C().AutoArrangeLayout();
                break;
        }
        const LayoutEditorState& state = bench.State();
        ASSERT_LE(state.Count(), LayoutEditorState::kMaxImages);
        for (const LayoutImage& image : state.images) {
            ASSERT_TRUE(image.job);
            ASSERT_EQ(image.drawnWidth, image.repeatWidth ? MmToView(image.repeatWidth, state.scale) : image.viewWidth);
            ASSERT_LE(image.repeatWidth, 1600u);
        }
        // The caption shows the count from two images up: three images give "<Layout> (3
        // <images>)", while zero or one give "<Layout>".
        ASSERT_EQ(bench.panel.caption, state.Count() >= 2 ? "<Layout> (" + std::to_string(state.Count()) + " <images>)"
                                                          : std::string("<Layout>"));
    }
    // No notices means no undo or redo in the walk failed to apply.
    EXPECT_TRUE(bench.panel.notices.empty());
    // Everything undone is the empty list again.
    while (bench.History().CanUndo()) e.Undo();
    EXPECT_EQ(bench.State().Count(), 0u);
}

}  // namespace
