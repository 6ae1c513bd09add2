/*
 * Tests the job list model: picking a job to start, action codes per table, questions and the
 * records they act on, records sharing a name and their layout file, and emptying the trash. It
 * also covers row and active-box swipes, view mode 2, drag reordering and the copies keypad.
 * JobListBench gives the list and the active box their panel areas and points the router's job
 * target at the list, so tests can drive it as the panel does with press, move and release. The
 * fake panel supplies answers, typed numbers and a busy flag, and records the questions, notices
 * and events the list produces.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/printer/PrintControl.h"
#include "tests/operator/list_support.h"

using namespace jx;
using namespace listtest;

namespace {

// Creates the parent directories, writes the text and reports the stream's state, so an ASSERT
// catches a file that could not be written.
bool WriteFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
    return bool(out);
}

// The main page's job list: area 1 from (10, 300) to (466, 1000), the active box above it.
struct JobListBench : composertest::ComposerBench {
    FakeListPanel panel;
    PanelAreas areas;
    ListTargets targets;
    GestureRouter router{areas, targets};
    PrintControl print;
    // Members are built in declaration order, so tables, print, router and panel exist before the
    // list is constructed from them.
    JobList list{tables, print, array.get(), router, panel};
    static constexpr PanelRect kList{10, 300, 466, 1000};
    static constexpr PanelRect kBox{10, 50, 466, 290};

    JobListBench() {
        areas.SetArea(kAreaJobList, kList.left, kList.top, kList.Width(), kList.Height());
        areas.SetArea(kAreaActiveJob, kBox.left, kBox.top, kBox.Width(), kBox.Height());
        // Without this, presses the router hands to the job target would reach no list.
        targets.jobs = &list;
        list.LayoutList(kList, kBox);
    }
    // Rescroll runs once, after all rows are appended, so the list works on the filled table.
    void Fill(QueueDatabase& t, std::initializer_list<std::pair<const char*, uint8_t>> rows) {
        for (const auto& [name, state] : rows) t.Append(Job(name, state), true);
        list.Rescroll();
    }
    // The y 50 px below a row's top, e.g. row 0 at 350 with the list's top at 300.
    int32_t RowMid(int row) const { return kList.top + row * list.RowHeight() + 50; }
    // A half-way move comes before the full one, so the router sees a drag in progress before the
    // final point and the release.
    void Swipe(int row, int32_t dx) {
        router.OnPress(true, 200, RowMid(row));
        router.OnMove(true, 200 + dx / 2, RowMid(row));
        router.OnMove(true, 200 + dx, RowMid(row));
        router.OnRelease(true, 200 + dx, RowMid(row));
    }
    // The row's drag offset is read under the table's guard, as every record access in these tests
    // is.
    int16_t Offset(QueueDatabase& t, int row) {
        QueueDatabase::Guard g({&t});
        return RowScratch::Of(*t.At(row)).dragOffset;
    }
};

// A paused first record holds the queue, skipped records are passed over, a busy panel starts
// nothing, and an all-skipped queue has nothing to start.
TEST(JobListAutoStart, StartsTheFirstPlayableJobUnlessSomethingHoldsIt) {
    struct Case {
        std::vector<uint8_t> states;
        bool busy;
        int moved;  // index of the record that goes to the active table, -1 none
    } cases[] = {
        {{kJobPaused, kJobReady}, false, -1},    {{kJobSkipped, kJobReady}, false, 1},
        {{kJobReady, kJobReady}, false, 0},      {{kJobReady}, true, -1},
        {{kJobSkipped, kJobSkipped}, false, -1},
    };
    for (const Case& c : cases) {
        JobListBench b;
        b.panel.asyncBusy = c.busy;
        for (size_t i = 0; i < c.states.size(); ++i)
            b.tables.out.Append(Job(("L" + std::to_string(i)).c_str(), c.states[i]), true);
        EXPECT_EQ(b.list.AutoStart(), c.moved >= 0);
        if (c.moved >= 0) {
            EXPECT_EQ(Names(b.tables.outActive), std::vector<std::string>{"L" + std::to_string(c.moved)});
            // Starting a job moves its record to the active table and posts event 52 once.
            EXPECT_EQ(b.panel.events, std::vector<int>{52});
            // One job at a time: the active table holds one.
            EXPECT_FALSE(b.list.AutoStart());
        } else {
            EXPECT_EQ(b.tables.outActive.Count(), 0);
            EXPECT_TRUE(b.panel.events.empty());
        }
    }
}

// Codes 2 (trash) and 6 (archive) ask, and a "no" changes nothing and returns false. Codes 9 and
// 10 set B's state in place, and codes 3 and 4 restore a trashed record to the queue as ready or
// paused. In the trash, code 1 deletes only after a "yes", yet returns true either way; code 7
// moves an archived record back to the queue, and codes 11 and 12 copy it there as ready or
// paused.
TEST(JobListActions, EachCodeByTableAndAnswer) {
    struct Case {
        JobList::Table table;
        int code;
        bool answer;
        bool result;
        std::vector<std::string> shownAfter, queueAfter, trashAfter, archiveAfter;
        uint8_t queueState;  // state of "B" in the queue afterwards, 0 = not checked
    } cases[] = {
        {JobList::kQueue, 2, false, false, {"A", "B"}, {"A", "B"}, {}, {}, 0},
        {JobList::kQueue, 2, true, true, {"A"}, {"A"}, {"B"}, {}, 0},
        {JobList::kQueue, 6, false, false, {"A", "B"}, {"A", "B"}, {}, {}, 0},
        {JobList::kQueue, 6, true, true, {"A"}, {"A"}, {}, {"B"}, 0},
        {JobList::kQueue, 9, true, true, {"A", "B"}, {"A", "B"}, {}, {}, kJobPaused},
        {JobList::kQueue, 10, true, true, {"A", "B"}, {"A", "B"}, {}, {}, kJobSkipped},
        {JobList::kTrash, 3, false, true, {"A"}, {"B"}, {"A"}, {}, kJobReady},
        {JobList::kTrash, 4, false, true, {"A"}, {"B"}, {"A"}, {}, kJobPaused},
        {JobList::kTrash, 1, false, true, {"A", "B"}, {}, {"A", "B"}, {}, 0},
        {JobList::kTrash, 1, true, true, {"A"}, {}, {"A"}, {}, 0},
        {JobList::kArchive, 7, true, true, {"A"}, {"B"}, {}, {"A"}, 0},
        {JobList::kArchive, 11, true, true, {"A", "B"}, {"B"}, {}, {"A", "B"}, kJobReady},
        {JobList::kArchive, 12, true, true, {"A", "B"}, {"B"}, {}, {"A", "B"}, kJobPaused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code) + " answer " + std::to_string(c.answer));
        JobListBench b;
        QueueDatabase& t = b.list.TableAt(c.table);
        b.Fill(t, {{"A", kJobReady}, {"B", kJobReady}});
        b.list.ShowTable(c.table);
        // One answer per case; codes that do not ask leave it unread.
        b.panel.answers = {c.answer};
        {
            QueueDatabase::Guard g({&t});
            t.At(1)->selected = 1;
        }
        EXPECT_EQ(b.list.ItemAction(c.code), c.result);
        EXPECT_EQ(Names(t), c.shownAfter);
        EXPECT_EQ(Names(b.tables.out), c.queueAfter);
        EXPECT_EQ(Names(b.tables.outTrash), c.trashAfter);
        EXPECT_EQ(Names(b.tables.outArchive), c.archiveAfter);
        if (c.queueState) {
            QueueDatabase::Guard g({&b.tables.out});
            EXPECT_EQ(b.tables.out.Find("B")->Job().state, c.queueState);
        }
        // Questions only where an action cannot be taken back.
        const bool asks = c.code == 1 || c.code == 2 || c.code == 6 || c.code == 7;
        EXPECT_EQ(b.panel.questions.size(), asks ? 1u : 0u);
        // Every action, whichever answer it got, closes the selection.
        EXPECT_FALSE(b.list.SelectionOpen());
    }
}

TEST(JobListActions, AQuestionActsOnWhatWasPickedEvenWhenTheSelectionChangedMeanwhile) {
    JobListBench b;
    b.Fill(b.tables.out, {{"A", kJobReady}, {"B", kJobReady}});
    {
        QueueDatabase::Guard g({&b.tables.out});
        b.tables.out.At(0)->selected = 1;
    }
    // Events handled inside the question clear the selection and mark another record.
    b.panel.duringQuestion = [&] {
        QueueDatabase::Guard g({&b.tables.out});
        b.tables.out.At(0)->selected = 0;
        b.tables.out.At(1)->selected = 1;
    };
    EXPECT_TRUE(b.list.ItemAction(2));
    EXPECT_EQ(Names(b.tables.outTrash), std::vector<std::string>{"A"});
    EXPECT_EQ(Names(b.tables.out), std::vector<std::string>{"B"});
}

// A printed layout played again is listed twice under one name. With one of the two rows
// selected, every action moves, changes, copies or deletes that one record only, and the
// layout's file stays while the other record still names it.
TEST(JobListActions, OfTwoRecordsOfOneNameOnlyTheSelectedOneActs) {
    struct Case {
        JobList::Table table;
        int code;
        int shownAfter, queueAfter, trashAfter, archiveAfter;  // records named "X"
        uint8_t changedState;                                  // the state the selected record takes, 0 = none
    } cases[] = {
        {JobList::kQueue, 2, 1, 1, 1, 0, 0},    {JobList::kQueue, 6, 1, 1, 0, 1, 0},
        {JobList::kQueue, 8, 2, 2, 0, 0, 1},    {JobList::kQueue, 9, 2, 2, 0, 0, 2},
        {JobList::kQueue, 10, 2, 2, 0, 0, 3},   {JobList::kPrinted, 2, 1, 0, 1, 0, 0},
        {JobList::kPrinted, 6, 1, 0, 0, 1, 0},  {JobList::kPrinted, 11, 2, 1, 0, 0, 0},
        {JobList::kPrinted, 12, 2, 1, 0, 0, 0}, {JobList::kArchive, 2, 1, 0, 1, 1, 0},
        {JobList::kArchive, 7, 1, 1, 0, 1, 0},  {JobList::kArchive, 11, 2, 1, 0, 2, 0},
        {JobList::kTrash, 1, 1, 0, 1, 0, 0},    {JobList::kTrash, 3, 1, 1, 1, 0, 0},
        {JobList::kTrash, 4, 1, 1, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("table " + std::to_string(c.table) + " code " + std::to_string(c.code));
        JobListBench b;
        QueueDatabase& t = b.list.TableAt(c.table);
        // Alike in all they hold but their state, as the two rows of a layout printed twice.
        const uint8_t kept = c.table == JobList::kQueue ? kJobReady : kJobPrinted;
        b.Fill(t, {{"X", kept}, {"X", kept}});
        // One file serves both records, since they share the name X.
        const std::string file = b.array->MemberPath(0, "layout", "X.layout");
        ASSERT_TRUE(WriteFile(file, "layout"));
        b.list.ShowTable(c.table);
        {
            QueueDatabase::Guard g({&t});
            t.At(1)->selected = 1;
        }
        ASSERT_TRUE(b.list.ItemAction(c.code));
        auto count = [](QueueDatabase& table) { return int(Names(table).size()); };
        // The shown table's own count is the one given for it.
        auto expect = [&](QueueDatabase& table, int n) {
            EXPECT_EQ(count(table), &table == &t ? c.shownAfter : n) << table.Name();
        };
        expect(t, c.shownAfter);
        expect(b.tables.out, c.queueAfter);
        expect(b.tables.outTrash, c.trashAfter);
        expect(b.tables.outArchive, c.archiveAfter);
        if (c.changedState) {
            QueueDatabase::Guard g({&t});
            EXPECT_EQ(t.At(0)->Job().state, kept);
            EXPECT_EQ(t.At(1)->Job().state, c.changedState);
        }
        EXPECT_TRUE(std::filesystem::exists(file)) << "another record still names the layout";
        // Code 1 is deletion from the trash; deleting the one X left there as well must take the
        // file.
        if (c.code == 1) {
            // The last record of the name takes the file with it.
            {
                QueueDatabase::Guard g({&t});
                t.At(0)->selected = 1;
            }
            ASSERT_TRUE(b.list.ItemAction(1));
            EXPECT_EQ(count(t), 0);
            EXPECT_FALSE(std::filesystem::exists(file));
        }
    }
}

// Emptying the trash keeps a layout's file while a record of another table names it.
TEST(JobListActions, EmptyingTheTrashKeepsTheFilesOfLayoutsListedElsewhere) {
    JobListBench b;
    // X is also listed in the printed table, Y only in the trash, so emptying removes Y's file and
    // keeps X's.
    b.Fill(b.tables.outTrash, {{"X", kJobPrinted}, {"Y", kJobPrinted}});
    b.Fill(b.tables.outPrinted, {{"X", kJobPrinted}});
    const std::string x = b.array->MemberPath(0, "layout", "X.layout");
    const std::string y = b.array->MemberPath(0, "layout", "Y.layout");
    ASSERT_TRUE(WriteFile(x, "layout") && WriteFile(y, "layout"));
    b.list.EmptyTrash();
    EXPECT_EQ(b.tables.outTrash.Count(), 0);
    EXPECT_TRUE(std::filesystem::exists(x));
    EXPECT_FALSE(std::filesystem::exists(y));
}

TEST(JobListGestures, SwipeOpensOrClosesByDistanceAndButtonsOutsideDoNothing) {
    JobListBench b;
    b.Fill(b.tables.out, {{"A", kJobReady}, {"B", kJobReady}});
    // 100 px falls back; 200 px shows 160 + 40^0.7 and rests open at 160.
    b.Swipe(0, 100);
    EXPECT_EQ(b.Offset(b.tables.out, 0), 0);
    b.router.OnPress(true, 200, b.RowMid(0));
    b.router.OnMove(true, 300, b.RowMid(0));
    b.router.OnMove(true, 400, b.RowMid(0));
    // 160 px plus the overshoot 40^0.7, about 13.2, rounded to 13; the release drops the overshoot
    // and the row rests at 160.
    EXPECT_EQ(b.Offset(b.tables.out, 0), 160 + 13);
    b.router.OnRelease(true, 400, b.RowMid(0));
    EXPECT_EQ(b.Offset(b.tables.out, 0), 160);
    // OpenRow counts from 1, so row 0 reads as 1 and no open row as 0.
    EXPECT_EQ(b.list.OpenRow(), 1u);
    // Left of the list's edge beyond the two buttons, and inside the row: nothing, and the row closes.
    struct Hit {
        int32_t x;
        std::vector<std::string> archive;
    } hits[] = {{5, {}}, {400, {}}};
    // x = 5 is left of the list's left edge (10) and x = 400 is inside the row; neither archives,
    // and both close the row.
    for (const Hit& h : hits) {
        b.router.OnPress(true, h.x, b.RowMid(0));
        b.router.OnRelease(true, h.x, b.RowMid(0));
        EXPECT_EQ(Names(b.tables.outArchive), h.archive) << h.x;
    }
    EXPECT_EQ(b.list.OpenRow(), 0u);
    // Open again and press the button next to the row: archive.
    b.Swipe(0, 200);
    b.panel.answers = {true};
    // x = 130 lies within the 160 px the open row exposes; the answer list supplies the "yes" the
    // archive question needs.
    b.router.OnPress(true, 10 + 160 - 40, b.RowMid(0));
    b.router.OnRelease(true, 10 + 160 - 40, b.RowMid(0));
    EXPECT_EQ(Names(b.tables.outArchive), std::vector<std::string>{"A"});
}

TEST(JobListGestures, ViewModeTwoNeitherSwipesNorMultiSelects) {
    JobListBench b;
    b.panel.viewMode = 2;
    // LayoutList runs again after the view mode is set, since the bench laid the list out with the
    // default mode.
    b.list.LayoutList(JobListBench::kList, JobListBench::kBox);
    b.Fill(b.tables.out, {{"A", kJobReady}});
    b.Swipe(0, 200);
    EXPECT_EQ(b.Offset(b.tables.out, 0), 0);
    b.router.OnPress(true, 200, JobListBench::kList.top + 10);
    b.router.OnLongPress(true, 200, JobListBench::kList.top + 10);
    EXPECT_EQ(b.list.MultiCount(), 0u);
}

TEST(JobListGestures, AReorderIsSavedAndOneOutsideTheTableChangesNothing) {
    struct Case {
        int32_t dy;
        std::vector<std::string> order;
    } cases[] = {{212, {"B", "C", "A"}}, {0 + 40, {"A", "B", "C"}}, {2000, {"A", "B", "C"}}};
    for (const Case& c : cases) {
        JobListBench b;
        b.Fill(b.tables.out, {{"A", kJobReady}, {"B", kJobReady}, {"C", kJobReady}});
        // The press is 10 px inside the list's right edge, where a vertical drag moves the row
        // rather than scrolling.
        const int32_t x = JobListBench::kList.right - 10, y = b.RowMid(0);
        b.router.OnPress(true, x, y);
        b.router.OnMove(true, x, y + c.dy / 2);
        b.router.OnMove(true, x, y + c.dy);
        b.router.OnRelease(true, x, y + c.dy);
        EXPECT_EQ(Names(b.tables.out), c.order) << c.dy;
        // Read back from the file as a restart does.
        QueueDatabase reread(QueueDatabase::kRankOut);
        // A new table read from Out.db shows whether the reorder was written to the file, not just
        // kept in memory.
        reread.Open(b.array.get(), "Out.db", true, false);
        EXPECT_EQ(Names(reread), c.order) << c.dy;
    }
}

TEST(JobListActiveBox, NoLockOutlivesAPressAndTheKeypadCannotEndBeforeTheCopyBeingPrinted) {
    JobListBench b;
    b.tables.outActive.Append(Job("A", kJobReady), true);
    // A tap with no button hit, then a release: the print procedure can file the record.
    b.router.OnPress(true, 200, 200);
    // The filer is joined while the finger is still down; a lock held from the press would stop it
    // and the test would hang there.
    std::thread filer([&] { QueueDatabase::MoveByName(b.tables.outActive, "A", b.tables.outPrinted); });
    filer.join();
    b.router.OnRelease(true, 200, 200);
    EXPECT_EQ(Names(b.tables.outPrinted), std::vector<std::string>{"A"});

    b.tables.outActive.Append(Job("B", kJobReady), true);
    // Three copies are done and 2 is typed; the keypad's minimum is 5 and the wanted count comes
    // out as 5, with the print not paused.
    b.print.copiesDone = 3;
    b.panel.typed = 2;
    b.router.OnDoubleClick(true, 200, 200);
    b.router.OnRelease(true, 200, 200);
    EXPECT_EQ(b.panel.keypadMinimum, 5);
    EXPECT_EQ(b.print.copiesWanted.load(), 5);
    EXPECT_EQ(b.print.pause.load(), 0);
}

TEST(JobListActiveBox, SwipedButtonsStopAbortOrStartTheJob) {
    struct Case {
        uint8_t status;
        int32_t dx;
        uint8_t request;
        std::vector<int> events;
    } cases[] = {
        {PrintControl::kPrinting, -200, PrintControl::kStopRequest, {}},
        {PrintControl::kPrinting, 200, PrintControl::kAbortRequest, {}},
        {PrintControl::kIdle, -200, PrintControl::kNoRequest, {52}},
    };
    for (const Case& c : cases) {
        JobListBench b;
        b.tables.outActive.Append(Job("A", kJobStopped), true);
        b.print.status = c.status;
        // Press inside the active box, swipe 200 px either way; the box rests 80 px open in that
        // direction.
        b.router.OnPress(true, 240, 200);
        b.router.OnMove(true, 240 + c.dx, 200);
        b.router.OnRelease(true, 240 + c.dx, 200);
        EXPECT_EQ(std::abs(b.list.BoxOffset()), 80);
        // A rightward swipe uncovers the button at the box's left (x = 50) and a leftward one the
        // button at its right (x = 426).
        const int32_t x = c.dx > 0 ? JobListBench::kBox.left + 40 : JobListBench::kBox.right - 40;
        b.router.OnPress(true, x, 200);
        b.router.OnRelease(true, x, 200);
        // While printing, the right button requests a stop and the left one an abort. When idle,
        // the right button sends no request and posts event 52, as starting a job does.
        EXPECT_EQ(b.print.request.load(), c.request);
        EXPECT_EQ(b.panel.events, c.events);
    }
}

}  // namespace
