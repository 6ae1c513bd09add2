#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gfx/Font.h"
#include "platform/gfx/Geometry.h"

namespace plat {

// Format flags with the values the toolkit passes (those of the original's text drawing).
namespace TextFormat {
constexpr uint32_t Left = 0x0;
constexpr uint32_t Center = 0x1;
constexpr uint32_t Right = 0x2;
constexpr uint32_t Top = 0x0;
constexpr uint32_t VCenter = 0x4;
constexpr uint32_t Bottom = 0x8;
constexpr uint32_t WordBreak = 0x10;
constexpr uint32_t SingleLine = 0x20;
constexpr uint32_t NoClip = 0x100;
constexpr uint32_t CalcRect = 0x400;
constexpr uint32_t EndEllipsis = 0x8000;
}  // namespace TextFormat

struct TextLine {
    std::u32string text;
    int x = 0;         // pen start
    int baseline = 0;  // y of the baseline
    int width = 0;
};

// Lines of text placed in a rectangle. Without SingleLine the text breaks at '\n' (and at
// spaces with WordBreak), and the block as a whole is aligned vertically.
struct TextLayoutResult {
    std::vector<TextLine> lines;
    Rect bounds;  // the area the lines cover
};

class TextLayout {
public:
    static TextLayoutResult Compute(Font& font, std::u32string_view text, const Rect& rect, uint32_t format);

private:
    static std::vector<std::u32string> SplitLines(Font& font, std::u32string_view text, int width, uint32_t format);
    static std::u32string WithEllipsis(Font& font, std::u32string_view line, int width);
};

}  // namespace plat
