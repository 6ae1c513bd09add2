/*
 * Runs the HTTP server: a listener and its clones share one Shared state holding the limits, the
 * body budget, the event loop, the forward snapshot, the anonymous level source and the
 * repeated-line log. As the host handed to the event loop, it sets each connection up in Welcome,
 * picks a body plan in PlanBody and answers in Serve. Serve either relays the request to the
 * forward target or serves it locally, first through the matching resource and then from the web
 * root's static files. One process-wide server, guarded by a mutex, is created, reconfigured and
 * stopped through the free functions at the end.
 */
#include "framework/http/server/ZKFhttp.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/resource.h>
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
#include "platform/net/SocketOps.h"

namespace zkf {

namespace {

// Yields a digit's value in either case, or -1, so one call both tests a character and decodes it.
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
        // A '%' decodes only when two hex digits follow it: "%41" becomes "A", while "%4G" or a
        // trailing "%4" stays as written.
        if (text[i] == '%' && i + 2 < text.size() + 0 && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Compared without regard to case; any other method gets 501 from ServeLocal.
bool IsServedMethod(const char* method) {
    return strcasecmp(method, "GET") == 0 || strcasecmp(method, "HEAD") == 0 || strcasecmp(method, "POST") == 0;
}

// Thousands of connections need as many descriptors.
void PrepareProcessForManyConnections(int connections) {
    rlimit files{};
    // The soft limit is raised only when it is below the hard limit and leaves fewer than 256
    // descriptors over the connection count. It then goes to twice the connections plus 256,
    // capped by the hard limit: 4096 connections give 8448.
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max &&
        files.rlim_cur < rlim_t(connections) + 256) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, rlim_t(connections) * 2 + 256);
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
}

}  // namespace

// What the listener and all its clones share.
struct ZKFhttp::Shared {
    // The loop is handed the ZKFhttp being built as its host; clones share this Shared and so that
    // same loop.
    Shared(const HttpServerLimits& limits, HttpConnectionHost& host)
        : limits(limits),
          bodies(limits.bodyMemory, limits.BodyReserve()),
          loop(host, limits),
          logLines(TheLog(), limits.logLines) {}
    const HttpServerLimits limits;
    HttpBodyBudget bodies;
    HttpEventLoop loop;
    std::atomic<std::shared_ptr<const HttpForward>> forward;
    std::mutex anonymousMutex;
    std::function<int()> anonymousLevel;  // under anonymousMutex
    RepeatedLineSummary logLines;
};

ZKFhttp::ZKFhttp(const char* rootPrefix, const HttpServerLimits& limits)
    : shared_(std::make_shared<Shared>(limits, static_cast<HttpConnectionHost&>(*this))) {
    // A null prefix means "/"; a longer prefix is cut to fit root_.
    std::snprintf(root_, sizeof root_, "%s", rootPrefix ? rootPrefix : "/");
    rootLength_ = std::strlen(root_);
}

ZKFhttp::ZKFhttp(const ZKFhttp& other)
    : ZKFsocket(other), HttpConnectionHost(other), rootLength_(other.rootLength_), shared_(other.shared_) {
    std::memcpy(root_, other.root_, sizeof root_);
}

ZKFhttp::~ZKFhttp() {
    if (listening_) Stop();
}

std::unique_ptr<ZKFsocket> ZKFhttp::Clone() const {
    return std::make_unique<ZKFhttp>(*this);
}

bool ZKFhttp::Start(uint16_t port) {
    PrepareProcessForManyConnections(shared_->limits.maxConnections);
    // The backlog follows maxConnections but never goes above 4096.
    SetListenBacklog(std::min(shared_->limits.maxConnections, 4096));
    if (!OpenListener("HTTP", port, true)) return false;
    listening_ = shared_->loop.Start(ListenHandle());
    if (!listening_) {
        Close();
        return false;
    }
    Log("waiting connection...");
    return true;
}

void ZKFhttp::Stop() {
    shared_->loop.Stop();
    Close();
    listening_ = false;
}

void ZKFhttp::SetForward(const char* prefix, const char* host, uint32_t port) {
    // Each call builds a new HttpForward and stores it whole, so a connection keeps whichever
    // snapshot it loaded even after the forward changes.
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
    return shared_->loop.ActiveConnections();
}

bool ZKFhttp::IsRootWithoutSlash(std::string_view url) const {
    // For root "/zkf/" the bare form is "/zkf", and "/zkf?x=1" matches too because the query is
    // cut first; a root of "/" stays "/".
    const std::string_view bare(root_, rootLength_ > 1 ? rootLength_ - 1 : rootLength_);
    return url.substr(0, url.find('?')) == bare;
}

bool ZKFhttp::ShouldForward(const HttpForward& forward, std::string_view url) const {
    // Prefix "*" relays everything outside the root except the bare root, which ServeLocal
    // redirects. Any other prefix relays only URLs starting with it, even inside the root; an
    // empty prefix relays every URL.
    if (std::strcmp(forward.prefix, "*") == 0)
        return url.compare(0, rootLength_, root_) != 0 && !IsRootWithoutSlash(url);
    return url.compare(0, std::strlen(forward.prefix), forward.prefix) == 0;
}

// One snapshot of the forward decides for the whole connection whether raw bytes are kept and
// what is relayed; the anonymous level too is read once.
void ZKFhttp::Welcome(HttpConnection& c) {
    LogAccepted(c.peer);
    c.forward = shared_->forward.load();
    {
        std::lock_guard lock(shared_->anonymousMutex);
        if (shared_->anonymousLevel) c.anonymousLevel = shared_->anonymousLevel();
    }
    HttpRequest& request = c.request;
    // The raw bytes are kept only when a forward exists, since a relay resends the raw header.
    request.SetKeepRaw(c.forward != nullptr);
    request.SetUploadCap(shared_->limits.uploadCap);
    request.SetBodyBudget(&shared_->bodies);
    // The test reads c.forward, so every request on this connection is judged against the same
    // snapshot.
    if (c.forward) request.forwardTest = [this, &c](std::string_view url) { return ShouldForward(*c.forward, url); };
}

// A body is kept only for a resource that takes one and that the caller may use; any other
// body is read past, so it costs time but no memory.
HttpConnectionHost::BodyPlan ZKFhttp::PlanBody(HttpConnection& c) {
    HttpRequest& request = c.request;
    // A relayed body is streamed and never capped here; otherwise an announced length over
    // uploadCap gets 413 before anything else, and a non-POST body is read past.
    if (request.Forwarded()) return {Plan::kRelay};
    if (request.AnnouncedLength() > shared_->limits.uploadCap) return {Plan::kRefuse, 413};
    if (!request.IsPost()) return {request.AnnouncedLength() > 0 ? Plan::kDiscardBody : Plan::kServe};
    const std::string_view url = request.Url();
    // A POST outside the root that is not relayed has its body read past; ServeLocal then answers
    // it with a redirect or 404.
    if (url.compare(0, rootLength_, root_) != 0) return {Plan::kDiscardBody};
    ZKFhttpresource* resource = FirstMatch(request);
    // A POST the resource would refuse is answered before its body is read, as the dispatch
    // would answer it after.
    if (resource && std::max<int>(request.Level(), c.anonymousLevel) < resource->RequiredLevel())
        return {Plan::kRefuse, 401};
    if (!resource || !resource->TakesBody()) return {Plan::kDiscardBody};
    // BeginBody gives a status to refuse with, or 0 when the body may be read into memory.
    if (const int refusal = request.BeginBody(); refusal != 0) return {Plan::kRefuse, refusal};
    return {Plan::kReadBody};
}

ZKFhttpresource* ZKFhttp::FirstMatch(const HttpRequest& request) const {
    // The path keeps the root's last slash: with root "/zkf/" and URL "/zkf/a", path is "/a". Pass
    // 0 runs over the whole table before pass 1 does.
    const std::string_view path = std::string_view(request.Url()).substr(rootLength_ - 1);
    ZKFhttpresource* found = nullptr;
    for (int pass = 0; pass < 2 && !found; ++pass) {
        TheHttpResourceTable().VisitUntil([&](ZKFhttpresource& resource) {
            if (!resource.Matches(path, pass)) return false;
            found = &resource;
            return true;
        });
    }
    return found;
}

void ZKFhttp::Serve(HttpConnection& c) {
    HttpRequest& request = c.request;
    LoopReplyChannel out(c, LogSource());
    out.logLines = &shared_->logLines;
    out.peer = c.peer;
    out.headOnly = request.IsHead();
    out.closeAfter = request.WantsClose();
    c.lingerAfterReply = false;
    try {
        if (request.Forwarded())
            RelayRequest(c, out);
        else
            ServeLocal(request, out, c.anonymousLevel, c.peer);
    } catch (const std::exception& error) {
        ReportFailure(request, out, error.what());
    } catch (...) {
        ReportFailure(request, out, "unknown exception");
    }
    if (out.Broken()) c.outbox.Clear();
    // A broken reply drops whatever is still queued and closes the connection; otherwise the
    // connection closes only when the reply asked to.
    c.closeAfterReply = out.closeAfter || out.Broken();
    request.ReleaseBuffers();
}

// A relay reads and writes the client's socket as it goes, so it runs with the socket blocking
// (each receive and send bounded) on its serving thread, and goes back to waiting after.
void ZKFhttp::RelayRequest(HttpConnection& c, HttpReplyChannel& loopOut) {
    const HttpServerLimits& limits = shared_->limits;
    const int flags = ::fcntl(c.fd, F_GETFL);
    ::fcntl(c.fd, F_SETFL, flags & ~O_NONBLOCK);
    plat::net::SetSendTimeout(c.fd, limits.sendTimeoutMs);
    ClientByteSource source(c.fd, std::move(c.ahead), limits.receiveTimeoutMs);
    HttpReader reader(source);
    ClientReplyChannel out(c.fd, LogSource());
    out.logLines = &shared_->logLines;
    out.peer = c.peer;
    out.headOnly = loopOut.headOnly;
    out.closeAfter = loopOut.closeAfter;
    // A connection keeps one relay, built from its forward snapshot on first use and reused by its
    // later requests.
    if (!c.relay) c.relay = std::make_unique<HttpRelay>(*c.forward, limits);
    // The connection closes when the relay says so, when the client's channel broke, or when the
    // reply asked to close.
    if (c.relay->Relay(c.request, reader, out) == HttpRelay::Outcome::kClose || out.Broken()) loopOut.closeAfter = true;
    if (out.closeAfter) loopOut.closeAfter = true;
    // What the reader buffered past this request, then any unread bytes sent ahead, go back to the
    // connection so the next request starts with them.
    c.ahead = reader.TakeBuffered() + source.TakeAhead();
    ::fcntl(c.fd, F_SETFL, flags);
}

void ZKFhttp::LogAccepted(uint32_t peer) const {
    shared_->logLines.Write(static_cast<LogSourceId>(LogSource()), kAcceptedConnections, peer,
                            "connection accepted  from %s", plat::net::FormatIpv4(peer).c_str());
}

void ZKFhttp::Refused(uint32_t peer, int status, const std::string& why) {
    LogRefusal(peer, status, "%s", why.c_str());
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

void ZKFhttp::ReportFailure(const HttpRequest& request, HttpReplyChannel& out, const char* what) {
    TheLog().Write(static_cast<LogSourceId>(LogSource()), "HTTP thread failure! '%s'", request.Url());
    (void)what;
    out.closeAfter = true;
    SendInternalError(out);
}

void ZKFhttp::ServeLocal(HttpRequest& request, HttpReplyChannel& out, int anonymousLevel, uint32_t peer) {
    // The order of answers is 501 for other methods, then a redirect for the bare root or 404
    // elsewhere outside it, then a resource, then a static file.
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

bool ZKFhttp::Dispatch(HttpRequest& request, std::string_view path, HttpReplyChannel& out, uint32_t peer) {
    // Pass 0 visits every resource before pass 1 begins; the first pass that yields something
    // other than not handled ends the dispatch.
    for (int pass = 0; pass < 2; ++pass) {
        HttpResult answer = HTTP_NOT_HANDLED;
        ZKFhttpresource::Reply reply;
        std::string refusal;
        bool headWouldAct = false;
        TheHttpResourceTable().VisitUntil([&](ZKFhttpresource& resource) {
            if (!resource.Matches(path, pass)) return false;
            // A level that is too low stops the search with a challenge, even when a later
            // resource would also match the path.
            if (request.Level() < resource.RequiredLevel()) {
                answer = HTTP_UNAUTHORIZED_CHALLENGE;
                return true;
            }
            if (resource.ChangesState(request)) {
                // A HEAD asks for headers only: it never changes the machine.
                headWouldAct = request.IsHead();
                if (!headWouldAct) refusal = StateChangeRefusal(request);
            }
            if (headWouldAct || !refusal.empty()) return true;
            // The reply is taken out under the lock and sent after it: a slow reader never holds
            // the resource up for other clients.
            HttpResourceLock lock(resource);
            const HttpResult result = resource.HandleRequest(&request);
            if (result == HTTP_REPLY) reply = resource.TakeReply();
            // Any other result lets the next matching resource try.
            if (result != HTTP_REPLY && result != HTTP_UNAUTHORIZED_CHALLENGE && result != HTTP_UNAUTHORIZED)
                return false;
            answer = result;
            return true;
        });
        if (headWouldAct) {
            SendMethodNotAllowed(out, "GET, POST");
            return true;
        }
        if (!refusal.empty()) {
            // The path alone: a query may carry what the log pages (readable to all) must not show.
            const std::string_view url = request.Url();
            const std::string_view where = url.substr(0, std::min<size_t>(url.find('?'), 80));
            LogRefusal(peer, 403, "%s %.*s: %s", request.Method(), int(where.size()), where.data(), refusal.c_str());
            SendProtocolError(out, 403);
            return true;
        }
        switch (answer) {
            case HTTP_REPLY:
                if (!reply.file.empty()) {
                    SendFileDownload(out, reply.file, reply.downloadName);
                } else {
                    // The headers carry the resource's content type and, when set, its
                    // disposition; a reply naming a file goes out as a download instead.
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

void ZKFhttp::ServeStatic(std::string_view path, HttpReplyChannel& out) {
    // The query is cut before decoding, so "/a%3Fb" looks for the file "/a?b".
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
    // Only the first call builds the server and fixes its root; later calls only update the
    // forward.
    if (!server) {
        server = std::make_unique<ZKFhttp>(rootPrefix);
        server->SetAnonymousLevelSource([app] {
            // The panel thread writes the flag as a parameter; read it as the byte it is.
            return app && std::atomic_ref<uint8_t>(app->disableHTTPAuthentication).load() != 0 ? 1 : 0;
        });
    }
    if (forward) server->SetForward(forward->prefix, forward->host, forward->port);
    // A server that is already listening returns true without restarting, so the port counts only
    // in the call that starts it.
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
        // The server is taken out under the lock and stopped after it, so callers of TheHttpServer
        // see no server and are not held up while it stops.
        server.swap(Server());
    }
    if (server) server->Stop();
}

ZKFhttp* TheHttpServer() {
    std::lock_guard lock(ServerMutex());
    return Server().get();
}

}  // namespace zkf
