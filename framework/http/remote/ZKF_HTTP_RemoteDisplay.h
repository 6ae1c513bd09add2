#pragma once
// The panel seen and operated from a browser: "remote" gives the viewer page, "remote?frame"
// the panel's picture as a JPEG and "remote?mouse=down&x=..&y=.." a left-button press or
// release on the panel. A machine without a display is operated through it.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "framework/http/resources/ZKFhttpresource.h"
#include "platform/gfx/Bitmap.h"

namespace zkf {

// One TurboJPEG compressor writing into a buffer of its worst case for the picture's size, so
// compressing never reallocates. Not thread-safe; its owner locks.
class PanelJpegEncoder {
public:
    static constexpr int kQuality = 40;

    PanelJpegEncoder() = default;
    ~PanelJpegEncoder();
    PanelJpegEncoder(const PanelJpegEncoder&) = delete;
    PanelJpegEncoder& operator=(const PanelJpegEncoder&) = delete;

    // Compresses the whole bitmap (BGRX, 4:4:4, fast DCT); false on failure.
    bool Compress(const plat::Bitmap& bitmap);
    const uint8_t* Data() const { return buffer_; }
    size_t Length() const { return length_; }
    size_t Capacity() const { return capacity_; }

private:
    void* handle_ = nullptr;
    uint8_t* buffer_ = nullptr;
    size_t capacity_ = 0;
    size_t length_ = 0;
    plat::Size size_;
};

class ZKF_HTTP_RemoteDisplay : public ZKFhttpresource {
public:
    ZKF_HTTP_RemoteDisplay();
    HttpResult HandleRequest(HttpRequest* request) override;
    // A click; the page and its frames only show.
    bool ChangesState(const HttpRequest& request) const override;

private:
    void PostMouse(HttpRequest& request);
    void ReplyFrame();
};

}  // namespace zkf
