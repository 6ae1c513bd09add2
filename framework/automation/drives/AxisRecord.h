#pragma once
// One axis of a drive: its commands and status bytes, exchanged with application variables every
// cycle, and the parameters of the motion request that the application's drive class carries out.
// Motion requests come from application threads while the loop exchanges, so the fields are atomics.
#include <atomic>
#include <cstdint>

#include "framework/automation/drives/AxisEvent.h"

namespace zkf {

struct AxisRecord {
    static constexpr uint32_t kTag = 0x41584953;  // 'AXIS'
    using Byte = std::atomic<uint8_t>;
    using Word = std::atomic<int32_t>;

    uint32_t tag = kTag;
    char name[36] = {};
    AxisEvent done;  // exists from construction, so a request never waits on a missing event
    Byte resetRequest{0};
    Byte power{0}, halt{0}, unlockBrake{0}, externalStop{0};  // commands
    char statusText[80] = {};
    Byte refDone{0}, ready{0}, emergency{0}, fault{0};  // status
    Word position{0};
    Word errorCode{0};
    Word warningCode{0};
    Byte home{0}, negLimit{0}, posLimit{0}, haltStatus{0};  // status
    Byte jogValue{0};
    Word jog[3] = {};
    Word homing[2] = {};
    Byte moveMode{0};
    Byte stopRequest{0};  // 0 none, 1 stop, 2 stop with deceleration
    Word move[4] = {};
    Word target{0};
    Word stopDeceleration{0};
};

}  // namespace zkf
