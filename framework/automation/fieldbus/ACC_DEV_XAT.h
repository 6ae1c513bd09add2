#pragma once
// A node behind an IXXAT CAN interface. The framework carries no CAN transport: a started node
// answers every transfer; an enabled node that was never started reports "not connected".
#include "framework/automation/fieldbus/ACC_DEV.h"

namespace zkf {

class ACC_DEV_XAT final : public ACC_DEV {
public:
    using ACC_DEV::ACC_DEV;
    bool Disconnect() override;
    bool SdoWrite(uint16_t index, uint8_t subIndex, uint32_t size, const void* data) override;
    uint32_t SdoRead(uint16_t index, uint8_t subIndex, uint32_t size, void* buffer, bool report) override;
    bool StartRxPdo(int) override { return true; }
};

}  // namespace zkf
