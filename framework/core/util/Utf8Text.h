#pragma once
// Conversion between UTF-8 text and the wide text (UTF-32) that drawing uses.
#include <string>
#include <string_view>

namespace zkf {

// Invalid or truncated sequences become U+FFFD.
std::wstring Utf8ToWide(std::string_view text);
void AppendUtf8AsWide(std::string_view text, std::wstring* out);
std::string WideToUtf8(std::wstring_view text);

// The longest prefix of text of at most limit bytes that does not split a character.
std::string_view CutUtf8(std::string_view text, size_t limit);

}  // namespace zkf
