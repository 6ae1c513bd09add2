/*
 * Reads a Motorola S-record firmware image and accepts it only when every line checks out. Load
 * reads the file's bytes and hands them to Parse. Parse splits the text into lines, checks each
 * non-blank line with CheckSRecord and keeps the good ones in lines_. It then requires the last
 * kept line to be an S7 or S8 end record. Both methods clear lines_ before they start.
 */
#include "framework/automation/gateway/SRecordFile.h"

#include <fstream>
#include <sstream>

namespace zkf::gwx {

namespace {

// Gives the value 0-15 of a hex digit in either case, or -1 for any other character.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Stores the reason only when the caller passed a place for it, and returns false so that callers
// can write "return Fail(...)".
bool Fail(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

}  // namespace

// Worked example: "S1030000FC" gives the bytes 03 00 00 FC. The count 3 equals the 3 bytes after
// it, and 3 covers the 2 address bytes plus the checksum. The sum 03+00+00 is 3, and ~3 & 0xFF is
// 0xFC, which matches the last byte.
bool CheckSRecord(std::string_view line, std::string* error) {
    // Address bytes per record type; S4 is reserved.
    static constexpr int kAddressBytes[10] = {2, 2, 3, 4, -1, 2, 3, 4, 3, 2};
    // Four characters guarantee at least one byte after the type, so bytes[0] exists below. The
    // digit check keeps line[1] - '0' inside the table, and the -1 entry rejects S4.
    if (line.size() < 4 || line[0] != 'S' || line[1] < '0' || line[1] > '9' || kAddressBytes[line[1] - '0'] < 0) {
        return Fail(error, "not an S-record");
    }
    // An even length means every pair starting at index 2 is complete, so line[i + 1] never reads
    // past the end.
    if (line.size() % 2 != 0) return Fail(error, "odd number of hex digits");
    std::vector<int> bytes;
    for (size_t i = 2; i < line.size(); i += 2) {
        int high = HexDigit(line[i]), low = HexDigit(line[i + 1]);
        if (high < 0 || low < 0) return Fail(error, "not a hex digit");
        bytes.push_back(high * 16 + low);
    }
    const size_t count = static_cast<size_t>(bytes[0]);
    if (count != bytes.size() - 1) return Fail(error, "byte count does not match the record");
    // The count must cover the address bytes plus the checksum byte; for example, an S1 record
    // with a count of 2 is rejected.
    if (count < static_cast<size_t>(kAddressBytes[line[1] - '0']) + 1) return Fail(error, "record too short");
    unsigned sum = 0;
    // Sums the count, address and data bytes, which is every byte except the checksum.
    for (size_t i = 0; i + 1 < bytes.size(); ++i) sum += static_cast<unsigned>(bytes[i]);
    if (((~sum) & 0xFF) != static_cast<unsigned>(bytes.back())) return Fail(error, "checksum");
    return true;
}

bool SRecordFile::Parse(std::string_view text, std::string* error) {
    lines_.clear();
    size_t blankRun = 0;
    size_t number = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        // CR LF, LF or CR alone each end one line.
        at = end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? end + 2
                                                                                                      : end + 1;
        // Blank lines are counted too, so the numbers in error messages are the file's physical
        // line numbers.
        ++number;
        if (line.empty()) {
            ++blankRun;
            continue;
        }
        std::string where = "line " + std::to_string(number) + ": ";
        // Blank lines before the first record and after the last one are accepted; only a gap
        // between records fails.
        if (blankRun > 0 && !lines_.empty()) return Fail(error, where + "follows an empty line");
        blankRun = 0;
        if (line.size() > kMaxLine)
            return Fail(error, where + "longer than " + std::to_string(kMaxLine) + " characters");
        std::string why;
        if (!CheckSRecord(line, &why)) return Fail(error, where + why);
        // Nothing may follow the end record, not even another end record.
        if (!lines_.empty() && IsEndRecord(lines_.back())) return Fail(error, where + "follows the end record");
        lines_.emplace_back(line);
    }
    if (lines_.empty()) return Fail(error, "no records");
    if (!IsEndRecord(lines_.back())) return Fail(error, "no S7 or S8 end record");
    return true;
}

bool SRecordFile::Load(const std::string& path, std::string* error) {
    lines_.clear();
    // Binary mode keeps carriage returns in the text, which Parse's line splitting expects.
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail(error, "cannot open " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return Parse(text.str(), error);
}

}  // namespace zkf::gwx
