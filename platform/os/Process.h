#pragma once
// Child processes started from an argument vector (never through a shell), with
// every descriptor above stderr closed in the child.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace plat {

struct SpawnOptions {
    std::string workingDirectory;  // empty: the caller's
    bool quiet = false;            // stdin, stdout and stderr on /dev/null
};

struct ProcessResult {
    bool started = false;
    bool timedOut = false;  // killed and reaped after the time-out
    int exitCode = -1;      // valid when the child exited normally
    int signal = 0;         // the signal that ended it, or 0

    bool Succeeded() const { return started && !timedOut && signal == 0 && exitCode == 0; }
};

// Starts argv[0] (searched in PATH when it holds no '/'). Returns the child's pid or -1.
pid_t SpawnProcess(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// Waits for a child; without a time-out it waits without limit. On time-out the child is
// killed (SIGKILL) and reaped, so it never outlives the call.
ProcessResult WaitProcess(pid_t pid, std::optional<std::chrono::milliseconds> timeout);

// Spawn and wait.
ProcessResult RunProcess(const std::vector<std::string>& argv, std::optional<std::chrono::milliseconds> timeout,
                         const SpawnOptions& options = {});

// Starts a child that nobody waits for; it is reaped by a later call to ReapDetached
// (every spawn calls it) so no zombie accumulates.
// Replaces this process's image with path, run with argv: every descriptor is closed on the
// way and the signal mask saved at start is restored. Returns only on failure.
bool ReplaceProcess(const std::string& path, const std::vector<std::string>& argv);

bool SpawnDetached(const std::vector<std::string>& argv, const SpawnOptions& options = {});
void ReapDetached();

}  // namespace plat
