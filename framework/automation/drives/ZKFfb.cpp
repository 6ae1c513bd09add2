#include "framework/automation/drives/ZKFfb.h"

#include "framework/automation/fieldbus/ACC_FIELDBUS.h"

namespace zkf {

ZKFfb::ZKFfb(const char* name, const char* keyword, uint8_t flag) : ZKFfb(TheFieldbus(), name, keyword, flag) {}

ZKFfb::ZKFfb(ACC_FIELDBUS& bus, const char* name, const char* keyword, uint8_t flag) : ZKFdrv(name), flag_(flag) {
    bus.CreateDevice(Name(), keyword, this);  // the manager attaches the device to this drive
}

void ZKFfb::AddSdo(uint16_t index, uint8_t subIndex, uint8_t size, uint32_t value) {
    queue_.push_back({index, subIndex, size, value});
}

int32_t ZKFfb::OnStart() {
    for (const QueuedSdo& sdo : queue_) {
        // A size above 4 would read past the queued value.
        uint32_t size = sdo.size <= sizeof sdo.value ? sdo.size : sizeof sdo.value;
        if (Device()) Device()->Bus().SdoWrite(Device(), sdo.index, sdo.subIndex, size, &sdo.value, nullptr);
    }
    queue_.clear();
    return 0;
}

}  // namespace zkf
