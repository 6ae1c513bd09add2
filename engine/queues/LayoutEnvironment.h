#pragma once
// What a layout needs from the application: the array, the layout name counter, the clock and
// the skin's shading icon. The application builds one; tests build their own.
#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/gfx/Bitmap.h"

namespace jx {

class DiskArray;

struct LayoutEnvironment {
    DiskArray* array = nullptr;
    // Last counter used in layout names "%d-%d"; wraps from 255 to 0.
    std::atomic<uint8_t> layoutNameCounter{0};
    // Seconds since 1970 (tests replace it); the system clock when empty.
    std::function<int64_t()> now;
    // The skin's "IconLayoutShading2", drawn over the bottom of a long layout's thumbnail;
    // null or empty draws nothing.
    std::function<plat::BitmapPtr()> shadingIcon;
};

}  // namespace jx
