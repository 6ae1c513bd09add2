#pragma once
// Relays requests outside the server's root to another web server over one socket per client
// connection, and its replies back, knowing how each reply's body ends (length, chunks, close,
// or none for HEAD, 1xx, 204 and 304).
#include <cstdint>
#include <optional>
#include <string>

#include "framework/core/net/ZKFsocket.h"
#include "framework/http/request/HttpReader.h"
#include "framework/http/server/HttpForward.h"
#include "framework/http/server/HttpServerLimits.h"
#include "framework/http/server/SocketAdapters.h"

namespace zkf {

class HttpRequest;
class HttpReplyChannel;

class HttpRelay {
public:
    static constexpr size_t kMaxLine = 2047;
    // A reply's status line and header lines together; a longer block ends the client connection.
    static constexpr size_t kMaxHead = 65536;

    enum class Outcome { kKeepOpen, kClose };

    HttpRelay(const HttpForward& forward, const HttpServerLimits& limits);
    ~HttpRelay();
    HttpRelay(const HttpRelay&) = delete;
    HttpRelay& operator=(const HttpRelay&) = delete;

    // Sends the request (its raw header, then its body streamed from client) and relays the reply.
    Outcome Relay(HttpRequest& request, HttpReader& client, HttpReplyChannel& out);

private:
    struct ReplyHead;

    bool EnsureConnected();
    void Drop();
    bool SendRequest(HttpRequest& request, HttpReader& client, HttpReplyChannel& out, bool& clientBroken);
    // The status line and the header lines up to the empty line; nullopt when the reply broke off.
    std::optional<ReplyHead> ReadHead(bool& nothingReceived);
    bool CopyExact(int64_t count, HttpReplyChannel& out);
    bool CopyChunked(HttpReplyChannel& out);
    bool CopyUntilClose(HttpReplyChannel& out);

    const HttpForward forward_;
    const HttpServerLimits limits_;
    ZKFsocket socket_;
    SocketByteSource source_{socket_};
    HttpReader reader_{source_};
};

}  // namespace zkf
