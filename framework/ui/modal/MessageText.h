#pragma once
// The text of a message box: at most 255 characters, broken into at most five lines that fit
// the message area. Nothing is ever dropped silently: a cut text ends with an ellipsis.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zkf {

constexpr size_t kMessageChars = 255;
constexpr size_t kMessageLines = 5;
constexpr char32_t kEllipsis = U'\u2026';

using MeasureText = std::function<int(std::u32string_view)>;

// Cut to kMessageChars characters, the last one an ellipsis when anything was cut.
std::u32string BoundMessage(std::u32string text);

// Lines at line feeds and '|'; inside a line words are added while the text up to the next space
// fits width, else the previous space breaks it. A sixth line is dropped and the fifth ends with
// an ellipsis (shortened until it fits).
std::vector<std::u32string> WrapMessage(std::u32string_view text, int width, const MeasureText& measure);

// UTF-32 of a translated text.
std::u32string ToU32(const std::wstring& text);

}  // namespace zkf
