// SDO dump files are edited by hand and come back from service laptops: any line must parse to a
// comment, a bounded entry or a refusal, and an entry must survive being written out again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/automation/drives/SdoDumpLine.h"

using namespace zkf;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string line(reinterpret_cast<const char*>(data), size);
    line.resize(std::strlen(line.c_str()));  // the reader sees C strings
    SdoDumpLine entry;
    if (SdoDumpLine::Parse(line.c_str(), entry) != SdoDumpLine::Kind::Entry) return 0;
    if (entry.size < 1 || entry.size > SdoDumpLine::kMaxBytes) std::abort();
    std::string again = SdoDumpLine::Format(entry.index, entry.subIndex, entry.bytes, entry.size, "name");
    SdoDumpLine second;
    if (SdoDumpLine::Parse(again.c_str(), second) != SdoDumpLine::Kind::Entry) std::abort();
    if (second.index != entry.index || second.subIndex != entry.subIndex || second.size != entry.size ||
        std::memcmp(second.bytes, entry.bytes, entry.size) != 0) {
        std::abort();
    }
    return 0;
}
