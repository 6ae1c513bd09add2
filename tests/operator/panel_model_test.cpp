/*
 * Unit tests for the panel's model functions: print-mode and direction choices, job list texts,
 * disk-space figures and bar widths, toolbar action codes, and the start-up-to-main-page step
 * logic. Each test gives fixed inputs and compares the results with expected values, most of them
 * as a table of cases looped with the case label streamed into the failure message. No test shares
 * state with another. The disk test passes lambdas that answer volume queries from a map and
 * collect log lines, so no real volume is read.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "operator/model/DiskSpace.h"
#include "operator/model/ListTexts.h"
#include "operator/model/PrintModeChoices.h"
#include "operator/model/QueueListSeam.h"
#include "operator/model/StartupTransition.h"

using namespace jx;

namespace {

// Builds one mode record for the tables below. strncpy fills the rest of name with zeros when the
// text is shorter than the buffer, as every name here is.
PrintModeRecord Mode(char id, const char* name, uint8_t direction = 0) {
    PrintModeRecord m;
    m.id = uint8_t(id);
    std::strncpy(m.name, name, sizeof m.name);
    m.direction = direction;
    return m;
}

}  // namespace

TEST(PrintModeChoices, ChoiceNamesTheModeItStandsFor) {
    // 'A' modes at 1 and 3, with a 'B' between them: choice 1 is the record at 3.
    const std::vector<PrintModeRecord> modes = {Mode('B', "B1"), Mode('A', "A fast"), Mode('B', "B2", 2),
                                                Mode('A', "A smart", 2), Mode(0, "")};
    // Per case: the mode id looked for, whether images exist, the job's and the layout's mode
    // names, the expected names and chosen index, parameter32 as the stored direction, the job's
    // direction byte, and the expected direction names and value. In the expected data, "A fast"
    // (direction 0) offers Uni and Bidi and "A smart" (direction 2) adds SmartBidi. A requested
    // direction past the list ends on its last entry: 2 with two names gives 1, and 9 with three
    // gives 2.
    struct Case {
        const char* what;
        uint8_t id;
        bool images;
        std::optional<std::string> job, layout;
        std::vector<std::string> names;
        int32_t chosen;
        int32_t parameter32;
        std::optional<uint8_t> jobDirection;
        std::vector<std::string> directions;
        int32_t direction;
    } cases[] = {
        {"no images", 'A', false, {}, {}, {""}, 0, 1, std::nullopt, {""}, 0},
        {"first", 'A', true, {}, {}, {"A fast", "A smart"}, 0, 2, std::nullopt, {"Uni", "Bidi"}, 1},
        {"layout's mode",
         'A',
         true,
         {},
         "A smart",
         {"A fast", "A smart"},
         1,
         2,
         std::nullopt,
         {"Uni", "Bidi", "SmartBidi"},
         2},
        {"job wins", 'A', true, "A fast", "A smart", {"A fast", "A smart"}, 0, 0, uint8_t(2), {"Uni", "Bidi"}, 1},
        {"RIP byte out of range",
         'A',
         true,
         "A smart",
         {},
         {"A fast", "A smart"},
         1,
         0,
         uint8_t(9),
         {"Uni", "Bidi", "SmartBidi"},
         2},
        {"no match", 'C', true, {}, {}, {""}, 0, 2, std::nullopt, {"Uni", "Bidi"}, 1},
    };
    // The views point into the case's strings, which outlive the calls that read them.
    for (const Case& c : cases) {
        std::optional<std::string_view> job, layout;
        if (c.job) job = *c.job;
        if (c.layout) layout = *c.layout;
        const PrintModeChoices choices = ComputePrintModeChoices(modes, c.id, c.images, job, layout);
        EXPECT_EQ(choices.names, c.names) << c.what;
        EXPECT_EQ(choices.chosen, c.chosen) << c.what;
        // The direction choices are built from the mode choices just computed, so an error in
        // those usually shows here as well.
        const DirectionChoices d =
            ComputeDirectionChoices(modes, choices, c.images, choices.chosen, c.parameter32, c.jobDirection);
        EXPECT_EQ(d.names, c.directions) << c.what;
        EXPECT_EQ(d.value, c.direction) << c.what;
    }
    // Mode maps a choice index back to its record: choice 1 is the second 'A' record, at index 3.
    // Index 2 is past the two choices and gives nothing.
    const PrintModeChoices a = ComputePrintModeChoices(modes, 'A', true, std::nullopt, std::nullopt);
    ASSERT_TRUE(a.Mode(modes, 1));
    EXPECT_EQ(a.Mode(modes, 1)->Name(), "A smart");
    EXPECT_FALSE(a.Mode(modes, 2));
    EXPECT_FALSE(a.Mode({}, 0));  // a list replaced by an empty one gives no record
}

// From 45 matching records, 40 become names and dropped counts the other 5. DirectionName returns
// "?" for a value it has no name for, such as 200.
TEST(PrintModeChoices, AtMostFortyOptions) {
    std::vector<PrintModeRecord> modes(45, Mode('A', "same"));
    const PrintModeChoices c = ComputePrintModeChoices(modes, 'A', true, std::nullopt, std::nullopt);
    EXPECT_EQ(c.names.size(), 40u);
    EXPECT_EQ(c.dropped, 5u);
    EXPECT_EQ(std::string(DirectionName(1)), "Bidi");
    EXPECT_EQ(std::string(DirectionName(200)), "?");
}

// Millimetres show as whole numbers. Metres show three decimals for width and one for length:
// 1450.4 mm is 1.450 m and 12550 mm rounds to 12.6 m. A width of 0.4 mm shows as 0, and direction
// 7 has no name.
TEST(ListTexts, SizesByTheRepeatUnitAndDirectionNames) {
    struct Case {
        double width, length;
        uint8_t direction;
        bool metres;
        JobTexts texts;
    } cases[] = {
        {1600, 2400, 0, false, {"<Size>: 1600 x 2400 mm", "1600 mm", "2400 mm", "Uni"}},
        {1600, 2400, 1, true, {"<Size>: 1.600 x 2.4 m", "1.600 m", "2.4 m", "Bidi"}},
        {1450.4, 12550, 2, true, {"<Size>: 1.450 x 12.6 m", "1.450 m", "12.6 m", "SmartBidi"}},
        {0.4, 0, 7, false, {"<Size>: 0 x 0 mm", "0 mm", "0 mm", "?"}},
    };
    for (const Case& c : cases) {
        const JobTexts t = FormatJobTexts(c.width, c.length, c.direction, c.metres);
        EXPECT_EQ(t.size, c.texts.size);
        EXPECT_EQ(t.width, c.texts.width);
        EXPECT_EQ(t.length, c.texts.length);
        EXPECT_EQ(t.direction, c.texts.direction);
    }
}

// The expected figures are the member count times the smallest capacity, less the space used on
// every answering member, with used taken as capacity minus free. For two disks: 2 x 80 = 160 GiB,
// less 40 + 10 used, leaves 110 GiB. An empty name or an unanswered query adds no used space but
// still counts toward the member total. Values are in MiB, hence the x 1024.
TEST(DiskSpace, FiguresFromTheDataMembers) {
    constexpr uint64_t GiB = 1ull << 30;
    struct Case {
        const char* what;
        std::vector<std::string> folders;
        std::map<std::string, VolumeSpace> volumes;
        float total, free;
    } cases[] = {
        {"two data disks, smallest counts",
         {"d", "e"},
         {{"d", {100 * GiB, 60 * GiB}}, {"e", {80 * GiB, 70 * GiB}}},
         160 * 1024.0f,
         110 * 1024.0f},
        {"a missing member adds nothing", {"d", ""}, {{"d", {100 * GiB, 60 * GiB}}}, 200 * 1024.0f, 160 * 1024.0f},
        {"failed query", {"d", "x"}, {{"d", {100 * GiB, 60 * GiB}}}, 200 * 1024.0f, 160 * 1024.0f},
        {"used past capacity clamps", {"d", "e"}, {{"d", {10 * GiB, 0}}, {"e", {100 * GiB, 0}}}, 20 * 1024.0f, 0},
        {"no disks", {}, {}, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::string> logged;
        // The second argument is the member count. The logged lines are collected but not checked.
        const DiskFigures f = ComputeDiskSpace(
            c.folders, int(c.folders.size()),
            [&](const std::string& folder) -> std::optional<VolumeSpace> {
                auto it = c.volumes.find(folder);
                return it == c.volumes.end() ? std::nullopt : std::optional(it->second);
            },
            [&](const std::string& line) { logged.push_back(line); });
        EXPECT_FLOAT_EQ(f.totalMiB, c.total) << c.what;
        EXPECT_FLOAT_EQ(f.freeMiB, c.free) << c.what;
    }
}

// Bars are 400 px at full scale: 250 of 1000 gives 100. A zero or negative total gives all zeros.
// Parts that overrun the total are cut at it: 60 of 100 gives 240, the next 60 takes the remaining
// 160 and the third gets 0. ProgressWidth follows the same scale. It gives 0 for a zero total,
// handles 3<<40 of 4<<40 without overflow (300), and caps 9 of 4 at 400.
TEST(DiskSpace, UsageAndProgressBars) {
    EXPECT_EQ(UsageBarWidths(1000 * 1024.0, {250 * 1024.0, 0, 0}), (std::array<int32_t, 3>{100, 0, 0}));
    EXPECT_EQ(UsageBarWidths(0, {10, 10, 10}), (std::array<int32_t, 3>{0, 0, 0}));
    EXPECT_EQ(UsageBarWidths(-5, {10, 10, 10}), (std::array<int32_t, 3>{0, 0, 0}));
    EXPECT_EQ(UsageBarWidths(100, {60, 60, 60}), (std::array<int32_t, 3>{240, 160, 0}));
    EXPECT_EQ(ProgressWidth(5, 0), 0);
    EXPECT_EQ(ProgressWidth(1, 4), 100);
    EXPECT_EQ(ProgressWidth(int64_t(3) << 40, int64_t(4) << 40), 300);
    EXPECT_EQ(ProgressWidth(9, 4), 400);
}

// The same id maps to different codes depending on the table shown. Ids 26 and 29 map with an
// empty table name, and id 30 with Out.db gives 0.
TEST(PanelCommands, ToolbarActionsByShownTable) {
    struct Case {
        uint32_t id;
        const char* table;
        int code;
    } cases[] = {{14, "Out.db", 8},
                 {15, "Out.db", 9},
                 {16, "Out.db", 10},
                 {14, "Out_Trash.db", 3},
                 {16, "Out_Trash.db", 5},
                 {14, "Out_Printed.db", 11},
                 {15, "Out_Archive.db", 12},
                 {16, "Out_Printed.db", 13},
                 {10, "Out.db", 2},
                 {11, "Out.db", 1},
                 {12, "Out.db", 6},
                 {13, "Out.db", 7},
                 {26, "", 2},
                 {29, "", 7},
                 {30, "Out.db", 0}};
    for (const Case& c : cases) EXPECT_EQ(ToolbarAction(c.id, c.table), c.code) << c.id << " " << c.table;
}

// Shown arms the transition. A refresh with printer state 1 asks for nothing; state 2 asks for the
// main page, starting the active job only when the second argument is non-zero. After one
// hand-over, later refreshes ask for nothing until Shown is called again.
TEST(StartupTransition, HandsOverOncePerShowing) {
    StartupTransition t;
    t.Shown();
    EXPECT_FALSE(t.Refresh(1, 1).showMainPage);
    const StartupTransition::Step ready = t.Refresh(2, 1);
    EXPECT_TRUE(ready.showMainPage);
    EXPECT_TRUE(ready.startActiveJob);
    EXPECT_TRUE(ready.refreshModes);
    // The switch is carried out after this refresh: a refresh before it asks for nothing again.
    const StartupTransition::Step again = t.Refresh(3, 1);
    EXPECT_FALSE(again.showMainPage || again.startActiveJob);
    t.Shown();
    const StartupTransition::Step empty = t.Refresh(2, 0);
    EXPECT_TRUE(empty.showMainPage);
    EXPECT_FALSE(empty.startActiveJob);
}
