/*
 * Decodes PNG into premultiplied BGRA bitmaps and encodes bitmaps back to straight-alpha PNG
 * through libpng's simplified API. Decoding reads the header first, checks the size, then decodes
 * into the bitmap and premultiplies it. Encoding unpremultiplies a copy, asks libpng for the
 * encoded size and writes into a buffer of that size. SavePng builds on EncodePng and writes the
 * file under a temporary name first.
 */
#include <png.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/gfx/GfxLog.h"
#include "platform/gfx/ImageCodecs.h"
#include "platform/gfx/PixelOps.h"

namespace plat {

BitmapPtr DecodePng(const uint8_t* data, size_t size, const std::string& name) {
    png_image image;
    // The simplified API needs a zeroed struct with its version set before the first call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size)) {
        GfxLog("Image %s refused: %s", name.c_str(), image.message);
        return nullptr;
    }
    if (!ImageSizeAcceptable(image.width, image.height)) {
        GfxLog("Image %s refused: size %ux%u", name.c_str(), image.width, image.height);
        png_image_free(&image);
        return nullptr;
    }
    // Any source format is converted to 8-bit BGRA during the finish step.
    image.format = PNG_FORMAT_BGRA;
    auto bitmap = std::make_shared<Bitmap>(int(image.width), int(image.height));
    if (!png_image_finish_read(&image, nullptr, bitmap->Bytes(), bitmap->StrideBytes(), nullptr)) {
        GfxLog("Image %s refused: %s", name.c_str(), image.message);
        png_image_free(&image);
        return nullptr;
    }
    // libpng hands out straight alpha; drawing wants it premultiplied.
    Pixel* p = bitmap->Data();
    for (size_t i = 0, n = size_t(bitmap->Width()) * bitmap->Height(); i < n; ++i) {
        uint32_t a = p[i] >> 24;
        // ScalePixel scales alpha too, so alpha is put back afterwards. With a = 128, red 200
        // becomes (200 * 128 + 128 + 100) >> 8 = 100; with a = 0 the colour is cleared.
        if (a != 255) p[i] = (ScalePixel(p[i], a) & 0x00FFFFFFu) | (a << 24);
    }
    return bitmap;
}

std::vector<uint8_t> EncodePng(const Bitmap& bitmap) {
    std::vector<uint8_t> out;
    if (bitmap.Empty()) return out;
    std::vector<Pixel> straight(bitmap.Data(), bitmap.Data() + size_t(bitmap.Width()) * bitmap.Height());
    for (Pixel& p : straight) {
        uint32_t a = p >> 24;
        if (a == 255) continue;
        // Fully transparent pixels have no recoverable colour and become transparent black.
        if (a == 0) {
            p = 0;
            continue;
        }
        auto un = [a](uint32_t c) {
            // Divides by alpha with rounding, clamped for colour above alpha. With a = 128, 100
            // becomes (25500 + 64) / 128 = 199, so a decode and encode can shift a channel by one.
            uint32_t v = (c * 255 + a / 2) / a;
            return v > 255 ? 255u : v;
        };
        p = (a << 24) | (un((p >> 16) & 0xFF) << 16) | (un((p >> 8) & 0xFF) << 8) | un(p & 0xFF);
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = uint32_t(bitmap.Width());
    image.height = uint32_t(bitmap.Height());
    image.format = PNG_FORMAT_BGRA;
    png_alloc_size_t bytes = 0;
    // This first pass has no output buffer and only measures the encoded size.
    if (!png_image_write_get_memory_size(image, bytes, 0, straight.data(), bitmap.StrideBytes(), nullptr)) {
        GfxLog("PNG encoding failed: %s", image.message);
        return out;
    }
    out.resize(bytes);
    if (!png_image_write_to_memory(&image, out.data(), &bytes, 0, straight.data(), bitmap.StrideBytes(), nullptr)) {
        GfxLog("PNG encoding failed: %s", image.message);
        out.clear();
        return out;
    }
    // bytes now holds the exact length written, so the buffer shrinks to it.
    out.resize(bytes);
    return out;
}

bool SavePng(const Bitmap& bitmap, const std::string& path) {
    std::vector<uint8_t> png = EncodePng(bitmap);
    if (png.empty()) return false;
    // Writes to a sibling temporary file and renames it over path, so path is only replaced by a
    // complete file. A failed write or rename removes the temporary file.
    std::string temp = path + ".tmp";
    {
        std::ofstream file(temp, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
        if (!file.good()) {
            GfxLog("Could not write %s", temp.c_str());
            std::remove(temp.c_str());
            return false;
        }
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        GfxLog("Could not write %s", path.c_str());
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace plat
