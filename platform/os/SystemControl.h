#pragma once
// Machine-wide actions that tests must never really perform: shutdown, reboot and setting
// the system clock. Tests install their own implementation.
#include <cstdint>

namespace plat {

enum class ShutdownMode { PowerOff, Reboot, Halt };

class SystemControl {
public:
    virtual ~SystemControl() = default;
    // Forced: running programs are not asked. False without the privilege (CAP_SYS_BOOT).
    virtual bool Shutdown(ShutdownMode mode);
    // Seconds since 1970 (UTC) and milliseconds. False without CAP_SYS_TIME.
    virtual bool SetClock(int64_t seconds, int milliseconds);
};

SystemControl& TheSystemControl();
// Installs a replacement (not owned); nullptr restores the real one.
void UseSystemControl(SystemControl* control);

}  // namespace plat
