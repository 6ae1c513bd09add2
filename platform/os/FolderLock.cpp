/*
 * Takes, probes and releases an advisory flock on a lock file. The open descriptor in fd_ is the
 * lock, and a taker writes its process id into the file so that a refused taker or a prober can
 * read who holds it.
 */
#include "platform/os/FolderLock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace plat {

namespace {

bool Flock(int fd, int operation) {
    int rc;
    do rc = flock(fd, operation);
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}

int ReadHolder(int fd) {
    char text[24] = {};
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    // Reads at most 23 bytes into a zeroed buffer, so the text stays terminated; "4321\n" gives
    // 4321, and an empty or unreadable file gives 0.
    return n > 0 ? std::atoi(text) : 0;
}

}  // namespace

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    if (this != &other) {
        Release();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

FolderLock::Result FolderLock::Take(const std::string& path, int* holder) {
    Release();
    if (holder) *holder = 0;
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return Result::kUnavailable;
    // EWOULDBLOCK means another open file holds the lock; any other error is reported as
    // unavailable.
    if (!Flock(fd, LOCK_EX | LOCK_NB)) {
        const bool busy = errno == EWOULDBLOCK;
        if (busy && holder) *holder = ReadHolder(fd);
        close(fd);
        return busy ? Result::kHeldElsewhere : Result::kUnavailable;
    }
    char text[24];
    const int n = std::snprintf(text, sizeof text, "%d\n", int(getpid()));
    // The id is for the message only: a holder that cannot write it still holds the lock.
    [[maybe_unused]] const bool written = ftruncate(fd, 0) == 0 && pwrite(fd, text, size_t(n), 0) == n;
    fd_ = fd;
    return Result::kTaken;
}

bool FolderLock::HeldElsewhere(const std::string& path, int* holder) {
    if (holder) *holder = 0;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    // A shared request fails with EWOULDBLOCK only while an exclusive lock exists, and a shared
    // lock it does get is dropped by the close below.
    const bool held = !Flock(fd, LOCK_SH | LOCK_NB) && errno == EWOULDBLOCK;
    if (held && holder) *holder = ReadHolder(fd);
    close(fd);
    return held;
}

void FolderLock::Release() {
    if (fd_ < 0) return;
    close(fd_);  // the file stays: unlinking it would race a copy opening it
    fd_ = -1;
}

}  // namespace plat
