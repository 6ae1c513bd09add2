/*
 * Checks the list helpers without a panel, case by case: ListScroller's offset, pull delta and
 * visible row range after a drag or a release; ListRows' button hits and text cutting, with a
 * measure where every UTF-8 character is 10 pixels wide; and SourceListBusy's bounded wait on an
 * injected clock.
 */
#include <gtest/gtest.h>

#include "operator/model/ListRows.h"
#include "operator/model/ListScroller.h"
#include "operator/model/SourceListBusy.h"

using namespace jx;

TEST(ListScroller, DragAndSettleByCase) {
    struct Case {
        int32_t H, rows, startOffset, drag;
        bool release;
        int32_t offset, delta, first, end;
    } cases[] = {
        {681, 3, 0, -200, true, 0, 0, 0, 3},             // short list settles at 0
        {681, 10, 0, -800, true, -379, 0, 3, 10},        // long list settles bottom-aligned
        {681, 10, 0, 100, false, 0, 25, 0, 8},           // pulled down 100 shows 25
        {681, 10, -379, -100, false, -379, -25, 3, 10},  // pulled up past the end
        {681, 10, 0, -50, false, 0, -50, 0, 8},
    };
    // Ten 106 px rows in 681 px settle bottom-aligned at 681 - 1060 = -379; the cases show a pull
    // beyond either end moving a quarter of the drag (100 gives 25), a drag within range moving
    // fully (-50).
    for (const Case& c : cases) {
        ListScroller s;
        s.Configure(100, c.H, 106, c.rows);
        s.offset = c.startOffset;
        s.Update(c.drag);
        if (c.release) s.Commit();
        EXPECT_EQ(s.offset, c.offset) << c.drag;
        EXPECT_EQ(s.dragDelta, c.delta) << c.drag;
        EXPECT_EQ(s.firstRow, c.first) << c.drag;
        EXPECT_EQ(s.endRow, c.end) << c.drag;
    }
    // A negative height clamps the visible height to 0, and scrolling to the end then keeps the
    // offset at 0.
    ListScroller none;
    none.Configure(0, -40, 0, 5);
    EXPECT_EQ(none.visibleHeight, 0);
    none.ScrollToEnd();
    EXPECT_EQ(none.offset, 0);
}

TEST(ListRows, ButtonHitOnlyOnDrawnButtons) {
    RowScratch open;
    open.dragOffset = 160;
    open.codes = {6, 2, 9, 10};
    // Row [10, 466) drawn at +160: next button [90, 170), beyond [10, 90).
    const std::pair<int32_t, int> hits[] = {{169, 6}, {90, 6}, {89, 2}, {10, 2}, {9, 0}, {200, 0}, {-500, 0}};
    for (auto [x, code] : hits) EXPECT_EQ(ButtonHit(x, 10, 466, 80, open), code) << x;
    // A negative offset draws the buttons at the row's right end instead: 306 is the first pixel
    // of code 9, 465 lies on code 10, and past the row's end nothing is hit.
    open.dragOffset = -160;
    EXPECT_EQ(ButtonHit(466 - 160, 10, 466, 80, open), 9);
    EXPECT_EQ(ButtonHit(466 - 1, 10, 466, 80, open), 10);
    EXPECT_EQ(ButtonHit(466 + 100, 10, 466, 80, open), 0);
}

TEST(ListRows, TextIsCutInTheMiddleOnCharacterBoundaries) {
    // Counts only bytes that are not UTF-8 continuation bytes (10xxxxxx), so a two-byte character
    // measures 10 pixels like one byte.
    auto measure = [](std::string_view t) {
        int32_t n = 0;
        for (unsigned char c : t) n += (c & 0xC0) != 0x80;
        return n * 10;
    };
    EXPECT_EQ(CutInMiddle("short", 50, measure), "short");
    const std::string cut = CutInMiddle("abcdefghijklmnop", 100, measure);
    EXPECT_LE(measure(cut), 100);
    EXPECT_NE(cut.find(" ... "), std::string::npos);
    EXPECT_EQ(CutInMiddle("abcdef", 10, measure), " ... ");  // ends when nothing is left to drop
    const std::string wide = CutInMiddle("ÄÖÜäöüßéèêëÿ", 80, measure);
    // After each two-byte lead byte (110xxxxx) the next byte must be a continuation byte, so the
    // cut split no character.
    for (size_t i = 0; i + 1 < wide.size(); ++i) {
        if ((static_cast<unsigned char>(wide[i]) & 0xE0) == 0xC0) {
            EXPECT_EQ(static_cast<unsigned char>(wide[i + 1]) & 0xC0, 0x80) << wide;
        }
    }
}

// A row's size line gives way from its time, never inside the size or the copies.
TEST(ListRows, ALineKeepsItsTailWholeAndShortensItsHead) {
    auto measure = [](std::string_view t) {
        int32_t n = 0;
        for (unsigned char c : t) n += (c & 0xC0) != 0x80;
        return n * 10;
    };
    const std::string tail = " - Size: 169 x 127 mm - Copies: 1";  // 33 characters
    const struct {
        std::string head;
        int32_t width;
        std::string want;
    } cases[] = {
        {"01/01/26 10:00", 470, "01/01/26 10:00" + tail},
        {"01/01/26 10:00", 460, "01/01/26 1..." + tail},
        {"01/01/26 10:00", 360, "..." + tail},
        {"01/01/26 10:00", 330, tail},
        {"Ünïcödé", 380, "Ün..." + tail},  // never inside a character
    };
    // At 460 px, 46 characters fit: the 33-character tail, "..." and the first 10 characters of
    // the head.
    for (const auto& c : cases) EXPECT_EQ(CutKeepingTail(c.head, tail, c.width, measure), c.want) << c.width;
    // Only a tail too wide on its own is cut, in its middle.
    EXPECT_NE(CutKeepingTail("x", tail, 200, measure).find(" ... "), std::string::npos);
}

TEST(SourceListBusy, TheReceiverWaitsForAHeldListOnlyUpToTheBound) {
    int64_t now = 1000;
    SourceListBusy busy(15000, [&] { return now; });
    EXPECT_FALSE(busy.ShouldWait());
    busy.Set(true);
    EXPECT_TRUE(busy.ShouldWait());
    // The bound runs from Set(true): 14999 ms later it still waits, at 15000 it stops; setting it
    // again starts a new bound.
    now += 14999;
    EXPECT_TRUE(busy.ShouldWait());
    now += 1;
    EXPECT_FALSE(busy.ShouldWait());
    busy.Set(false);
    busy.Set(true);
    EXPECT_TRUE(busy.ShouldWait());
}
