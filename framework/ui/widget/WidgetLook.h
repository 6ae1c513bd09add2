#pragma once
// Colours the widget drawing uses beside the skin images.
#include "platform/gfx/Bitmap.h"

namespace zkf {

inline plat::Pixel GroupCaptionColour() {
    return plat::Rgb(0, 0, 0);
}
// The ground of a window whose skin has no background image.
inline plat::Pixel DefaultGround() {
    return plat::Rgb(0xE9, 0xEC, 0xEF);
}
inline plat::Pixel DisabledTextColour() {
    return plat::Rgb(150, 150, 150);
}
inline plat::Pixel OnTextColour() {
    return plat::Rgb(0, 0, 255);
}

}  // namespace zkf
