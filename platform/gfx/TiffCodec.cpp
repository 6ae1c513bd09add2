/*
 * Decodes a TIFF held in memory into a premultiplied bitmap through libtiff. The procs below let
 * libtiff read from a MemoryFile cursor instead of a file; writes fail and mapping is refused.
 * DecodeTiff installs the message handlers once per process, opens the data with an allocation cap
 * and checks the dimensions. It then reads the whole image as RGBA and repacks each pixel.
 */
#include <tiffio.h>

#include <cstring>
#include <mutex>

#include "platform/gfx/GfxLog.h"
#include "platform/gfx/ImageCodecs.h"

namespace plat {
namespace {

struct MemoryFile {
    const uint8_t* data;
    toff_t size;
    toff_t pos = 0;
};

tsize_t ReadProc(thandle_t h, tdata_t buf, tsize_t n) {
    auto* f = static_cast<MemoryFile*>(h);
    // Reads at or past the end return 0 bytes; a short read returns only what remains.
    if (n <= 0 || f->pos >= f->size) return 0;
    toff_t count = std::min<toff_t>(toff_t(n), f->size - f->pos);
    std::memcpy(buf, f->data + f->pos, count);
    f->pos += count;
    return tsize_t(count);
}
tsize_t WriteProc(thandle_t, tdata_t, tsize_t) {
    return -1;
}
toff_t SeekProc(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<MemoryFile*>(h);
    toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->pos : f->size;
    // Offsets larger than the data size plus 0x10000, and sums that wrap around, are refused with
    // -1.
    if (off > f->size + 0x10000 || base + off < base) return toff_t(-1);
    f->pos = base + off;
    return f->pos;
}
int CloseProc(thandle_t) {
    return 0;
}
toff_t SizeProc(thandle_t h) {
    return static_cast<MemoryFile*>(h)->size;
}
// Returning 0 tells libtiff that no mapping is available, so all data goes through ReadProc.
int MapProc(thandle_t, tdata_t*, toff_t*) {
    return 0;
}
void UnmapProc(thandle_t, tdata_t, toff_t) {}

// Warnings are discarded; errors go to the log, cut to what fits in 255 characters.
void QuietWarning(const char*, const char*, va_list) {}
void LogError(const char* module, const char* format, va_list args) {
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    GfxLog("TIFF %s: %s", module ? module : "", text);
}

}  // namespace

BitmapPtr DecodeTiff(const uint8_t* data, size_t size, const std::string& name) {
    static std::once_flag handlers;
    // call_once keeps concurrent first decodes from racing to set libtiff's global handlers.
    std::call_once(handlers, [] {
        TIFFSetWarningHandler(QuietWarning);
        TIFFSetErrorHandler(LogError);
    });
    MemoryFile file{data, toff_t(size)};
    // The file's own layout (strip sizes, samples per pixel) decides what libtiff allocates, so a
    // few hundred bytes could ask for gigabytes: no single allocation may exceed a full bitmap.
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(kMaxImagePixels) * 4);
    // The "m" in the mode turns off memory-mapped access.
    TIFF* tif = TIFFClientOpenExt(name.c_str(), "rm", &file, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc,
                                  MapProc, UnmapProc, options);
    TIFFOpenOptionsFree(options);
    if (!tif) {
        GfxLog("Image %s refused: not a readable TIFF", name.c_str());
        return nullptr;
    }
    uint32_t width = 0, height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    // Checked before the bitmap is allocated, so its size stays within the accepted limits.
    if (!ImageSizeAcceptable(width, height)) {
        GfxLog("Image %s refused: size %ux%u", name.c_str(), width, height);
        TIFFClose(tif);
        return nullptr;
    }
    auto bitmap = std::make_shared<Bitmap>(int(width), int(height));
    // The RGBA reader already returns associated (premultiplied) alpha, converting unassociated
    // alpha itself, so only the byte order changes here.
    int ok = TIFFReadRGBAImageOriented(tif, width, height, bitmap->Data(), ORIENTATION_TOPLEFT, 1);
    // The read passes stopOnError as 1, so bad data fails the call instead of leaving a partial
    // image. The handle is closed before ok is checked, so both paths release it.
    TIFFClose(tif);
    if (!ok) {
        GfxLog("Image %s refused: TIFF data could not be read", name.c_str());
        return nullptr;
    }
    Pixel* p = bitmap->Data();
    for (size_t i = 0, n = size_t(width) * height; i < n; ++i) {
        uint32_t v = p[i];
        // libtiff packs R in the low byte; this moves A, R, G and B into the layout used by the
        // rest of the bitmap code, with B in the low byte.
        p[i] = (TIFFGetA(v) << 24) | (TIFFGetR(v) << 16) | (TIFFGetG(v) << 8) | TIFFGetB(v);
    }
    return bitmap;
}

}  // namespace plat
