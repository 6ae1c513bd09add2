#pragma once
#include <cstdint>

#include "platform/gfx/Bitmap.h"

namespace plat {

// x / 255 rounded, exact for x <= 255 * 255.
constexpr uint32_t Div255(uint32_t x) { x += 128; return (x + (x >> 8)) >> 8; }

// Multiplies all four channels by a / 255.
constexpr Pixel ScalePixel(Pixel p, uint32_t a) {
  uint32_t rb = (p & 0x00FF00FFu) * a + 0x00800080u;
  rb = ((rb + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
  uint32_t ag = ((p >> 8) & 0x00FF00FFu) * a + 0x00800080u;
  ag = (ag + ((ag >> 8) & 0x00FF00FFu)) & 0xFF00FF00u;
  return rb | ag;
}

// Source-over of a premultiplied source. Each channel saturates, so a source whose colour
// exceeds its alpha (not validly premultiplied) cannot carry into its neighbour.
constexpr Pixel BlendOver(Pixel dst, Pixel src) {
  uint32_t sa = src >> 24;
  if (sa == 255) return src;
  if (src == 0) return dst;
  Pixel d = ScalePixel(dst, 255 - sa);
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    uint32_t c = ((d >> shift) & 0xFF) + ((src >> shift) & 0xFF);
    out |= (c > 255 ? 255u : c) << shift;
  }
  return out;
}

}  // namespace plat
