/*
 * Converts page-layout overrides to and from ".pld" text. The style table pairs each name with a
 * value and a mask; formatting writes every name whose masked bits equal its value, and parsing
 * ORs together the values of the names given. A file is a count line followed by one line per
 * override: its name, four coordinates, then the style names joined by "|".
 */
#include "framework/ui/page/LayoutOverride.h"

#include <charconv>

namespace zkf {

const std::array<StyleName, 27>& StyleNames() {
    static const std::array<StyleName, 27> names = {{
        {"UI_FONT_DEFAULT", 0x0, 0x38},
        {"UI_FONT_TINY", 0x8, 0x38},
        {"UI_FONT_SMALL", 0x10, 0x38},
        {"UI_FONT_MEDIUM", 0x18, 0x38},
        {"UI_FONT_BIG", 0x20, 0x38},
        {"UI_FONT_HUGE", 0x28, 0x38},
        {"UI_FONT_BOOT", 0x30, 0x38},
        {"UI_FONT_NONE", 0x38, 0x38},
        {"UI_BOTTOMLEFT", 0x0, 0x3c0},
        {"UI_BOTTOMCENTER", 0x40, 0x3c0},
        {"UI_BOTTOMRIGHT", 0x80, 0x3c0},
        {"UI_LEFT", 0xc0, 0x3c0},
        {"UI_CENTER", 0x100, 0x3c0},
        {"UI_RIGHT", 0x140, 0x3c0},
        {"UI_TOPLEFT", 0x180, 0x3c0},
        {"UI_TOPCENTER", 0x1c0, 0x3c0},
        {"UI_TOPRIGHT", 0x200, 0x3c0},
        {"UI_LEFT_ELLIPSIS", 0x240, 0x3c0},
        {"UI_LEFT_FIT", 0x280, 0x3c0},
        {"UI_ALTERNATE_SKIN", 0x8000, 0x8000},
        {"UI_SMALL", 0x2000, 0x2000},
        {"UI_SHADOW", 0x20000, 0x20000},
        {"UI_FILLED", 0x10000, 0x10000},
        {"UI_BLINK", 0x20000000, 0x20000000},
        {"UI_ICON_LEFT", 0x1000000, 0x1000000},
        {"UI_ICON_RIGHT", 0x2000000, 0x2000000},
        {"UI_LED_ROUND", 0x10000000, 0x10000000},
    }};
    return names;
}

std::string FormatStyleNames(uint32_t style) {
    std::string out;
    for (const StyleName& n : StyleNames()) {
        // Zero-valued entries match when their field is clear, and the eight font entries cover
        // every font value, so the output is never empty. Example: 0x118 gives
        // "UI_FONT_MEDIUM|UI_CENTER". Bits that no entry names are not written and are lost on
        // read-back.
        if ((style & n.mask) != n.value) continue;
        if (!out.empty()) out += '|';
        out += n.name;
    }
    return out;
}

uint32_t ParseStyleNames(std::string_view word) {
    uint32_t style = 0;
    while (!word.empty()) {
        size_t bar = word.find('|');
        std::string_view piece = word.substr(0, bar);
        // Pieces that name nothing, including empty ones from "A||B", add no bits.
        for (const StyleName& n : StyleNames())
            if (piece == n.name) style |= n.value;
        if (bar == std::string_view::npos) break;
        word.remove_prefix(bar + 1);
    }
    return style;
}

std::string FormatPld(const std::vector<LayoutOverride>& overrides) {
    std::string out = std::to_string(overrides.size()) + "\n";
    for (const LayoutOverride& o : overrides) {
        out += o.name;
        for (uint16_t v : {o.x, o.y, o.w, o.h}) out += " " + std::to_string(v);
        out += " " + FormatStyleNames(o.style) + "\n";
    }
    return out;
}

namespace {

// Splits off the next blank-separated token of a line.
std::string_view NextToken(std::string_view& line) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        line = {};
        return {};
    }
    line.remove_prefix(start);
    size_t end = line.find_first_of(" \t");
    std::string_view token = line.substr(0, end);
    line.remove_prefix(end == std::string_view::npos ? line.size() : end);
    return token;
}

bool ParseInt(std::string_view token, long& out) {
    // The whole token must be a number, so "12px" and an empty token both fail.
    auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), out);
    return ec == std::errc() && end == token.data() + token.size();
}

// Values as stored (u16), or negative ones written by hand that read back the same.
bool ParseCoordinate(std::string_view token, uint16_t& out) {
    long v = 0;
    // Negative values wrap to their 16-bit pattern: -1 is stored as 65535, which reads back as -1
    // when signed.
    if (!ParseInt(token, v) || v < -32768 || v > 65535) return false;
    out = uint16_t(v);
    return true;
}

bool ParseLine(std::string_view line, LayoutOverride& out) {
    // The override is built in a local copy, so a rejected line leaves the caller's slot
    // untouched, and its id stays 0.
    LayoutOverride o;
    std::string_view name = NextToken(line);
    if (name.empty() || name.size() > LayoutOverride::kNameChars) return false;
    o.name = std::string(name);
    for (uint16_t* v : {&o.x, &o.y, &o.w, &o.h})
        if (!ParseCoordinate(NextToken(line), *v)) return false;
    std::string_view style = NextToken(line);
    // A missing style token is empty and gives style 0; tokens after it are ignored.
    if (style.size() > kMaxPldStyleChars) return false;
    o.style = ParseStyleNames(style);
    out = std::move(o);
    return true;
}

}  // namespace

std::vector<LayoutOverride> ParsePld(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        // A trailing newline adds no empty last line, because the loop stops once the text is used
        // up.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (lf == std::string_view::npos) break;
        text.remove_prefix(lf + 1);
    }
    if (lines.empty()) return {};
    std::string_view first = lines[0];
    long count = 0;
    if (!ParseInt(NextToken(first), count) || count <= 0) return {};
    if (count > kMaxPldOverrides) count = kMaxPldOverrides;
    std::vector<LayoutOverride> overrides(static_cast<size_t>(count));
    // Lines past the count are ignored. With "2\nA 1 2 3 4 UI_CENTER\n" the second slot has no
    // line and stays zeroed.
    for (size_t i = 0; i < overrides.size() && i + 1 < lines.size(); ++i) ParseLine(lines[i + 1], overrides[i]);
    return overrides;
}

}  // namespace zkf
