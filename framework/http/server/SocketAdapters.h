#pragma once
// A connection's socket as the request parser's byte source and as the replies' channel.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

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

// A client connection lent to a worker for a relay: the bytes it sent ahead first, then the
// socket, each receive bounded by the receive time-out.
class ClientByteSource : public HttpByteSource {
public:
    ClientByteSource(int fd, std::string ahead, int receiveTimeoutMs)
        : fd_(fd), ahead_(std::move(ahead)), receiveTimeoutMs_(receiveTimeoutMs) {}
    int32_t ReadSome(void* buffer, int32_t length) override;
    bool WaitReadable(int ms) override;
    // The bytes sent ahead that were not read.
    std::string TakeAhead() { return ahead_.substr(std::exchange(taken_, ahead_.size())); }

private:
    int fd_;
    std::string ahead_;
    size_t taken_ = 0;
    int receiveTimeoutMs_;
};

// Writes to a client connection, each send bounded by the socket's send time-out.
class ClientReplyChannel : public HttpReplyChannel {
public:
    ClientReplyChannel(int fd, uint32_t logSource) : fd_(fd), logSource_(logSource) {}
    bool Write(const void* data, size_t length) override;
    using HttpReplyChannel::Write;
    uint32_t LogSource() const override { return logSource_; }
    bool Broken() const { return broken_; }

private:
    int fd_;
    uint32_t logSource_;
    bool broken_ = false;
};

// Whether the socket's peer has closed (an orderly end waits to be read); bytes waiting count as
// alive.
bool PeerHasClosed(int fd);

}  // namespace zkf
