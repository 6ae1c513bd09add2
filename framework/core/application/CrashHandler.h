#pragma once
// The last resort for a fault that nothing handles: the fault and its call stack go to the log
// and reach its file, then a fresh copy of the program shows them on a red crash screen; a
// double-click there (or, without a display, the end of its wait) ends the process with 3,
// which asks the service manager to start it again.
#include <string>
#include <vector>

#include "framework/core/log/ZKFlog.h"
#include "platform/os/CrashSignals.h"
#include "platform/os/StackWalk.h"

namespace zkf {

// Runs first on the faulting thread, inside a signal handler: async-signal-safe calls only.
using CrashHook = void (*)();

constexpr int kCrashExitCode = 3;
// argv[1] of the copy that shows the crash screen; its crash lines follow as argv[2...],
// after the panel's place on the screen ("-crash_area=x,y,w,h") when the panel has told it.
constexpr const char* kCrashScreenOption = "-crash_screen";
constexpr const char* kCrashAreaOption = "-crash_area=";

// Installs the handler for fault signals and uncaught exceptions (or removes it, giving the
// faults their default actions back). Call first thing in main(), after the signal mask is set:
// it starts the thread that reports a crash.
void InstallCrashHandler(bool install, CrashHook hook = nullptr);

// The lines of the crash, copied into storage of their own so the screen never shows log lines
// written after them.
class CrashLineList {
public:
    static constexpr int kMaxLines = 112;
    // Lines past kMaxLines are logged but not listed.
    void Add(const std::string& text);
    void Clear() { count_ = 0; }
    int Count() const { return count_; }
    const char* Line(int i) const { return i >= 0 && i < count_ ? text_[i] : ""; }
    std::vector<std::string> Lines() const;

private:
    char text_[kMaxLines][ZKFlog::kTextSize] = {};
    int count_ = 0;
};

CrashLineList& CrashLines();

// "EXCEPTION_..." for a fault.
const char* FaultName(plat::FaultKind kind);

// The logged lines of a crash: "FATAL ERROR: <name>", then one line per named frame,
// "    name:line" or "    name", each cut to a log entry's length. Frames without a name are
// left out; a frame at the same address as the one before ends the walk (endless recursion).
std::vector<std::string> BuildCrashLines(const char* faultName, const std::vector<plat::StackFrame>& frames);

// The frames of addresses, up to the first repeated one.
std::vector<uintptr_t> WalkUntilRepeat(const uintptr_t* addresses, int count);

// Write lines to fd in the log file's line format, for when the log's writer cannot. The
// signal-safe form takes the local time's offset from UTC (localtime may take a lock).
void WriteLogLinesDirect(int fd, const std::vector<std::string>& lines);
void WriteLogLineFromSignal(int fd, const char* text, long utcOffset);

bool IsCrashScreenMode(int argc, char** argv);

// The panel's place on the screen, which the crash screen covers; until it is told, the crash
// screen covers the whole screen.
void SetCrashScreenArea(int x, int y, int width, int height);

// Ends the crash screen being shown (or about to be), after which the process ends with 3, and
// says whether a crash is being reported; does nothing while none is. For the termination
// watcher, which then must touch nothing else: the crashed thread may hold any lock.
bool EndCrashScreen();

}  // namespace zkf
