/*
 * Tests how widget rows are added to a page and how pages are registered. AddWidgetRow expands
 * into numbered, named and offset rows. Row and caption counts have limits. A static description
 * can nest another and expands once. The global registry keeps pages in order, holds up to
 * kCapacity, and finds them by exact name.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "framework/ui/page/PageRegistry.h"
#include "framework/ui/page/ZKFpage.h"

using namespace zkf;

TEST(PageRows, AddWidgetRowNamesIdsCaptionsAndOffsets) {
    ZKFpage page("RowsPage");
    // The arguments are count, step x, step y, x, y, w, h, then style, first id, base name and a
    // null-terminated caption list. Each call returns the page's running row total (3, then 5).
    // Widget i gets id + i, the name base+i and the offset (x + i * stepX, y + i * stepY). When
    // captions run out, the last one repeats. The extents are the furthest edge: 5 + 1 wide and 4
    // + 1 high.
    EXPECT_EQ(page.AddWidgetRow(3, 1.5, 0.5, 2, 3, 1, 1, nullptr, 0x400, 40, "Filter", {"A", "B", "C", nullptr}), 3);
    EXPECT_EQ(page.AddWidgetRow(2, 0, 1, 0, 0, 1, 1, nullptr, 0, 50, "One", {"A", nullptr}), 5);
    const auto& r = page.Rows();
    struct Want {
        uint16_t id;
        const char* name;
        const char* caption;
        double x, y;
    } want[] = {{40, "Filter", "A", 2, 3},
                {41, "Filter+1", "B", 3.5, 3.5},
                {42, "Filter+2", "C", 5, 4},
                {50, "One", "A", 0, 0},
                {51, "One+1", "A", 0, 1}};
    ASSERT_EQ(r.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(r[i].id, want[i].id);
        EXPECT_EQ(r[i].name, want[i].name);
        EXPECT_EQ(r[i].caption, want[i].caption);
        EXPECT_DOUBLE_EQ(r[i].x, want[i].x);
        EXPECT_DOUBLE_EQ(r[i].y, want[i].y);
        EXPECT_EQ(r[i].owner, &page);
    }
    EXPECT_DOUBLE_EQ(page.ExtentX(), 6);
    EXPECT_DOUBLE_EQ(page.ExtentY(), 5);
}

TEST(PageRows, LimitsAreRefused) {
    ZKFpage page("LimitsPage");
    // A refused row returns 0 and adds nothing: 101 widgets exceed the limit, and so do 17
    // captions. Exactly 100 widgets are accepted, and the last one is named "Most+99".
    EXPECT_EQ(page.AddWidgetRow(101, 0, 0, 0, 0, 1, 1, nullptr, 0, 1, "Many", {"A", nullptr}), 0);
    EXPECT_EQ(page.AddWidgetRow(17, 0, 0, 0, 0, 1, 1, nullptr, 0, 1, "Caps",
                                {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15", "16",
                                 "17", nullptr}),
              0);
    EXPECT_EQ(page.AddWidgetRow(100, 0, 0, 0, 0, 1, 1, nullptr, 0, 1, "Most", {"A", nullptr}), 100);
    EXPECT_EQ(page.Rows().back().name, "Most+99");
}

// An empty entry ends each array. The count-3 entry with step 2 from x 1 places its third row at x
// 5 with id 12 and splits its caption on '|'. The count-0 entry adds nothing. The kNestedStyle
// entry adds inner's rows moved by its own (2, 3). CountStaticRows therefore gives 3 + 0 + 1 = 4.
// PresetId comes out as 70, the id carried by both the nested entry and its inner row.
TEST(PageRows, StaticDescriptionExpands) {
    static const StaticEntry inner[] = {
        {.id = 70, .count = 1, .x = 1, .y = 1, .w = 1, .h = 1, .name = "In", .caption = "In"},
        {},
    };
    static const StaticEntry outer[] = {
        {.id = 10, .count = 3, .stepX = 2, .x = 1, .y = 0, .w = 1, .h = 1, .name = "Tri", .caption = "One|Two|Three"},
        {.id = 20, .count = 0, .name = "None", .caption = "x"},
        {.id = 70, .style = kNestedStyle, .x = 2, .y = 3, .nested = inner},
        {},
    };
    EXPECT_EQ(CountStaticRows(outer), 4);
    ZKFpage page("StaticPage", outer);
    page.Expand();
    const auto& r = page.Rows();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].caption, "One");
    EXPECT_EQ(r[2].caption, "Three");
    EXPECT_EQ(r[2].name, "Tri+2");
    EXPECT_EQ(r[2].id, 12);
    EXPECT_DOUBLE_EQ(r[2].x, 5);
    EXPECT_DOUBLE_EQ(r[3].x, 3);  // nested: 2 cells right, 3 down
    EXPECT_DOUBLE_EQ(r[3].y, 4);
    EXPECT_EQ(page.PresetId(), 70u);
    page.Expand();  // already expanded: nothing more
    EXPECT_EQ(page.Rows().size(), 4u);
}

// Constructing a ZKFpage registers it and destroying it unregisters it, so clearing the vector
// restores the count. The loop builds one page more than capacity. That last page is not
// registered and cannot be found by name. At(before) is the first page this test made.
TEST(PageRegistry, KeepsOrderAndRefusesThe65th) {
    PageRegistry& registry = PageRegistry::Instance();
    int before = registry.Count();
    std::vector<std::unique_ptr<ZKFpage>> pages;
    for (int i = before; i < PageRegistry::kCapacity + 1; ++i)
        pages.push_back(std::make_unique<ZKFpage>(("Reg" + std::to_string(i)).c_str()));
    EXPECT_EQ(registry.Count(), PageRegistry::kCapacity);
    EXPECT_EQ(registry.At(before), pages[0].get());
    EXPECT_EQ(registry.Find(("Reg" + std::to_string(PageRegistry::kCapacity)).c_str()), nullptr);
    EXPECT_EQ(registry.Find("reg" + std::to_string(before)), nullptr);  // case-sensitive
    pages.clear();
    EXPECT_EQ(registry.Count(), before);
}
