#pragma once
// What a gateway node needs from its gateway CPU's connection, which every node behind that CPU
// shares and counts; a node without one is not connected.
#include <cstdint>

namespace zkf {

class ACC_DEV_GWX;

class GatewayTransport {
public:
    virtual ~GatewayTransport() = default;
    // Queues the node's changed TxPDOs for the next send.
    virtual bool QueueTxPdos(ACC_DEV_GWX& device) = 0;
    virtual bool SdoWrite(ACC_DEV_GWX& device, uint16_t index, uint8_t subIndex, uint32_t size, const void* data) = 0;
    virtual uint32_t SdoRead(ACC_DEV_GWX& device, uint16_t index, uint8_t subIndex, uint32_t size, void* buffer,
                             bool report) = 0;
    virtual uint64_t Firmware(ACC_DEV_GWX& device, const char* file) = 0;
    // The node lets the connection go (it is deleted or takes another one).
    virtual void Release(ACC_DEV_GWX& device) = 0;
};

}  // namespace zkf
