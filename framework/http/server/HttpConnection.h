#pragma once
// One client connection of the server's event loop: what it waits for, the bytes it has sent
// ahead, its request, and the part of its reply the client has not taken yet. The thread that
// holds its mutex carries it on; a connection waits in the loop's epoll set held by none.
#include <chrono>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "framework/http/replies/HttpReplyChannel.h"
#include "framework/http/request/HttpRequest.h"
#include "framework/http/server/HttpForward.h"

namespace zkf {

class HttpRelay;

// Reply bytes the socket did not take at once: texts, and files sent straight from the file.
class ReplyOutbox {
public:
    ReplyOutbox() = default;
    ~ReplyOutbox() { Clear(); }
    ReplyOutbox(const ReplyOutbox&) = delete;
    ReplyOutbox& operator=(const ReplyOutbox&) = delete;

    bool Empty() const { return pieces_.empty(); }
    void AddText(const char* data, size_t length);
    // Takes a descriptor of its own; false when none could be made.
    bool AddFile(int fd, int64_t offset, int64_t length);
    // Sends what the socket takes now: the bytes sent, -1 when the connection failed.
    int64_t Flush(int socket);
    void Clear();

private:
    struct Piece {
        std::string text;
        size_t done = 0;
        int file = -1;
        int64_t offset = 0;
        int64_t left = 0;
    };
    std::deque<Piece> pieces_;
};

struct HttpConnection {
    using Clock = std::chrono::steady_clock;
    // kIdle: waiting for a request's first byte; kHeader, kBody, kDiscard: reading a request (a
    // body not kept is read past); kWorker: its request is whole and being served; kReply: the client takes its reply
    // slowly; kLinger: answered and closing, the client's last bytes are read away.
    enum class Phase { kIdle, kHeader, kBody, kDiscard, kWorker, kReply, kLinger };

    HttpConnection(int fd, uint32_t peer, Clock::time_point now, int epoll);
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;
    ~HttpConnection();

    const int fd;
    const int epoll;  // the waiting set it belongs to
    uint64_t id = 0;  // the loop's name for it in events
    const uint32_t peer;
    const Clock::time_point accepted;
    bool holdsSlot = false;
    bool closed = false;     // by the loop; freed at the end of its turn
    bool servedOne = false;  // a keep-alive connection: it may give way to a new one when the server is full
    // Its place among the keep-alive connections that wait for a request (under the loop's idle mutex).
    bool listedIdle = false;
    std::list<std::shared_ptr<HttpConnection>>::iterator idleEntry;
    std::chrono::steady_clock::time_point listedSince;  // since when it was when listed
    std::mutex mutex;                                   // held by the thread that carries the connection on
    Phase phase = Phase::kIdle;
    Clock::time_point since;     // the phase's start (the request's first byte while reading it)
    Clock::time_point lastByte;  // the last byte received or sent
    int64_t phaseBytes = 0;      // body bytes received, or reply bytes sent, in the phase
    int64_t discardLeft = 0;
    std::string ahead;  // bytes received beyond the request being served
    HttpRequest request;
    std::shared_ptr<const HttpForward> forward;  // decided at the connection's start
    int anonymousLevel = 0;
    std::unique_ptr<HttpRelay> relay;
    bool relaying = false;  // counted among the relays at once
    ReplyOutbox outbox;
    bool closeAfterReply = false;
    bool lingerAfterReply = false;  // unread request bytes may follow: read them away before the close
    Clock::time_point windowStart;
    int64_t windowBytes = 0;
};

// A reply as it is served: straight to the socket while it takes the bytes, the rest to the
// outbox for the loop to send as the client reads.
class LoopReplyChannel : public HttpReplyChannel {
public:
    LoopReplyChannel(HttpConnection& connection, uint32_t logSource) : connection_(connection), logSource_(logSource) {}
    bool Write(const void* data, size_t length) override;
    using HttpReplyChannel::Write;
    bool WriteFile(int fd, int64_t offset, int64_t length) override;
    uint32_t LogSource() const override { return logSource_; }
    bool Broken() const { return broken_; }

private:
    HttpConnection& connection_;
    uint32_t logSource_;
    bool broken_ = false;
};

}  // namespace zkf
