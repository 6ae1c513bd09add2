#pragma once
// The X server's time of the X input event an SDL system-window message carries. Apart from
// the SDL back end because the X headers define names (None, Status, Bool) that clash.
#include <cstdint>
#include <optional>

struct SDL_SysWMmsg;

namespace plat {

// The server's millisecond time of a key, button, motion or crossing event (isKey tells which
// kind); none for other messages and where SDL has no X11 video driver.
std::optional<uint32_t> X11InputTime(const SDL_SysWMmsg* message, bool& isKey);

}  // namespace plat
