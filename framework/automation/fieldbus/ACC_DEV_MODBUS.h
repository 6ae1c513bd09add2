#pragma once
// A Modbus node. The framework carries no Modbus transport: writes succeed, reads return nothing.
#include "framework/automation/fieldbus/ACC_DEV.h"

namespace zkf {

class ACC_DEV_MODBUS final : public ACC_DEV {
public:
    using ACC_DEV::ACC_DEV;
    bool Disconnect() override {
        started = false;
        return true;
    }
    bool SdoWrite(uint16_t, uint8_t, uint32_t, const void*) override { return true; }
    uint32_t SdoRead(uint16_t, uint8_t, uint32_t, void*, bool) override { return 0; }
    bool StartRxPdo(int) override { return true; }
};

}  // namespace zkf
