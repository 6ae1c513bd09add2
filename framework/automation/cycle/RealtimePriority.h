#pragma once
// Real-time scheduling for the automation threads when the machine grants it (JX_AUTOMATION_REALTIME,
// on by default). The gateway receive threads run above the loop, so a received PDO never waits
// behind a cycle.
#include <cstdint>

namespace zkf {

inline constexpr int kLoopRealtimePriority = 40;
inline constexpr int kGatewayRealtimePriority = 45;

// Asks SCHED_FIFO at priority for the calling thread. A refusal is logged on logSource with the
// thread's role and leaves normal scheduling; false then, and when real-time is switched off.
bool AskRealtimePriority(int priority, const char* role, uint8_t logSource);

}  // namespace zkf
