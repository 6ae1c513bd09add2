#pragma once
// A firmware image in Motorola S-records, read and checked whole before anything is sent to a
// boot loader: every line a well-formed record with a correct checksum, no line longer than the
// boot loader takes, and an S7 or S8 end record as the last line.
#include <string>
#include <string_view>
#include <vector>

namespace zkf::gwx {

class SRecordFile {
public:
    static constexpr size_t kMaxLine = 250;

    // False with a reason when the text is not a firmware image the boot loader can take.
    bool Parse(std::string_view text, std::string* error);
    bool Load(const std::string& path, std::string* error);

    // The records without their line ends; the last one is the end record.
    const std::vector<std::string>& Lines() const { return lines_; }
    static bool IsEndRecord(std::string_view line) {
        return line.size() >= 2 && line[0] == 'S' && (line[1] == '7' || line[1] == '8');
    }

private:
    std::vector<std::string> lines_;
};

// Checks one record (no line end): type, hex digits, byte count and checksum.
bool CheckSRecord(std::string_view line, std::string* error);

}  // namespace zkf::gwx
