#pragma once
// The fieldbus receive event: an auto-reset event on an eventfd, set by every received RxPDO,
// so the cycle timer can wait on it and on the timer together.
namespace zkf {

class ReceiveEvent {
public:
    ReceiveEvent();
    ~ReceiveEvent();
    ReceiveEvent(const ReceiveEvent&) = delete;
    ReceiveEvent& operator=(const ReceiveEvent&) = delete;

    void Set();
    // True when it was set; resets it.
    bool TryTake();
    int Fd() const { return fd_; }

private:
    int fd_ = -1;
};

}  // namespace zkf
