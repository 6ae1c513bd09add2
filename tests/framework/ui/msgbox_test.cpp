/*
 * Tests the modal layer: message wrapping and bounding, how error-box buttons are chosen from flag
 * bits, message and error boxes driven by scripted taps, popup list geometry, and popup choices
 * with and without a bound parameter. Each modal call blocks until its box closes. So the test
 * first hands WhenOpen the taps to make, and only then makes the call. Inside that callback the
 * box is found with Top and tapped, and the tap that closes it lets the call return the chosen
 * result. A WhenOpen nested inside a callback scripts a second box that opens over the first.
 */
#include <gtest/gtest.h>

#include <memory>

#include "framework/core/messages/ErrorRecord.h"
#include "framework/core/parameters/ZKFparm.h"
#include "framework/core/parameters/ZKFparms.h"
#include "framework/ui/modal/MessageText.h"
#include "framework/ui/modal/PopupLayout.h"
#include "framework/ui/modal/ZKFerrorbox.h"
#include "framework/ui/modal/ZKFmsgbox.h"
#include "framework/ui/modal/ZKFpopup.h"
#include "framework/ui/widget/WidgetDialogs.h"
#include "platform/os/Thread.h"
#include "tests/framework/ui/modal_fixture.h"

using namespace zkf;
using uitest::BackdropPage;
using uitest::ModalFixture;

namespace {

// Returns a heap record that owns its text. snprintf truncates the text to fit ownText and always
// terminates it. The flags become the error box's button set, as ErrorButtons shows below.
std::unique_ptr<FormattedError> Record(const char* text, uint32_t flags) {
    auto r = std::make_unique<FormattedError>();
    snprintf(r->ownText, sizeof r->ownText, "%s", text);
    snprintf(r->ownIdentifier, sizeof r->ownIdentifier, "#1204,U3:0,0,0,0");
    r->flags = flags;
    return r;
}

// Every character one pixel wide: widths are lengths.
int Length(std::u32string_view s) {
    // Passed to WrapMessage as its width function, so a case's width counts characters: "aaa bbb"
    // measures 7 and fits a width of 7 exactly.
    return int(s.size());
}

std::vector<std::u32string> Lines(std::initializer_list<const char32_t*> lines) {
    return {lines.begin(), lines.end()};
}

}  // namespace

// Both '|' and '\n' force a break, spaces are optional breaks, and at most five lines come back.
// When text remains after the fifth line, that line ends in U+2026. With "1|2|3|4|fiver|6" at
// width 5, "fiver" becomes "five" plus the ellipsis, which is 5 wide. With "1|2|3|4|five|6|7" at
// width 9, the ellipsis is simply appended.
TEST(MessageText, WrapsAtBreaksAndSpacesAndCutsWithAnEllipsis) {
    struct Case {
        const char32_t* text;
        int width;
        std::vector<std::u32string> lines;
    };
    const Case cases[] = {
        {U"Short", 20, Lines({U"Short"})},
        {U"one|two\nthree", 20, Lines({U"one", U"two", U"three"})},
        {U"aaa bbb ccc ddd", 7, Lines({U"aaa bbb", U"ccc ddd"})},
        {U"aaa bbb ccc", 6, Lines({U"aaa", U"bbb", U"ccc"})},
        // A word longer than the line stays whole on its own line (drawn with an ellipsis).
        {U"x verylongword y", 5, Lines({U"x", U"verylongword", U"y"})},
        {U"1|2|3|4|5", 9, Lines({U"1", U"2", U"3", U"4", U"5"})},
        {U"1|2|3|4|five|6|7", 9, Lines({U"1", U"2", U"3", U"4", U"five\u2026"})},
        {U"1|2|3|4|fiver|6", 5, Lines({U"1", U"2", U"3", U"4", U"five\u2026"})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WrapMessage(c.text, c.width, Length), c.lines) << std::u32string(c.text).size();
}

// 400 characters come back as exactly kMessageChars, with the last one replaced by kEllipsis. A
// short text passes through unchanged.
TEST(MessageText, LongMessagesAreCutTo255Characters) {
    std::u32string text(400, U'x');
    std::u32string bounded = BoundMessage(text);
    ASSERT_EQ(bounded.size(), kMessageChars);
    EXPECT_EQ(bounded.back(), kEllipsis);
    EXPECT_EQ(BoundMessage(U"kept"), U"kept");
}

// Buttons come out in ascending bit order. Bit 64 is never a button, so 0x3FF yields every bit up
// to 512 except 64. Flags with no button bit (64, 1 << 10, 0) fall back to the single result 32.
TEST(ErrorBox, ButtonsFollowTheFlagBitsLowestFirst) {
    struct Case {
        uint32_t flags;
        std::vector<uint32_t> results;
    };
    const Case cases[] = {
        {1 | 8 | 32, {1, 8, 32}},
        {2 | 128, {2, 128}},
        {0x3FF, {1, 2, 4, 8, 16, 32, 128, 256, 512}},
        // No button at all would leave a box nobody can close.
        {64, {32}},
        {1u << 10, {32}},
        {0, {32}},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> results;
        for (const ErrorButton& b : ErrorButtons(c.flags)) results.push_back(b.result);
        EXPECT_EQ(results, c.results) << c.flags;
    }
    // Flags 2 and 128 both carry the caption "<Restart>", so only the result value tells those two
    // buttons apart.
    std::vector<ErrorButton> restarts = ErrorButtons(2 | 128);
    EXPECT_STREQ(restarts[0].caption, "<Restart>");
    EXPECT_STREQ(restarts[1].caption, "<Restart>");
}

// Each button is 120 wide, with 140 between the left edges of neighbours, which leaves a 20 gap.
// The first id sits 140 to the right of the second, so ids count from right to left. The call
// returns the index of the caption tapped, and the panel is the top window again afterwards.
TEST_F(ModalFixture, MessageBoxButtonsReturnTheirCaptionIndex) {
    BackdropPage page("MsgBackdrop");
    panel->ActivatePage(&page);
    for (int chosen : {0, 1, 2}) {
        WhenOpen([&] {
            ZKFmsgbox* box = Top<ZKFmsgbox>();
            ASSERT_TRUE(box);
            ZKFwidget& first = box->GetWidget(int(ZKFmsgbox::kFirstButtonId));
            ZKFwidget& second = box->GetWidget(int(ZKFmsgbox::kFirstButtonId + 1));
            EXPECT_EQ(first.x - second.x, 140);
            EXPECT_EQ(first.width, 120);
            // Beside every button nothing happens; the box waits for a choice.
            Tap(box->BoxRect().x + 20, box->BoxRect().y + 20);
            Tap(box->GetWidget(int(ZKFmsgbox::kFirstButtonId) + chosen));
        });
        EXPECT_EQ(AskYesNo(*panel, "<Delete the job?>", {"<Yes>", "<No>", "<Later>"}), chosen);
        EXPECT_EQ(panel->TopWindow(), panel.get());
    }
}

// A box is 800 x 480. Pointing at (1900, 60) places the info box at x 1120 = 1920 - 800, so it is
// held inside the screen. The error box is centred at ((1920 - 800) / 2, (1080 - 480) / 2) = (560,
// 300). Flag 64 has no button bit, so the error box offers only the fallback result 32.
TEST_F(ModalFixture, BoxesOpenAtThePointerAndErrorBoxesInTheCentre) {
    PointAt(1900, 60);
    WhenOpen([&] {
        EXPECT_EQ(Top<ZKFmsgbox>()->BoxRect(), (plat::Rect{1120, 0, 800, 480}));
        Tap(Top<ZKFmsgbox>()->GetWidget(int(ZKFmsgbox::kFirstButtonId)));
    });
    EXPECT_EQ(ShowInfoBox(*panel, "<Saved>", {"<OK>"}), 0);
    WhenOpen([&] {
        EXPECT_EQ(Top<ZKFmsgbox>()->BoxRect(), (plat::Rect{560, 300, 800, 480}));
        Tap(Top<ZKFmsgbox>()->GetWidget(int(ZKFmsgbox::kFirstButtonId)));
    });
    EXPECT_EQ(ShowErrorBox(*panel, *Record("Head temperature too high", 64)), 32u);
}

// The errorBox hook sends posted errors to ShowErrorBox. The poster thread is joined before the
// nested WhenOpen is scripted, so the error message is already queued while the question box
// waits. With flags 2 | 128, buttons go lowest bit first, so the second button returns 128. The
// question underneath then answers 0.
TEST_F(ModalFixture, ErrorFromAnotherThreadOpensOverAnOpenBox) {
    uint32_t errorResult = 0;
    TheWidgetDialogs().errorBox = [&](const FormattedError& r) { errorResult = ShowErrorBox(*panel, r); };
    WhenOpen([&] {
        ZKFmsgbox* question = Top<ZKFmsgbox>();
        plat::Thread poster("error-poster", [&] {
            // The record is released so that the unique_ptr does not delete it when the lambda
            // ends. Its pointer travels as the message's integer argument.
            loop->PostMessage(plat::WM_ZKF_ERROR, uintptr_t(plat::kErrorTag),
                              intptr_t(Record("Ink low|Cyan", 2 | 128).release()));
        });
        poster.Join();
        WhenOpen([&, question] {
            ZKFmsgbox* error = Top<ZKFmsgbox>();
            ASSERT_NE(error, question);
            Tap(error->GetWidget(int(ZKFmsgbox::kFirstButtonId + 1)));
            // The question below gets the next tap once the error box is gone.
            Tap(question->GetWidget(int(ZKFmsgbox::kFirstButtonId)));
        });
    });
    EXPECT_EQ(AskYesNo(*panel, "<Start printing?>", {"<Yes>", "<No>"}), 0);
    EXPECT_EQ(errorResult, 128u);
}

// The screen is 1920 x 1080, rows are 35 high and the title is 25 high. 980 is 28 rows of 35. A
// column is the widest entry plus 20 (150 gives 170; two columns give 340), but never narrower
// than the anchor: 3 entries of 50 keep the anchor's 200. 200 entries at 28 rows give 8 pages, 7
// full and one partial.
TEST(PopupLayout, RowsColumnsAndPaging) {
    struct Case {
        plat::Rect anchor;
        int entries, widest;
        int rows, columns, pages;
        plat::Rect list;
    };
    const Case cases[] = {
        {{100, 100, 200, 60}, 40, 150, 28, 2, 0, {100, 70, 340, 980}},
        {{100, 100, 200, 60}, 3, 50, 3, 1, 0, {100, 125, 200, 105}},
        // More than fit: one column pages by the row count; every page counts for the handle.
        {{100, 100, 200, 60}, 200, 300, 28, 1, 8, {100, 70, 320, 980}},
        // Near the right edge the list moves left, its scroll column included.
        {{1800, 100, 100, 60}, 200, 100, 28, 1, 8, {1750, 70, 120, 980}},
        // Near the bottom the list moves up.
        {{100, 1000, 100, 60}, 5, 100, 5, 1, 0, {100, 875, 120, 175}},
    };
    for (const Case& c : cases) {
        // The list may be placed no further right than 1910, scroll column included. Near the
        // right edge, x 1750 with width 120 leaves the scroll column room to end by 1910.
        PopupLayout p = ComputePopupLayout(c.anchor, {1920, 1080}, c.widest, c.entries, 35);
        EXPECT_EQ(p.rows, c.rows) << c.entries;
        EXPECT_EQ(p.columns, c.columns) << c.entries;
        EXPECT_EQ(p.pages, c.pages) << c.entries;
        EXPECT_EQ(p.scrollable, c.pages > 0);
        EXPECT_EQ(p.list, c.list) << c.entries << " " << p.list.x << "," << p.list.y << " " << p.list.w << "x"
                                  << p.list.h;
        // The title is a 25-high strip directly above the list, with the list's x and width.
        EXPECT_EQ(p.title, (plat::Rect{p.list.x, p.list.y - 25, p.list.w, 25}));
        EXPECT_LE(p.ScrollColumn().Right(), 1910);
    }
}

// Without a parameter, a tap returns the entry index plus one and a miss returns 0. With a
// parameter, the chosen index is written into it: the result is 1 when the value changed and 0
// when the same entry was picked again. The value carries over between cases (1, then 2, then 0).
// The ScopedCurrent makes the local registry current while parm is built.
TEST_F(ModalFixture, PopupChoicesWithAndWithoutAParameter) {
    ZKFparms registry;
    ZKFparms::ScopedCurrent scope(registry);
    static const char* const kModes[] = {"Draft", "Normal", "Fine", nullptr};
    uint8_t mode = 1;
    ZKFparm parm("Print.Mode", 0, 1, 2, &mode, 1930, kModes);
    BackdropPage page("PopupBackdrop");
    panel->ActivatePage(&page);
    ZKFwidget& anchor = *panel->Pool(1900);
    std::vector<std::string> entries = {"Draft", "Normal", "Fine"};
    auto entry = [&](int i) {
        const PopupLayout& l = Top<ZKFpopup>()->Layout();
        // Taps the vertical centre of row i, 20 pixels in from the list's left edge.
        Tap(l.list.x + 20, l.list.y + i * l.rowHeight + l.rowHeight / 2);
    };
    struct Case {
        ZKFparm* parameter;
        int tap;  // -1: below the last entry
        int result;
        int value;
    };
    const Case cases[] = {
        {nullptr, 2, 3, 1}, {nullptr, -1, 0, 1}, {&parm, 1, 0, 1}, {&parm, 2, 1, 2}, {&parm, 0, 1, 0},
    };
    for (const Case& c : cases) {
        WhenOpen([&] {
            const PopupLayout& l = Top<ZKFpopup>()->Layout();
            if (c.tap < 0)
                Tap(l.list.x + 20, l.list.Bottom() + 40);
            else
                entry(c.tap);
        });
        EXPECT_EQ(ShowPopupList(anchor, "<Mode>", entries, c.parameter, 35), c.result);
        EXPECT_EQ(int(parm.Value()), c.value);
        EXPECT_EQ(mode, c.value);
    }
    // An empty list opens nothing.
    EXPECT_EQ(ShowPopupList(anchor, "<Mode>", {}, &parm, 35), 0);
    // The refused empty list must also leave no window open over the panel.
    EXPECT_EQ(panel->TopWindow(), panel.get());
}

// Without a parameter the result is index plus one. Two page-downs and one page-up leave first at
// 28, so the tap on the top row picks entry 28 and returns 29. The tap on the track changes
// nothing.
TEST_F(ModalFixture, ScrollablePopupPagesByTheRowCount) {
    BackdropPage page("ScrollBackdrop");
    panel->ActivatePage(&page);
    std::vector<std::string> entries;
    for (int i = 0; i < 600; ++i) entries.push_back("Entry " + std::to_string(i));
    WhenOpen([&] {
        ZKFpopup* popup = Top<ZKFpopup>();
        ASSERT_TRUE(popup->Layout().scrollable) << popup->Layout().columns << " " << popup->Layout().columnWidth;
        plat::Rect column = popup->Layout().ScrollColumn();
        Tap(column.x + 20, column.Bottom() - 20);     // down
        Tap(column.x + 20, column.Bottom() - 20);     // down
        Tap(column.x + 20, column.y + 20);            // up
        Tap(column.x + 20, column.y + column.h / 2);  // track: nothing
        Tap(popup->Layout().list.x + 20, popup->Layout().list.y + 5);
    });
    EXPECT_EQ(ShowPopupList(*panel->Pool(1900), "", entries, nullptr, 35), 28 + 1);
}
