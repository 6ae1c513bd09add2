#pragma once
// The fieldbus error latch's contents: the first error since the last clear.
#include <cstdint>
#include <string>

namespace zkf {

struct FieldbusError {
    int32_t code = 0;  // 0 = nothing latched
    uint32_t value1 = 0;
    uint32_t value2 = 0;
    uint32_t value3 = 0;
    std::string text;
};

}  // namespace zkf
