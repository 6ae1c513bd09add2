#pragma once
#include <memory>

#include "platform/display/DisplayBackend.h"
#include "platform/display/SdlBackend.h"

namespace plat {

struct DisplayOptions {
    bool headless = false;  // never try a real display
    bool windowed = false;  // a desktop window instead of full screen
    Size size;              // 0 = the display's mode (headless: 1920 x 1080)
    Rect area{};            // full screen: only this part of the display (SdlOptions::area)
    std::string driver{};   // SdlOptions::driver
};

// SDL2 where a display can be opened, otherwise (or when asked) the headless back end.
std::unique_ptr<DisplayBackend> CreateDisplayBackend(const DisplayOptions& options);

}  // namespace plat
