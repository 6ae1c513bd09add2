#pragma once
// The device keyword a drive names its fieldbus node with. The grammar is tolerant: the prefix
// may stand anywhere in the text (searched in the order "ixxat_can:", "tarvo_gwx:", "modbus:",
// "virtual_can:"); the number right after it is the node (IXXAT) or the gateway CPU; for a
// gateway keyword that begins with its prefix, the first "can0:", "can1:" or "can3:" after the
// CPU gives the line and the number right after it the node. A missing number reads as 0.
#include <cstdint>

namespace zkf {

struct DeviceKeyword {
    enum class Type { None, Ixxat, Gateway, Modbus, Virtual };
    Type type = Type::None;
    uint16_t kind = 0;
    int64_t cpu = 0;
    int64_t line = 0;
    int64_t node = 0;
};

DeviceKeyword ParseDeviceKeyword(const char* text);

}  // namespace zkf
