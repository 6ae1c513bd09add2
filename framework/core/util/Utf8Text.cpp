/*
 * Converts between UTF-8 and wide text one code point at a time, turning invalid input into U+FFFD
 * in both directions, and cuts UTF-8 only on character boundaries.
 */
#include "framework/core/util/Utf8Text.h"

#include <cstdint>

namespace zkf {

namespace {

constexpr wchar_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Decodes one character at text[i]; advances i past it.
wchar_t DecodeOne(std::string_view text, size_t& i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t extra;
    uint32_t code;
    uint32_t minimum;
    if (lead < 0x80) {
        ++i;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        extra = 1, code = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, code = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, code = lead & 0x07, minimum = 0x10000;
    } else {
        // A stray continuation byte or a lead of 0xF8 and above counts as one bad byte.
        ++i;
        return kReplacement;
    }
    size_t j = i + 1;
    for (size_t k = 0; k < extra; ++k, ++j) {
        // i stops at the byte that broke the sequence, so that byte is decoded again as a new
        // lead: "\xC3(" gives U+FFFD then "(".
        if (j >= text.size() || !IsContinuation(static_cast<unsigned char>(text[j]))) {
            i = j;
            return kReplacement;
        }
        code = (code << 6) | (static_cast<unsigned char>(text[j]) & 0x3F);
    }
    i = j;
    // minimum refuses overlong forms, so C0 80 gives U+FFFD rather than a zero; surrogate halves
    // and values above U+10FFFF are refused too.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return kReplacement;
    return static_cast<wchar_t>(code);
}

}  // namespace

void AppendUtf8AsWide(std::string_view text, std::wstring* out) {
    out->reserve(out->size() + text.size());
    for (size_t i = 0; i < text.size();) out->push_back(DecodeOne(text, i));
}

std::wstring Utf8ToWide(std::string_view text) {
    std::wstring wide;
    AppendUtf8AsWide(text, &wide);
    return wide;
}

std::string WideToUtf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t w : text) {
        auto c = static_cast<uint32_t>(w);
        // Such values become U+FFFD, written as the three bytes EF BF BD.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::string_view CutUtf8(std::string_view text, size_t limit) {
    if (text.size() <= limit) return text;
    // When text[limit] continues a character, the cut moves back to its lead: "aé" (61 C3 A9) with
    // limit 2 gives "a".
    size_t end = limit;
    while (end > 0 && IsContinuation(static_cast<unsigned char>(text[end]))) --end;
    return text.substr(0, end);
}

}  // namespace zkf
