#pragma once

#include <cstdint>

namespace zkf {

// What the message table needs from a unit (a drive of the automation stack) to register
// messages for it: its id and the names shown in the texts.
class MessageUnit {
public:
    virtual ~MessageUnit() = default;
    virtual uint32_t MessageUnitId() const = 0;
    virtual const char* MessageUnitName() const = 0;
    // Null when the unit has no such axis.
    virtual const char* MessageAxisName(int32_t axis) const = 0;

    // Stands for "any unit" where a unit object is expected.
    static const MessageUnit* Any();
};

}  // namespace zkf
