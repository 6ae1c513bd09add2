#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "engine/store/StoredJob.h"
#include "operator/model/DragStack.h"
#include "operator/model/SourceListBusy.h"
#include "tests/operator/list_support.h"

using namespace jx;
using namespace listtest;

namespace {

// The main page's source list: area 3 from (1440, 60) to (1905, 1000), with the layout view
// and the job list to its left. The layout's key and the undo groups are recorded.
struct SourceListBench : composertest::ComposerBench {
    static constexpr PanelRect kList{1440, 60, 1905, 1000};
    static constexpr PanelRect kLayout{500, 100, 1400, 900};
    static constexpr PanelRect kJobs{10, 300, 466, 1000};
    int64_t now = 0;
    SourceListBusy busy{15000, [this] { return now; }};
    FakeListPanel panel;
    PanelAreas areas;
    ListTargets targets;
    GestureRouter router{areas, targets};
    SourceList list{tables, array.get(), router, panel, &busy};
    std::optional<CompatibilityKey> layoutKey;
    std::vector<std::string> added, queued;
    std::string undo;  // "(" and ")" for each group's begin and end
    std::vector<std::shared_ptr<StoredJob>> live;

    SourceListBench() {
        tables.OpenSourceTables(*array);
        areas.SetArea(kAreaSourceList, kList.left, kList.top, kList.Width(), kList.Height());
        areas.SetArea(kAreaLayoutView, kLayout.left, kLayout.top, kLayout.Width(), kLayout.Height());
        areas.SetArea(kAreaJobList, kJobs.left, kJobs.top, kJobs.Width(), kJobs.Height());
        targets.sources = &list;
        SourceList::Hooks& h = list.hooks;
        h.layoutKey = [this] { return layoutKey; };
        h.addToLayout = [this](const std::string& name) {
            QueueDatabase::Guard g({&tables.source});
            if (!layoutKey) layoutKey = KeyOf(*tables.source.Find(name.c_str()));
            added.push_back(name);
            undo += "+";
            return true;
        };
        h.beginUndoGroup = [this] { undo += "("; };
        h.endUndoGroup = [this] { undo += ")"; };
        h.queueImage = [this](const std::string& name) {
            queued.push_back(name);
            return true;
        };
        h.areaAt = [this](int32_t x, int32_t y) { return areas.PanelArea(x, y); };
        list.LayoutList(kList);
    }
    // Images in "Source.db" by name and mode letter.
    void Images(std::initializer_list<std::pair<const char*, uint8_t>> images) {
        for (const auto& [name, letter] : images) {
            QueueRecord r;
            r.SetName(name);
            r.printMode.id = letter;
            r.Source().levels[0] = 1;
            tables.source.Append(r, true);
        }
        list.LayoutList(kList);
    }
    // Jobs arriving; a false entry has failed.
    void Arriving(std::initializer_list<bool> fine) {
        int i = 0;
        for (bool ok : fine) {
            auto job = std::make_shared<StoredJob>(environment);
            job->Init(nullptr, false);
            if (!ok) job->Abort("<Transfer broken>");
            live.push_back(job);
            tables.receiving.AttachJob(tables.receiving.Append(Job(("R" + std::to_string(i++)).c_str(), 0), false),
                                       job);
        }
        list.Rescroll();
    }
    int32_t RowMid(int row) const { return list.Scroller().RowY(row) + 50; }
    void DragTo(int row, int32_t x, int32_t y) {
        const int32_t y0 = RowMid(row), x0 = kList.left + 200;
        router.OnPress(true, x0, y0);
        router.OnMove(true, x0 - 60, y0);
        router.OnMove(true, x, y);
        router.OnRelease(true, x, y);
    }
    void LongPress(int row) {
        router.OnPress(true, kList.left + 200, RowMid(row));
        router.OnLongPress(true, kList.left + 200, RowMid(row));
        router.OnRelease(true, kList.left + 200, RowMid(row));
    }
    void Tap(int row) {
        router.OnPress(true, kList.left + 200, RowMid(row));
        router.OnRelease(true, kList.left + 200, RowMid(row));
    }
};

}  // namespace

TEST(SourceListReceiving, OnlyAFailedRowsDeleteZoneRemovesIt) {
    // Rows are drawn from 22 px below the section's header, 106 px each, the list's bottom 1000.
    struct Case {
        std::vector<bool> fine;
        int32_t x, y;
        std::vector<std::string> left;
    } cases[] = {
        // n = 1: header at 872, its row from 894 to the list's bottom (1000).
        {{false}, 1900, 894 + 5, {}},
        {{false}, 1900, 999, {}},                // the list's last line
        {{false}, 1905 - 81, 894 + 50, {"R0"}},  // left of the delete zone
        {{false}, 1900, 872 + 5, {"R0"}},        // on the header
        {{false}, 1900, 893, {"R0"}},            // the gap under the header
        // n = 3: header at 660, rows from 682.
        {{false, true, false}, 1900, 682 + 30, {"R1", "R2"}},
        {{false, true, false}, 1900, 788 + 30, {"R0", "R1", "R2"}},  // a job still arriving
        {{false, true, false}, 1900, 999, {"R0", "R1"}},             // the last row's bottom edge
        {{false, true, false}, 1900, 1003, {"R0", "R1", "R2"}},      // below the list
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fine.size()) + " rows, press at " + std::to_string(c.x) + "," +
                     std::to_string(c.y));
        SourceListBench b;
        b.Images({{"S0", 'A'}});
        for (bool ok : c.fine) b.Arriving({ok});
        // Renamed in arrival order: R0, R1, ...
        {
            QueueDatabase::Guard g({&b.tables.receiving});
            for (int32_t i = 0; i < b.tables.receiving.Count(); ++i)
                b.tables.receiving.At(i)->SetName("R" + std::to_string(i));
        }
        EXPECT_FALSE(b.list.Press(b.areas.PanelArea(c.x, c.y), c.x, c.y, false));
        EXPECT_EQ(Names(b.tables.receiving), c.left);
        EXPECT_EQ(Names(b.tables.source), std::vector<std::string>{"S0"});
    }
}

TEST(SourceListDrops, ImagesJoinTheLayoutInOneUndoGroupOnlyWhenTheirModeMatches) {
    struct Case {
        std::optional<uint8_t> layoutLetter;  // mode of what the layout holds, none when empty
        std::vector<int> picked;              // rows: one is a drag of that row, more a selection
        int drag;                             // the row the finger drags
        std::vector<std::string> added;
        std::string undo;
        bool told;
    } cases[] = {
        {std::nullopt, {1}, 1, {"B1"}, "(+)", false},
        {'A', {1}, 1, {}, "", false},  // a veiled row cannot be picked up at all
        {'A', {0}, 0, {"A0"}, "(+)", false},
        // The first image of an empty layout decides for the rest of the drop.
        {std::nullopt, {0, 1, 2}, 0, {"A0", "A2"}, "(++)", true},
        {'B', {0, 1, 2}, 1, {"B1"}, "(+)", true},
        {'A', {0, 2}, 2, {"A0", "A2"}, "(++)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.layoutLetter ? std::string(1, char(*c.layoutLetter)) : "empty") + ", " +
                     std::to_string(c.picked.size()) + " picked");
        SourceListBench b;
        b.Images({{"A0", 'A'}, {"B1", 'B'}, {"A2", 'A'}});
        if (c.layoutLetter) b.layoutKey = CompatibilityKey{*c.layoutLetter, 1};
        if (c.picked.size() > 1) {
            // Select all takes veiled rows in too; the drop still leaves them out.
            if (c.picked.size() == 3) {
                b.list.SelectAll();
            } else {
                b.LongPress(c.picked[0]);
                for (size_t i = 1; i < c.picked.size(); ++i) b.Tap(c.picked[i]);
            }
            ASSERT_GT(b.list.MultiCount(), 0u);
        }
        b.DragTo(c.drag, 900, 500);
        EXPECT_EQ(b.added, c.added);
        EXPECT_EQ(b.undo, c.undo);
        EXPECT_EQ(b.panel.notices.size(), c.told ? 1u : 0u);
        EXPECT_TRUE(b.queued.empty());
        EXPECT_EQ(b.list.MultiCount(), 0u);
        EXPECT_FALSE(b.busy.Busy());
    }
}

TEST(SourceListDrops, OnTheJobListEachPickedImageIsQueuedInTableOrderAndElsewhereNothing) {
    struct Case {
        int32_t x, y;
        bool multi;
        std::vector<std::string> queued;
    } cases[] = {
        {200, 600, false, {"A1"}},
        {200, 600, true, {"A0", "A1", "A2"}},
        {200, 200, true, {}},    // above the job list: no area
        {1420, 500, false, {}},  // between the layout view and the list
    };
    for (const Case& c : cases) {
        SourceListBench b;
        b.Images({{"A0", 'A'}, {"A1", 'A'}, {"A2", 'A'}});
        if (c.multi) {
            b.LongPress(2);
            b.Tap(0);
            b.Tap(1);
        }
        b.DragTo(1, c.x, c.y);
        EXPECT_EQ(b.queued, c.queued) << c.x << "," << c.y;
        EXPECT_TRUE(b.added.empty());
        EXPECT_EQ(b.list.MultiCount(), 0u);
    }
}

TEST(SourceListVeil, AVeiledImageCannotBeSelectedDraggedOrToggled) {
    SourceListBench b;
    b.Images({{"A0", 'A'}, {"B1", 'B'}});
    b.layoutKey = CompatibilityKey{'A', 1};
    {
        QueueDatabase::Guard g({&b.tables.source});
        EXPECT_FALSE(b.list.Unavailable(*b.tables.source.At(0)));
        EXPECT_TRUE(b.list.Unavailable(*b.tables.source.At(1)));
    }
    // Same letter, other drop levels: veiled too.
    b.layoutKey = CompatibilityKey{'A', 3};
    {
        QueueDatabase::Guard g({&b.tables.source});
        EXPECT_TRUE(b.list.Unavailable(*b.tables.source.At(0)));
    }
    b.layoutKey = CompatibilityKey{'A', 1};
    b.LongPress(1);
    EXPECT_EQ(b.list.MultiCount(), 0u);
    b.LongPress(0);
    b.Tap(1);
    EXPECT_EQ(b.list.MultiCount(), 1u);
    b.list.ClearSelection(-1);
    b.DragTo(1, 900, 500);
    EXPECT_TRUE(b.added.empty());
    // An empty layout veils nothing.
    b.layoutKey.reset();
    b.DragTo(1, 900, 500);
    EXPECT_EQ(b.added, std::vector<std::string>{"B1"});
}

TEST(SourceListBusyWhileDragging, AJobArrivingDuringADragIsFiledOnceThePressEnds) {
    SourceListBench b;
    b.Images({{"A0", 'A'}, {"A1", 'A'}});
    b.Arriving({true});
    const int32_t x0 = SourceListBench::kList.left + 200, y0 = b.RowMid(0);
    b.router.OnPress(true, x0, y0);
    b.router.OnMove(true, x0 - 60, y0);
    b.router.OnMove(true, 300, 600);
    ASSERT_TRUE(b.list.Dragging());
    EXPECT_TRUE(b.busy.ShouldWait());
    // The receiver finishes its job now and waits, as its end does, until the list lets go.
    std::thread receiver([&b] {
        while (b.busy.ShouldWait()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        QueueDatabase::MoveByName(b.tables.receiving, "R0", b.tables.source);
    });
    // Redraws and a rescroll while the finger is down keep the dragged row where it is.
    b.list.Rescroll();
    b.router.OnMove(true, 200, 600);
    b.router.OnRelease(true, 200, 600);
    receiver.join();
    EXPECT_FALSE(b.busy.Busy());
    EXPECT_EQ(b.queued, std::vector<std::string>{"A0"});
    EXPECT_EQ(Names(b.tables.source), (std::vector<std::string>{"A0", "A1", "R0"}));
    EXPECT_EQ(b.tables.receiving.Count(), 0);

    // A selection left open holds the receiver only up to the bound.
    b.LongPress(0);
    EXPECT_TRUE(b.busy.ShouldWait());
    b.now += SourceListBusy::kDefaultBoundMs;
    EXPECT_FALSE(b.busy.ShouldWait());
}

namespace {

// The carried stack: one row alone, three stepped, and a thousand held to eight so the image
// stays a few hundred kilobytes.
TEST(DragStack, SizesAndStairStepCorners) {
    const struct {
        uint32_t selected;
        int32_t rows, width, height;
    } cases[] = {{0, 1, 460, 100}, {3, 3, 480, 120}, {1000, 8, 530, 170}};
    for (const auto& c : cases) {
        const DragStack s = DragStack::For(460, 106, c.selected);
        EXPECT_EQ(s.rows, c.rows) << c.selected;
        EXPECT_EQ(s.width, c.width) << c.selected;
        EXPECT_EQ(s.height, c.height) << c.selected;
    }
    // Three rows: the top two bands lose 20 and 10 pixels on the right, the bottom two on the left.
    const DragStack s = DragStack::For(460, 106, 3);
    plat::Bitmap b(s.width, s.height);
    b.Fill(plat::Rgb(255, 255, 255) & 0x00FFFFFFu);
    s.CutCorners(b);
    auto opaque = [&](int x, int y) { return (b.At(x, y) >> 24) == 0xFF; };
    const int w = s.width, h = s.height;
    EXPECT_TRUE(opaque(0, 0));
    EXPECT_TRUE(opaque(w - 21, 0));
    EXPECT_FALSE(opaque(w - 20, 0));
    EXPECT_TRUE(opaque(w - 11, 10));
    EXPECT_FALSE(opaque(w - 10, 19));
    EXPECT_TRUE(opaque(w - 1, 20));
    EXPECT_FALSE(opaque(19, h - 1));
    EXPECT_TRUE(opaque(20, h - 1));
    EXPECT_FALSE(opaque(9, h - 11));
    EXPECT_TRUE(opaque(0, h - 21));
    EXPECT_EQ(b.At(w / 2, h / 2), 0xFFFFFFFFu) << "the colours stay, made opaque";
}

}  // namespace
