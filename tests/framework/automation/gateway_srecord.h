#pragma once
// Small S-record images for the firmware tests, built with correct counts and checksums.
#include <cstdio>
#include <string>
#include <vector>

namespace zkf::test {

inline std::string SRecord(char type, const std::vector<int>& bytes) {
    int sum = int(bytes.size()) + 1;
    std::string line = "S";
    line += type;
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X", int(bytes.size()) + 1);
    line += hex;
    for (int b : bytes) {
        std::snprintf(hex, sizeof hex, "%02X", b & 0xFF);
        line += hex;
        sum += b;
    }
    std::snprintf(hex, sizeof hex, "%02X", ~sum & 0xFF);
    return line + hex;
}

// A header, lines - 2 data records with 32-bit addresses, and an S7 end record.
inline std::string FirmwareImage(int lines, const char* eol = "\r\n") {
    std::string text = SRecord('0', {0, 0, 'G', 'W', 'X'}) + eol;
    for (int i = 0; i < lines - 2; ++i) {
        text += SRecord('3', {0, 0, (i >> 4) & 0xFF, (i << 4) & 0xFF, i, i + 1, i + 2, i + 3}) + eol;
    }
    return text + SRecord('7', {0, 0, 0, 0}) + eol;
}

}  // namespace zkf::test
