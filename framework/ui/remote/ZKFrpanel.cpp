#include "framework/ui/remote/ZKFrpanel.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "framework/core/log/ZKFlog.h"
#include "framework/ui/panel/ZKFpanel.h"
#include "framework/ui/remote/RemoteFrameEncoder.h"
#include "framework/ui/remote/RemotePanelProtocol.h"
#include "framework/ui/window/ZKFwnd.h"
#include "platform/display/EventLoop.h"

namespace zkf {

// What the clones share: the panel's size, the compressor and the viewer frames go to. The
// compressor and the viewer's descriptor are used only under the mutex, so two threads flushing
// at once cannot mix their messages, and the session clears the viewer under it before its
// descriptor is closed.
struct ZKFrpanel::Shared {
    Shared(int w, int h) : width(w), height(h), encoder(w, h, sizeof(RemoteMessageHeader)) {}

    std::mutex mutex;
    int width, height;
    RemoteFrameEncoder encoder;
    int viewerFd = -1;
    std::atomic<uint32_t> logSource{0};  // known once listening; read by flushing threads

    bool SendMessage(const uint8_t* data, size_t length);
    bool SendRect(const plat::Bitmap& bitmap, const plat::Rect& rect);
    void DropViewer();
};

namespace {

std::mutex gActiveMutex;
std::shared_ptr<ZKFrpanel::Shared> gActive;
std::atomic<bool> gHasActive{false};

std::shared_ptr<ZKFrpanel::Shared> ActiveShared() {
    if (!gHasActive.load()) return nullptr;
    std::lock_guard lock(gActiveMutex);
    return gActive;
}

void SetActive(std::shared_ptr<ZKFrpanel::Shared> shared) {
    std::lock_guard lock(gActiveMutex);
    gActive = std::move(shared);
    gHasActive = gActive != nullptr;
}

void ClearActive(const ZKFrpanel::Shared* shared) {
    std::lock_guard lock(gActiveMutex);
    if (gActive.get() == shared) {
        gActive.reset();
        gHasActive = false;
    }
}

int64_t MonotonicMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The top window flushed a rectangle; called under that window's mutex, so its drawing buffer
// is compressed as it stands.
void OnWindowFlush(ZKFwnd& window, const plat::Rect& rect) {
    std::shared_ptr<ZKFrpanel::Shared> shared = ActiveShared();
    if (!shared) return;
    ZKFpanel* panel = ZKFpanel::Instance();
    if (!panel || panel->TopWindow() != &window) return;
    std::lock_guard lock(shared->mutex);
    shared->SendRect(window.DrawingBitmap(), rect);
}

}  // namespace

// A message goes out whole or the viewer is dropped: half a message would leave the viewer
// reading JPEG bytes as headers.
bool ZKFrpanel::Shared::SendMessage(const uint8_t* data, size_t length) {
    if (viewerFd < 0) return false;
    const int64_t deadline = MonotonicMs() + kMessageDeadlineMs;
    size_t sent = 0;
    while (sent < length) {
        ssize_t n = ::send(viewerFd, data + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
        int wait = int(std::min<int64_t>(kSendTimeoutMs, deadline - MonotonicMs()));
        pollfd p{viewerFd, POLLOUT, 0};
        if (wait <= 0 || ::poll(&p, 1, wait) <= 0) return false;
    }
    return true;
}

bool ZKFrpanel::Shared::SendRect(const plat::Bitmap& bitmap, const plat::Rect& rect) {
    if (viewerFd < 0) return false;
    std::optional<plat::Rect> r = ClipRemoteRect(rect.x, rect.y, rect.w, rect.h, width, height);
    if (!r) return false;
    size_t length = encoder.Compress(bitmap, *r);
    if (length == 0 || length > kRemoteMaxPayload) return false;
    RemoteMessageHeader header = MakeRemoteHeader(kRemoteRect, kRemoteJpegSubType, uint32_t(length), *r);
    std::memcpy(encoder.Message(), &header, sizeof header);
    if (SendMessage(encoder.Message(), sizeof header + length)) return true;
    DropViewer();
    return false;
}

void ZKFrpanel::Shared::DropViewer() {
    if (viewerFd < 0) return;
    // Shut down, not closed: the session blocked in its read wakes, ends and closes it.
    ::shutdown(viewerFd, SHUT_RDWR);
    viewerFd = -1;
    ClearActive(this);
    TheLog().Write(LogSourceId(logSource.load()), "write failed, panel deactivated");
}

// --- server -------------------------------------------------------------------------------

ZKFrpanel::ZKFrpanel(uint32_t panelNumber) : panelNumber_(panelNumber) {
    ZKFpanel* panel = ZKFpanel::Instance();
    int w = panel ? panel->LogicalWidth() : 0, h = panel ? panel->LogicalHeight() : 0;
    shared_ = std::make_shared<Shared>(w, h);
    ZKFwnd::SetFlushObserver(&OnWindowFlush);
    if (!shared_->encoder.Ready()) return;
    if (panelNumber > 0xFFFFu - kBasePort) return;
    listening_ = Listen("Rpanel", Port(), false, true);
    shared_->logSource = LogSource();
}

ZKFrpanel::ZKFrpanel(const ZKFrpanel& other)
    : ZKFsocket(other), panelNumber_(other.panelNumber_), shared_(other.shared_) {}

ZKFrpanel::~ZKFrpanel() {
    Close();
}

std::unique_ptr<ZKFsocket> ZKFrpanel::Clone() const {
    return std::make_unique<ZKFrpanel>(*this);
}

bool ZKFrpanel::HasActiveViewer() {
    return ActiveShared() != nullptr;
}

void ZKFrpanel::SendBitmapRect(int x, int y, int w, int h, const plat::Bitmap& bitmap) {
    std::shared_ptr<Shared> shared = ActiveShared();
    if (!shared) return;
    std::lock_guard lock(shared->mutex);
    shared->SendRect(bitmap, {x, y, w, h});
}

void ZKFrpanel::Run() {
    RemotePanelSession();
}

void ZKFrpanel::RemotePanelSession() {
    Log("connected");
    SetReceiveTimeout(kIdleReadMs);
    if (SendInitialFrame()) {
        for (;;) {
            RemoteEvent event;
            int32_t got = Receive(&event, int32_t(sizeof event));
            if (got == 0) continue;  // an idle viewer
            if (got != int32_t(sizeof event)) break;
            if (event.message == kRemoteLeftDown || event.message == kRemoteLeftUp)
                PostEvent(event.message, event.x, event.y);
        }
        Log("EVENT read failed");
    }
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->viewerFd == Handle()) {
            shared_->viewerFd = -1;
            ClearActive(shared_.get());
        }
    }
    Log("connection closed");
}

// The size and the whole top window go out under the window's mutex and the server's lock, so
// no flush can slip in between and be overwritten by an older full frame.
bool ZKFrpanel::SendInitialFrame() {
    ZKFpanel* panel = ZKFpanel::Instance();
    ZKFwnd* top = panel ? panel->TopWindow() : nullptr;
    std::unique_lock<std::recursive_mutex> windowLock;
    if (top) windowLock = std::unique_lock(top->Mutex());
    std::lock_guard lock(shared_->mutex);
    shared_->viewerFd = Handle();
    plat::Rect screen{0, 0, shared_->width, shared_->height};
    RemoteMessageHeader size = MakeRemoteHeader(kRemoteScreenSize, 0, 0, screen);
    if (!shared_->SendMessage(reinterpret_cast<const uint8_t*>(&size), sizeof size)) {
        shared_->viewerFd = -1;
        return false;
    }
    if (top && !shared_->SendRect(top->DrawingBitmap(), screen) && shared_->viewerFd < 0) return false;
    SetActive(shared_);
    return true;
}

// Clamped to the panel, and carried as separate coordinates so a negative x cannot spill into y.
void ZKFrpanel::PostEvent(int16_t message, int x, int y) {
    ZKFpanel* panel = ZKFpanel::Instance();
    if (!panel || !panel->Loop() || !panel->PlatformWindow() || shared_->width < 1 || shared_->height < 1) return;
    plat::Rect origin = panel->PlatformWindow()->ScreenRect();
    plat::Event e;
    e.type = message == kRemoteLeftDown ? plat::EventType::PointerDown : plat::EventType::PointerUp;
    e.pos = {origin.x + std::clamp(x, 0, shared_->width - 1), origin.y + std::clamp(y, 0, shared_->height - 1)};
    panel->Loop()->Post(std::move(e));
}

}  // namespace zkf
