#pragma once
// Fieldbus message codes that the code raises by number.
#include <cstdint>

namespace zkf {

inline constexpr int32_t kFbRestartRequired = 400;
inline constexpr int32_t kFbInitFailure = 401;
inline constexpr int32_t kFbSdoWriteFailure = 414;
inline constexpr int32_t kFbNodeguardFailure = 419;
inline constexpr int32_t kFbHeartbeatFailure = 420;
inline constexpr int32_t kFbDataLinkFailure = 421;
inline constexpr int32_t kFbInternalQueueOverrun = 425;
inline constexpr int32_t kFbNotConnected = 426;
inline constexpr int32_t kFbGatewayFailure = 427;
inline constexpr int32_t kDrvInvalidParameter = 434;

// Codes that stay latched through a clear and stop the automation loop.
inline bool IsLoopStoppingCode(int32_t code) {
    return code == kFbNodeguardFailure || code == kFbHeartbeatFailure || code == kFbDataLinkFailure ||
           code == kFbGatewayFailure;
}

}  // namespace zkf
