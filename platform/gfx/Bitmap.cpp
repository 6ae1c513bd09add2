/*
 * Stores pixels row-major in one vector of width times height entries. A negative or zero
 * dimension collapses the bitmap to an empty 0x0 one.
 */
#include "platform/gfx/Bitmap.h"

#include <algorithm>
#include <cstring>

namespace plat {

Bitmap::Bitmap(int width, int height, Pixel fill)
    : width_(std::max(width, 0)), height_(std::max(height, 0)), pixels_(size_t(width_) * size_t(height_), fill) {
    // A 5x0 request becomes 0x0, so Empty, Bounds and the pixel count agree.
    if (width_ == 0 || height_ == 0) width_ = height_ = 0;
}

void Bitmap::Fill(Pixel p) {
    std::fill(pixels_.begin(), pixels_.end(), p);
}

Bitmap Bitmap::Crop(const Rect& r) const {
    Rect c = r.Intersect(Bounds());
    // Uses the clipped size, so a rect partly outside gives a smaller bitmap and one wholly
    // outside gives an empty one.
    Bitmap out(c.w, c.h);
    for (int y = 0; y < c.h; ++y) std::memcpy(out.Row(y), Row(c.y + y) + c.x, size_t(c.w) * sizeof(Pixel));
    return out;
}

}  // namespace plat
