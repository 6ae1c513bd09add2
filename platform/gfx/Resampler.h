#pragma once
#include "platform/gfx/Bitmap.h"

namespace plat {

// Separable bicubic scaling in premultiplied space. Shrinking widens the kernel by the scale
// factor, so it averages the source instead of skipping pixels.
Bitmap ResizeBicubic(const Bitmap& src, int width, int height);

}  // namespace plat
