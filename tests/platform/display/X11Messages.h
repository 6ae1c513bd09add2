#pragma once
// Pushes the messages SDL's X11 driver puts before the events it makes of an X input event, so
// the SDL back end can be fed X times without an X server. Apart because of the X headers.
#include <cstdint>

namespace x11test {

// A button press or release, or a key press, as the X server stamped it.
void PushButtonMessage(bool press, uint32_t serverTime);
void PushKeyMessage(uint32_t serverTime);

}  // namespace x11test
