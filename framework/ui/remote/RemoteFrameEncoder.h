#pragma once
// The remote panel's JPEG compressor: one TurboJPEG handle and one buffer of the compressor's
// worst case for a full screen, so compressing never reallocates. Messages are built in place:
// the buffer keeps room for the header in front of the JPEG. Not thread-safe; its owner locks.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/gfx/Bitmap.h"

namespace zkf {

class RemoteFrameEncoder {
public:
    static constexpr int kQuality = 90;

    RemoteFrameEncoder(int width, int height, size_t headerBytes);
    ~RemoteFrameEncoder();
    RemoteFrameEncoder(const RemoteFrameEncoder&) = delete;
    RemoteFrameEncoder& operator=(const RemoteFrameEncoder&) = delete;

    bool Ready() const { return handle_ != nullptr; }
    // Compresses rect (inside the encoder's screen and the bitmap) behind the header room;
    // returns the JPEG's length, 0 on failure.
    size_t Compress(const plat::Bitmap& bitmap, const plat::Rect& rect);
    uint8_t* Message() { return buffer_.data(); }

private:
    void* handle_ = nullptr;
    int width_ = 0, height_ = 0;
    size_t headerBytes_ = 0;
    std::vector<uint8_t> buffer_;
};

}  // namespace zkf
