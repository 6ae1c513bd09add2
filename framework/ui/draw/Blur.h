#pragma once
// A Gaussian blur approximated by three box blurs on one 8-bit channel of a BGRA buffer, and
// what the toolkit builds on it: the frozen, blurred ground under pop-up windows and the soft
// shadows of images and rectangles.
//
// Channel buffers: a pointer to the channel's byte in the first pixel (offset 0 blue, 1 green,
// 2 red, 3 alpha); successive pixels are 4 bytes apart; a stride is in pixels (0 = the width).
// Edge values repeat beyond the rectangle, also when a box is wider than the rectangle.
#include <array>
#include <cstdint>

#include "platform/gfx/Bitmap.h"

namespace zkf {

constexpr int kMaxBlurSigma = 256;  // larger sigmas are treated as this one

// The widths of the three boxes that approximate a Gaussian of this sigma.
std::array<int, 3> BoxWidthsForSigma(int sigma);

// One box blur of the rectangle: rows 0 .. y0 + height - 1 of source are copied into work, a
// horizontal pass runs from work into source and a vertical pass from source into work.
void BoxBlur(uint8_t* source, uint8_t* work, int x0, int y0, int width, int height, int radius, int stride);
// Three box blurs (source -> work -> source -> work); the result is in work, and the source's
// content is undefined afterwards. Outside the rectangle, rows up to its last receive source's.
void GaussianBlur(uint8_t* source, uint8_t* work, int x0, int y0, int width, int height, int sigma, int stride);

// The blurred ground of a pop-up window: layer holds what the screen showed. Blurs the red, green
// and blue channels of (x, y, w, h) (0 for w or h = the panel's size; clipped to the panel and
// the layer) when sigma is not 0 and makes the layer opaque, then blends overlay (when given) at
// (x, y). On a panel wider than 1024 the three channels run on three threads, joined before it
// returns.
void BlurBackground(plat::Bitmap& layer, const plat::Bitmap* overlay, int sigma, int x, int y, int w, int h,
                    plat::Size panel);

// A black shadow (width + 6 radius) x (height + 6 radius) of the image: mode 0 from its alpha,
// mode 1 from its brightness, scaled by darkness / 255, blurred with sigma = radius. Any other
// mode gives a transparent bitmap. Empty when the size is unreasonable.
plat::Bitmap CreateShadowBitmap(const plat::Bitmap& bitmap, int radius, int darkness, int mode);
// The shadow of a w x h rectangle of the given alpha, with the same geometry.
plat::Bitmap CreateRectShadowBitmap(int width, int height, int radius, uint8_t alpha);

}  // namespace zkf
