// A program for the crash tests: the framework's application object, log and crash handler,
// faulting on purpose in Main, and the crash screen when started in its mode.
//   JX_CRASH_KIND   divide, null_write, null_read, stack, trap, abort, throw, thread_throw,
//                   writer (a fault signal sent to the log's writer thread)
//   JX_CRASH_NOISE  threads that keep logging meanwhile
#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/application/CrashHandler.h"
#include "framework/core/application/SystemHelpers.h"
#include "framework/core/application/ZKFapp.h"
#include "framework/core/log/ZKFlog.h"
#include "framework/ui/crash/ZKFsod.h"
#include "platform/os/Environment.h"
#include "platform/os/TerminationSignals.h"
#include "platform/os/Thread.h"

using namespace zkf;

// The faulting functions keep their names in the frame lines: not inlined, not instrumented.
#define CRASH_FN __attribute__((noinline, no_sanitize("address", "undefined")))

namespace {

volatile int g_zero = 0;
int* volatile g_null = nullptr;
volatile int g_depthLimit = 1 << 30;  // never reached; keeps the compiler from calling the recursion endless

CRASH_FN int CrashDivide() {
    return 100 / g_zero;
}
CRASH_FN void CrashNullWrite() {
    *g_null = 1;
}
CRASH_FN int CrashNullRead() {
    return *g_null;
}
CRASH_FN int CrashRecurse(int depth) {
    if (depth > g_depthLimit) return 0;
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    return CrashRecurse(depth + 1) + frame[0];
}
CRASH_FN void CrashTrap() {
    __builtin_trap();
}
CRASH_FN void CrashThrow() {
    throw std::runtime_error("nobody catches this");
}

// The log's writer thread, found by its name.
pid_t WriterThread() {
    pid_t found = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            if (name == "jx-log") found = atoi(e->d_name);
        }
        closedir(dir);
    }
    return found;
}

class CrashApp : public ZKFapp {
public:
    int Main() override {
        TheLog().OpenFile(false);
        TheLog().Write(0, "probe running");
        const int noise = static_cast<int>(plat::EnvironmentNumber("JX_CRASH_NOISE", 0, 0, 16));
        for (int t = 0; t < noise; ++t) {
            noise_.emplace_back("noise", [t] {
                for (long i = 0;; ++i) {
                    TheLog().Write(0, "noise %d line %ld", t, i);
                    if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
        }
        if (noise) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        TheLog().Flush(true);

        const std::string kind = plat::EnvironmentText("JX_CRASH_KIND", "");
        if (kind == "divide") return CrashDivide();
        if (kind == "null_write") CrashNullWrite();
        if (kind == "null_read") return CrashNullRead();
        if (kind == "stack") return CrashRecurse(0);
        if (kind == "trap") CrashTrap();
        if (kind == "abort") abort();
        if (kind == "throw") CrashThrow();
        if (kind == "thread_throw") plat::Thread("thrower", [] { CrashThrow(); }).Join();
        if (kind == "writer") {
            const pid_t writer = WriterThread();
            if (writer > 0) syscall(SYS_tgkill, getpid(), writer, SIGSEGV);
            for (;;) pause();
        }
        return 0;
    }

private:
    std::vector<plat::Thread> noise_;
};

}  // namespace

int main(int argc, char** argv) {
    if (IsCrashScreenMode(argc, argv)) return RunCrashScreen(argc, argv, {});
    plat::BlockTerminationSignals();
    InstallCrashHandler(true);
    auto* app = new CrashApp();
    TheLog();
    InitSystemHelpers();
    app->InitInstance(CommandLine::From(argc, argv));
}
