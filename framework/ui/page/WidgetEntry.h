#pragma once
// One row of a page's table, and the compiled-in static descriptions pages may carry instead.
#include <cstdint>
#include <string>

namespace zkf {

class ZKFpage;

// Positions: -1 = the window's flow position, 4096 or more = pixels (value & 0xfff), otherwise
// grid cells (fractions allowed). Sizes: 4096 or more = pixels, 0 = one cell, otherwise cells.
struct WidgetEntry {
    uint16_t id = 0;  // widget id = pool index = parameter id
    uint8_t count = 1;
    uint32_t style = 0;
    double stepX = 0, stepY = 0;
    double x = 0, y = 0, w = 0, h = 0;
    std::string image;
    std::string name;
    std::string caption;
    ZKFpage* owner = nullptr;
};

// Marks a static entry whose rows come from its nested description.
constexpr uint32_t kNestedStyle = 0xFFFFFFFFu;

// A compiled-in row. A description ends with an entry whose caption and nested pointer are
// both null. A nested entry (style kNestedStyle) expands `nested` offset by its x and y.
struct StaticEntry {
    uint16_t id = 0;
    uint8_t count = 1;
    uint32_t style = 0;
    double stepX = 0, stepY = 0;
    double x = 0, y = 0, w = 0, h = 0;
    const char* image = nullptr;
    const char* name = nullptr;
    const char* caption = nullptr;  // "A|B|C" names the rows of a repeated entry
    const StaticEntry* nested = nullptr;

    bool IsEnd() const { return caption == nullptr && nested == nullptr; }
};

}  // namespace zkf
