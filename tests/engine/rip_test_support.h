/*
 * Test peers on loopback TCP. SendAll and ReceiveAll loop over partial send and recv calls until
 * every byte has moved, and Client and ReceiveBytes are built on them. Server binds port zero,
 * reads back the port the kernel chose and serves accepted connections on its own thread. Its
 * destructor sets the stop flag, shuts the listener down so the blocked accept returns, and then
 * joins. ClosedPort binds and closes a socket to find a port nothing listens on.
 */
#pragma once
// Plain POSIX loopback peers for the RIP channel tests: a client, and a server that runs a
// handler per accepted connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace riptest {

inline bool SendAll(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL makes a send to a peer that has closed return an error instead of raising
        // SIGPIPE, so a dropped peer fails this call instead of killing the test process; a zero
        // or negative count is treated as failure.
        const ssize_t sent = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes += sent;
        size -= size_t(sent);
    }
    return true;
}

// Exactly size bytes, or false on close, error or a silence of timeoutMs.
inline bool ReceiveAll(int fd, void* data, size_t size, int timeoutMs = 5000) {
    auto* bytes = static_cast<uint8_t*>(data);
    while (size > 0) {
        pollfd p{fd, POLLIN, 0};
        // The poll before each recv bounds every wait by timeoutMs; poll returns 0 on timeout and
        // a negative value on error, and both give false. The limit applies to each chunk, not to
        // the whole read.
        if (::poll(&p, 1, timeoutMs) <= 0) return false;
        const ssize_t got = ::recv(fd, bytes, size, 0);
        if (got <= 0) return false;
        bytes += got;
        size -= size_t(got);
    }
    return true;
}

inline std::vector<uint8_t> ReceiveBytes(int fd, size_t size, int timeoutMs = 5000) {
    std::vector<uint8_t> bytes(size);
    // On failure the partial data is dropped, so callers see an empty vector.
    if (!ReceiveAll(fd, bytes.data(), size, timeoutMs)) bytes.clear();
    return bytes;
}

// True when the peer closed (nothing more arrives) within timeoutMs.
inline bool PeerClosed(int fd, int timeoutMs = 5000) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    uint8_t byte;
    // recv returns 0 only for an orderly close. A byte still arriving gives false and is consumed.
    return ::recv(fd, &byte, 1, 0) == 0;
}

inline std::vector<uint8_t> Block16(const char* text) {
    std::vector<uint8_t> block(16, 0);
    // Longer text is cut at 16 bytes and shorter text is zero padded: "abc" gives 'a','b','c' and
    // 13 zero bytes.
    std::memcpy(block.data(), text, std::min<size_t>(16, std::strlen(text)));
    return block;
}

inline void PutU32(std::vector<uint8_t>& out, uint32_t value) {
    // Little-endian order: 0x01020304 appends 04 03 02 01.
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

class Client {
public:
    explicit Client(uint16_t port, const char* address = "127.0.0.1") {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &to.sin_addr);
        // A failed connect leaves fd at -1, so tests can check fd instead of catching an
        // exception.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~Client() {
        if (fd >= 0) ::close(fd);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool Send(const std::vector<uint8_t>& bytes) const { return SendAll(fd, bytes.data(), bytes.size()); }
    std::vector<uint8_t> Receive(size_t size, int timeoutMs = 5000) const { return ReceiveBytes(fd, size, timeoutMs); }

    int fd = -1;
};

// Listens on an ephemeral loopback port; each connection runs the handler on the server's
// thread, one after another.
class Server {
public:
    explicit Server(std::function<void(int fd)> handler) : handler_(std::move(handler)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        // Port zero on loopback lets the kernel pick a free ephemeral port, and getsockname below
        // reads back which one.
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at);
        ::listen(listener_, 8);
        socklen_t size = sizeof at;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &size);
        port = ntohs(at.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                // Once the destructor's shutdown runs, accept fails and the loop ends; stop_ also
                // catches a connection accepted after stopping began, which is closed without
                // running the handler.
                if (fd < 0 || stop_) {
                    if (fd >= 0) ::close(fd);
                    return;
                }
                ++connections;
                // The loop closes fd after the handler returns, so a handler must not close it
                // itself.
                handler_(fd);
                ::close(fd);
            }
        });
    }
    ~Server() {
        // stop_ is set before shutdown so the loop, once woken, sees it and returns instead of
        // accepting again.
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }

    uint16_t port = 0;
    // Atomic because it is incremented on the server thread and read on the test thread.
    std::atomic<int> connections{0};

private:
    std::function<void(int)> handler_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A loopback port with nothing listening on it.
inline uint16_t ClosedPort() {
    // The port is free only at the moment of the close; another socket could take it before a test
    // connects.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
    socklen_t size = sizeof at;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size);
    ::close(fd);
    return ntohs(at.sin_port);
}

}  // namespace riptest
