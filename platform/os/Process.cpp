/*
 * Starts children with posix_spawn from an argument vector, waits for them with an optional
 * deadline, and replaces the process image. The pids of detached children are kept in a locked
 * list that each spawn sweeps with non-blocking waits. SpawnProcess sets up the child's
 * descriptors and signal state. WaitProcess and RunProcess turn a wait status into a
 * ProcessResult.
 */
#include "platform/os/Process.h"

#include "platform/os/TerminationSignals.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>

extern char** environ;

namespace plat {
namespace {

// Heap-allocated and never freed, like the pid list below, so both survive static destruction.
std::mutex& DetachedMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::vector<pid_t>& DetachedPids() {
    static auto* v = new std::vector<pid_t>;
    return *v;
}

// started is set for any reaped child. A child killed by a signal keeps exitCode -1: SIGKILL gives
// signal 9 and exitCode -1.
ProcessResult FromStatus(int status) {
    ProcessResult r;
    r.started = true;
    if (WIFEXITED(status))
        r.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        r.signal = WTERMSIG(status);
    return r;
}

// waitpid that survives EINTR; returns the pid, 0 while running, -1 on error.
pid_t WaitOnce(pid_t pid, int* status, int flags) {
    for (;;) {
        pid_t r = waitpid(pid, status, flags);
        if (r >= 0 || errno != EINTR) return r;
    }
}

}  // namespace

pid_t SpawnProcess(const std::vector<std::string>& argv, const SpawnOptions& options) {
    if (argv.empty() || argv[0].empty()) return -1;
    // Finished detached children are collected at every spawn, so zombies do not pile up between
    // calls.
    ReapDetached();
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // The pointers borrow argv's buffers, which live until the call returns; the exec-style
    // signature needs non-const char*.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.quiet) {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        // stderr becomes a duplicate of the /dev/null descriptor just opened as stdout.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    // Nothing but stdio is handed on, even a descriptor someone forgot to mark close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!options.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // The child starts with no blocked signals and default dispositions, whatever the
    // program set for itself (the termination signals are blocked in every thread).
    posix_spawnattr_setsigmask(&attr, &none);
    // The flags below make both the empty mask and the all-default dispositions take effect;
    // without them the attributes are ignored.
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    // Only a name without '/' is looked up in PATH; "./tool" or "/bin/ls" run exactly as given.
    const bool search = argv[0].find('/') == std::string::npos;
    int rc = search ? posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ)
                    : posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn reports failure by its return value, not errno; any failure becomes -1.
    return rc == 0 ? pid : -1;
}

ProcessResult WaitProcess(pid_t pid, std::optional<std::chrono::milliseconds> timeout) {
    ProcessResult r;
    if (pid <= 0) return r;
    int status = 0;
    if (!timeout) {
        // A failed wait, such as for a pid that is not our child, returns the default result with
        // started false.
        if (WaitOnce(pid, &status, 0) != pid) return r;
        return FromStatus(status);
    }
    const auto deadline = std::chrono::steady_clock::now() + *timeout;
    // The poll interval doubles from 1 ms up to a 20 ms cap (1, 2, 4, 8, 16, 20, 20...), so a
    // short child is reaped quickly and a long one costs few wake-ups.
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        pid_t w = WaitOnce(pid, &status, WNOHANG);
        if (w == pid) return FromStatus(status);
        if (w < 0) return r;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    // Once the deadline passes, the child is killed and a blocking wait reaps it. The status is
    // that of the real end, usually the SIGKILL, unless the child ended just before.
    kill(pid, SIGKILL);
    WaitOnce(pid, &status, 0);
    r = FromStatus(status);
    r.timedOut = true;
    return r;
}

ProcessResult RunProcess(const std::vector<std::string>& argv, std::optional<std::chrono::milliseconds> timeout,
                         const SpawnOptions& options) {
    pid_t pid = SpawnProcess(argv, options);
    // A spawn failure yields the default result with started false.
    if (pid < 0) return {};
    return WaitProcess(pid, timeout);
}

bool ReplaceProcess(const std::string& path, const std::vector<std::string>& argv) {
    if (path.empty() || argv.empty()) return false;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Listening sockets and the instance lock must not reach the new image, even one that
    // was opened without close-on-exec.
    syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
    // The termination signals blocked at start would otherwise stay blocked in the new image,
    // since exec keeps the mask.
    RestoreSignalMask();
    execv(path.c_str(), args.data());
    // execv returns only on failure.
    return false;
}

bool SpawnDetached(const std::vector<std::string>& argv, const SpawnOptions& options) {
    pid_t pid = SpawnProcess(argv, options);
    if (pid < 0) return false;
    std::lock_guard lock(DetachedMutex());
    // The pid is recorded under the lock so that ReapDetached can collect it later.
    DetachedPids().push_back(pid);
    return true;
}

void ReapDetached() {
    std::lock_guard lock(DetachedMutex());
    auto& pids = DetachedPids();
    std::erase_if(pids, [](pid_t pid) {
        int status = 0;
        pid_t w = WaitOnce(pid, &status, WNOHANG);
        // A pid is dropped once reaped or when waitpid fails for it; a child still running (0)
        // stays in the list.
        return w == pid || w < 0;
    });
}

}  // namespace plat
