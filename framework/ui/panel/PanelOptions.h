#pragma once
// The panel's command-line options, each found anywhere in the command line.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zkf {

struct PanelOptions {
    bool noLogs = false;
    bool showCursor = false;
    std::optional<int> logWidth;  // "-xlog="
    int windowX = 0;              // "-xpos="
    int windowY = 0;              // "-ypos="
};

// Numbers are decimal, 0 to 65535; anything else keeps the default.
PanelOptions ReadPanelOptions(std::string_view commandLine);

// One "Fonts.txt" line: slot name, face, size.
struct FontLine {
    int slot = -1;
    std::string face;
    int size = 0;
};

constexpr size_t kFontsLineChars = 63;
// Lines are cut at 63 characters; lines with fewer than three fields or an unknown slot name
// are skipped.
std::vector<FontLine> ParseFontsFile(std::string_view text);

}  // namespace zkf
