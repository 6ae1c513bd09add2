#include "framework/http/server/SocketAdapters.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace zkf {

int32_t SocketByteSource::ReadSome(void* buffer, int32_t length) {
    if (limits_ && phase_ != Phase::kNone) {
        const int64_t left = std::chrono::ceil<std::chrono::milliseconds>(Deadline() - Clock::now()).count();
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

bool SocketReplyChannel::Write(const void* data, size_t length) {
    if (broken_) return false;
    const char* bytes = static_cast<const char*>(data);
    while (length > 0) {
        // Send takes 0 as "up to the terminator", so every piece is at least one byte.
        const int32_t piece = static_cast<int32_t>(std::min<size_t>(length, 1u << 30));
        if (socket_.Send(bytes, piece) != piece) {
            broken_ = true;
            return false;
        }
        bytes += piece;
        length -= size_t(piece);
    }
    return true;
}

void LingerBeforeClose(int fd) {
    if (fd < 0 || ::shutdown(fd, SHUT_WR) != 0) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    char scrap[4096];
    for (size_t drained = 0; drained < 65536;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        pollfd ready{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&ready, 1, int(left)) <= 0) return;
        const ssize_t got = ::recv(fd, scrap, sizeof scrap, MSG_DONTWAIT);
        if (got <= 0) return;
        drained += size_t(got);
    }
}

bool PeerHasClosed(int fd) {
    if (fd < 0) return true;
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 0) <= 0) return false;
    char byte = 0;
    const ssize_t peeked = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

}  // namespace zkf
