/*
 * Gives move-only ownership of one descriptor, which is closed on destruction or reassignment.
 */
#include "platform/net/Socket.h"

#include <sys/socket.h>
#include <unistd.h>

namespace plat::net {

Socket& Socket::operator=(Socket&& other) noexcept {
    // Without this check a self-move would close the descriptor it then keeps.
    if (this != &other) {
        Close();
        fd_ = other.Release();
    }
    return *this;
}

int Socket::Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void Socket::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        // Reset so that a second Close or the destructor does not close the descriptor again.
        fd_ = -1;
    }
}

void ShutdownBoth(int fd) {
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

}  // namespace plat::net
