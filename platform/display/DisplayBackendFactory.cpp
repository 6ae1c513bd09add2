#include "platform/display/DisplayBackendFactory.h"

#include "platform/display/HeadlessBackend.h"
#include "platform/gfx/GfxLog.h"

namespace plat {

std::unique_ptr<DisplayBackend> CreateDisplayBackend(const DisplayOptions& options) {
    if (!options.headless) {
        SdlOptions sdl;
        sdl.windowed = options.windowed;
        sdl.size = options.size;
        sdl.area = options.area;
        sdl.driver = options.driver;
        if (auto backend = SdlBackend::Open(sdl)) return backend;
        GfxLog("Display: no display could be opened, running headless");
    }
    Size size = options.size.width > 0 && options.size.height > 0 ? options.size : Size{1920, 1080};
    return std::make_unique<HeadlessBackend>(size);
}

}  // namespace plat
