/*
 * Wraps a non-blocking eventfd: Set adds one to its counter and TryTake reads it back, zeroing it,
 * so several Sets before one take count as one. When eventfd fails, every call does nothing.
 */
#include "framework/automation/fieldbus/ReceiveEvent.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace zkf {

ReceiveEvent::ReceiveEvent() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

ReceiveEvent::~ReceiveEvent() {
    if (fd_ >= 0) close(fd_);
}

void ReceiveEvent::Set() {
    if (fd_ < 0) return;
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(fd_, &one, sizeof one);
}

bool ReceiveEvent::TryTake() {
    if (fd_ < 0) return false;
    uint64_t count = 0;
    return read(fd_, &count, sizeof count) == static_cast<ssize_t>(sizeof count) && count != 0;
}

}  // namespace zkf
