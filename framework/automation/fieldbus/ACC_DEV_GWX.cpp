/*
 * Forwards the node's operations to its gateway transport when it has one. A node that is not
 * enabled reports SDO writes as done and reads as zeros, with no traffic. Without a transport,
 * writes and reported reads raise kFbNotConnected.
 */
#include "framework/automation/fieldbus/ACC_DEV_GWX.h"

#include <cstring>

#include "framework/automation/fieldbus/ACC_FIELDBUS.h"
#include "framework/automation/fieldbus/FieldbusCodes.h"
#include "framework/automation/fieldbus/GatewayTransport.h"

namespace zkf {

ACC_DEV_GWX::~ACC_DEV_GWX() {
    // Lets the transport release this node before the device goes away.
    SetTransport(nullptr);
}

void ACC_DEV_GWX::SetTransport(GatewayTransport* transport) {
    // Releasing the same transport would drop the count this node still holds.
    if (transport_ == transport) return;
    if (transport_) transport_->Release(*this);
    transport_ = transport;
}

bool ACC_DEV_GWX::WriteOutputs() {
    return transport_ ? transport_->QueueTxPdos(*this) : true;
}

bool ACC_DEV_GWX::SdoWrite(uint16_t index, uint8_t subIndex, uint32_t size, const void* data) {
    if (!enabled.load()) return true;
    if (transport_) return transport_->SdoWrite(*this, index, subIndex, size, data);
    Bus().RaiseFieldBusError(0, kFbNotConnected, 0, node, 0, nullptr);
    return false;
}

uint32_t ACC_DEV_GWX::SdoRead(uint16_t index, uint8_t subIndex, uint32_t size, void* buffer, bool report) {
    if (!enabled.load()) {
        // Nothing was read: the caller gets zeros, not what its buffer held.
        if (buffer) std::memset(buffer, 0, size);
        // The full size is returned, so the caller treats the read as successful.
        return size;
    }
    if (transport_) return transport_->SdoRead(*this, index, subIndex, size, buffer, report);
    if (report) Bus().RaiseFieldBusError(0, kFbNotConnected, 0, node, 0, nullptr);
    return 0;
}

uint64_t ACC_DEV_GWX::Firmware(const char* file) {
    return transport_ ? transport_->Firmware(*this, file) : 0;
}

}  // namespace zkf
