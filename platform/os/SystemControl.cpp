/*
 * Shuts down, reboots or sets the clock through system calls. TheSystemControl hands out either
 * the real implementation or a replacement that tests install through an atomic pointer.
 */
#include "platform/os/SystemControl.h"

#include <sys/reboot.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace plat {
namespace {

std::atomic<SystemControl*> gReplacement{nullptr};

}  // namespace

bool SystemControl::Shutdown(ShutdownMode mode) {
    // Filesystem buffers are flushed first because the forced reboot call does not flush them.
    sync();
    const int command = mode == ShutdownMode::Reboot ? RB_AUTOBOOT
                        : mode == ShutdownMode::Halt ? RB_HALT_SYSTEM
                                                     : RB_POWER_OFF;
    return reboot(command) == 0;
}

bool SystemControl::SetClock(int64_t seconds, int milliseconds) {
    if (milliseconds < 0 || milliseconds > 999) return false;
    // The range check keeps tv_nsec below one second: 999 ms becomes 999000000 ns.
    const timespec ts{static_cast<time_t>(seconds), milliseconds * 1000000L};
    return clock_settime(CLOCK_REALTIME, &ts) == 0;
}

SystemControl& TheSystemControl() {
    static auto* real = new SystemControl();
    SystemControl* replacement = gReplacement.load();
    // The replacement is read on every call, so installing or clearing one affects the next call.
    return replacement ? *replacement : *real;
}

void UseSystemControl(SystemControl* control) {
    gReplacement = control;
}

}  // namespace plat
