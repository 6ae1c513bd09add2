#pragma once
// Loading skin images by name (grammar in SkinName.h) from a skin's folders, fitted, recoloured
// and composed, through the skin's cache. The forms without a Skin use the active skin.
#include <string_view>

#include "framework/ui/skin/Skin.h"
#include "framework/ui/skin/SkinBitmap.h"

namespace zkf {

// With useCache a cached image is returned, and a loaded one is cached. A missing or unreadable
// file gives null when optional, else a transparent bitmap of the [w,h] box (0 x 0 without one),
// so callers that draw it show nothing. Cached bitmaps are shared: never draw into one.
SkinBitmap LoadSkinImage(Skin& skin, std::string_view name, bool useCache, bool optional);
SkinBitmap LoadSkinImage(std::string_view name, bool useCache = true, bool optional = false);

// "Ground+Part(x,y)+...": each further part blended at its position onto the ground. The result
// is cached under the whole name whatever the caller asked, as callers of composites rely on.
SkinBitmap ComposeSkinImage(Skin& skin, std::string_view name);
SkinBitmap ComposeSkinImage(std::string_view name);

// An image fitted into a w x h box, keeping its aspect ratio, centred on a transparent ground.
plat::Bitmap FitImage(const plat::Bitmap& image, int width, int height);

}  // namespace zkf
