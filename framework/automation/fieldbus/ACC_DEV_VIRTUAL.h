#pragma once
// A simulated node: every transfer succeeds without traffic; "-debug_auto" feeds its PDOs.
#include "framework/automation/fieldbus/ACC_DEV.h"

namespace zkf {

class ACC_DEV_VIRTUAL final : public ACC_DEV {
public:
    using ACC_DEV::ACC_DEV;
    bool Disconnect() override {
        started = false;
        return true;
    }
    bool SdoWrite(uint16_t, uint8_t, uint32_t, const void*) override { return true; }
    uint32_t SdoRead(uint16_t, uint8_t, uint32_t size, void*, bool) override { return size; }
    bool StartRxPdo(int) override { return true; }
};

}  // namespace zkf
