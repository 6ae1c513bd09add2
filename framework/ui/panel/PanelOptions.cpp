/*
 * Parses the panel's command-line flags and the skin's font list. Options are found by substring
 * search anywhere in the text, and the number after an option is read with from_chars and kept
 * within 0 to 65535. The font list is split into lines and comma-separated fields. A line is kept
 * only when it names a known slot, has a non-empty face and has a readable size.
 */
#include "framework/ui/panel/PanelOptions.h"

#include <array>
#include <charconv>

namespace zkf {

namespace {

// Reads the decimal right after the first occurrence of the option: "-xpos=120" gives 120, while
// "-xpos=", "-xpos=-5" and "-xpos=70000" give nothing. Characters after the digits are ignored, so
// "-xpos=12ab" gives 12.
std::optional<int> NumberAfter(std::string_view text, std::string_view option) {
    size_t at = text.find(option);
    if (at == std::string_view::npos) return std::nullopt;
    const char* begin = text.data() + at + option.size();
    const char* end = text.data() + text.size();
    int value = 0;
    auto [stop, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || stop == begin || value < 0 || value > 65535) return std::nullopt;
    return value;
}

// Strips spaces and tabs at both ends and a carriage return at the end, so CRLF lines parse like
// LF lines.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

}  // namespace

PanelOptions ReadPanelOptions(std::string_view commandLine) {
    PanelOptions o;
    // Flags are plain substrings, so each also matches inside a longer word.
    o.noLogs = commandLine.find("-no_logs") != std::string_view::npos;
    o.showCursor = commandLine.find("-showcursor") != std::string_view::npos;
    o.logWidth = NumberAfter(commandLine, "-xlog=");
    o.windowX = NumberAfter(commandLine, "-xpos=").value_or(0);
    o.windowY = NumberAfter(commandLine, "-ypos=").value_or(0);
    return o;
}

std::vector<FontLine> ParseFontsFile(std::string_view text) {
    static constexpr std::array<std::string_view, 8> kSlots = {"DEFAULT", "TINY", "SMALL", "MEDIUM",
                                                               "BIG",     "HUGE", "BOOT",  "NONE"};
    std::vector<FontLine> lines;
    while (!text.empty()) {
        size_t lf = text.find('\n');
        // The line is cut to kFontsLineChars (63) before splitting, so anything past that is lost.
        std::string_view line = text.substr(0, lf).substr(0, kFontsLineChars);
        text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
        std::array<std::string_view, 3> fields;
        size_t n = 0;
        // At most three fields are read; anything after a third comma is dropped.
        while (n < 3) {
            size_t comma = line.find(',');
            fields[n++] = Trim(line.substr(0, comma));
            if (comma == std::string_view::npos) break;
            line.remove_prefix(comma + 1);
        }
        if (n < 3) continue;
        FontLine f;
        // The slot is the index of the matching name in kSlots, e.g. "SMALL" gives 2; the
        // comparison is case-sensitive.
        for (size_t s = 0; s < kSlots.size(); ++s)
            if (fields[0] == kSlots[s]) f.slot = int(s);
        // The size only has to start with a decimal number: "12pt" reads as 12, while "pt" fails
        // and skips the line.
        auto [end, ec] = std::from_chars(fields[2].data(), fields[2].data() + fields[2].size(), f.size);
        if (f.slot < 0 || ec != std::errc() || fields[1].empty()) continue;
        f.face = std::string(fields[1]);
        lines.push_back(std::move(f));
    }
    return lines;
}

}  // namespace zkf
