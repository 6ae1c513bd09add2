#pragma once
// Single-instance lock: a flock on a close-on-exec lock file, held for the life of the
// process (or until Release). The kernel drops it when the process ends or execs.
#include <string>

namespace plat {

class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock() { Release(); }
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // True when no other process held the lock of that name (this one is the first);
    // false when another copy runs or the lock file cannot be opened. Either way this
    // process holds it from now on, as the other copies do.
    bool Acquire(const std::string& name);
    void Release();
    bool Held() const { return fd_ >= 0; }

    // The lock's name for a program path: at most 128 characters, "/" replaced by "_".
    static std::string NameForPath(const std::string& programPath);
    // The lock file for a name, in the run-time lock folder (JX_LOCK_DIR, /run/lock,
    // XDG_RUNTIME_DIR or /tmp, the first that exists).
    static std::string LockFilePath(const std::string& name);

private:
    int fd_ = -1;
};

}  // namespace plat
