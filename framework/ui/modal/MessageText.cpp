/*
 * Bounds a message's length and wraps it into at most kMessageLines lines, using a width measure
 * the caller supplies; both kinds of cut end the text with an ellipsis.
 */
#include "framework/ui/modal/MessageText.h"

namespace zkf {

std::u32string BoundMessage(std::u32string text) {
    // A 300-character text keeps 254 characters plus the ellipsis, 255 in all.
    if (text.size() <= kMessageChars) return text;
    text.resize(kMessageChars - 1);
    text.push_back(kEllipsis);
    return text;
}

namespace {

// A greedy wrap: at each space and at the end, if the text since the line start is wider than
// width and the line has an earlier space, the line breaks there. A single word wider than width
// stays whole on its own line.
void WrapParagraph(std::u32string_view p, int width, const MeasureText& measure, std::vector<std::u32string>& out) {
    size_t start = 0, lastSpace = std::u32string_view::npos;
    for (size_t i = 0;; ++i) {
        bool end = i == p.size();
        if (!end && p[i] != U' ') continue;
        if (lastSpace != std::u32string_view::npos && lastSpace >= start &&
            measure(p.substr(start, i - start)) > width) {
            out.emplace_back(p.substr(start, lastSpace - start));
            start = lastSpace + 1;
        }
        if (end) {
            out.emplace_back(p.substr(start));
            return;
        }
        lastSpace = i;
    }
}

}  // namespace

std::vector<std::u32string> WrapMessage(std::u32string_view text, int width, const MeasureText& measure) {
    std::vector<std::u32string> lines;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != U'\n' && text[i] != U'|') continue;
        WrapParagraph(text.substr(start, i - start), width, measure, lines);
        start = i + 1;
        // Stops after more than five lines, so later paragraphs are never wrapped.
        if (lines.size() > kMessageLines) break;
    }
    if (lines.size() <= kMessageLines) return lines;
    lines.resize(kMessageLines);
    std::u32string& last = lines.back();
    while (!last.empty() && measure(last + kEllipsis) > width) last.pop_back();
    last.push_back(kEllipsis);
    return lines;
}

std::u32string ToU32(const std::wstring& text) {
    // Each wchar_t unit becomes one char32_t of the same value.
    return std::u32string(text.begin(), text.end());
}

}  // namespace zkf
