#pragma once
// A connection's socket as the request parser's byte source and as the replies' channel.
#include <chrono>
#include <cstdint>
#include <string_view>

#include "framework/core/net/ZKFsocket.h"
#include "framework/http/replies/HttpReplyChannel.h"
#include "framework/http/request/HttpByteSource.h"
#include "framework/http/server/HttpServerLimits.h"

namespace zkf {

// Bounds a whole request, not each receive: its header must be complete by a deadline, its body
// must keep up a minimum rate after a grace time. A read past the bound fails as a closed stream.
class SocketByteSource : public HttpByteSource {
public:
    using Clock = std::chrono::steady_clock;

    // Without limits every receive waits as the socket's time-out says.
    explicit SocketByteSource(ZKFsocket& socket, const HttpServerLimits* limits = nullptr)
        : socket_(socket), limits_(limits) {}
    int32_t ReadSome(void* buffer, int32_t length) override;
    bool WaitReadable(int ms) override;
    bool SendInterim(std::string_view text) override;
    void BodyStarts() override;

    // The next request's header starts at start (its first byte, or the connection's accept).
    void HeaderStarts(Clock::time_point start);
    // Reads no longer count against a request (its reply is being sent).
    void RequestEnds() { phase_ = Phase::kNone; }
    // The last read failed because the request's time ran out.
    bool DeadlinePassed() const { return deadlinePassed_; }

private:
    enum class Phase { kNone, kHeader, kBody };

    Clock::time_point Deadline() const;

    ZKFsocket& socket_;
    const HttpServerLimits* limits_;
    Phase phase_ = Phase::kNone;
    Clock::time_point start_{};
    int64_t bodyBytes_ = 0;
    bool deadlinePassed_ = false;
};

class SocketReplyChannel : public HttpReplyChannel {
public:
    explicit SocketReplyChannel(ZKFsocket& socket) : socket_(socket) {}
    bool Write(const void* data, size_t length) override;
    using HttpReplyChannel::Write;
    uint32_t LogSource() const override { return socket_.LogSource(); }
    // Set once a write failed: the client is gone or stuck, the connection ends.
    bool Broken() const { return broken_; }

private:
    ZKFsocket& socket_;
    bool broken_ = false;
};

// Before closing a connection whose request was not read to its end: a close with the client's
// bytes unread is a reset, which can discard the answer before the client reads it. Ends sending
// and reads away what comes, for at most a second and 64 KiB.
void LingerBeforeClose(int fd);

// Whether the socket's peer has closed (an orderly end waits to be read); bytes waiting count as
// alive.
bool PeerHasClosed(int fd);

}  // namespace zkf
