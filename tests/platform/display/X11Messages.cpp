/*
 * Feeds SDL's queue X button and key events dressed as X11 window-manager messages: each function
 * fills a zeroed XEvent with only a type, a time and, for buttons, Button1, and Push wraps it as
 * an SDL_SYSWMEVENT.
 */
#include "tests/platform/display/X11Messages.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

namespace x11test {
namespace {

void Push(const XEvent& x) {
    SDL_SysWMmsg message{};
    SDL_VERSION(&message.version);
    message.subsystem = SDL_SYSWM_X11;
    message.msg.x11.event = x;
    SDL_Event ev{};
    ev.type = SDL_SYSWMEVENT;
    ev.syswm.msg = &message;  // SDL keeps a copy in its queue
    SDL_PushEvent(&ev);
}

}  // namespace

void PushButtonMessage(bool press, uint32_t serverTime) {
    XEvent x{};
    x.type = press ? ButtonPress : ButtonRelease;
    x.xbutton.time = serverTime;
    x.xbutton.button = Button1;
    Push(x);
}

void PushKeyMessage(uint32_t serverTime) {
    XEvent x{};
    x.type = KeyPress;
    x.xkey.time = serverTime;
    Push(x);
}

}  // namespace x11test
