#pragma once
// The application object until the print server's own exists: it opens the log as the
// panel's run does, starts the services and waits until it is told to end.
#include <condition_variable>
#include <mutex>

#include "framework/core/ZKFapp.h"

class WaitingApp : public ZKFapp {
public:
    int Main() override;
    // Ends Main as the panel's close does; any thread.
    void RequestClose();

private:
    std::mutex mutex_;
    std::condition_variable closed_;
    bool closeRequested_ = false;
};
