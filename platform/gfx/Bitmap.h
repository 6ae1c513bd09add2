#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/gfx/Geometry.h"

namespace plat {

// A pixel is 0xAARRGGBB in host order, i.e. bytes B, G, R, A on little-endian: the layout of
// SDL_PIXELFORMAT_ARGB8888 and TurboJPEG's TJPF_BGRX. Colour channels are premultiplied by alpha.
using Pixel = uint32_t;

constexpr Pixel Rgb(uint8_t r, uint8_t g, uint8_t b) {
    return 0xFF000000u | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
}
// Premultiplies straight colour by alpha (rounded).
constexpr Pixel Argb(uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
    auto mul = [](unsigned c, unsigned al) {
        unsigned t = c * al + 128;
        return (t + (t >> 8)) >> 8;
    };
    return (uint32_t(a) << 24) | (mul(r, a) << 16) | (mul(g, a) << 8) | mul(b, a);
}
constexpr uint8_t AlphaOf(Pixel p) {
    return uint8_t(p >> 24);
}
constexpr uint8_t RedOf(Pixel p) {
    return uint8_t(p >> 16);
}
constexpr uint8_t GreenOf(Pixel p) {
    return uint8_t(p >> 8);
}
constexpr uint8_t BlueOf(Pixel p) {
    return uint8_t(p);
}

// 32-bit premultiplied BGRA image, top-down rows, stride 4 x width.
class Bitmap {
public:
    Bitmap() = default;
    Bitmap(int width, int height, Pixel fill = 0);

    int Width() const { return width_; }
    int Height() const { return height_; }
    Size GetSize() const { return {width_, height_}; }
    Rect Bounds() const { return {0, 0, width_, height_}; }
    bool Empty() const { return width_ <= 0 || height_ <= 0; }
    int StrideBytes() const { return width_ * 4; }

    Pixel* Row(int y) { return pixels_.data() + size_t(y) * size_t(width_); }
    const Pixel* Row(int y) const { return pixels_.data() + size_t(y) * size_t(width_); }
    Pixel* Data() { return pixels_.data(); }
    const Pixel* Data() const { return pixels_.data(); }
    uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(pixels_.data()); }
    const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(pixels_.data()); }

    Pixel At(int x, int y) const { return Row(y)[x]; }
    void Set(int x, int y, Pixel p) { Row(y)[x] = p; }
    void Fill(Pixel p);
    // Copies a rectangle of this bitmap into a new one (clipped to the bounds).
    Bitmap Crop(const Rect& r) const;

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<Pixel> pixels_;
};

using BitmapPtr = std::shared_ptr<Bitmap>;

}  // namespace plat
