/*
 * Decodes JPEG into opaque bitmaps and compresses a rectangle of a bitmap to JPEG, both through
 * TurboJPEG. Each call creates its own handle, freed by TjHandle when the call returns, so calls
 * share no state.
 */
#include <turbojpeg.h>

#include "platform/gfx/GfxLog.h"
#include "platform/gfx/ImageCodecs.h"

namespace plat {
namespace {

// Owns one TurboJPEG handle; copying is deleted so it is destroyed exactly once.
struct TjHandle {
    tjhandle handle;
    explicit TjHandle(tjhandle h) : handle(h) {}
    ~TjHandle() {
        if (handle) tjDestroy(handle);
    }
    TjHandle(const TjHandle&) = delete;
    TjHandle& operator=(const TjHandle&) = delete;
};

}  // namespace

BitmapPtr DecodeJpeg(const uint8_t* data, size_t size, const std::string& name) {
    TjHandle tj(tjInitDecompress());
    if (!tj.handle) return nullptr;
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    // The library takes the size as unsigned long, which may be 32 bits, so larger inputs are
    // refused rather than truncated.
    if (size > 0xFFFFFFFFul || tjDecompressHeader3(tj.handle, data, static_cast<unsigned long>(size), &width, &height,
                                                   &subsampling, &colorspace) != 0) {
        GfxLog("Image %s refused: %s", name.c_str(), tjGetErrorStr2(tj.handle));
        return nullptr;
    }
    // The header alone gives the dimensions, so oversized images are refused before the bitmap is
    // allocated.
    if (!ImageSizeAcceptable(width, height)) {
        GfxLog("Image %s refused: size %dx%d", name.c_str(), width, height);
        return nullptr;
    }
    auto bitmap = std::make_shared<Bitmap>(width, height);
    // A warning (such as data ending early) leaves grey filler in the picture, so it refuses too.
    // A progressive file with hundreds of scans would hold the user-interface thread for minutes.
    if (tjDecompress2(tj.handle, data, static_cast<unsigned long>(size), bitmap->Bytes(), width, bitmap->StrideBytes(),
                      height, TJPF_BGRX, TJFLAG_LIMITSCANS) != 0) {
        GfxLog("Image %s refused: %s", name.c_str(), tjGetErrorStr2(tj.handle));
        return nullptr;
    }
    Pixel* p = bitmap->Data();
    // BGRX leaves the fourth byte unset. Forcing alpha to 255 makes every pixel opaque, which
    // needs no premultiplying.
    for (size_t i = 0, n = size_t(width) * height; i < n; ++i) p[i] |= 0xFF000000u;
    return bitmap;
}

std::vector<uint8_t> EncodeJpeg(const Bitmap& bitmap, const Rect& rect, int quality, int subsampling, bool fastDct) {
    std::vector<uint8_t> out;
    Rect r = rect.Intersect(bitmap.Bounds());
    // The rect is clipped to the bitmap first. A rect wholly outside it, or a subsampling code
    // outside 0..3, yields an empty buffer.
    if (r.Empty() || subsampling < kJpeg444 || subsampling > kJpegGray) return out;
    quality = std::clamp(quality, 1, 100);
    TjHandle tj(tjInitCompress());
    if (!tj.handle) return out;
    // Returns the worst-case size, or -1 for arguments the library refuses.
    unsigned long capacity = tjBufSize(r.w, r.h, subsampling);
    if (capacity == static_cast<unsigned long>(-1)) return out;
    out.resize(capacity);
    unsigned char* buffer = out.data();
    unsigned long length = capacity;
    int flags = TJFLAG_NOREALLOC | (fastDct ? TJFLAG_FASTDCT : 0);
    // Points at the clipped rect's top-left pixel, four bytes each; the bitmap's full stride steps
    // between rows.
    const uint8_t* source = bitmap.Bytes() + size_t(r.y) * bitmap.StrideBytes() + size_t(r.x) * 4;
    if (tjCompress2(tj.handle, source, r.w, bitmap.StrideBytes(), r.h, TJPF_BGRX, &buffer, &length, subsampling,
                    quality, flags) != 0) {
        GfxLog("JPEG encoding failed: %s", tjGetErrorStr2(tj.handle));
        out.clear();
        return out;
    }
    // length now holds the bytes actually written, so the buffer shrinks to them.
    out.resize(length);
    return out;
}

}  // namespace plat
