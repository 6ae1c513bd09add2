// Reads arbitrary bytes as a firmware image in S-records; whatever it accepts must be records
// the boot loader can take.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "framework/automation/gateway/SRecordFile.h"

using namespace zkf::gwx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SRecordFile file;
    std::string error;
    if (!file.Parse(std::string_view(reinterpret_cast<const char*>(data), size), &error)) return 0;
    if (file.Lines().empty() || !SRecordFile::IsEndRecord(file.Lines().back())) std::abort();
    for (const std::string& line : file.Lines()) {
        if (line.size() > SRecordFile::kMaxLine || !CheckSRecord(line, nullptr)) std::abort();
    }
    return 0;
}
