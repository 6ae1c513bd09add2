/*
 * Writes and reads the text lines of an SDO dump. Format turns an object's index, sub-index and
 * bytes into one line with a decoded value, and Parse reads such a line back into a SdoDumpLine.
 * Parse splits fields on commas using small helpers that skip blanks, read bounded numbers and
 * expect commas. Each helper advances a shared cursor.
 */
#include "framework/automation/drives/SdoDumpLine.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace zkf {

namespace {

void SkipBlanks(const char*& at) {
    while (*at == ' ' || *at == '\t') ++at;
}

// Reads digits in the given base and fails as soon as the value passes limit; for the limits used
// here, that also keeps the value from wrapping. Example: base 10, limit 255, input "300" fails at
// the third digit. Input with no digits fails too. The cursor is left after the digits read.
bool ReadNumber(const char*& at, int base, uint32_t limit, uint32_t& out) {
    SkipBlanks(at);
    uint32_t value = 0;
    const char* begin = at;
    for (;; ++at) {
        // Upper-case hex digits go through tolower, so 'B' and 'b' both give 11. In base 10, a
        // letter ends the number.
        int digit = std::isdigit(static_cast<unsigned char>(*at)) ? *at - '0'
                    : base == 16 && std::isxdigit(static_cast<unsigned char>(*at))
                        ? std::tolower(static_cast<unsigned char>(*at)) - 'a' + 10
                        : -1;
        if (digit < 0) break;
        value = value * base + static_cast<uint32_t>(digit);
        if (value > limit) return false;
    }
    out = value;
    return at != begin;
}

bool ReadComma(const char*& at) {
    SkipBlanks(at);
    if (*at != ',') return false;
    ++at;
    return true;
}

}  // namespace

std::string SdoDumpLine::Format(uint16_t index, uint8_t subIndex, const uint8_t* bytes, uint32_t size,
                                const char* name) {
    if (size > kMaxBytes) size = kMaxBytes;
    char part[64];
    std::snprintf(part, sizeof part, "0x%4X, %2d, %u", index, subIndex, size);
    std::string line = part;
    for (uint32_t k = 0; k < size; ++k) {
        std::snprintf(part, sizeof part, ",%02X", bytes[k]);
        line += part;
    }
    // Tabs pad short byte lists toward one column, with three characters per byte. Two bytes give
    // (34-6)/8 = 3 tabs, and 9 or more bytes give none.
    int tabs = (34 - static_cast<int>(size) * 3) / 8;
    if (tabs > 0) line.append(static_cast<size_t>(tabs), '\t');
    const char* label = name ? name : "";
    // A size of 0 marks a failed read: the line ends with " Read Error!" and carries no name.
    if (size == 0) {
        line += " Read Error!\n";
        return line;
    }
    int64_t value = 0;
    bool number = true;
    if (size == 1) {
        value = bytes[0];
    } else if (size == 2) {
        // Two-byte and four-byte values are read little-endian and signed, so bytes FF,FF give -1.
        // One byte is unsigned, so FF gives 255.
        value = static_cast<int16_t>(bytes[0] | bytes[1] << 8);
    } else if (size == 4) {
        value = static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                                     static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24);
    } else {
        // Other sizes write the name without a value.
        number = false;
    }
    line += " ";
    line += label;
    if (number) {
        std::snprintf(part, sizeof part, " = %lld", static_cast<long long>(value));
        line += part;
    }
    line += "\n";
    return line;
}

SdoDumpLine::Kind SdoDumpLine::Parse(const char* line, SdoDumpLine& out) {
    // out is reset first, so a Comment or Malformed result leaves it empty.
    out = SdoDumpLine{};
    const char* at = line;
    SkipBlanks(at);
    if (*at == '\0' || *at == '\n' || *at == '\r' || *at == '/' || *at == '#') return Kind::Comment;
    if (at[0] != '0' || (at[1] != 'x' && at[1] != 'X')) return Kind::Malformed;
    at += 2;
    uint32_t index = 0, subIndex = 0, size = 0;
    // size is capped at kMaxBytes, which keeps the byte loop inside out.bytes. Size 0 is rejected
    // because Format writes it only for read errors.
    if (!ReadNumber(at, 16, 0xFFFF, index) || !ReadComma(at) || !ReadNumber(at, 10, 255, subIndex) || !ReadComma(at) ||
        !ReadNumber(at, 10, kMaxBytes, size) || size == 0) {
        return Kind::Malformed;
    }
    out.index = static_cast<uint16_t>(index);
    out.subIndex = static_cast<uint8_t>(subIndex);
    out.size = size;
    for (uint32_t k = 0; k < size; ++k) {
        uint32_t byte = 0;
        const char* begin = (SkipBlanks(at), at);
        // From its comma to its last digit, a byte may take at most four characters, so ", FF"
        // passes and ",  FF" with two blanks fails.
        if (!ReadComma(at) || !ReadNumber(at, 16, 0xFF, byte) || at - begin > 4) return Kind::Malformed;
        out.bytes[k] = static_cast<uint8_t>(byte);
    }
    // The name follows the last byte; another byte would mean the size was wrong.
    if (*at != '\0' && *at != ' ' && *at != '\t' && *at != '\r' && *at != '\n') return Kind::Malformed;
    SkipBlanks(at);
    // A comma after blanks also means an extra byte; size 1 with ",01 ,02" fails here, for
    // example.
    if (*at == ',') return Kind::Malformed;
    return Kind::Entry;
}

}  // namespace zkf
