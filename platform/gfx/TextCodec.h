#pragma once
#include <string>
#include <string_view>

namespace plat {

// Narrow text is UTF-8; a byte that does not start a valid sequence is read as Windows-1252,
// so older files written in that code page still show their accents.
std::u32string DecodeText(std::string_view text);
std::string EncodeUtf8(std::u32string_view text);
// The toolkit's texts use code 149 (the Windows-1252 bullet) in wide strings too.
constexpr char32_t MapDrawnCodePoint(char32_t c) {
    return c == 149 ? U'\u2022' : c;
}

}  // namespace plat
