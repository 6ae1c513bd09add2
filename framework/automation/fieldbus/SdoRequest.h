#pragma once
// One SDO transfer prepared ahead and run later (for example from a cycle function): a read into
// its 128-byte buffer, then converted into the destination, or a write of the source, converted
// into the buffer first. Running it on a node that is not enabled succeeds without traffic; on an
// enabled one that is not started it latches 426 ("<Node not connected>") with the node.
#include <cstdint>

namespace zkf {

class ACC_DEV;

class SdoRequest {
public:
    static constexpr uint32_t kBufferSize = 128;
    enum class Kind : uint8_t { kRead = 1, kWrite = 2 };

    // data is the destination of a read or the source of a write (size bytes, or null for a
    // read kept in the buffer); conversion as for the manager's SDO transfers. A size above the
    // buffer makes a request that always fails.
    SdoRequest(ACC_DEV* device, uint16_t index, uint8_t subIndex, uint32_t size, Kind kind, void* data,
               const char* conversion = nullptr);

    bool Execute();
    const uint8_t* Buffer() const { return buffer_; }
    // Bytes the last read delivered.
    uint32_t Received() const { return received_; }

private:
    ACC_DEV* device_;
    uint16_t index_;
    uint8_t subIndex_;
    uint32_t size_;
    Kind kind_;
    void* data_;
    const char* conversion_;
    uint8_t buffer_[kBufferSize] = {};
    uint32_t received_ = 0;
};

}  // namespace zkf
