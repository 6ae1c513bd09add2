/*
 * Reads an image file whole into memory and hands it to the decoder that matches its first bytes.
 */
#include <fstream>

#include "platform/gfx/GfxLog.h"
#include "platform/gfx/ImageCodecs.h"

namespace plat {
namespace {

// Files above 512 MiB are refused before any memory is reserved for them.
constexpr std::streamoff kMaxImageFileBytes = 512LL << 20;

}  // namespace

BitmapPtr DecodeImage(const uint8_t* data, size_t size, const std::string& name) {
    static const uint8_t kPng[] = {0x89, 'P', 'N', 'G'};
    // Checks for the PNG, JPEG start-of-image and TIFF (either byte order) signatures. Anything
    // else is refused, including data shorter than a signature.
    if (size >= 4 && std::equal(kPng, kPng + 4, data)) return DecodePng(data, size, name);
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return DecodeJpeg(data, size, name);
    if (size >= 4 && ((data[0] == 'I' && data[1] == 'I' && data[2] == 42 && data[3] == 0) ||
                      (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && data[3] == 42)))
        return DecodeTiff(data, size, name);
    GfxLog("Image %s refused: unknown format", name.c_str());
    return nullptr;
}

BitmapPtr LoadImageFile(const std::string& path) {
    // Opened at the end so tellg gives the size. A failed tellg returns -1 and an empty file gives
    // 0, and both are refused below.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) {
        GfxLog("Image %s could not be opened", path.c_str());
        return nullptr;
    }
    std::streamoff size = file.tellg();
    if (size <= 0 || size > kMaxImageFileBytes) {
        GfxLog("Image %s refused: file size %lld", path.c_str(), static_cast<long long>(size));
        return nullptr;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    file.seekg(0);
    if (!file.read(reinterpret_cast<char*>(bytes.data()), size)) {
        GfxLog("Image %s could not be read", path.c_str());
        return nullptr;
    }
    return DecodeImage(bytes.data(), bytes.size(), path);
}

}  // namespace plat
