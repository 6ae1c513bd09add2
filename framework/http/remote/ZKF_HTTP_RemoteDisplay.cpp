#include "framework/http/remote/ZKF_HTTP_RemoteDisplay.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "framework/http/remote/PanelFrameCapture.h"
#include "framework/http/replies/HttpReplies.h"
#include "framework/http/request/HttpRequest.h"
#include "framework/ui/panel/ZKFpanel.h"
#include "platform/os/PostQueue.h"

namespace zkf {

namespace {

// The compressor and its buffers are the process's, made on the first frame and used only
// under this lock; the last JPEG is served again until the panel shows something new.
struct FrameState {
    std::mutex mutex;
    PanelJpegEncoder encoder;
    plat::Bitmap source;
    uint64_t generation = 0;
    bool encoded = false;
};

FrameState& Frames() {
    static FrameState* state = new FrameState();  // may be asked until the process ends
    return *state;
}

}  // namespace

// ---- encoder ----

PanelJpegEncoder::~PanelJpegEncoder() {
    if (handle_) tjDestroy(static_cast<tjhandle>(handle_));
    if (buffer_) tjFree(buffer_);
}

bool PanelJpegEncoder::Compress(const plat::Bitmap& bitmap) {
    length_ = 0;
    if (bitmap.Empty()) return false;
    if (!handle_) handle_ = tjInitCompress();
    if (!handle_) return false;
    if (bitmap.GetSize() != size_) {
        if (buffer_) tjFree(buffer_);
        buffer_ = nullptr;
        capacity_ = 0;
        // TurboJPEG's worst case, not width x height x 4: a noisy picture at 4:4:4 needs more.
        const unsigned long worst = tjBufSize(bitmap.Width(), bitmap.Height(), TJSAMP_444);
        if (worst == static_cast<unsigned long>(-1)) return false;
        buffer_ = tjAlloc(int(worst));
        if (!buffer_) return false;
        capacity_ = worst;
        size_ = bitmap.GetSize();
    }
    unsigned char* out = buffer_;
    unsigned long length = capacity_;
    if (tjCompress2(static_cast<tjhandle>(handle_), bitmap.Bytes(), bitmap.Width(), bitmap.StrideBytes(),
                    bitmap.Height(), TJPF_BGRX, &out, &length, TJSAMP_444, kQuality,
                    TJFLAG_FASTDCT | TJFLAG_NOREALLOC) != 0)
        return false;
    length_ = size_t(length);
    return true;
}

// ---- resource ----

ZKF_HTTP_RemoteDisplay::ZKF_HTTP_RemoteDisplay() {
    SetPath("/remote*", 4, false);
    PanelFrameCapture::Instance();  // from now on every flush of the panel is kept
}

bool ZKF_HTTP_RemoteDisplay::ChangesState(const HttpRequest& request) const {
    return request.HasParam("mouse");
}

HttpResult ZKF_HTTP_RemoteDisplay::HandleRequest(HttpRequest* request) {
    if (!std::strchr(request->Url(), '?')) {
        const std::optional<std::string> page = LoadHttpFile("remote.html");
        SetContentType("text/html");
        SetBody(page ? page->data() : "", page ? page->size() : 0);
        return HTTP_REPLY;
    }
    if (request->GetParamString("mouse", nullptr)) PostMouse(*request);
    if (request->GetParamString("frame", nullptr)) ReplyFrame();
    return HTTP_REPLY;
}

// Posted to the panel's queue, which the user-interface thread drains: the window that is on
// top when it arrives gets it, and a closed panel refuses it. x and y travel apart, clamped to
// the panel, so no value can spill into the other.
void ZKF_HTTP_RemoteDisplay::PostMouse(HttpRequest& request) {
    const bool down = std::strcmp(request.GetParamString("mouse", "", true), "down") == 0;
    const plat::Size panel = PanelFrameCapture::Instance().Size();
    const int maxX = panel.width > 0 ? panel.width - 1 : 0xFFFF;
    const int maxY = panel.height > 0 ? panel.height - 1 : 0xFFFF;
    const int x = std::clamp(request.GetParamInt("x", 0), 0, maxX);
    const int y = std::clamp(request.GetParamInt("y", 0), 0, maxY);
    plat::MainPostQueue().Post({down ? WM_ZKF_LBUTTONDOWN : WM_ZKF_LBUTTONUP, x, y});
}

// Encoded at most once per change of the panel, however often it is asked; the panel's thread
// only waits for the copy of the picture, never for the compressor.
void ZKF_HTTP_RemoteDisplay::ReplyFrame() {
    FrameState& state = Frames();
    std::lock_guard lock(state.mutex);
    if (PanelFrameCapture::Instance().CopyIfChanged(state.generation, state.source))
        state.encoded = state.encoder.Compress(state.source);
    SetContentType("image/jpeg");
    if (state.encoded)
        SetBody(state.encoder.Data(), state.encoder.Length());
    else
        SetBody("", 0);
}

}  // namespace zkf
