#pragma once
// A CANopen node reached through a gateway CPU. The node takes its CPU's shared connection when
// it is made and lets it go when it is deleted. A node that is not enabled ("-debug_auto", or
// switched off) answers SDO transfers without traffic; one without a connection, or not started,
// is not connected.
#include "framework/automation/fieldbus/ACC_DEV.h"

namespace zkf {

class GatewayTransport;

class ACC_DEV_GWX final : public ACC_DEV {
public:
    using ACC_DEV::ACC_DEV;
    ~ACC_DEV_GWX() override;

    bool WriteOutputs() override;
    bool Disconnect() override {
        started = false;
        return true;
    }
    bool SdoWrite(uint16_t index, uint8_t subIndex, uint32_t size, const void* data) override;
    uint32_t SdoRead(uint16_t index, uint8_t subIndex, uint32_t size, void* buffer, bool report) override;
    bool StartRxPdo(int) override { return true; }
    uint64_t Firmware(const char* file) override;

    // Takes a connection that already counts this node (the one it held is let go).
    void SetTransport(GatewayTransport* transport);
    GatewayTransport* Transport() const { return transport_; }

private:
    GatewayTransport* transport_ = nullptr;
};

}  // namespace zkf
