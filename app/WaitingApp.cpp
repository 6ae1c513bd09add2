#include "app/WaitingApp.h"

#include "framework/core/ZKFlog.h"

int WaitingApp::Main() {
    ZKFlog& log = TheLog();
    log.CleanLog();
    log.StartErrorLogThread();
    if (!GetCommandLine().Has("-no_logs")) log.OpenFile(false);
    StartServices();
    log.Write(0, "Running; waiting for the close request");
    std::unique_lock lock(mutex_);
    closed_.wait(lock, [this] { return closeRequested_; });
    log.Write(0, "Close requested");
    // The panel's close ends its loop with 4, which the application turns into exit code 0.
    return 0;
}

void WaitingApp::RequestClose() {
    {
        std::lock_guard lock(mutex_);
        closeRequested_ = true;
    }
    closed_.notify_all();
}
