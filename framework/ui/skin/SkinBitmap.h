#pragma once
// How skin images are held: shared and read-only, because one bitmap may be in the cache, in the
// theme and in a widget at once, and a skin change must not free it while a widget still draws it.
#include <memory>

#include "platform/gfx/Bitmap.h"

namespace zkf {

using SkinBitmap = std::shared_ptr<const plat::Bitmap>;

}  // namespace zkf
