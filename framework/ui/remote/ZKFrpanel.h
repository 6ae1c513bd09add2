#pragma once
// Serves the panel's screen to one remote viewer over TCP 9200 + panel number: the screen size
// and a full JPEG frame on connection, then every rectangle the top window flushes, and the
// viewer's left-button events as pointer input on the panel. The framework offers it; the
// program does not start it.
#include <atomic>
#include <cstdint>
#include <memory>

#include "framework/core/net/ZKFsocket.h"
#include "platform/gfx/Bitmap.h"

namespace zkf {

class ZKFwnd;

class ZKFrpanel : public ZKFsocket {
public:
    static constexpr uint16_t kBasePort = 9200;
    // A send that makes no progress for this long drops the viewer.
    static constexpr int kSendTimeoutMs = 50;
    // However slowly a viewer reads, one message holds the flushing thread no longer than this.
    static constexpr int kMessageDeadlineMs = 1000;
    static constexpr int kIdleReadMs = 1000;

    // Listens at once; Listening() tells whether the port could be opened.
    explicit ZKFrpanel(uint32_t panelNumber);
    ZKFrpanel(const ZKFrpanel& other);
    ~ZKFrpanel() override;

    std::unique_ptr<ZKFsocket> Clone() const override;
    // Serves one viewer.
    void Run() override;

    bool Listening() const { return listening_; }
    uint16_t Port() const { return uint16_t(kBasePort + panelNumber_); }
    // Whether a viewer receives frames now (any server of the process).
    static bool HasActiveViewer();
    // Sends a rectangle of a panel-size bitmap to the active viewer, when there is one.
    static void SendBitmapRect(int x, int y, int w, int h, const plat::Bitmap& bitmap);

    struct Shared;

private:
    void RemotePanelSession();
    bool SendInitialFrame();
    void PostEvent(int16_t message, int x, int y);

    uint32_t panelNumber_ = 0;
    bool listening_ = false;
    std::shared_ptr<Shared> shared_;
};

}  // namespace zkf
