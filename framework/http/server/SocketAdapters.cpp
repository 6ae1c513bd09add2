/*
 * Implements the adapters. SocketByteSource reads under a deadline whose phase HeaderStarts,
 * BodyStarts and RequestEnds switch. ClientByteSource hands out a relayed client's bytes sent
 * ahead before polling its socket. ClientReplyChannel repeats sends until every byte has left.
 * PeerHasClosed peeks without consuming anything.
 */
#include "framework/http/server/SocketAdapters.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace zkf {

int32_t SocketByteSource::ReadSome(void* buffer, int32_t length) {
    if (limits_ && phase_ != Phase::kNone) {
        const int64_t left = std::chrono::ceil<std::chrono::milliseconds>(Deadline() - Clock::now()).count();
        // Whichever bound is nearer decides the wait. With 5 s left and a 30 s receive time-out,
        // the poll waits 5 s, and silence marks the deadline passed and returns -1. With 40 s
        // left, it waits 30 s and silence returns 0.
        const bool deadlineFirst = left <= limits_->receiveTimeoutMs;
        if (left <= 0 || !WaitReadable(int(deadlineFirst ? left : limits_->receiveTimeoutMs))) {
            if (!deadlineFirst) return 0;  // silent for the receive time-out
            deadlinePassed_ = true;
            return -1;
        }
    }
    const int32_t got = socket_.Receive(buffer, length, false);
    if (got > 0 && phase_ == Phase::kBody) bodyBytes_ += got;
    return got;
}

void SocketByteSource::HeaderStarts(Clock::time_point start) {
    phase_ = Phase::kHeader;
    start_ = start;
    deadlinePassed_ = false;
}

void SocketByteSource::BodyStarts() {
    phase_ = Phase::kBody;
    start_ = Clock::now();
    bodyBytes_ = 0;
}

SocketByteSource::Clock::time_point SocketByteSource::Deadline() const {
    if (phase_ == Phase::kHeader) return start_ + std::chrono::milliseconds(limits_->headerDeadlineMs);
    const int64_t rate = std::max(limits_->bodyMinBytesPerSecond, 1);
    // Each body byte received extends the deadline by 1000/rate ms: at 500 bytes per second, 10000
    // bytes add 20 s to the grace. The rate is at least 1 so the division stays defined.
    return start_ + std::chrono::milliseconds(limits_->bodyGraceMs) +
           std::chrono::milliseconds(bodyBytes_ * 1000 / rate);
}

bool SocketByteSource::WaitReadable(int ms) {
    pollfd ready{socket_.Handle(), POLLIN, 0};
    int polled = 0;
    do {
        polled = ::poll(&ready, 1, ms);
    } while (polled < 0 && errno == EINTR);
    return polled > 0;
}

bool SocketByteSource::SendInterim(std::string_view text) {
    return socket_.Send(text.data(), static_cast<int32_t>(text.size())) == static_cast<int32_t>(text.size());
}

int32_t ClientByteSource::ReadSome(void* buffer, int32_t length) {
    if (taken_ < ahead_.size()) {
        const size_t take = std::min(ahead_.size() - taken_, size_t(length));
        std::memcpy(buffer, ahead_.data() + taken_, take);
        taken_ += take;
        return int32_t(take);
    }
    if (!WaitReadable(receiveTimeoutMs_)) return 0;
    for (;;) {
        const ssize_t got = ::recv(fd_, buffer, size_t(length), MSG_DONTWAIT);
        if (got > 0) return int32_t(got);
        if (got < 0 && errno == EINTR) continue;
        // A readable socket that still yields nothing reports 0, as a receive time-out does,
        // instead of blocking.
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        return -1;
    }
}

bool ClientByteSource::WaitReadable(int ms) {
    if (taken_ < ahead_.size()) return true;
    pollfd ready{fd_, POLLIN, 0};
    int polled = 0;
    do {
        polled = ::poll(&ready, 1, ms);
    } while (polled < 0 && errno == EINTR);
    return polled > 0;
}

bool ClientReplyChannel::Write(const void* data, size_t length) {
    if (broken_) return false;
    const char* bytes = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t sent = ::send(fd_, bytes, length, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        // A send of zero bytes counts as broken too; once broken, every later Write fails at once
        // without touching the socket.
        if (sent <= 0) {
            broken_ = true;
            return false;
        }
        bytes += sent;
        length -= size_t(sent);
    }
    return true;
}

bool PeerHasClosed(int fd) {
    if (fd < 0) return true;
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 0) <= 0) return false;
    char byte = 0;
    const ssize_t peeked = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    // A readable socket with nothing to peek has closed in order; any error other than would-block
    // or interrupt also counts as closed.
    return peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

}  // namespace zkf
