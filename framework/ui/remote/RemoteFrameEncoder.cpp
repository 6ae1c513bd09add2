/*
 * Compresses panel rectangles to JPEG with TurboJPEG into one buffer, sized once for a full
 * screen's worst case plus the header room, so Compress writes behind the header and never grows
 * it.
 */
#include "framework/ui/remote/RemoteFrameEncoder.h"

#include <turbojpeg.h>

namespace zkf {

RemoteFrameEncoder::RemoteFrameEncoder(int width, int height, size_t headerBytes)
    : width_(width), height_(height), headerBytes_(headerBytes) {
    if (width < 1 || height < 1) return;
    unsigned long worst = tjBufSize(width, height, TJSAMP_444);
    // tjBufSize reports failure as -1; then, as with a width or height below 1, no handle is made,
    // so Ready is false and Compress returns 0.
    if (worst == static_cast<unsigned long>(-1)) return;
    buffer_.resize(headerBytes + worst);
    handle_ = tjInitCompress();
}

RemoteFrameEncoder::~RemoteFrameEncoder() {
    if (handle_) tjDestroy(static_cast<tjhandle>(handle_));
}

size_t RemoteFrameEncoder::Compress(const plat::Bitmap& bitmap, const plat::Rect& rect) {
    plat::Rect r = rect.Intersect(bitmap.Bounds()).Intersect({0, 0, width_, height_});
    // Clipping must leave rect unchanged, so a rect reaching outside the bitmap or the encoder's
    // screen is refused rather than sent cut.
    if (!handle_ || r.Empty() || r != rect) return 0;
    unsigned char* out = buffer_.data() + headerBytes_;
    unsigned long length = static_cast<unsigned long>(buffer_.size() - headerBytes_);
    const uint8_t* source = bitmap.Bytes() + size_t(r.y) * bitmap.StrideBytes() + size_t(r.x) * 4;
    // With TJFLAG_NOREALLOC, length goes in as the space behind the header and comes back as the
    // JPEG's size.
    if (tjCompress2(static_cast<tjhandle>(handle_), source, r.w, bitmap.StrideBytes(), r.h, TJPF_BGRX, &out, &length,
                    TJSAMP_444, kQuality, TJFLAG_FASTDCT | TJFLAG_NOREALLOC) != 0)
        return 0;
    return size_t(length);
}

}  // namespace zkf
