/*
 * Switches the calling thread to SCHED_FIFO at the given priority unless the environment flag
 * turns this off, and logs a refusal. Callers carry on either way.
 */
#include "framework/automation/cycle/RealtimePriority.h"

#include <pthread.h>
#include <sched.h>

#include <cstring>

#include "framework/core/log/ZKFlog.h"
#include "platform/os/Environment.h"

namespace zkf {

bool AskRealtimePriority(int priority, const char* role, uint8_t logSource) {
    if (!plat::EnvironmentFlag("JX_AUTOMATION_REALTIME", true)) return false;
    sched_param param{};
    param.sched_priority = priority;
    // pthread_setschedparam returns its error number rather than setting errno, hence
    // strerror(error).
    const int error = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    if (error == 0) return true;
    TheLog().Write(logSource, "%s: real-time priority refused (%s), normal scheduling", role, std::strerror(error));
    return false;
}

}  // namespace zkf
