#pragma once
// A page-layout override: a skin's change of one widget's place, size and look, kept in the
// skin's ".pld" file of the page.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zkf {

struct LayoutOverride {
    static constexpr size_t kNameChars = 39;

    uint32_t id = 0;   // 0 = not resolved yet: matched by name on the next application
    std::string name;  // the row's name
    // Row units as stored; 4096 or more are pixels. Read back as signed 16-bit numbers.
    uint16_t x = 0, y = 0, w = 0, h = 0;
    uint32_t style = 0;  // only the override mask's bits apply

    bool operator==(const LayoutOverride&) const = default;
};

struct StyleName {
    const char* name;
    uint32_t value;
    uint32_t mask;
};

// The 27 style names in the order a file lists them.
const std::array<StyleName, 27>& StyleNames();

// The text of a ".pld" file for these overrides.
std::string FormatPld(const std::vector<LayoutOverride>& overrides);

// Reads a ".pld" file's text. The count is capped at kMaxPldOverrides; an override whose line
// is missing or unreadable stays zeroed (empty name, id 0), which matches no row. LF and CRLF.
std::vector<LayoutOverride> ParsePld(std::string_view text);
constexpr int kMaxPldOverrides = 2048;
constexpr size_t kMaxPldStyleChars = 255;

// The style bits named by "A|B|C"; unknown names are ignored.
uint32_t ParseStyleNames(std::string_view word);
std::string FormatStyleNames(uint32_t style);

}  // namespace zkf
