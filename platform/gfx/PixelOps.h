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
  // Two channels per word with a spare bit each; a carry saturates its own channel to 255.
  uint32_t rb = (d & 0x00FF00FFu) + (src & 0x00FF00FFu);
  uint32_t ag = ((d >> 8) & 0x00FF00FFu) + ((src >> 8) & 0x00FF00FFu);
  uint32_t rbCarry = rb & 0x01000100u, agCarry = ag & 0x01000100u;
  rb = (rb | (rbCarry - (rbCarry >> 8))) & 0x00FF00FFu;
  ag = (ag | (agCarry - (agCarry >> 8))) & 0x00FF00FFu;
  return rb | (ag << 8);
}

}  // namespace plat
