#include "framework/http/server/HttpEventLoop.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "framework/http/replies/HttpReplies.h"

namespace zkf {

namespace {

constexpr int kTickMs = 50;
constexpr auto kLingerTime = std::chrono::seconds(1);
constexpr int64_t kLingerBytes = 65536;
// What one connection may send in one turn of the loop, so a fast one does not hold up the rest.
constexpr size_t kTurnBytes = 256 * 1024;
constexpr size_t kMaxHeaderBlock = HttpRequest::kMaxHeaderBytes + HttpRequest::kMaxLine + 8;
constexpr int kMaxWaitingSets = 8;
constexpr uint64_t kListenerTag = 0;
constexpr uint64_t kWakeTag = 1;  // connection ids start above both

// The header bytes handed to the parser.
class TextSource : public HttpByteSource {
public:
    explicit TextSource(std::string_view text) : text_(text) {}
    int32_t ReadSome(void* buffer, int32_t length) override {
        if (text_.empty()) return -1;
        const size_t take = std::min(text_.size(), size_t(length));
        std::memcpy(buffer, text_.data(), take);
        text_.remove_prefix(take);
        return int32_t(take);
    }
    std::string_view Left() const { return text_; }

private:
    std::string_view text_;
};

// Where the header that starts text ends (after its empty line); npos while it is incomplete.
size_t HeaderBlockEnd(const std::string& text) {
    for (size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', lf + 1)) {
        if (lf + 1 < text.size() && text[lf + 1] == '\n') return lf + 2;
        if (lf + 2 < text.size() && text[lf + 1] == '\r' && text[lf + 2] == '\n') return lf + 3;
    }
    return std::string::npos;
}

void SendInterimNow(int fd) {
    static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
    (void)::send(fd, kContinue, sizeof kContinue - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

int64_t Ms(HttpConnection::Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace

HttpEventLoop::HttpEventLoop(HttpConnectionHost& host, const HttpServerLimits& limits)
    : host_(host), limits_(limits), slots_(limits.maxConnections, limits.PerAddressCap()) {}

bool HttpEventLoop::Start(int listenFd) {
    Stop();
    listen_ = listenFd;
    ::fcntl(listen_, F_SETFL, ::fcntl(listen_, F_GETFL) | O_NONBLOCK);  // a thread never waits in accept
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_ < 0) {
        Stop();
        return false;
    }
    // Several waiting sets, each with threads of its own: one set shared by every thread spends
    // its time in the set's lock. The stop wakes every thread and stays readable; a new connection
    // wakes one thread of one set.
    const int threads = std::max(limits_.workers, 2);
    const int sets = std::clamp(threads / 8, 1, kMaxWaitingSets);
    for (int i = 0; i < sets; ++i) {
        const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
        epoll_event listening{EPOLLIN | EPOLLEXCLUSIVE, {.u64 = kListenerTag}};
        epoll_event waking{EPOLLIN, {.u64 = kWakeTag}};
        if (epoll >= 0) epolls_.push_back(epoll);
        if (epoll < 0 || ::epoll_ctl(epoll, EPOLL_CTL_ADD, listen_, &listening) != 0 ||
            ::epoll_ctl(epoll, EPOLL_CTL_ADD, wake_, &waking) != 0) {
            Stop();
            return false;
        }
    }
    stopping_ = false;
    for (int i = 0; i < threads; ++i)
        threads_.emplace_back("HTTP", [this, i, epoll = epolls_[size_t(i) % epolls_.size()]] { Run(epoll, i == 0); });
    return true;
}

void HttpEventLoop::Stop() {
    stopping_ = true;
    if (wake_ >= 0) {
        const uint64_t one = 1;
        (void)::write(wake_, &one, sizeof one);
    }
    {
        // A thread blocked in a relay wakes when its client's socket shuts down.
        std::lock_guard lock(tableMutex_);
        for (auto& [id, c] : connections_) ::shutdown(c->fd, SHUT_RDWR);
    }
    for (plat::Thread& thread : threads_) thread.Join();
    threads_.clear();
    {
        std::lock_guard lock(idleMutex_);
        for (const std::shared_ptr<HttpConnection>& c : idle_) c->listedIdle = false;
        idle_.clear();
    }
    for (auto& [id, c] : connections_) {
        if (c->holdsSlot) slots_.Give(c->peer);
        ::close(c->fd);
    }
    connections_.clear();
    relays_ = 0;
    for (int epoll : epolls_) ::close(epoll);
    epolls_.clear();
    if (wake_ >= 0) ::close(wake_);
    wake_ = -1;
    listen_ = -1;
}

// Every thread waits for whatever is ready next and carries it as far as it goes, a request
// that became whole included: no connection passes from one thread to another to be served.
void HttpEventLoop::Run(int epoll, bool keepsTime) {
    // sendfile has no MSG_NOSIGNAL: a client that went away would raise SIGPIPE on this thread.
    // Blocked, it stays pending here and is never delivered; the send fails with EPIPE instead.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    epoll_event events[8];
    while (!stopping_) {
        const int n = ::epoll_wait(epoll, events, 8, keepsTime ? kTickMs : -1);
        for (int i = 0; i < n && !stopping_; ++i) {
            const uint64_t tag = events[i].data.u64;
            if (tag == kWakeTag) continue;
            if (tag == kListenerTag) {
                AcceptAll(epoll);
                continue;
            }
            std::shared_ptr<HttpConnection> c = Find(tag);
            if (!c) continue;
            std::lock_guard lock(c->mutex);
            if (c->closed) continue;
            OnEvent(*c, events[i].events);
            ServeWhileWhole(*c);
            ListIfIdle(c);
        }
        if (keepsTime && !stopping_) {
            const auto now = Clock::now();
            if (Ms(now - lastCheck_) >= kTickMs) {
                lastCheck_ = now;
                CheckDeadlines();
            }
        }
    }
}

std::shared_ptr<HttpConnection> HttpEventLoop::Find(uint64_t id) {
    std::lock_guard lock(tableMutex_);
    auto it = connections_.find(id);
    return it == connections_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<HttpConnection>> HttpEventLoop::All() {
    std::lock_guard lock(tableMutex_);
    std::vector<std::shared_ptr<HttpConnection>> all;
    all.reserve(connections_.size());
    for (auto& [id, c] : connections_) all.push_back(c);
    return all;
}

// ---- accepting ----

// One connection per turn: the listener goes back at once, so other threads accept the next ones
// while this one serves the request that usually came with its connection.
void HttpEventLoop::AcceptAll(int epoll) {
    uint32_t peer = 0;
    const int fd = AcceptOne(peer);
    if (fd >= 0) Admit(fd, peer, epoll);
}

// Without descriptors the listener stays readable: it leaves the sets until the next tick.
void HttpEventLoop::PauseAccepting() {
    if (acceptPaused_.exchange(true)) return;
    for (int epoll : epolls_) ::epoll_ctl(epoll, EPOLL_CTL_DEL, listen_, nullptr);
}

void HttpEventLoop::ResumeAccepting() {
    if (!acceptPaused_.exchange(false)) return;
    for (int epoll : epolls_) {
        epoll_event listening{EPOLLIN | EPOLLEXCLUSIVE, {.u64 = kListenerTag}};
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, listen_, &listening);
    }
}

// The accepted descriptor, or -1.
int HttpEventLoop::AcceptOne(uint32_t& peer) {
    for (;;) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        const int fd = ::accept4(listen_, reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            peer = address.sin_family == AF_INET ? ntohl(address.sin_addr.s_addr) : 0;
            return fd;
        }
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            // No descriptor left: a keep-alive connection gives way, else wait for the next tick.
            if (GiveWayIdle()) continue;
            PauseAccepting();
        }
        return -1;
    }
}

void HttpEventLoop::Admit(int fd, uint32_t peer, int epoll) {
    const auto now = Clock::now();
    auto owned = std::make_shared<HttpConnection>(fd, peer, now, epoll);
    HttpConnection& c = *owned;
    std::lock_guard lock(c.mutex);
    c.id = ++lastId_;
    {
        std::lock_guard tableLock(tableMutex_);
        connections_.emplace(c.id, owned);
    }
    c.lastByte = now;
    const int noDelay = 1;  // replies are whole writes; never wait for the client's ACK
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    host_.Welcome(c);
    // Another thread may take the slot a closed keep-alive gave back: then the next one gives way.
    ConnectionSlots::Refusal refusal = slots_.Take(peer);
    while (refusal == ConnectionSlots::Refusal::kServerFull && GiveWayIdle()) refusal = slots_.Take(peer);
    if (refusal != ConnectionSlots::Refusal::kNone) {
        if (refusal == ConnectionSlots::Refusal::kServerFull)
            host_.Refused(peer, 503, "all " + std::to_string(slots_.Total()) + " connections are in use");
        else
            host_.Refused(peer, 503, "that address holds " + std::to_string(slots_.PerAddress()) + " connections");
        Answer(c, 503);
        return;
    }
    c.holdsSlot = true;
    Receive(c);  // the request often came with the connection
    ServeWhileWhole(c);
    ListIfIdle(owned);
}

// Closes the keep-alive connection idle the longest that no thread holds; false when there is none.
bool HttpEventLoop::GiveWayIdle() {
    std::shared_ptr<HttpConnection> gone;
    std::unique_lock<std::mutex> held;  // released before gone
    {
        std::lock_guard lock(idleMutex_);
        for (auto it = idle_.begin(); it != idle_.end() && !gone; ++it) {
            // Held by another thread: it is being served (and leaves the list at the end of that
            // turn) or looked at; the next one gives way instead.
            std::unique_lock tried((*it)->mutex, std::try_to_lock);
            if (!tried.owns_lock()) continue;
            gone = *it;
            held = std::move(tried);
        }
        if (gone) {
            idle_.erase(gone->idleEntry);
            gone->listedIdle = false;
        }
    }
    if (!gone) return false;
    Close(*gone);
    return true;
}

// A connection that served a request in this turn waits anew: it goes to the end of the list.
void HttpEventLoop::ListIfIdle(const std::shared_ptr<HttpConnection>& c) {
    const bool idle = !c->closed && c->phase == Phase::kIdle && c->servedOne && c->ahead.empty();
    // listedIdle changes only under the connection's mutex too.
    if (idle ? c->listedIdle && c->listedSince == c->since : !c->listedIdle) return;
    std::lock_guard lock(idleMutex_);
    if (idle) {
        // Moving the listed node keeps its iterator and allocates nothing.
        if (c->listedIdle)
            idle_.splice(idle_.end(), idle_, c->idleEntry);
        else
            c->idleEntry = idle_.insert(idle_.end(), c);
        c->listedSince = c->since;
    } else {
        idle_.erase(c->idleEntry);
    }
    c->listedIdle = idle;
}

void HttpEventLoop::Unlist(HttpConnection& c) {
    if (!c.listedIdle) return;
    std::shared_ptr<HttpConnection> entry;  // freed after the lock
    std::lock_guard lock(idleMutex_);
    entry = std::move(*c.idleEntry);
    idle_.erase(c.idleEntry);
    c.listedIdle = false;
}

// ---- reading requests ----

void HttpEventLoop::OnEvent(HttpConnection& c, uint32_t events) {
    if (c.phase == Phase::kWorker) return;
    if (c.phase == Phase::kReply) {
        SendRest(c);
        return;
    }
    (void)events;
    Receive(c);
}

void HttpEventLoop::Receive(HttpConnection& c) {
    char buffer[65536];
    size_t taken = 0;
    while (taken < kTurnBytes) {
        const ssize_t got = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (got <= 0) {  // closed or failed: whatever was half-read goes with it
            Close(c);
            return;
        }
        taken += size_t(got);
        c.lastByte = Clock::now();
        if (c.phase == Phase::kLinger) {
            c.phaseBytes += got;
            if (c.phaseBytes >= kLingerBytes) {
                Close(c);
                return;
            }
            continue;
        }
        c.ahead.append(buffer, size_t(got));
        Advance(c);
        if (c.closed || c.phase == Phase::kWorker || c.phase == Phase::kReply) return;
        if (size_t(got) < sizeof buffer) break;  // drained: asking again would only say so
    }
    Arm(c, EPOLLIN);
}

// Takes what the connection sent ahead as far as its phase allows.
void HttpEventLoop::Advance(HttpConnection& c) {
    for (;;) {
        switch (c.phase) {
            case Phase::kIdle: {
                // Empty lines left over after a body are not a request.
                const size_t start = c.ahead.find_first_not_of("\r\n");
                c.ahead.erase(0, start == std::string::npos ? c.ahead.size() : start);
                if (c.ahead.empty()) return;
                c.phase = Phase::kHeader;
                c.since = c.servedOne ? Clock::now() : c.accepted;
                break;
            }
            case Phase::kHeader: {
                size_t end = HeaderBlockEnd(c.ahead);
                if (end == std::string::npos) {
                    if (c.ahead.size() <= kMaxHeaderBlock) return;
                    end = kMaxHeaderBlock;
                }
                if (!TakeHeader(c, end)) return;
                break;
            }
            case Phase::kBody:
                TakeBody(c);
                return;
            case Phase::kDiscard:
                Discard(c);
                return;
            default:
                return;
        }
    }
}

// False when the connection left the reading phases (answered, handed on or closed).
bool HttpEventLoop::TakeHeader(HttpConnection& c, size_t length) {
    TextSource source(std::string_view(c.ahead).substr(0, length));
    HttpReader reader(source, length);
    const bool parsed = ParseHttpHeader(c.request, reader);
    // The parser may end the header before the block does; what it left is the body's.
    std::string rest = reader.TakeBuffered();
    rest += source.Left();
    rest.append(c.ahead, length);
    c.ahead.swap(rest);
    if (!parsed) {
        Answer(c, c.request.FailureStatus() != 0 ? c.request.FailureStatus() : 431);
        return false;
    }
    const HttpConnectionHost::BodyPlan plan = host_.PlanBody(c);
    const bool interim = c.request.ExpectsContinue() && c.request.AnnouncedLength() > 0 && c.ahead.empty();
    c.since = Clock::now();
    c.phaseBytes = 0;
    switch (plan.plan) {
        case HttpConnectionHost::Plan::kServe:
            if (!c.request.EndBody()) {
                Answer(c, c.request.FailureStatus());
                return false;
            }
            Submit(c);
            return false;
        case HttpConnectionHost::Plan::kRelay:
            if (relays_.load() >= limits_.RelayCap()) {
                host_.Refused(c.peer, 503, "all " + std::to_string(limits_.RelayCap()) + " relays are in use");
                Answer(c, 503);
                return false;
            }
            ++relays_;
            c.relaying = true;
            Submit(c);
            return false;
        case HttpConnectionHost::Plan::kReadBody:
            c.phase = Phase::kBody;
            break;
        case HttpConnectionHost::Plan::kDiscardBody:
            c.phase = Phase::kDiscard;
            c.discardLeft = c.request.AnnouncedLength();
            break;
        case HttpConnectionHost::Plan::kRefuse:
            if (plan.status == 503)
                host_.Refused(c.peer, 503, "request bodies would hold more than their share of the memory");
            Answer(c, plan.status);
            return false;
    }
    if (interim) SendInterimNow(c.fd);
    return true;
}

void HttpEventLoop::TakeBody(HttpConnection& c) {
    const size_t take = size_t(std::min<int64_t>(c.request.BodyMissing(), int64_t(c.ahead.size())));
    if (take > 0) {
        if (!c.request.AppendBody(c.ahead.data(), take)) {
            host_.Refused(c.peer, 503, "request bodies would hold more than their share of the memory");
            Answer(c, 503);
            return;
        }
        c.ahead.erase(0, take);
        c.phaseBytes += int64_t(take);
    }
    if (c.request.BodyMissing() > 0) return;
    if (!c.request.EndBody()) {
        Answer(c, c.request.FailureStatus());
        return;
    }
    Submit(c);
}

void HttpEventLoop::Discard(HttpConnection& c) {
    const size_t take = size_t(std::min<int64_t>(c.discardLeft, int64_t(c.ahead.size())));
    c.ahead.erase(0, take);
    c.discardLeft -= int64_t(take);
    c.phaseBytes += int64_t(take);
    if (c.discardLeft > 0) return;
    if (!c.request.EndBody()) {
        Answer(c, c.request.FailureStatus());
        return;
    }
    Submit(c);
}

// ---- serving ----

// The request is whole: the thread that holds the connection serves it once it is done reading.
void HttpEventLoop::Submit(HttpConnection& c) {
    c.phase = Phase::kWorker;
}

void HttpEventLoop::ServeWhileWhole(HttpConnection& c) {
    while (!c.closed && c.phase == Phase::kWorker && !stopping_) {
        c.phaseBytes = 0;
        host_.Serve(c);
        if (c.relaying) {
            c.relaying = false;
            --relays_;
        }
        c.phase = Phase::kReply;
        c.since = c.windowStart = c.lastByte = Clock::now();
        c.windowBytes = 0;
        SendRest(c);  // and on to the next request sent ahead, if any
    }
}

// ---- replies ----

void HttpEventLoop::SendRest(HttpConnection& c) {
    const int64_t sent = c.outbox.Flush(c.fd);
    if (sent < 0) {
        Close(c);
        return;
    }
    if (sent > 0) {
        c.lastByte = Clock::now();
        c.windowBytes += sent;
    }
    if (!c.outbox.Empty()) {
        Arm(c, EPOLLOUT);
        return;
    }
    ReplyDone(c);
}

void HttpEventLoop::ReplyDone(HttpConnection& c) {
    if (c.closeAfterReply) {
        if (c.lingerAfterReply)
            StartLinger(c);
        else
            Close(c);
        return;
    }
    BecomeIdle(c);
    Advance(c);
    if (c.closed || c.phase == Phase::kWorker || c.phase == Phase::kReply) return;
    Arm(c, EPOLLIN);
}

void HttpEventLoop::BecomeIdle(HttpConnection& c) {
    c.phase = Phase::kIdle;
    c.servedOne = true;
    c.since = c.lastByte = Clock::now();
    c.phaseBytes = 0;
}

// The last reply of a connection: a status the request's bytes cannot follow (they may be unread).
void HttpEventLoop::Answer(HttpConnection& c, int status) {
    LoopReplyChannel out(c, host_.LogChannel());
    out.closeAfter = true;
    if (status == 401)
        SendUnauthorized(out, true);
    else if (status == 413)
        SendTooLarge(out, c.request.UploadCap());
    else
        SendProtocolError(out, status);
    c.request.ReleaseBuffers();
    c.closeAfterReply = true;
    c.lingerAfterReply = true;
    c.ahead.clear();
    if (out.Broken()) {
        Close(c);
        return;
    }
    c.phase = Phase::kReply;
    c.since = c.windowStart = c.lastByte = Clock::now();
    c.windowBytes = 0;
    SendRest(c);
}

// Before closing a connection whose request was not read to its end: a close with the client's
// bytes unread is a reset, which can discard the answer before the client reads it. Ends sending
// and reads away what comes, for at most a second and 64 KiB.
void HttpEventLoop::StartLinger(HttpConnection& c) {
    ::shutdown(c.fd, SHUT_WR);
    c.phase = Phase::kLinger;
    c.since = Clock::now();
    c.phaseBytes = 0;
    Arm(c, EPOLLIN);
}

// ---- deadlines ----

void HttpEventLoop::CheckDeadlines() {
    ResumeAccepting();
    const auto now = Clock::now();
    for (const std::shared_ptr<HttpConnection>& c : All()) {
        std::unique_lock lock(c->mutex, std::try_to_lock);  // a connection held by a thread is busy, not late
        if (lock.owns_lock() && !c->closed) CheckDeadline(*c, now);
    }
}

void HttpEventLoop::CheckDeadline(HttpConnection& c, Clock::time_point now) {
    const auto over = [&](int64_t ms) { return Ms(now - c.since) > ms; };
    const bool silent = Ms(now - c.lastByte) > limits_.receiveTimeoutMs;
    switch (c.phase) {
        case Phase::kIdle:
            if (!over(c.servedOne ? limits_.idleTimeoutMs : std::min(limits_.idleTimeoutMs, limits_.headerDeadlineMs)))
                return;
            break;
        case Phase::kHeader:
        case Phase::kBody:
        case Phase::kDiscard: {
            int64_t deadline = limits_.headerDeadlineMs;
            if (c.phase != Phase::kHeader)
                deadline = limits_.bodyGraceMs + c.phaseBytes * 1000 / std::max(limits_.bodyMinBytesPerSecond, 1);
            if (over(deadline)) {
                host_.Refused(c.peer, 408, "the request did not arrive in time");
                Answer(c, 408);
                return;
            }
            if (!silent) return;
            break;
        }
        case Phase::kReply: {
            if (Ms(now - c.lastByte) > limits_.replyStallMs) break;
            if (Ms(now - c.windowStart) < limits_.replyWindowMs) return;
            const bool tooSlow =
                c.windowBytes * 1000 < int64_t(limits_.replyMinBytesPerSecond) * Ms(now - c.windowStart);
            if (tooSlow) break;
            c.windowStart = now;
            c.windowBytes = 0;
            return;
        }
        case Phase::kLinger:
            if (now - c.since <= kLingerTime) return;
            break;
        case Phase::kWorker:
            return;
    }
    Close(c);
}

// ---- the socket ----

void HttpEventLoop::Arm(HttpConnection& c, uint32_t events) {
    epoll_event event{events | EPOLLONESHOT | EPOLLRDHUP, {.u64 = c.id}};
    if (::epoll_ctl(c.epoll, EPOLL_CTL_MOD, c.fd, &event) != 0 && errno == ENOENT)
        ::epoll_ctl(c.epoll, EPOLL_CTL_ADD, c.fd, &event);  // its first wait
}

// The connection is freed when the last thread that found it lets go.
void HttpEventLoop::Close(HttpConnection& c) {
    if (c.closed) return;
    c.closed = true;
    Unlist(c);
    ::epoll_ctl(c.epoll, EPOLL_CTL_DEL, c.fd, nullptr);  // ENOENT when it never waited
    if (c.holdsSlot) slots_.Give(c.peer);
    c.holdsSlot = false;
    ::close(c.fd);
    std::shared_ptr<HttpConnection> gone;  // freed after the table's lock
    std::lock_guard lock(tableMutex_);
    if (auto it = connections_.find(c.id); it != connections_.end()) {
        gone = std::move(it->second);
        connections_.erase(it);
    }
}

}  // namespace zkf
