/*
 * Wraps POSIX socket calls for TCP and UDP over IPv4. The opening functions build a Socket that
 * closes its descriptor on every early return, so only a fully set-up socket reaches the caller.
 * The I/O functions retry on EINTR and report errno in an IoResult. ConnectTcp bounds the connect
 * with a non-blocking socket and poll, then hands back a blocking socket whose time-outs
 * SetReceiveTimeout and SetSendTimeout can set.
 */
#include "platform/net/SocketOps.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace plat::net {

namespace {

int ErrnoOr(int fallback) {
    // Falls back when errno was left at 0, so a failure is never reported as success.
    return errno != 0 ? errno : fallback;
}

bool SetTimeoutOption(int fd, int option, int ms) {
    // Negative values become 0, which removes the time-out; 1500 ms becomes 1 s and 500000 us.
    if (ms < 0) ms = 0;
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    return ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

bool SetBlocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// Waits for a non-blocking connect to finish; returns its errno (ETIMEDOUT when time ran out).
int FinishConnect(int fd, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    // A fixed deadline keeps retries after EINTR from extending the total wait.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // With exactly 0 ms left, poll still runs once without waiting.
        if (left.count() < 0) return ETIMEDOUT;
        pollfd p{fd, POLLOUT, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return ErrnoOr(EIO);
        }
        if (ready == 0) return ETIMEDOUT;
        int soError = 0;
        socklen_t length = sizeof soError;
        // Writability only means the connect has finished; SO_ERROR holds its outcome, which is 0
        // on success.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length) != 0) return ErrnoOr(EIO);
        return soError;
    }
}

}  // namespace

ListenResult OpenTcpListener(const Ipv4Endpoint& local, int backlog) {
    ListenResult result;
    // Setting CLOEXEC at creation leaves no gap in which an exec could inherit the descriptor.
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s) {
        result.failedStep = ListenStep::kSocket;
        result.error = errno;
        return result;
    }
    // The result of this option is not checked; bind runs either way.
    int on = 1;
    ::setsockopt(s.Fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = ToSockaddr(local);
    // On any failing step, s closes the descriptor as it goes out of scope and result.socket stays
    // empty.
    if (::bind(s.Fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        result.failedStep = ListenStep::kBind;
        result.error = errno;
        return result;
    }
    if (::listen(s.Fd(), backlog) != 0) {
        result.failedStep = ListenStep::kListen;
        result.error = errno;
        return result;
    }
    result.socket = std::move(s);
    return result;
}

Socket AcceptConnection(int listenFd, Ipv4Endpoint& peer, int& error) {
    for (;;) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        // accept4 sets CLOEXEC on the new descriptor atomically.
        int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
        if (fd >= 0) {
            peer = FromSockaddr(address);
            error = 0;
            return Socket(fd);
        }
        // Interrupted waits are retried; other failures return an empty Socket with error set.
        if (errno == EINTR) continue;
        error = errno;
        return Socket();
    }
}

bool IsTransientAcceptError(int error) {
    // Returns true for an aborted client, descriptor and memory limits, and network or protocol
    // errors; every other code returns false.
    switch (error) {
        case ECONNABORTED:
        case EPROTO:
        case EPERM:
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
            return true;
        default:
            return false;
    }
}

ConnectResult ConnectTcp(const Ipv4Endpoint& remote, int timeoutMs) {
    ConnectResult result;
    // Non-blocking, so connect returns at once and the wait can be bounded.
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s) {
        result.error = errno;
        result.socketFailed = true;
        return result;
    }
    sockaddr_in address = ToSockaddr(remote);
    int error = 0;
    if (::connect(s.Fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        error = errno;
        // After EINTR the connect continues in the background, so it is awaited the same way as
        // EINPROGRESS.
        if (error == EINPROGRESS || error == EINTR) error = FinishConnect(s.Fd(), timeoutMs);
    }
    // Reads and writes block from here on, bounded only by the socket time-outs.
    if (error == 0 && !SetBlocking(s.Fd())) error = ErrnoOr(EIO);
    result.error = error;
    // On failure, s closes the descriptor here and result.socket stays empty.
    if (error == 0) result.socket = std::move(s);
    return result;
}

IoResult ReceiveSome(int fd, void* buffer, size_t length) {
    for (;;) {
        ssize_t n = ::recv(fd, buffer, length, 0);
        // A count of 0 is an orderly close on a stream socket; only -1 carries errno.
        if (n >= 0) return {static_cast<long>(n), 0};
        if (errno != EINTR) return {0, errno};
    }
}

IoResult SendSome(int fd, const void* data, size_t length) {
    for (;;) {
        // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE.
        ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
        if (n >= 0) return {static_cast<long>(n), 0};
        if (errno != EINTR) return {0, errno};
    }
}

IoResult SendAll(int fd, const void* data, size_t length) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    size_t sent = 0;
    while (sent < length) {
        IoResult r = SendSome(fd, bytes + sent, length - sent);
        // On failure, count still reports how many bytes went out.
        if (!r.Ok()) return {static_cast<long>(sent), r.error};
        // A send that moves nothing counts as EPIPE, which ends the loop instead of spinning.
        if (r.count == 0) return {static_cast<long>(sent), EPIPE};
        sent += static_cast<size_t>(r.count);
    }
    return {static_cast<long>(sent), 0};
}

bool IsTimeoutError(int error) {
    // Time-outs set by SO_RCVTIMEO or SO_SNDTIMEO end a blocking call with these codes.
    return error == EAGAIN || error == EWOULDBLOCK;
}

bool IsPeerGoneError(int error) {
    return error == ECONNRESET || error == EPIPE || error == ESHUTDOWN || error == ENOTCONN;
}

bool SetReceiveTimeout(int fd, int ms) {
    return SetTimeoutOption(fd, SO_RCVTIMEO, ms);
}
bool SetSendTimeout(int fd, int ms) {
    return SetTimeoutOption(fd, SO_SNDTIMEO, ms);
}

uint16_t LocalPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // Returns 0 for an invalid descriptor or a failed query; after binding port 0, this reads the
    // port the system chose.
    if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

Socket OpenUdpSocket(const Ipv4Endpoint& local, bool broadcast, int& error) {
    Socket s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!s) {
        error = errno;
        return s;
    }
    int on = 1;
    ::setsockopt(s.Fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = ToSockaddr(local);
    if (::bind(s.Fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        error = errno;
        return Socket();
    }
    // The broadcast option is set after bind, and its result is not checked.
    if (broadcast) ::setsockopt(s.Fd(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    error = 0;
    return s;
}

IoResult ReceiveDatagram(int fd, void* buffer, size_t length, sockaddr_in& peer, socklen_t& peerLength) {
    for (;;) {
        // recvfrom overwrites peerLength, so it is reset before each try.
        peerLength = sizeof peer;
        ssize_t n = ::recvfrom(fd, buffer, length, 0, reinterpret_cast<sockaddr*>(&peer), &peerLength);
        if (n > 0) return {static_cast<long>(n), 0};
        if (n == 0)
            // After shutdown recvfrom returns 0 without a sender; a real empty datagram has one.
            return peerLength == 0 ? IoResult{0, ESHUTDOWN} : IoResult{0, 0};
        if (errno != EINTR) return {0, errno};
    }
}

IoResult SendDatagram(int fd, const void* data, size_t length, const sockaddr_in& peer, socklen_t peerLength) {
    for (;;) {
        ssize_t n = ::sendto(fd, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&peer), peerLength);
        if (n >= 0) return {static_cast<long>(n), 0};
        if (errno != EINTR) return {0, errno};
    }
}

}  // namespace plat::net
