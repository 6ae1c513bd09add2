#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/gfx/Bitmap.h"

namespace plat {

// Decoders return null for anything they cannot read whole (bad signature, impossible or
// oversized dimensions, truncated or corrupt data) and log why; they never hand out a partly
// decoded image. Results are premultiplied BGRA.
constexpr int kMaxImageDimension = 16384;
constexpr long long kMaxImagePixels = 64LL << 20;  // 256 MB decoded
inline bool ImageSizeAcceptable(long long width, long long height) {
    return width > 0 && height > 0 && width <= kMaxImageDimension && height <= kMaxImageDimension &&
           width * height <= kMaxImagePixels;
}

BitmapPtr DecodePng(const uint8_t* data, size_t size, const std::string& name = "PNG");
BitmapPtr DecodeJpeg(const uint8_t* data, size_t size, const std::string& name = "JPEG");
BitmapPtr DecodeTiff(const uint8_t* data, size_t size, const std::string& name = "TIFF");
// Chooses the decoder by the data's signature.
BitmapPtr DecodeImage(const uint8_t* data, size_t size, const std::string& name);
BitmapPtr LoadImageFile(const std::string& path);

// PNG with straight alpha, for tests and snapshots.
std::vector<uint8_t> EncodePng(const Bitmap& bitmap);
bool SavePng(const Bitmap& bitmap, const std::string& path);

// TurboJPEG subsampling codes.
enum JpegSubsampling { kJpeg444 = 0, kJpeg422 = 1, kJpeg420 = 2, kJpegGray = 3 };

// Compresses rect of the bitmap (alpha ignored) into a buffer of the compressor's worst-case
// size, so it never reallocates. Empty on failure.
std::vector<uint8_t> EncodeJpeg(const Bitmap& bitmap, const Rect& rect, int quality, int subsampling, bool fastDct);

}  // namespace plat
