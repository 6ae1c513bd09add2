// A program for the start-up tests: the framework's start-up sequence with a Main hook
// driven by the environment.
//   JX_PROBE_MARKER  file that gets one line per run: working directory and command line
//   JX_PROBE_READ    a file, relative to the working directory, whose text is added to the marker
//   JX_PROBE_LOG     open the log file and log a hundred lines
//   JX_PROBE_MODE    "wait" (until SIGTERM or SIGINT), "restart_once" (-1 on the first run)
//   JX_PROBE_EXIT    the code Main returns
#include <stdlib.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "framework/core/application/SystemHelpers.h"
#include "framework/core/application/ZKFapp.h"
#include "framework/core/log/ZKFlog.h"
#include "platform/os/ProgramPath.h"
#include "platform/os/TerminationSignals.h"

using namespace zkf;

namespace {

std::string Env(const char* name) {
    const char* v = getenv(name);
    return v ? v : "";
}

int CountLines(const std::string& path) {
    std::ifstream in(path);
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
}

class ProbeApp : public ZKFapp {
public:
    int Main() override {
        const std::string marker = Env("JX_PROBE_MARKER");
        if (!marker.empty()) {
            std::ofstream out(marker, std::ios::app);
            out << "run cwd=" << plat::CurrentDirectory() << " args=" << GetCommandLine().text;
            if (const std::string read = Env("JX_PROBE_READ"); !read.empty()) {
                std::ifstream in(read);
                std::stringstream text;
                text << in.rdbuf();
                out << " read=" << text.str();
            }
            out << "\n";
        }
        if (!Env("JX_PROBE_LOG").empty()) {
            TheLog().OpenFile(false);
            for (int i = 0; i < 100; ++i) TheLog().Write(0, "probe line %d", i);
        }
        const std::string mode = Env("JX_PROBE_MODE");
        if (mode == "wait") {
            std::unique_lock lock(mutex_);
            closed_.wait(lock, [this] { return closeRequested_; });
            TheLog().Write(0, "probe closing");
        }
        if (mode == "restart_once" && CountLines(marker) < 2) return kExitRestart;
        return atoi(Env("JX_PROBE_EXIT").c_str());
    }

    void RequestClose() {
        {
            std::lock_guard lock(mutex_);
            closeRequested_ = true;
        }
        closed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable closed_;
    bool closeRequested_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    plat::BlockTerminationSignals();
    auto* app = new ProbeApp();
    TheLog();
    InitSystemHelpers();
    static plat::TerminationWatcher watcher;
    watcher.Start([app](int) { app->RequestClose(); });
    app->InitInstance(CommandLine::From(argc, argv));
}
