/*
 * Runs one prepared SDO transfer through the device's fieldbus, converting between the caller's
 * data and the request's own buffer.
 */
#include "framework/automation/fieldbus/SdoRequest.h"

#include <cstring>

#include "framework/automation/fieldbus/ACC_DEV.h"
#include "framework/automation/fieldbus/ACC_FIELDBUS.h"
#include "framework/automation/fieldbus/FieldbusCodes.h"
#include "framework/automation/fieldbus/SdoConversion.h"

namespace zkf {

SdoRequest::SdoRequest(ACC_DEV* device, uint16_t index, uint8_t subIndex, uint32_t size, Kind kind, void* data,
                       const char* conversion)
    : device_(device),
      index_(index),
      subIndex_(subIndex),
      size_(size),
      kind_(kind),
      data_(data),
      conversion_(conversion) {}

bool SdoRequest::Execute() {
    received_ = 0;
    // Received is cleared first, so it reads 0 after any failure, including these invalid
    // requests.
    if (!device_ || size_ > kBufferSize || (kind_ == Kind::kWrite && size_ > 0 && !data_)) return false;
    if (!device_->enabled.load()) return true;
    ACC_FIELDBUS& bus = device_->Bus();
    if (kind_ == Kind::kWrite) {
        // The write goes out from the buffer, so the caller's source keeps its byte order.
        ConvertSdoBytes(conversion_, static_cast<const uint8_t*>(data_), buffer_, size_);
        return bus.SdoWrite(device_, index_, subIndex_, size_, buffer_, nullptr);
    }
    received_ = bus.SdoRead(device_, index_, subIndex_, size_, buffer_, nullptr);
    // Only the bytes actually received are converted into the destination, and a null destination
    // leaves them in the buffer.
    if (received_ > 0 && data_) ConvertSdoBytes(conversion_, buffer_, static_cast<uint8_t*>(data_), received_);
    return received_ > 0;
}

}  // namespace zkf
