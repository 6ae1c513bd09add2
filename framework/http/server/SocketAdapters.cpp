#include "framework/http/server/SocketAdapters.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace zkf {

int32_t SocketByteSource::ReadSome(void* buffer, int32_t length) {
    return socket_.Receive(buffer, length, false);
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

bool PeerHasClosed(int fd) {
    if (fd < 0) return true;
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 0) <= 0) return false;
    char byte = 0;
    const ssize_t peeked = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

}  // namespace zkf
