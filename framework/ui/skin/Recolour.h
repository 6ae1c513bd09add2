#pragma once
// Recolouring of skin images by a "#AARRGGBB" modifier, so one grey image serves every colour:
// with A != 0 each pixel takes the target's hue and saturation and keeps its own brightness,
// scaled by A; with A == 0 the image becomes a flat silhouette in the target colour.
#include <cstdint>

#include "platform/gfx/Bitmap.h"

namespace zkf {

void Recolour(plat::Bitmap& bitmap, uint32_t argb);
// One premultiplied pixel; never returns a channel above the new alpha.
plat::Pixel RecolourPixel(plat::Pixel pixel, uint32_t argb);

}  // namespace zkf
