/*
 * Wraps a TCP or UDP channel. As a listener it accepts connections and serves each on a Clone that
 * takes the accepted descriptor and runs Run; as a client it connects with retries until a
 * deadline. Accepted connections run inline on the listening thread, on a thread each, or on pool
 * workers that accept for themselves. Service holds the listening descriptor and the connection
 * list, shared by the listener and its clones under one mutex, while each Connection's mutex keeps
 * a descriptor number from being shut down after it is closed. Sending goes straight out or
 * through two alternating buffers handed to a background sender, and receiving reads directly or
 * through a read buffer.
 */
#include "framework/core/net/ZKFsocket.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include <unistd.h>

#include "framework/core/log/ZKFlog.h"
#include "platform/net/BackgroundSender.h"
#include "platform/net/SocketOps.h"
#include "platform/os/Thread.h"
#include "platform/os/WorkerPool.h"

namespace net = plat::net;

namespace zkf {
using Clock = std::chrono::steady_clock;

namespace {

// Replaced through SetConnectionLimit; with a pool it also sizes the pool at the first Listen.
constexpr int kDefaultConnectionLimit = 64;
// Pause between connect tries, and the bound of one try when the caller sets no limit.
constexpr auto kConnectPause = std::chrono::seconds(1);
// The bound of each try when Connect is called with no positive time-out.
constexpr int kUnlimitedTryMs = 10000;
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);
// Workers waiting in accept at most; one that finds this many there goes back to the pool.
constexpr int kAcceptingWorkers = 16;
// Distinct from -1, which only means this accept failed and the loop should try again.
constexpr int kAcceptEnded = -2;

// One address for the whole process, used by every listener and UDP socket opened after it is set;
// it is atomic since any thread may set it.
std::atomic<uint32_t>& ListenAddress() {
    static std::atomic<uint32_t> address{net::kAnyAddress};
    return address;
}

long MsSince(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

}  // namespace

// One accepted connection. The clone closes its descriptor under the mutex so that
// CloseConnections never shuts down a descriptor number that has been reused.
struct ZKFsocket::Connection {
    std::mutex mutex;
    int fd = -1;
    plat::Thread thread;
    // Set by ServeConnection once the clone is gone; ReapFinishedConnections then removes the
    // entry and joins its thread.
    std::atomic<bool> finished{false};
};

// The listening or UDP descriptor with its thread, and the connections accepted on it.
struct ZKFsocket::Service {
    int fd = -1;
    bool udp = false;
    plat::Thread thread;
    std::atomic<bool> closing{false};
    // Atomic so that Admit can read it without the mutex.
    std::atomic<int> connectionLimit{kDefaultConnectionLimit};
    mutable std::mutex mutex;  // guards the two members below
    std::list<std::shared_ptr<Connection>> connections;
    // The connection being served on the listening thread, kept so that Close can shut it down.
    std::shared_ptr<Connection> inlineConnection;
    std::unique_ptr<plat::WorkerPool> pool;  // when the connections run on workers
    int accepting = 0;                       // under mutex: workers in (or on their way to) accept
    std::condition_variable acceptingChanged;
};

ZKFsocket::ZKFsocket() = default;

// Copies only the connection flag, log source and name; every other member keeps its default. A
// clone therefore starts without socket, service, buffers or sender, and the caller gives it its
// descriptor.
ZKFsocket::ZKFsocket(const ZKFsocket& other) : connected_(other.connected_), logSource_(other.logSource_) {
    std::memcpy(name_, other.name_, sizeof name_);
}

ZKFsocket& ZKFsocket::operator=(const ZKFsocket& other) {
    if (this != &other) {
        connected_ = other.connected_;
        logSource_ = other.logSource_;
        std::memcpy(name_, other.name_, sizeof name_);
    }
    return *this;
}

// Close ends accepting and the listener, then CloseConnections ends and joins served connections.
// Only then is this object's own socket shut down, its sender stopped and the socket closed.
ZKFsocket::~ZKFsocket() {
    Close();
    CloseConnections();
    if (socket_ >= 0 && !borrowedSocket_)
        net::ShutdownBoth(socket_);  // a sender blocked on a dead peer must not hold us up
    if (sender_) sender_->Stop();
    CloseSocket();
}

// The base clone is a plain ZKFsocket whose Run does nothing; a channel class overrides Clone to
// hand out its own.
std::unique_ptr<ZKFsocket> ZKFsocket::Clone() const {
    return std::make_unique<ZKFsocket>(*this);
}

void ZKFsocket::Run() {}

// Log lines are cut at 127 bytes.
void ZKFsocket::Log(const char* format, ...) const {
    char text[128];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    TheLog().Write(static_cast<LogSourceId>(logSource_), "%s", text);
}

void ZKFsocket::SetName(const char* name) {
    std::snprintf(name_, sizeof name_, "%s", name ? name : "");
}

void ZKFsocket::RegisterLogSource() {
    logSource_ = TheLog().RegisterSource(name_);
}

void ZKFsocket::SetListenAddress(uint32_t hostOrderAddress) {
    ListenAddress() = hostOrderAddress;
}

bool ZKFsocket::SetListenAddress(const char* dottedAddress) {
    uint32_t address = 0;
    // On a parse failure the address stays as it was.
    if (!net::ParseIpv4(dottedAddress, address)) return false;
    ListenAddress() = address;
    return true;
}

uint16_t ZKFsocket::LocalPort() const {
    // A listener reports its listening port; any other object reports the connected socket's.
    if (service_ && service_->fd >= 0) return net::LocalPort(service_->fd);
    return net::LocalPort(socket_);
}

// ---- listening ----

bool ZKFsocket::OpenListener(const char* name, uint16_t port, bool log) {
    // Reopening first ends any previous listener on this object.
    Close();
    SetName(name);
    if (log) RegisterLogSource();
    const net::Ipv4Endpoint local{ListenAddress().load(), port};
    net::ListenResult opened = net::OpenTcpListener(local, backlog_);
    lastError_ = opened.socket ? 0 : opened.error;
    if (!opened.socket) {
        Log("%s failed on %s:%d: %s", opened.failedStep == net::ListenStep::kListen ? "listen()" : "bind()",
            net::FormatIpv4(local.address).c_str(), int(port), std::strerror(opened.error));
        return false;
    }
    // The Service survives a reopen with its pool, connection list and limit; only the descriptor
    // and flags are reset.
    if (!service_) service_ = std::make_unique<Service>();
    service_->fd = opened.socket.Release();
    service_->udp = false;
    service_->closing = false;
    return true;
}

int ZKFsocket::ListenHandle() const {
    return service_ ? service_->fd : -1;
}

bool ZKFsocket::Listen(const char* name, uint16_t port, bool threadPerConnection, bool log) {
    threadPerConnection_ = threadPerConnection;
    if (!OpenListener(name, port, log)) return false;
    // Pooled thread-per-connection needs no listening thread: a pool of limit + 16 workers (80
    // with the default limit) both accepts and serves. Every other mode runs AcceptLoop on a
    // thread of its own.
    if (pooled_ && threadPerConnection) {
        if (!service_->pool)
            service_->pool =
                std::make_unique<plat::WorkerPool>(name_, service_->connectionLimit.load() + kAcceptingWorkers);
        Log("waiting connection...");
        StartAcceptingWorker();
        return true;
    }
    service_->thread = plat::Thread(name_, [this] { AcceptLoop(); });
    return true;
}

void ZKFsocket::AcceptLoop() {
    Log("waiting connection...");
    for (;;) {
        net::Ipv4Endpoint peer;
        const int fd = AcceptNext(peer);
        if (fd == kAcceptEnded) return;
        if (fd >= 0 && Admit(fd, peer)) ServeAccepted(fd);
    }
}

// kAcceptEnded when the listener closes or fails; -1 for a failure worth another try.
int ZKFsocket::AcceptNext(net::Ipv4Endpoint& peer) {
    Service& service = *service_;
    int error = 0;
    net::Socket accepted = net::AcceptConnection(service.fd, peer, error);
    // Checked after accept returns, so the shutdown in Close ends the loop whatever accept
    // reported.
    if (service.closing) return kAcceptEnded;
    if (accepted) return accepted.Release();
    if (!net::IsTransientAcceptError(error)) {
        Log("accept() failed");
        return kAcceptEnded;
    }
    // Running out of descriptors or memory pauses 100 ms so the retry does not spin; other
    // transient errors retry at once.
    if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM)
        std::this_thread::sleep_for(kAcceptBackoff);
    return -1;
}

// Logs the connection; false (and the connection closed) when the listener is full.
bool ZKFsocket::Admit(int fd, const net::Ipv4Endpoint& peer) {
    // The address is printed most significant byte first, so 0x0A000005 prints as 10.0.0.5.
    const uint32_t a = peer.address;
    Log("connection accepted  from %d.%d.%d.%d", int(a >> 24), int((a >> 16) & 0xFF), int((a >> 8) & 0xFF),
        int(a & 0xFF));
    // Only thread-per-connection serving is limited. Finished connections are reaped first, so
    // only running ones count.
    if (threadPerConnection_ && ReapFinishedConnections() >= service_->connectionLimit) {
        Log("connection refused  from %d.%d.%d.%d (%d connections)", int(a >> 24), int((a >> 16) & 0xFF),
            int((a >> 8) & 0xFF), int(a & 0xFF), service_->connectionLimit.load());
        ::close(fd);
        return false;
    }
    return true;
}

// On a pool the workers accept for themselves: the one that accepts serves the connection and
// accepts again afterwards; a new one is asked for only when none is left accepting. So a
// connection passes from no thread to another.
void ZKFsocket::StartAcceptingWorker() {
    Service& service = *service_;
    {
        // The slot is taken under the mutex before submitting, so concurrent callers never put
        // more than 16 workers in accept.
        std::lock_guard lock(service.mutex);
        if (service.closing || service.accepting >= kAcceptingWorkers) return;
        ++service.accepting;
    }
    // A refused submit gives the slot back; otherwise Close would wait for a count that never
    // reaches zero.
    if (!service.pool->Submit([this] { AcceptAndServe(); })) StopAccepting();
}

void ZKFsocket::StopAccepting() {
    std::lock_guard lock(service_->mutex);
    --service_->accepting;
    service_->acceptingChanged.notify_all();
}

void ZKFsocket::AcceptAndServe() {
    Service& service = *service_;
    for (;;) {
        net::Ipv4Endpoint peer;
        const int fd = AcceptNext(peer);
        if (fd == kAcceptEnded) break;
        if (fd < 0) continue;
        bool noneLeft = false;
        {
            std::lock_guard lock(service.mutex);
            // The worker leaves accept to serve. When it was the last accepting worker, another is
            // started, so accepting goes on while this one serves.
            noneLeft = --service.accepting == 0;
        }
        if (noneLeft) StartAcceptingWorker();
        if (Admit(fd, peer)) ServeAccepted(fd);
        // After serving, the worker rejoins accept unless the listener is closing or 16 workers
        // already accept. In that case it returns to the pool and wakes Close, whose wait the
        // decrement above did not signal.
        std::lock_guard lock(service.mutex);
        if (service.closing || service.accepting >= kAcceptingWorkers) {
            service.acceptingChanged.notify_all();
            return;
        }
        ++service.accepting;
    }
    // Accepting has ended, so the slot is given back with a signal for Close.
    StopAccepting();
}

void ZKFsocket::ServeAccepted(int fd) {
    Service& service = *service_;
    auto connection = std::make_shared<Connection>();
    connection->fd = fd;
    std::unique_ptr<ZKFsocket> clone = Clone();
    clone->socket_ = fd;
    clone->connection_ = connection;
    // The pooled path serves on the current worker. If Close already ran, the descriptor is shut
    // down at once so Run ends.
    if (threadPerConnection_ && service.pool) {  // already on a worker of its own
        {
            std::lock_guard lock(service.mutex);
            service.connections.push_back(connection);
            if (service.closing) net::ShutdownBoth(fd);
        }
        ServeConnection(std::move(clone));
        return;
    }
    if (threadPerConnection_) {
        // The entry and its thread are set under the mutex. CloseConnections swaps the list out
        // under the same mutex, so it never joins an entry whose thread is not yet stored.
        std::lock_guard lock(service.mutex);
        service.connections.push_back(connection);
        connection->thread = plat::Thread(name_, [clone = std::shared_ptr<ZKFsocket>(std::move(clone))]() mutable {
            ServeConnection(std::move(clone));
        });
        return;
    }
    {
        std::lock_guard lock(service.mutex);
        service.inlineConnection = connection;
        if (service.closing)  // Close ran between accept and here: end this one at once
            net::ShutdownBoth(fd);
    }
    // In inline serving, the next accept waits until Run returns.
    clone->Run();
    clone->CloseSocket();
    clone.reset();
    std::lock_guard lock(service.mutex);
    service.inlineConnection.reset();
}

// The clone is gone before the connection counts as finished.
void ZKFsocket::ServeConnection(std::shared_ptr<ZKFsocket> clone) {
    std::shared_ptr<Connection> connection = clone->connection_;
    clone->Run();
    // Closing under the connection's mutex sets its fd to -1, so a later CloseConnections finds no
    // descriptor number to shut down.
    clone->CloseSocket();
    clone.reset();
    // Null for the UDP clone, which has no Connection.
    if (connection) connection->finished = true;
}

// The connections still running.
int ZKFsocket::ReapFinishedConnections() {
    if (!service_) return 0;
    // Finished entries are moved out under the mutex and joined after it is released, so a slow
    // join does not block the list.
    std::list<std::shared_ptr<Connection>> finished;
    int open = 0;
    {
        std::lock_guard lock(service_->mutex);
        auto& list = service_->connections;
        for (auto it = list.begin(); it != list.end();) {
            if ((*it)->finished) {
                finished.push_back(*it);
                it = list.erase(it);
            } else {
                ++open;
                ++it;
            }
        }
    }
    for (auto& connection : finished) connection->thread.Join();
    return open;
}

// Counts without reaping, so nothing is joined here.
int ZKFsocket::OpenConnections() const {
    if (!service_) return 0;
    std::lock_guard lock(service_->mutex);
    int open = 0;
    for (const auto& connection : service_->connections) open += connection->finished ? 0 : 1;
    return open;
}

void ZKFsocket::SetConnectionLimit(int limit) {
    if (!service_) service_ = std::make_unique<Service>();
    // A zero or negative limit becomes 1. It can be called before Listen, since it creates the
    // Service.
    service_->connectionLimit = limit > 0 ? limit : 1;
}

void ZKFsocket::CloseConnections() {
    if (!service_) return;
    std::list<std::shared_ptr<Connection>> all;
    {
        std::lock_guard lock(service_->mutex);
        // The list is swapped out under the mutex, so connections added afterwards go to a fresh
        // list.
        all.swap(service_->connections);
    }
    for (auto& connection : all) {
        // Each connection's own mutex keeps the shutdown from hitting a descriptor its clone is
        // closing.
        std::lock_guard lock(connection->mutex);
        net::ShutdownBoth(connection->fd);
    }
    for (auto& connection : all) connection->thread.Join();
    if (service_->pool) service_->pool->Stop();
}

// The order matters. First closing is set and the listening descriptor is shut down so every
// accept returns, and the inline connection is ended. Then the listening thread is joined and the
// accepting workers are awaited before the descriptor is closed, so no accept still uses its
// number once it can be reused.
void ZKFsocket::Close() {
    if (!service_ || service_->fd < 0) return;
    Service& service = *service_;
    service.closing = true;
    net::ShutdownBoth(service.fd);
    {
        std::lock_guard lock(service.mutex);
        if (service.inlineConnection) {
            // The lock order is the service mutex first, then the connection mutex.
            std::lock_guard connectionLock(service.inlineConnection->mutex);
            net::ShutdownBoth(service.inlineConnection->fd);
        }
    }
    service.thread.Join();
    {
        std::unique_lock lock(service.mutex);
        service.acceptingChanged.wait(lock, [&] { return service.accepting == 0; });
    }
    ::close(service.fd);
    service.fd = -1;
    ReapFinishedConnections();
}

// ---- UDP ----

bool ZKFsocket::OpenUdp(const char* name, uint16_t port, bool log) {
    Close();
    SetName(name);
    if (log) RegisterLogSource();
    int error = 0;
    net::Socket udp = net::OpenUdpSocket({ListenAddress().load(), port}, true, error);
    if (!udp) return false;
    if (!service_) service_ = std::make_unique<Service>();
    service_->fd = udp.Release();
    service_->udp = true;
    service_->closing = false;
    // The clone borrows the UDP descriptor and serves on the service thread. Because it is
    // borrowed, the clone's CloseSocket only forgets the number, and the listener's Close closes
    // it.
    std::unique_ptr<ZKFsocket> clone = Clone();
    clone->socket_ = service_->fd;
    clone->borrowedSocket_ = true;
    service_->thread = plat::Thread(
        name_, [clone = std::shared_ptr<ZKFsocket>(std::move(clone))]() mutable { ServeConnection(std::move(clone)); });
    return true;
}

int32_t ZKFsocket::ReceiveFrom(UdpPeer& peer, void* buffer, int32_t length) {
    // A return of 0 means a time-out; other failures return -1 with errno set. peer.length is
    // filled in even on failure.
    if (socket_ < 0 || length < 0) return -1;
    socklen_t peerLength = sizeof peer.address;
    net::IoResult r = net::ReceiveDatagram(socket_, buffer, static_cast<size_t>(length), peer.address, peerLength);
    peer.length = static_cast<int32_t>(peerLength);
    if (!r.Ok()) {
        if (net::IsTimeoutError(r.error)) return 0;
        errno = r.error;  // ESHUTDOWN after Close: the caller tells a close from a fault
        return -1;
    }
    // Only channels that registered a log source log each datagram.
    if (logSource_ != 0) {
        net::Ipv4Endpoint from = net::FromSockaddr(peer.address);
        Log("UDP from %s:%d", net::FormatIpv4(from.address).c_str(), from.port);
    }
    return static_cast<int32_t>(r.count);
}

int32_t ZKFsocket::SendTo(const UdpPeer& peer, const void* data, int32_t length) {
    // peer.length must fit the address storage.
    if (socket_ < 0 || length < 0 || peer.length < 0 || peer.length > int32_t(sizeof peer.address)) return -1;
    net::IoResult r = net::SendDatagram(socket_, data, static_cast<size_t>(length), peer.address,
                                        static_cast<socklen_t>(peer.length));
    return r.Ok() ? static_cast<int32_t>(r.count) : -1;
}

// ---- connecting ----

bool ZKFsocket::Connect(const char* name, const char* address, uint16_t port, int timeoutSeconds, bool log) {
    SetName(name);
    if (log) RegisterLogSource();
    // An earlier socket is closed, with its sender stopped first, since the sender may still be
    // writing to that descriptor.
    if (socket_ >= 0) {
        if (sender_) sender_->Stop();
        CloseSocket();
    }
    connected_ = 0;
    const char* shown = address ? address : "";
    net::Ipv4Endpoint remote{0, port};
    if (!net::ParseIpv4(address, remote.address)) {
        // An unparsable address fails at once, without trying to connect.
        lastError_ = EINVAL;
        if (logSource_ != 0) Log("connect %s:%d failed error code %d", shown, int(port), EINVAL);
        return false;
    }
    const auto start = Clock::now();
    // A limit of 0 keeps trying forever, with each try bounded by 10 s.
    const long limitMs = timeoutSeconds > 0 ? long(timeoutSeconds) * 1000 : 0;
    int lastError = ETIMEDOUT;
    for (;;) {
        long elapsedMs = MsSince(start);
        if (limitMs > 0 && elapsedMs >= limitMs) break;
        if (logSource_ != 0) {
            if (limitMs > 0 && elapsedMs >= 1000)
                Log("connecting to %s:%d (elapsed time %d/%d)", shown, int(port), int(elapsedMs / 1000),
                    timeoutSeconds);
            else
                Log("connecting to %s:%d", shown, int(port));
        }
        const auto tryStart = Clock::now();
        // Each try gets the time left, so a 5 s limit with 3.2 s gone leaves 1800 ms.
        int tryMs = limitMs > 0 ? int(limitMs - elapsedMs) : kUnlimitedTryMs;
        net::ConnectResult attempt = net::ConnectTcp(remote, tryMs);
        if (attempt.socket) {
            socket_ = attempt.socket.Release();
            ApplyTimeouts();
            connected_ = 1;
            lastError_ = 0;
            if (logSource_ != 0) Log("connected to %s:%d", shown, int(port));
            return true;
        }
        lastError = attempt.error;
        // The socket itself could not be created, so retrying cannot help.
        if (attempt.socketFailed) break;
        // The next try starts a second after the previous one began, and never after the deadline.
        // A try that took longer than that starts the next at once, since sleep_until a past time
        // returns immediately.
        auto nextTry = tryStart + kConnectPause;
        if (limitMs > 0) nextTry = std::min(nextTry, start + std::chrono::milliseconds(limitMs));
        std::this_thread::sleep_until(nextTry);
    }
    lastError_ = lastError;
    // A channel that does not log (a relay tried per client, say) leaves its failures to its caller.
    if (logSource_ != 0) Log("connect %s:%d failed error code %d", shown, int(port), lastError);
    return false;
}

void ZKFsocket::Disconnect() {
    // Buffered data goes out before the close: the send in flight is awaited, the current buffer
    // is flushed, and the sender is awaited again. If the first wait fails, nothing more is
    // flushed.
    if (sender_ && socket_ >= 0 && sendBufferSize_ > 0) {
        if (sender_->Wait()) FlushSendBuffer();
        sender_->Wait();
    }
    if (sender_) sender_->Stop();
    CloseSocket();
    connected_ = 0;
    // As with Connect: a channel that does not log leaves its link's story to its caller.
    if (logSource_ != 0) Log("Disconnected");
}

void ZKFsocket::CloseSocket() {
    if (socket_ < 0) return;
    // A borrowed descriptor is only forgotten; its owner closes it.
    if (borrowedSocket_) {
        socket_ = -1;
        return;
    }
    if (connection_) {
        std::lock_guard lock(connection_->mutex);
        ::close(socket_);
        connection_->fd = -1;
    } else {
        ::close(socket_);
    }
    socket_ = -1;
    // Bytes left in the read buffer from the old socket are discarded.
    readPosition_ = readAvailable_ = 0;
}

void ZKFsocket::SetReceiveTimeout(int ms) {
    // Stored so ApplyTimeouts can give it to a socket connected later, and applied now if a socket
    // is open.
    receiveTimeoutMs_ = ms;
    if (socket_ >= 0) net::SetReceiveTimeout(socket_, ms);
}

void ZKFsocket::SetSendTimeout(int ms) {
    sendTimeoutMs_ = ms;
    if (socket_ >= 0) net::SetSendTimeout(socket_, ms);
}

void ZKFsocket::ApplyTimeouts() {
    // Only positive values are applied; otherwise the socket is left as created.
    if (receiveTimeoutMs_ > 0) net::SetReceiveTimeout(socket_, receiveTimeoutMs_);
    if (sendTimeoutMs_ > 0) net::SetSendTimeout(socket_, sendTimeoutMs_);
}

// ---- receiving ----

void ZKFsocket::SetReadBuffer(int32_t size) {
    // Unread buffered bytes are discarded, and a size of 0 or less switches to direct reads.
    readBuffer_.clear();
    readBuffer_.shrink_to_fit();
    readPosition_ = readAvailable_ = 0;
    if (size > 0) readBuffer_.resize(static_cast<size_t>(size));
}

int32_t ZKFsocket::Receive(void* buffer, int32_t length, bool exact) {
    if (socket_ < 0 || length < 0 || (length > 0 && !buffer)) return -1;
    // A zero length returns 0 without touching the socket.
    if (length == 0) return 0;
    auto* bytes = static_cast<uint8_t*>(buffer);
    return readBuffer_.empty() ? ReceiveDirect(bytes, length, exact) : ReceiveBuffered(bytes, length);
}

// A time-out with nothing received is 0; after part of a request the stream is out of step, so -1.
int32_t ZKFsocket::ReportReceiveFailure(int error, int32_t received) {
    // An exact read of 10 that got 4 bytes and then timed out returns -1.
    if (net::IsTimeoutError(error)) return received == 0 ? 0 : -1;
    // Peer-gone errors are not logged, and neither is an orderly close (count 0, error 0).
    if (error != 0 && !net::IsPeerGoneError(error)) Log("error code: %d", error);
    return -1;
}

int32_t ZKFsocket::ReceiveDirect(uint8_t* buffer, int32_t length, bool exact) {
    int32_t received = 0;
    while (received < length) {
        net::IoResult r = net::ReceiveSome(socket_, buffer + received, size_t(length - received));
        if (!r.Ok() || r.count == 0) return ReportReceiveFailure(r.error, received);
        received += static_cast<int32_t>(r.count);
        // Without exact, the first read that gets any bytes ends the call.
        if (!exact) break;
    }
    return received;
}

// Always waits for the full length: buffered bytes go first, then the whole buffer is refilled.
// With a 100-byte buffer holding 10 and 30 bytes wanted, 10 are copied, up to 100 are read, 20
// more are copied and the rest is kept.
int32_t ZKFsocket::ReceiveBuffered(uint8_t* buffer, int32_t length) {
    int32_t copied = 0;
    for (;;) {
        int32_t take = std::min(readAvailable_, length - copied);
        std::memcpy(buffer + copied, readBuffer_.data() + readPosition_, size_t(take));
        copied += take;
        readPosition_ += take;
        readAvailable_ -= take;
        if (copied == length) return copied;
        net::IoResult r = net::ReceiveSome(socket_, readBuffer_.data(), readBuffer_.size());
        // Reset before the result is checked, so a failed read leaves the buffer empty.
        readPosition_ = 0;
        readAvailable_ = 0;
        if (!r.Ok() || r.count == 0) return ReportReceiveFailure(r.error, copied);
        readAvailable_ = static_cast<int32_t>(r.count);
    }
}

// ---- sending ----

void ZKFsocket::SetSendBuffering(uint32_t size) {
    // Buffering can be turned on once and never off, and a size of 0 is ignored.
    if (sendBufferSize_ != 0 || size == 0) return;
    sendBufferSize_ = size;
    // Two buffers alternate: one fills while the background sender sends the other.
    for (auto& buffer : sendBuffers_) {
        buffer.data.resize(size);
        buffer.fill = 0;
    }
    currentSendBuffer_ = 0;
    sender_ = std::make_unique<net::BackgroundSender>();
}

int32_t ZKFsocket::Send(const void* data, int32_t length) {
    // Data with length 0 is taken as text and sent up to its terminator. Null data flushes when
    // buffering is on and returns 0 when it is off.
    if (data && length == 0) length = static_cast<int32_t>(std::strlen(static_cast<const char*>(data)));
    if (length < 0) return -1;
    if (sendBufferSize_ > 0) return SendBuffered(data, length);
    if (!data) return 0;
    return SendBlocking(data, length);
}

int32_t ZKFsocket::SendBlocking(const void* data, int32_t length) {
    if (socket_ < 0) return -1;
    net::IoResult r = net::SendAll(socket_, data, size_t(length));
    return r.Ok() ? static_cast<int32_t>(r.count) : -1;
}

// Starts sending the current buffer (after the previous send completed) and switches buffers.
bool ZKFsocket::FlushSendBuffer() {
    // The other buffer is refilled next, so the send reading it must have finished; the sender
    // reads the current buffer until the next Wait.
    if (!sender_->Wait()) return false;
    SendBuffer& current = sendBuffers_[currentSendBuffer_];
    if (current.fill > 0) {
        if (socket_ < 0) return false;
        sender_->Start(socket_, current.data.data(), current.fill);
    }
    // Toggles between buffers 0 and 1.
    currentSendBuffer_ ^= 1;
    sendBuffers_[currentSendBuffer_].fill = 0;
    return true;
}

int32_t ZKFsocket::SendBuffered(const void* data, int32_t length) {
    SendBuffer* current = &sendBuffers_[currentSendBuffer_];
    // A null data pointer, or a piece that does not fit, flushes first. With size 1024 and fill
    // 1000, sending 50 bytes starts the send of the 1000 and copies the 50 into the other buffer.
    if (!data || current->fill + uint32_t(length) > sendBufferSize_) {
        if (!FlushSendBuffer()) return -1;
        // A plain flush reports the length it was given, which is 0 from Send.
        if (!data) return length;
        current = &sendBuffers_[currentSendBuffer_];
    }
    // Reached with an empty buffer, since a piece larger than a whole buffer always fails the fit
    // test above.
    if (uint32_t(length) > sendBufferSize_) {
        // Larger than a buffer: keep the order by waiting for the buffer on the wire, then send directly.
        if (!sender_->Wait()) return -1;
        return SendBlocking(data, length);
    }
    std::memcpy(current->data.data() + current->fill, data, size_t(length));
    current->fill += uint32_t(length);
    return length;
}

int32_t ZKFsocket::SendValue(uint32_t value, int size) {
    // Only sizes 1, 2 or 4 are taken. The value goes out low byte first, so 0x1234 with size 2
    // sends 34 12.
    if (size != 1 && size != 2 && size != 4) return -1;
    uint8_t bytes[4];
    for (int i = 0; i < size; ++i) bytes[i] = uint8_t(value >> (8 * i));
    return Send(bytes, size);
}

}  // namespace zkf
