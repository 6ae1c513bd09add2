#include "framework/http/server/ZKFhttp.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>

#include "framework/core/log/RepeatedLineSummary.h"
#include "framework/core/log/ZKFlog.h"
#include "framework/http/replies/HttpLogKinds.h"
#include "framework/http/replies/HttpReplies.h"
#include "framework/http/replies/WebRoot.h"
#include "framework/http/request/HttpRequest.h"
#include "framework/http/resources/HttpResourceTable.h"
#include "framework/http/resources/ZKFhttpresource.h"
#include "framework/http/server/ConnectionSlots.h"
#include "framework/http/server/HttpRelay.h"
#include "framework/http/server/OwnPageProof.h"
#include "framework/http/server/SocketAdapters.h"
#include "platform/net/Ipv4.h"

namespace zkf {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent escapes of a path (a '+' stays a '+' there).
std::string PercentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() + 0 && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool IsServedMethod(const char* method) {
    return strcasecmp(method, "GET") == 0 || strcasecmp(method, "HEAD") == 0 || strcasecmp(method, "POST") == 0;
}

// The client's IPv4 address in host order; 0 when it cannot be told.
uint32_t PeerAddress(int fd) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET) return 0;
    return ntohl(peer.sin_addr.s_addr);
}

}  // namespace

// What the listener and all its clones share.
struct ZKFhttp::Shared {
    explicit Shared(const HttpServerLimits& limits)
        : limits(limits),
          slots(limits.maxConnections, limits.PerAddressCap()),
          bodies(limits.bodyMemory),
          logLines(TheLog(), limits.logLines) {}
    const HttpServerLimits limits;
    ConnectionSlots slots;
    HttpBodyBudget bodies;
    std::atomic<std::shared_ptr<const HttpForward>> forward;
    std::atomic<bool> stopping{false};
    std::mutex anonymousMutex;
    std::function<int()> anonymousLevel;  // under anonymousMutex
    RepeatedLineSummary logLines;
};

ZKFhttp::ZKFhttp(const char* rootPrefix, const HttpServerLimits& limits) : shared_(std::make_shared<Shared>(limits)) {
    std::snprintf(root_, sizeof root_, "%s", rootPrefix ? rootPrefix : "/");
    rootLength_ = std::strlen(root_);
}

ZKFhttp::ZKFhttp(const ZKFhttp& other) : ZKFsocket(other), rootLength_(other.rootLength_), shared_(other.shared_) {
    std::memcpy(root_, other.root_, sizeof root_);
}

ZKFhttp::~ZKFhttp() {
    if (listening_) Stop();
}

std::unique_ptr<ZKFsocket> ZKFhttp::Clone() const {
    return std::make_unique<ZKFhttp>(*this);
}

bool ZKFhttp::Start(uint16_t port) {
    shared_->stopping = false;
    SetConnectionLimit(shared_->limits.maxConnections + kRefusalHeadroom);
    ServeOnWorkerPool();
    SetListenBacklog(shared_->limits.maxConnections);
    listening_ = Listen("HTTP", port, true, true);
    return listening_;
}

void ZKFhttp::Stop() {
    shared_->stopping = true;
    Close();
    CloseConnections();
    listening_ = false;
}

void ZKFhttp::SetForward(const char* prefix, const char* host, uint32_t port) {
    auto forward = std::make_shared<HttpForward>();
    std::snprintf(forward->prefix, sizeof forward->prefix, "%s", prefix ? prefix : "");
    std::snprintf(forward->host, sizeof forward->host, "%s", host ? host : "");
    forward->port = port;
    shared_->forward.store(std::move(forward));
}

std::shared_ptr<const HttpForward> ZKFhttp::Forward() const {
    return shared_->forward.load();
}

void ZKFhttp::SetAnonymousLevelSource(std::function<int()> source) {
    std::lock_guard lock(shared_->anonymousMutex);
    shared_->anonymousLevel = std::move(source);
}

int ZKFhttp::ActiveConnections() const {
    return shared_->slots.Active();
}

bool ZKFhttp::IsRootWithoutSlash(std::string_view url) const {
    const std::string_view bare(root_, rootLength_ > 1 ? rootLength_ - 1 : rootLength_);
    return url.substr(0, url.find('?')) == bare;
}

bool ZKFhttp::ShouldForward(const HttpForward& forward, std::string_view url) const {
    if (std::strcmp(forward.prefix, "*") == 0)
        return url.compare(0, rootLength_, root_) != 0 && !IsRootWithoutSlash(url);
    return url.compare(0, std::strlen(forward.prefix), forward.prefix) == 0;
}

void ZKFhttp::HandleConnection() {
    Shared& shared = *shared_;
    const HttpServerLimits& limits = shared.limits;
    const auto accepted = SocketByteSource::Clock::now();
    SocketReplyChannel out(*this);
    const uint32_t peer = PeerAddress(Handle());
    out.logLines = &shared.logLines;
    out.peer = peer;
    const ConnectionSlots::Held slot(shared.slots, peer);
    if (slot.Refused() != ConnectionSlots::Refusal::kNone) {
        if (slot.Refused() == ConnectionSlots::Refusal::kServerFull)
            LogRefusal(peer, 503, "all %d connections are in use", shared.slots.Total());
        else
            LogRefusal(peer, 503, "that address holds %d connections", shared.slots.PerAddress());
        SendProtocolError(out, 503);
        LingerBeforeClose(Handle());
        return;
    }
    const int noDelay = 1;  // replies are whole writes; never wait for the client's ACK
    ::setsockopt(Handle(), IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    SetReceiveTimeout(limits.receiveTimeoutMs);
    SetSendTimeout(limits.sendTimeoutMs);

    // One snapshot decides both whether raw bytes are kept and what is relayed.
    const std::shared_ptr<const HttpForward> forward = shared.forward.load();
    int anonymousLevel = 0;
    {
        std::lock_guard lock(shared.anonymousMutex);
        if (shared.anonymousLevel) anonymousLevel = shared.anonymousLevel();
    }
    SocketByteSource source(*this, &limits);
    HttpReader reader(source);
    HttpRequest request;
    request.SetKeepRaw(forward != nullptr);
    request.SetUploadCap(limits.uploadCap);
    request.SetBodyBudget(&shared.bodies);
    if (forward) request.forwardTest = [this, &forward](std::string_view url) { return ShouldForward(*forward, url); };
    request.admitBody = [this, anonymousLevel](const HttpRequest& r) { return BodyRefusal(r, anonymousLevel); };
    std::unique_ptr<HttpRelay> relay;
    try {
        // A new connection's first request is timed from the accept, later ones from their first byte.
        for (bool first = true; !shared.stopping; first = false) {
            if (!reader.WaitForData(first ? std::min(limits.idleTimeoutMs, limits.headerDeadlineMs)
                                          : limits.idleTimeoutMs))
                break;
            source.HeaderStarts(first ? accepted : SocketByteSource::Clock::now());
            if (!ParseHttpRequest(request, reader)) {
                AnswerUnreadRequest(request, source.DeadlinePassed(), peer, out);
                break;
            }
            out.headOnly = request.IsHead();
            out.closeAfter = request.WantsClose();
            if (request.Forwarded()) {
                if (!relay) relay = std::make_unique<HttpRelay>(*forward, limits);
                if (relay->Relay(request, reader, out) == HttpRelay::Outcome::kClose) break;
            } else {
                ServeLocal(request, out, anonymousLevel, peer);
            }
            source.RequestEnds();
            request.ReleaseBuffers();
            if (out.closeAfter || out.Broken()) break;
        }
    } catch (const std::exception& error) {
        ReportFailure(request, out, error.what());
    } catch (...) {
        ReportFailure(request, out, "unknown exception");
    }
}

// A request that could not be read whole: the answer when there is one, then the end.
void ZKFhttp::AnswerUnreadRequest(const HttpRequest& request, bool deadlinePassed, uint32_t peer,
                                  SocketReplyChannel& out) {
    const int status = deadlinePassed ? 408 : request.FailureStatus();
    if (status == 0) return;
    if (status == 408) LogRefusal(peer, 408, "%s", "the request did not arrive in time");
    if (status == 503)
        LogRefusal(peer, 503, "request bodies would hold more than %lld bytes",
                   static_cast<long long>(shared_->bodies.Bound()));
    if (status == 401) {
        out.closeAfter = true;  // its body was never read
        SendUnauthorized(out, true);
    } else {
        SendProtocolError(out, status);
    }
    LingerBeforeClose(Handle());
}

void ZKFhttp::LogRefusal(uint32_t peer, int status, const char* format, ...) const {
    char why[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(why, sizeof why, format, args);
    va_end(args);
    shared_->logLines.Write(static_cast<LogSourceId>(LogSource()), RefusalKind(status), peer, "%d to %s: %s", status,
                            plat::net::FormatIpv4(peer).c_str(), why);
}

void ZKFhttp::LogAdmission(uint32_t address, bool refused, int connectionLimit) const {
    const std::string client = plat::net::FormatIpv4(address);
    if (refused)
        shared_->logLines.Write(static_cast<LogSourceId>(LogSource()), kRefusedConnections, address,
                                "connection refused  from %s (%d connections)", client.c_str(), connectionLimit);
    else
        shared_->logLines.Write(static_cast<LogSourceId>(LogSource()), kAcceptedConnections, address,
                                "connection accepted  from %s", client.c_str());
}

// A POST whose first matching resource needs a higher level is answered before its body is read,
// as the dispatch would answer it after.
int ZKFhttp::BodyRefusal(const HttpRequest& request, int anonymousLevel) const {
    const std::string_view url = request.Url();
    if (url.compare(0, rootLength_, root_) != 0) return 0;
    const std::string_view path = url.substr(rootLength_ - 1);
    const int level = std::max<int>(request.Level(), anonymousLevel);
    int required = 0;
    for (int pass = 0; pass < 2 && required == 0; ++pass) {
        bool matched = false;
        TheHttpResourceTable().VisitUntil([&](ZKFhttpresource& resource) {
            if (!resource.Matches(path, pass)) return false;
            required = resource.RequiredLevel();
            matched = true;
            return true;
        });
        if (matched) break;
    }
    return level < required ? 401 : 0;
}

void ZKFhttp::ReportFailure(const HttpRequest& request, SocketReplyChannel& out, const char* what) {
    TheLog().Write(static_cast<LogSourceId>(LogSource()), "HTTP thread failure! '%s'", request.Url());
    (void)what;
    out.closeAfter = true;
    SendInternalError(out);
}

void ZKFhttp::ServeLocal(HttpRequest& request, SocketReplyChannel& out, int anonymousLevel, uint32_t peer) {
    if (!IsServedMethod(request.Method())) {
        SendProtocolError(out, 501);
        return;
    }
    const std::string_view url = request.Url();
    if (url.compare(0, rootLength_, root_) != 0) {
        if (IsRootWithoutSlash(url))
            SendRedirect(out, root_);
        else
            SendNotFound(out);  // outside the root with nothing to relay it to
        return;
    }
    if (request.Level() < anonymousLevel) request.SetLevel(anonymousLevel);
    const std::string_view path = url.substr(rootLength_ - 1);
    if (Dispatch(request, path, out, peer)) return;
    ServeStatic(path, out);
}

bool ZKFhttp::Dispatch(HttpRequest& request, std::string_view path, SocketReplyChannel& out, uint32_t peer) {
    for (int pass = 0; pass < 2; ++pass) {
        HttpResult answer = HTTP_NOT_HANDLED;
        ZKFhttpresource::Reply reply;
        std::string refusal;
        TheHttpResourceTable().VisitUntil([&](ZKFhttpresource& resource) {
            if (!resource.Matches(path, pass)) return false;
            if (request.Level() < resource.RequiredLevel()) {
                answer = HTTP_UNAUTHORIZED_CHALLENGE;
                return true;
            }
            if (resource.ChangesState(request)) refusal = StateChangeRefusal(request);
            if (!refusal.empty()) return true;
            // The reply is taken out under the lock and sent after it: a slow reader never holds
            // the resource up for other clients.
            HttpResourceLock lock(resource);
            const HttpResult result = resource.HandleRequest(&request);
            if (result == HTTP_REPLY) reply = resource.TakeReply();
            if (result != HTTP_REPLY && result != HTTP_UNAUTHORIZED_CHALLENGE && result != HTTP_UNAUTHORIZED)
                return false;
            answer = result;
            return true;
        });
        if (!refusal.empty()) {
            LogRefusal(peer, 403, "%s %.60s: %s", request.Method(), request.Url(), refusal.c_str());
            SendProtocolError(out, 403);
            return true;
        }
        switch (answer) {
            case HTTP_REPLY:
                if (!reply.file.empty()) {
                    SendFileDownload(out, reply.file, reply.downloadName);
                } else {
                    std::string headers = "Content-Type: " + reply.contentType + "\r\n";
                    if (!reply.disposition.empty()) headers += "Content-Disposition: " + reply.disposition + "\r\n";
                    SendHttpBody(out, reply.body.data(), reply.body.size(), headers);
                }
                return true;
            case HTTP_UNAUTHORIZED_CHALLENGE:
                SendUnauthorized(out, true);
                return true;
            case HTTP_UNAUTHORIZED:
                SendUnauthorized(out, false);
                return true;
            default:
                break;
        }
    }
    return false;
}

void ZKFhttp::ServeStatic(std::string_view path, SocketReplyChannel& out) {
    const std::string file = PercentDecode(path.substr(0, path.find('?')));
    if (std::optional<std::string> found = WebRoot::Find(file)) {
        SendStaticFile(out, *found);
        return;
    }
    LogMissingResource(out, "HTTP" + file);
    SendNotFound(out);
}

// ---- the program's server ----

namespace {

std::mutex& ServerMutex() {
    static std::mutex mutex;
    return mutex;
}

std::unique_ptr<ZKFhttp>& Server() {
    static std::unique_ptr<ZKFhttp> server;
    return server;
}

}  // namespace

bool StartHttpServer(ZKFapp* app, const char* rootPrefix, uint16_t port, const HttpForward* forward) {
    std::lock_guard lock(ServerMutex());
    std::unique_ptr<ZKFhttp>& server = Server();
    if (!server) {
        server = std::make_unique<ZKFhttp>(rootPrefix);
        server->SetAnonymousLevelSource([app] {
            // The panel thread writes the flag as a parameter; read it as the byte it is.
            return app && std::atomic_ref<uint8_t>(app->disableHTTPAuthentication).load() != 0 ? 1 : 0;
        });
    }
    if (forward) server->SetForward(forward->prefix, forward->host, forward->port);
    if (server->Listening()) return true;
    return server->Start(port);
}

void SetHttpForward(ZKFapp*, const char* prefix, const char* host, uint32_t port) {
    std::lock_guard lock(ServerMutex());
    if (Server()) Server()->SetForward(prefix, host, port);
}

void StopHttpServer() {
    std::unique_ptr<ZKFhttp> server;
    {
        std::lock_guard lock(ServerMutex());
        server.swap(Server());
    }
    if (server) server->Stop();
}

ZKFhttp* TheHttpServer() {
    std::lock_guard lock(ServerMutex());
    return Server().get();
}

}  // namespace zkf
