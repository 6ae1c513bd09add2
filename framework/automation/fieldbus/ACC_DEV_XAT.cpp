#include "framework/automation/fieldbus/ACC_DEV_XAT.h"

#include "framework/automation/fieldbus/ACC_FIELDBUS.h"
#include "framework/automation/fieldbus/FieldbusCodes.h"

namespace zkf {

bool ACC_DEV_XAT::Disconnect() {
    if (enabled) started = false;
    return true;
}

bool ACC_DEV_XAT::SdoWrite(uint16_t, uint8_t, uint32_t, const void*) {
    if (enabled && !started) {
        Bus().RaiseFieldBusError(0, kFbNotConnected, 0, node, 0, nullptr);
        return false;
    }
    return true;
}

uint32_t ACC_DEV_XAT::SdoRead(uint16_t, uint8_t, uint32_t size, void* buffer, bool) {
    if (!enabled) {
        // One byte is reported read, so it must not be whatever the caller's buffer held.
        if (buffer && size > 0) static_cast<uint8_t*>(buffer)[0] = 0;
        return 1;
    }
    if (started) return size;
    Bus().RaiseFieldBusError(0, kFbNotConnected, 0, node, 0, nullptr);
    return 0;
}

}  // namespace zkf
