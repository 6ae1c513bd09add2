/*
 * Checks the skin image name parser against a table of names. Each name is a base followed by
 * optional modifiers: a box size in brackets, a hex recolour after '#', and a position in
 * parentheses. Each case gives the expected base, whether that base may be used as a path, each
 * optional modifier, and how many problems the parser reports. A second test checks how composite
 * names split on '+'.
 */
#include <gtest/gtest.h>

#include "framework/ui/skin/SkinName.h"

using zkf::ParseSkinImageName;

TEST(SkinName, GrammarTable) {
    struct Case {
        const char* name;
        const char* base;
        bool safe;
        int boxW, boxH;    // 0 = no box
        long long colour;  // -1 = no recolour
        bool hasAt;
        int atX, atY;
        // Expected size of the parser's problem list; every rejected modifier or unsafe base in
        // the table counts as exactly one.
        size_t problems;
    };
    // A bad modifier is dropped while good ones next to it are kept, as in "A#GG000000[4,4]" and
    // "A[4,4]tail". The box side range is shown by the edges: 4096 is accepted, while 0 and 4097
    // are rejected.
    const Case cases[] = {
        {"Menu_play", "Menu_play", true, 0, 0, -1, false, 0, 0, 0},
        {"Menu_play[40,50]", "Menu_play", true, 40, 50, -1, false, 0, 0, 0},
        {"Led_Round[17,17]#FFA0A0A0", "Led_Round", true, 17, 17, 0xFFA0A0A0, false, 0, 0, 0},
        {"ZKF/Icon_CloseWnd[40,40]", "ZKF/Icon_CloseWnd", true, 40, 40, -1, false, 0, 0, 0},
        {"Mark#00ff0000(10,20)", "Mark", true, 0, 0, 0x00FF0000, true, 10, 20, 0},
        {"Mark(-5,7)[8,9]", "Mark", true, 8, 9, -1, true, -5, 7, 0},
        // Hostile or malformed modifiers are dropped, the rest of the name still counts.
        {"A[0,0]", "A", true, 0, 0, -1, false, 0, 0, 1},
        {"A[-1,5]", "A", true, 0, 0, -1, false, 0, 0, 1},
        {"A[100000,100000]", "A", true, 0, 0, -1, false, 0, 0, 1},
        {"A[4097,10]", "A", true, 0, 0, -1, false, 0, 0, 1},
        {"A[4096,1]", "A", true, 4096, 1, -1, false, 0, 0, 0},
        {"A[ 4,5]", "A", true, 0, 0, -1, false, 0, 0, 1},
        {"A[40,50", "A", true, 0, 0, -1, false, 0, 0, 1},
        {"A(3,4", "A", true, 0, 0, -1, false, 0, 0, 1},
        {"A#GG000000[4,4]", "A", true, 4, 4, -1, false, 0, 0, 1},
        {"A#FFF", "A", true, 0, 0, -1, false, 0, 0, 1},
        {"A#FF0000001", "A", true, 0, 0, -1, false, 0, 0, 1},
        {"A[4,4][5,5]", "A", true, 4, 4, -1, false, 0, 0, 1},
        {"A[4,4]tail", "A", true, 4, 4, -1, false, 0, 0, 1},
        {"A(99999,0)", "A", true, 0, 0, -1, false, 0, 0, 1},
        {"A[99999999999999999999,1]", "A", true, 0, 0, -1, false, 0, 0, 1},
        // Base names that would leave the skin folder.
        {"../../etc/passwd", "../../etc/passwd", false, 0, 0, -1, false, 0, 0, 1},
        {"/etc/passwd", "/etc/passwd", false, 0, 0, -1, false, 0, 0, 1},
        {"ZKF//x", "ZKF//x", false, 0, 0, -1, false, 0, 0, 1},
        {"a\\b", "a\\b", false, 0, 0, -1, false, 0, 0, 1},
        {"[4,4]", "", false, 4, 4, -1, false, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const zkf::SkinImageName n = ParseSkinImageName(c.name);
        EXPECT_EQ(n.base, c.base);
        EXPECT_EQ(n.baseSafe, c.safe);
        // A box is expected exactly when the case gives a non-zero width. So "[4,4]" still yields
        // a box even though its empty base is unsafe.
        EXPECT_EQ(n.box.has_value(), c.boxW != 0);
        if (n.box) {
            EXPECT_EQ(*n.box, (plat::Size{c.boxW, c.boxH}));
        }
        // The colour is a long long so that -1 can mean "none" while a value such as 0xFFA0A0A0
        // still fits as a positive number.
        EXPECT_EQ(n.recolour.has_value(), c.colour >= 0);
        if (n.recolour) {
            EXPECT_EQ(*n.recolour, uint32_t(c.colour));
        }
        EXPECT_EQ(n.at.has_value(), c.hasAt);
        if (n.at) {
            EXPECT_EQ(*n.at, (plat::Point{c.atX, c.atY}));
        }
        EXPECT_EQ(n.problems.size(), c.problems);
    }
}

// Empty parts between or after '+' are skipped, so the five pieces of this name leave three. A
// name without '+' is not composite, even with modifiers.
TEST(SkinName, CompositeSplitSkipsEmptyParts) {
    const auto parts = zkf::SplitCompositeName("Base+Mark(10,20)++Other#FF00FF00+");
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0], "Base");
    EXPECT_EQ(parts[1], "Mark(10,20)");
    EXPECT_EQ(parts[2], "Other#FF00FF00");
    EXPECT_TRUE(zkf::IsCompositeName("A+B"));
    EXPECT_FALSE(zkf::IsCompositeName("A[1,2]"));
}
