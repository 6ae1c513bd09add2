#pragma once

#include <cstddef>
#include <cstdint>

namespace zkf {

// A raised error and a message template alike.
struct ErrorRecord {
    static constexpr uint32_t kNoUnit = 0;
    static constexpr uint32_t kAnyUnit = 0xFFFFFFFF;  // templates only
    static constexpr int32_t kNoAxis = -1;
    static constexpr int32_t kAnyAxis = -2;          // templates only
    static constexpr uint32_t kHexValues = 0x10000;  // flag: values in hexadecimal in the identifier

    uint32_t unit = kNoUnit;
    const char* unitName = nullptr;
    int32_t axis = kNoAxis;
    const char* axisName = nullptr;
    int32_t code = 0;
    uint32_t value1 = 0;
    uint32_t value2 = 0;
    uint32_t value3 = 0;
    const char* text = "";        // template: the message; raised: the custom text
    const char* identifier = "";  // formatted: "#code,Uunit:axis,values"
    uint32_t flags = 0;           // the error box's button and look flags
};

// A formatted error whose text and identifier live in its own buffers. Whoever receives it
// owns it; it travels to the panel as a posted pointer.
struct FormattedError : ErrorRecord {
    static constexpr size_t kTextSize = 512;  // 511 characters and the terminator

    FormattedError() {
        text = ownText;
        identifier = ownIdentifier;
    }
    FormattedError(const FormattedError&) = delete;
    FormattedError& operator=(const FormattedError&) = delete;

    char ownText[kTextSize] = {};
    char ownIdentifier[kTextSize] = {};
};

}  // namespace zkf
