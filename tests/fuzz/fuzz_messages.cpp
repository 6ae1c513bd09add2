// Formats errors against an arbitrary template with an arbitrary custom text and names: the
// texts and identifiers must stay within their buffers whatever the escapes and lengths.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "framework/core/messages/MessageTable.h"

using namespace zkf;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    uint32_t values[2];
    std::memcpy(values, data, sizeof values);
    std::string rest(reinterpret_cast<const char*>(data + 8), size - 8);
    // Template, custom text, unit name and axis name, separated by NUL bytes.
    std::string parts[4];
    size_t start = 0;
    for (int i = 0; i < 4 && start <= rest.size(); ++i) {
        size_t end = rest.find('\0', start);
        if (end == std::string::npos) end = rest.size();
        parts[i] = rest.substr(start, end - start);
        start = end + 1;
    }
    MessageTable table;
    table.RegisterMessage2(7, values[0] & 0xFF, 0, parts[0].c_str(), values[1]);
    table.RegisterMessage(7, parts[0].c_str(), values[1] ^ ErrorRecord::kHexValues);
    ErrorRecord record;
    record.code = 7;
    record.value1 = values[0] & 0xFF;
    record.value2 = values[0] >> 8;
    record.value3 = values[1];
    record.text = parts[1].c_str();
    if (!parts[2].empty()) {
        record.unit = values[1] | 1;
        record.unitName = parts[2].c_str();
    }
    if (!parts[3].empty()) {
        record.axis = int32_t(values[0] & 0x7);
        record.axisName = parts[3].c_str();
    }
    for (bool placeholders : {false, true}) {
        auto formatted = table.FormatError(record, placeholders);
        if (std::strlen(formatted->text) >= FormattedError::kTextSize ||
            std::strlen(formatted->identifier) >= FormattedError::kTextSize)
            __builtin_trap();
    }
    return 0;
}
