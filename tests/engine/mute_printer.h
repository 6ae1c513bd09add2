#pragma once
// A printer that takes every connection and every request and never answers one.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace testpeers {

class MutePrinter {
public:
    // Port 0: one the system picks (Port()).
    MutePrinter(const std::string& address, uint16_t port) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        socklen_t length = sizeof a;
        if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
            bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 8) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~MutePrinter() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
        for (int fd : accepted_) close(fd);
        close(listener_);
    }
    MutePrinter(const MutePrinter&) = delete;
    MutePrinter& operator=(const MutePrinter&) = delete;

    // 0 when the address could not be taken.
    uint16_t Port() const { return port_; }
    // Request bytes received so far, on every connection.
    int Requests() const { return requests_.load(); }

private:
    void Serve() {
        std::vector<pollfd> fds{{listener_, POLLIN, 0}};
        while (!stop_.load()) {
            if (poll(fds.data(), fds.size(), 50) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    accepted_.push_back(fd);
                    fds.push_back({fd, POLLIN, 0});
                }
            }
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & POLLIN)) continue;
                uint8_t bytes[64];
                const ssize_t got = recv(fds[i].fd, bytes, sizeof bytes, 0);
                if (got > 0) requests_ += int(got);
                if (got <= 0) fds[i].events = 0;  // closed by the peer: kept open, no longer read
            }
        }
    }

    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::vector<int> accepted_;  // the serving thread's until it is joined
    std::thread thread_;
};

}  // namespace testpeers
