/*
 * Parses and checks skin image names. ParseSkinImageName takes the base up to the first '[', '#'
 * or '(' and then reads the modifiers left to right. It keeps the first valid box, colour and
 * position and records each refused one as text in problems. Parsing stops at an unbalanced
 * bracket or at stray text. IsSafeBaseName and SplitCompositeName also serve the loader and Skin.
 */
#include "framework/ui/skin/SkinName.h"

#include <cstdlib>

namespace zkf {

namespace {

// Digits only, at most 6 of them, with an optional minus sign when allowed; no blanks.
std::optional<int> ParseInt(std::string_view text, bool allowNegative) {
    // At most six digits caps the value at 999999, so value * 10 cannot overflow an int.
    bool negative = false;
    if (allowNegative && !text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    if (text.empty() || text.size() > 6) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    // A lone "-" fails as empty text, and "-0" gives 0.
    return negative ? -value : value;
}

std::optional<std::pair<int, int>> ParsePair(std::string_view text, bool allowNegative) {
    // Only the first comma splits; a second comma lands in b and fails its digit check. Example:
    // "12,-3" with negatives allowed gives (12, -3).
    size_t comma = text.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    auto a = ParseInt(text.substr(0, comma), allowNegative);
    auto b = ParseInt(text.substr(comma + 1), allowNegative);
    if (!a || !b) return std::nullopt;
    return std::make_pair(*a, *b);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string Quoted(std::string_view text) {
    // Quotes at most 60 bytes, so a long name cannot flood a log line.
    return "\"" + std::string(text.substr(0, 60)) + "\"";
}

}  // namespace

bool IsSafeBaseName(std::string_view base) {
    // Checks length and a leading '/' first, then each byte, then each slash-separated component.
    if (base.empty() || base.size() > kMaxSkinBaseName || base.front() == '/') return false;
    for (unsigned char c : base)
        if (c < 0x20 || c == 0x7F || c == '\\') return false;
    size_t start = 0;
    // The <= lets the loop reach the text after the last slash, so "a/" ends in an empty component
    // and is refused, as is "a//b" at its empty middle.
    while (start <= base.size()) {
        size_t end = base.find('/', start);
        if (end == std::string_view::npos) end = base.size();
        std::string_view component = base.substr(start, end - start);
        if (component.empty() || component == "." || component == "..") return false;
        start = end + 1;
    }
    return true;
}

std::vector<std::string_view> SplitCompositeName(std::string_view name) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    // Same walk as IsSafeBaseName, but empty pieces are skipped: "a++b" gives {"a", "b"} and "+"
    // gives no parts.
    while (start <= name.size()) {
        size_t end = name.find('+', start);
        if (end == std::string_view::npos) end = name.size();
        if (end > start) parts.push_back(name.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

SkinImageName ParseSkinImageName(std::string_view part) {
    SkinImageName out;
    size_t pos = part.find_first_of("[#(");
    if (pos == std::string_view::npos) pos = part.size();
    out.base = std::string(part.substr(0, pos));
    out.baseSafe = IsSafeBaseName(out.base);
    // Parsing continues, so the modifiers are still checked and reported when the base is
    // unusable.
    if (!out.baseSafe) out.problems.push_back("unusable base name " + Quoted(out.base));

    while (pos < part.size()) {
        const char kind = part[pos];
        if (kind == '[' || kind == '(') {
            const char close = kind == '[' ? ']' : ')';
            // Brackets do not nest: the first matching closing character ends the modifier.
            size_t end = part.find(close, pos + 1);
            if (end == std::string_view::npos) {
                out.problems.push_back("unbalanced " + Quoted(part.substr(pos)));
                break;
            }
            std::string_view inner = part.substr(pos + 1, end - pos - 1);
            // Only positions may be negative; box sides must parse as plain digits.
            auto pair = ParsePair(inner, kind == '(');
            if (kind == '[') {
                // Box sides must lie in 1 to kMaxSkinBox.
                if (!pair || pair->first < 1 || pair->second < 1 || pair->first > kMaxSkinBox ||
                    pair->second > kMaxSkinBox)
                    out.problems.push_back("box ignored " + Quoted(part.substr(pos, end - pos + 1)));
                else if (out.box)
                    out.problems.push_back("second box ignored");
                else
                    out.box = plat::Size{pair->first, pair->second};
            } else {
                // Each coordinate may reach plus or minus kMaxSkinOffset.
                if (!pair || std::abs(pair->first) > kMaxSkinOffset || std::abs(pair->second) > kMaxSkinOffset)
                    out.problems.push_back("position ignored " + Quoted(part.substr(pos, end - pos + 1)));
                else if (out.at)
                    out.problems.push_back("second position ignored");
                else
                    out.at = plat::Point{pair->first, pair->second};
            }
            pos = end + 1;
        } else if (kind == '#') {
            size_t end = pos + 1;
            uint32_t value = 0;
            // Reads at most eight hex digits into value.
            while (end < part.size() && end - pos - 1 < 8 && HexDigit(part[end]) >= 0)
                value = value << 4 | uint32_t(HexDigit(part[end++]));
            // whole needs exactly eight digits with no ninth hex digit after them: "#FF00FF" (six)
            // is refused, and "#FF00FF00" is accepted.
            const bool whole = end - pos - 1 == 8 && (end == part.size() || HexDigit(part[end]) < 0);
            // Skip the rest of a malformed colour so one bad digit does not swallow what follows.
            while (end < part.size() && part[end] != '[' && part[end] != '(' && part[end] != '#') ++end;
            if (!whole)
                out.problems.push_back("colour ignored " + Quoted(part.substr(pos, end - pos)));
            else if (out.recolour)
                out.problems.push_back("second colour ignored");
            else
                out.recolour = value;
            // pos now rests on the next '[', '(' or '#', or at the end of the text.
            pos = end;
        } else {
            // Any other character stops parsing, and the rest is reported once.
            out.problems.push_back("text after the modifiers ignored " + Quoted(part.substr(pos)));
            break;
        }
    }
    return out;
}

}  // namespace zkf
