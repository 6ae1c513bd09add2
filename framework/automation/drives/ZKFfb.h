#pragma once
// A drive that creates its fieldbus device from a keyword and, when the fieldbus starts, writes
// a queue of SDO values to it.
#include <cstdint>
#include <vector>

#include "framework/automation/drives/ZKFdrv.h"

namespace zkf {

class ACC_FIELDBUS;

class ZKFfb : public ZKFdrv {
public:
    ZKFfb(const char* name, const char* keyword, uint8_t flag);
    // The same with another manager than the program's (tests, simulations).
    ZKFfb(ACC_FIELDBUS& bus, const char* name, const char* keyword, uint8_t flag);

    void AddSdo(uint16_t index, uint8_t subIndex, uint8_t size, uint32_t value);
    // Writes the queued values and forgets them.
    int32_t OnStart() override;

    uint8_t Flag() const { return flag_; }
    void SetFlag(uint8_t flag) { flag_ = flag; }

private:
    struct QueuedSdo {
        uint16_t index;
        uint8_t subIndex;
        uint8_t size;
        uint32_t value;
    };
    std::vector<QueuedSdo> queue_;
    uint8_t flag_ = 0;
};

}  // namespace zkf
