#pragma once
// The program's web server: one listening object whose event loop holds every connection while it
// waits, and workers that serve its complete requests. Requests outside the root prefix can be
// relayed to another web server; the others go through the resource table in two passes, and
// what no resource takes is a file of the web root.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "framework/core/application/ZKFapp.h"
#include "framework/core/net/ZKFsocket.h"
#include "framework/http/server/HttpEventLoop.h"
#include "framework/http/server/HttpForward.h"
#include "framework/http/server/HttpServerLimits.h"

namespace zkf {

class HttpRequest;
class HttpReplyChannel;
class ZKFhttpresource;

class ZKFhttp : public ZKFsocket, private HttpConnectionHost {
public:
    static constexpr size_t kMaxRoot = 63;

    // rootPrefix begins and ends with '/', for example "/jovarex/".
    explicit ZKFhttp(const char* rootPrefix = "/jovarex/", const HttpServerLimits& limits = {});
    // A clone for one connection: shares the forward, the limits and the connection count.
    ZKFhttp(const ZKFhttp& other);
    ZKFhttp& operator=(const ZKFhttp&) = delete;
    ~ZKFhttp() override;

    std::unique_ptr<ZKFsocket> Clone() const override;

    // Listens as "HTTP"; false when the port cannot be opened.
    bool Start(uint16_t port);
    bool Listening() const { return listening_; }
    // Stops accepting, ends every connection and joins the connection threads.
    void Stop();

    // Publishes a new forward; connections keep the one they started with.
    void SetForward(const char* prefix, const char* host, uint32_t port);
    std::shared_ptr<const HttpForward> Forward() const;
    // The level a request without credentials gets (read once per connection); 0 without a source.
    void SetAnonymousLevelSource(std::function<int()> source);
    const char* RootPrefix() const { return root_; }
    int ActiveConnections() const;

private:
    struct Shared;

    // HttpConnectionHost
    void Welcome(HttpConnection& connection) override;
    BodyPlan PlanBody(HttpConnection& connection) override;
    void Serve(HttpConnection& connection) override;
    void Refused(uint32_t peer, int status, const std::string& why) override;
    uint32_t LogChannel() const override { return LogSource(); }

    bool ShouldForward(const HttpForward& forward, std::string_view url) const;
    bool IsRootWithoutSlash(std::string_view url) const;
    void RelayRequest(HttpConnection& connection, HttpReplyChannel& out);
    void ServeLocal(HttpRequest& request, HttpReplyChannel& out, int anonymousLevel, uint32_t peer);
    bool Dispatch(HttpRequest& request, std::string_view path, HttpReplyChannel& out, uint32_t peer);
    // The first resource that would answer the request; null for none (a static file).
    ZKFhttpresource* FirstMatch(const HttpRequest& request) const;
    // "connection accepted  from <address>" in the server's log.
    void LogAccepted(uint32_t peer) const;
    // "<status> to <address>: <why>" in the server's log.
    void LogRefusal(uint32_t peer, int status, const char* format, ...) const __attribute__((format(printf, 4, 5)));
    void ServeStatic(std::string_view path, HttpReplyChannel& out);
    void ReportFailure(const HttpRequest& request, HttpReplyChannel& out, const char* what);

    char root_[kMaxRoot + 1] = {};
    size_t rootLength_ = 0;
    bool listening_ = false;
    std::shared_ptr<Shared> shared_;
};

// The program's one server, made on the first call; a later call opens the port again only when
// it is not listening. A forward given here is in place before the port opens, so no connection
// misses it. False when the port cannot be opened (the caller raises the message).
bool StartHttpServer(ZKFapp* app, const char* rootPrefix, uint16_t port, const HttpForward* forward = nullptr);
// Where requests outside the root go (prefix "*": all of them). Only after StartHttpServer.
void SetHttpForward(ZKFapp* app, const char* prefix, const char* host, uint32_t port);
// Program end: stops the server and joins its threads.
void StopHttpServer();
ZKFhttp* TheHttpServer();

}  // namespace zkf
