/*
 * Reads the X server's timestamp from an SDL system-window message and sets isKey for key events
 * so the caller can tell them from pointer events. When SDL lacks its X11 driver, it always
 * returns none.
 */
#include "platform/display/SdlX11Time.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

namespace plat {

std::optional<uint32_t> X11InputTime(const SDL_SysWMmsg* message, bool& isKey) {
    isKey = false;
#if defined(SDL_VIDEO_DRIVER_X11)
    // Messages from other window subsystems carry no X event, so they yield none.
    if (!message || message->subsystem != SDL_SYSWM_X11) return std::nullopt;
    const XEvent& e = message->msg.x11.event;
    switch (e.type) {
        case KeyPress:
        case KeyRelease:
            isKey = true;
            // The cast keeps the low 32 bits of the X time, the server's millisecond clock.
            return uint32_t(e.xkey.time);
        case ButtonPress:
        case ButtonRelease:
            return uint32_t(e.xbutton.time);
        case MotionNotify:
            return uint32_t(e.xmotion.time);
        case EnterNotify:
        case LeaveNotify:
            return uint32_t(e.xcrossing.time);
        default:
            return std::nullopt;
    }
#else
    (void)message;
    return std::nullopt;
#endif
}

}  // namespace plat
