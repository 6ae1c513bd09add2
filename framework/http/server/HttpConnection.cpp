/*
 * Sends reply bytes without blocking. LoopReplyChannel writes straight to the socket while the
 * outbox is empty and queues what the socket refuses, and the loop later calls Flush to drain the
 * outbox in order. Text pieces track the bytes already sent; file pieces hold a duplicated
 * descriptor with an offset and the bytes left. Bytes sent straight are added to the connection's
 * phaseBytes.
 */
#include "framework/http/server/HttpConnection.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "framework/http/server/HttpRelay.h"

namespace zkf {

namespace {

// Bytes the socket took (0 when it is full), -1 when the connection failed.
int64_t SendNow(int socket, const char* data, size_t length) {
    for (;;) {
        const ssize_t sent = ::send(socket, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) return sent;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

int64_t SendFileNow(int socket, int file, int64_t& offset, int64_t length) {
    for (;;) {
        off_t at = offset;
        // One call moves at most 1 GiB, and callers loop for the rest.
        const ssize_t sent = ::sendfile(socket, file, &at, size_t(std::min<int64_t>(length, 1 << 30)));
        if (sent > 0) {
            // The offset advances only by what was sent, so the next call resumes there.
            offset = at;
            return sent;
        }
        if (sent == 0) return -1;  // the file ended before its announced size
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

}  // namespace

HttpConnection::HttpConnection(int fd, uint32_t peer, Clock::time_point now, int epoll)
    : fd(fd), epoll(epoll), peer(peer), accepted(now), since(now) {}

HttpConnection::~HttpConnection() = default;

void ReplyOutbox::AddText(const char* data, size_t length) {
    if (length == 0) return;
    // Text that follows text joins the last piece, and its done count still marks what has gone
    // out.
    if (!pieces_.empty() && pieces_.back().file < 0) {
        pieces_.back().text.append(data, length);
        return;
    }
    Piece piece;
    piece.text.assign(data, length);
    pieces_.push_back(std::move(piece));
}

bool ReplyOutbox::AddFile(int fd, int64_t offset, int64_t length) {
    if (length <= 0) return true;
    Piece piece;
    // The duplicate lets the caller close its own descriptor. It closes on exec and is closed when
    // the piece finishes or on Clear.
    piece.file = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (piece.file < 0) return false;
    piece.offset = offset;
    piece.left = length;
    pieces_.push_back(std::move(piece));
    return true;
}

int64_t ReplyOutbox::Flush(int socket) {
    int64_t total = 0;
    while (!pieces_.empty()) {
        Piece& piece = pieces_.front();
        int64_t sent = 0;
        if (piece.file >= 0) {
            sent = SendFileNow(socket, piece.file, piece.offset, piece.left);
            if (sent > 0) piece.left -= sent;
        } else {
            sent = SendNow(socket, piece.text.data() + piece.done, piece.text.size() - piece.done);
            if (sent > 0) piece.done += size_t(sent);
        }
        if (sent < 0) return -1;
        // The socket is full, so the rest waits for the next call and the pieces stay in order.
        if (sent == 0) break;
        total += sent;
        const bool finished = piece.file >= 0 ? piece.left == 0 : piece.done == piece.text.size();
        if (finished) {
            if (piece.file >= 0) ::close(piece.file);
            pieces_.pop_front();
        }
    }
    return total;
}

void ReplyOutbox::Clear() {
    for (Piece& piece : pieces_)
        if (piece.file >= 0) ::close(piece.file);
    pieces_.clear();
}

bool LoopReplyChannel::Write(const void* data, size_t length) {
    if (broken_) return false;
    const char* bytes = static_cast<const char*>(data);
    // Sending straight only when the outbox is empty keeps new bytes behind anything already
    // queued.
    if (connection_.outbox.Empty()) {
        const int64_t sent = SendNow(connection_.fd, bytes, length);
        if (sent < 0) {
            broken_ = true;
            return false;
        }
        bytes += sent;
        length -= size_t(sent);
        connection_.phaseBytes += sent;
    }
    // The unsent remainder is queued. It may be empty, since AddText ignores a zero length.
    connection_.outbox.AddText(bytes, length);
    return true;
}

bool LoopReplyChannel::WriteFile(int fd, int64_t offset, int64_t length) {
    if (broken_) return false;
    if (connection_.outbox.Empty()) {
        while (length > 0) {
            const int64_t sent = SendFileNow(connection_.fd, fd, offset, length);
            if (sent < 0) {
                broken_ = true;
                return false;
            }
            // The socket is full, and offset and length now describe the unsent part queued below.
            if (sent == 0) break;
            length -= sent;
            connection_.phaseBytes += sent;
        }
    }
    // A length of zero queues nothing and succeeds.
    if (!connection_.outbox.AddFile(fd, offset, length)) {
        broken_ = true;
        return false;
    }
    return true;
}

}  // namespace zkf
