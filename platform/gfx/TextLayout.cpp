/*
 * Lays out text inside a rectangle. Compute first maps drawn code points, then SplitLines breaks
 * the text into lines, and WithEllipsis shortens lines when EndEllipsis is set. Each line then
 * gets an x from the horizontal flags and a baseline from the vertical placement of the whole
 * block. The bounds span the widest extent of the placed lines and the full block height.
 */
#include "platform/gfx/TextLayout.h"

#include "platform/gfx/TextCodec.h"

namespace plat {

std::u32string TextLayout::WithEllipsis(Font& font, std::u32string_view line, int width) {
    // A line that fits is returned unchanged, without dots.
    if (font.TextWidth(line) <= width) return std::u32string(line);
    const std::u32string dots = U"...";
    int dotsWidth = font.TextWidth(dots);
    std::vector<const Glyph*> glyphs;
    font.GetGlyphs(line, glyphs);
    // Glyphs are kept while they still fit together with the dots. A width smaller than the dots
    // alone leaves keep at 0 and the result "...". keep counts glyphs but cuts code points of
    // line.
    int used = 0;
    size_t keep = 0;
    while (keep < glyphs.size() && used + glyphs[keep]->advance + dotsWidth <= width) used += glyphs[keep++]->advance;
    return std::u32string(line.substr(0, keep)) + dots;
}

std::vector<std::u32string> TextLayout::SplitLines(Font& font, std::u32string_view text, int width, uint32_t format) {
    std::vector<std::u32string> lines;
    // SingleLine drops CR and LF instead of breaking at them, giving exactly one line.
    if (format & TextFormat::SingleLine) {
        std::u32string line;
        for (char32_t c : text)
            if (c != U'\r' && c != U'\n') line.push_back(c);
        lines.push_back(std::move(line));
        return lines;
    }
    size_t start = 0;
    while (true) {
        size_t end = text.find(U'\n', start);
        // Without a further '\n' the rest of the text is taken; a trailing '\n' yields a final
        // empty line.
        std::u32string_view part = text.substr(start, end == std::u32string_view::npos ? end : end - start);
        // CR LF endings lose their CR.
        if (!part.empty() && part.back() == U'\r') part.remove_suffix(1);
        if (!(format & TextFormat::WordBreak) || font.TextWidth(part) <= width) {
            lines.emplace_back(part);
        } else {
            // Greedy wrap at spaces; a word wider than the rectangle stays on its own line.
            std::u32string current;
            size_t pos = 0;
            while (pos < part.size()) {
                size_t space = part.find(U' ', pos);
                std::u32string_view word = part.substr(pos, space == std::u32string_view::npos ? space : space - pos);
                std::u32string candidate =
                    current.empty() ? std::u32string(word) : current + U' ' + std::u32string(word);
                // The first word on a line is never pushed out, even when it alone is too wide.
                if (!current.empty() && font.TextWidth(candidate) > width) {
                    lines.push_back(current);
                    current = std::u32string(word);
                } else {
                    current = std::move(candidate);
                }
                if (space == std::u32string_view::npos) break;
                pos = space + 1;
            }
            // The line being built is always pushed, so an empty part still gives one empty line.
            lines.push_back(current);
        }
        if (end == std::u32string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

TextLayoutResult TextLayout::Compute(Font& font, std::u32string_view text, const Rect& rect, uint32_t format) {
    std::u32string mapped(text);
    for (char32_t& c : mapped) c = MapDrawnCodePoint(c);
    std::vector<std::u32string> lines = SplitLines(font, mapped, rect.w, format);
    if (format & TextFormat::EndEllipsis)
        for (auto& line : lines) line = WithEllipsis(font, line, rect.w);

    TextLayoutResult result;
    int lineHeight = font.Height();
    // SplitLines returns at least one line, so the block always has height.
    int blockHeight = lineHeight * int(lines.size());
    int top = rect.y;
    // Bottom wins over VCenter, and with neither the block starts at rect.y. A block taller than
    // the rectangle starts above it: three 10-pixel lines centred in h = 20 give top = rect.y - 5.
    if (format & TextFormat::Bottom)
        top = rect.Bottom() - blockHeight;
    else if (format & TextFormat::VCenter)
        top = rect.y + (rect.h - blockHeight) / 2;
    for (size_t i = 0; i < lines.size(); ++i) {
        TextLine line;
        line.width = font.TextWidth(lines[i]);
        if (format & TextFormat::Right)
            line.x = rect.Right() - line.width;
        else if (format & TextFormat::Center)
            line.x = rect.x + (rect.w - line.width) / 2;
        else
            line.x = rect.x;
        // Baselines step by the font height from the block top, offset by the ascent.
        line.baseline = top + int(i) * lineHeight + font.Ascent();
        line.text = std::move(lines[i]);
        result.lines.push_back(std::move(line));
    }
    int left = rect.x, right = rect.x;
    for (size_t i = 0; i < result.lines.size(); ++i) {
        const TextLine& line = result.lines[i];
        // The first line sets both edges, so the rect.x starting values never widen the bounds.
        if (i == 0 || line.x < left) left = line.x;
        if (i == 0 || line.x + line.width > right) right = line.x + line.width;
    }
    result.bounds = Rect::FromEdges(left, top, right, top + blockHeight);
    return result;
}

}  // namespace plat
