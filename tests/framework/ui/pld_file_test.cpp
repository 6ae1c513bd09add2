/*
 * Tests the page layout override files: the text form of style flags, saving a page's overrides to
 * "<dir>/Layout/<page>.pld" and loading them back, how ApplyLayout lays overrides onto widget
 * rows, how ParsePld bounds malformed text, and that a save that cannot write returns false. As
 * the save test pins it, a file is a count line followed by one "name x y w h styles" line per
 * override. Tests that touch the disk use a temporary folder named after the process id and remove
 * it at the end.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "framework/ui/page/LayoutOverride.h"
#include "framework/ui/page/ZKFpage.h"
#include "framework/ui/widget/WidgetStyle.h"

using namespace zkf;
namespace fs = std::filesystem;

// Each case is checked both ways: formatting the style gives exactly the names string, and parsing
// that string gives the style back; style 0 still formats with a font name and an alignment name.
TEST(PldFile, StyleNamesRoundTrip) {
    struct Case {
        uint32_t style;
        const char* names;
    } cases[] = {
        {0, "UI_FONT_DEFAULT|UI_BOTTOMLEFT"},
        {UI_FONT_BIG | UI_CENTER | UI_SHADOW, "UI_FONT_BIG|UI_CENTER|UI_SHADOW"},
        {UI_FONT_NONE | UI_LEFT_FIT | UI_BLINK | UI_LED_ROUND, "UI_FONT_NONE|UI_LEFT_FIT|UI_BLINK|UI_LED_ROUND"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatStyleNames(c.style), c.names);
        EXPECT_EQ(ParseStyleNames(c.names), c.style);
    }
    // An unknown word is skipped rather than failing the parse, so NO_SUCH drops out while the two
    // known flags remain.
    EXPECT_EQ(ParseStyleNames("UI_FONT_BIG|NO_SUCH|UI_SMALL"), UI_FONT_BIG | UI_SMALL);
}

TEST(PldFile, PixelOverrideSurvivesSaveAndLoad) {
    fs::path dir = fs::temp_directory_path() / ("pld_rt_" + std::to_string(getpid()));
    fs::remove_all(dir);
    ZKFpage page("PldRoundTrip");
    // Coordinates are written as given, e.g. 4096 + 100 appears in the file as 4196.
    page.SetOverride(40, 4096 + 100, 4096 + 200, 4096 + 300, 4096 + 60, UI_FONT_BIG | UI_CENTER | UI_SHADOW, "Filter");
    ASSERT_TRUE(page.SaveLayout(dir.string()));
    std::ifstream in(dir / "Layout" / "PldRoundTrip.pld");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The widget id 40 is not written, only its name, which is why the loaded override starts with
    // id 0.
    EXPECT_EQ(text, "1\nFilter 4196 4296 4396 4156 UI_FONT_BIG|UI_CENTER|UI_SHADOW\n");

    ZKFpage again("PldRoundTrip2");
    // LoadLayout reads the file named after its own page, so the saved file is copied under the
    // second page's name.
    fs::copy_file(dir / "Layout" / "PldRoundTrip.pld", dir / "Layout" / "PldRoundTrip2.pld");
    again.LoadLayout(dir.string());
    ASSERT_EQ(again.Overrides().size(), 1u);
    EXPECT_EQ(again.Overrides()[0].id, 0u);  // resolved by name on first use
    std::vector<WidgetEntry> rows(2);
    rows[0].id = 7, rows[0].name = "Other";
    rows[1].id = 40, rows[1].name = "Filter", rows[1].style = UI_BUTTON | UI_LED_RED | UiLevel(2) | UI_HOLD_ON;
    // Row "Other" (id 7) is left alone; row "Filter" matches by name, and from then on the
    // override holds that row's id 40.
    again.ApplyLayout(rows);
    EXPECT_EQ(rows[1].x, 4196);
    EXPECT_EQ(rows[1].h, 4156);
    // Kind, LED colour, level and hold bits stay; font, alignment and shadow come from the file.
    EXPECT_EQ(rows[1].style, UI_BUTTON | UI_LED_RED | UiLevel(2) | UI_HOLD_ON | UI_FONT_BIG | UI_CENTER | UI_SHADOW);
    EXPECT_EQ(again.Overrides()[0].id, 40u);
    fs::remove_all(dir);
}

// Override 5 matches rows[1] by id; rows[2] has id 0 and ends the walk, so rows[3] keeps x 0 even
// though its name matches an override; a list whose first row has id 0 gets nothing.
TEST(PldFile, ApplyMatchesByIdThenNameAndStopsAtIdZero) {
    ZKFpage page("PldApply");
    page.SetOverride(5, 1, 2, 3, 4, 0, "ByIdName");
    std::vector<WidgetEntry> rows(4);
    rows[0].id = 3, rows[1].id = 5, rows[2].id = 0, rows[3].id = 9;
    rows[3].name = "Behind";
    page.SetOverride(9, 1, 1, 1, 1, 0, "Behind");
    page.ApplyLayout(rows);
    EXPECT_EQ(rows[1].x, 1);
    EXPECT_EQ(rows[3].x, 0);  // behind a row of id 0

    std::vector<WidgetEntry> firstZero(1);
    firstZero[0].id = 0;
    page.ApplyLayout(firstZero);
    EXPECT_EQ(firstZero[0].x, 0);
}

// Each case gives the text, the expected override count, and the first override's name and style;
// a refused line still counts but leaves an entry with an empty name and style 0. A negative count
// gives none, a huge one is capped at kMaxPldOverrides, and a count above the lines present still
// gives that many entries.
TEST(PldFile, HostileFilesAreBounded) {
    std::string longName(500, 'n');
    struct Case {
        std::string text;
        size_t count;
        std::string firstName;
        uint32_t firstStyle;
    } cases[] = {
        {"", 0, "", 0},
        {"-5\nA 1 2 3 4 UI_LEFT\n", 0, "", 0},
        {"99999999\nA 1 2 3 4 UI_LEFT\n", size_t(kMaxPldOverrides), "A", UI_LEFT},
        {"3\r\nA 1 2 3 4 UI_CENTER\r\n", 3, "A", UI_CENTER},         // CRLF, fewer lines than count
        {"1\nA 1 2 3 4 UI_RIGHT", 1, "A", UI_RIGHT},                 // no final line end
        {"1\n" + longName + " 1 2 3 4 UI_LEFT\n", 1, "", 0},         // over-long name refused
        {"1\nA 1 2 3 4 " + std::string(300, 'X') + "\n", 1, "", 0},  // over-long style word
        {"1\nA 1 2 x 4 UI_LEFT\n", 1, "", 0},                        // not a number
        {"1\nA 1 2 3 99999 UI_LEFT\n", 1, "", 0},                    // out of range
        {"1\nA 1 2 3 4 BOGUS|UI_TOPLEFT\n", 1, "A", UI_TOPLEFT},
    };
    for (const Case& c : cases) {
        std::vector<LayoutOverride> got = ParsePld(c.text);
        // Only the first 40 characters are printed so the 500-character name case stays readable.
        ASSERT_EQ(got.size(), c.count) << c.text.substr(0, 40);
        if (c.count == 0) continue;
        EXPECT_EQ(got[0].name, c.firstName) << c.text.substr(0, 40);
        EXPECT_EQ(got[0].style, c.firstStyle) << c.text.substr(0, 40);
        // Parsing never fills in ids; they are resolved only when the layout is applied.
        EXPECT_EQ(got.back().id, 0u);
    }
}

TEST(PldFile, FailedSaveIsReported) {
    // A folder where the file should be: no write can replace it, root or not.
    fs::path dir = fs::temp_directory_path() / ("pld_fail_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "Layout" / "PldFails.pld");
    ZKFpage page("PldFails");
    page.SetOverride(1, 1, 1, 1, 1, 0, "A");
    EXPECT_FALSE(page.SaveLayout(dir.string()));
    // The failed save leaves the folder in place.
    EXPECT_TRUE(fs::is_directory(dir / "Layout" / "PldFails.pld"));
    fs::remove_all(dir);
}
