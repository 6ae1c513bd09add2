#include "platform/os/InstanceLock.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os/Environment.h"

namespace plat {
namespace {

bool IsFolder(const char* path) {
    struct stat st;
    return path && *path && stat(path, &st) == 0 && S_ISDIR(st.st_mode) && access(path, W_OK) == 0;
}

bool LockRetryingInterrupts(int fd, int operation) {
    int rc;
    do rc = flock(fd, operation);
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}

}  // namespace

std::string InstanceLock::NameForPath(const std::string& programPath) {
    std::string name = programPath.substr(0, 128);
    for (char& c : name)
        if (c == '/' || c == '\\') c = '_';
    return name;
}

std::string InstanceLock::LockFilePath(const std::string& name) {
    const std::string candidates[] = {EnvironmentText("JX_LOCK_DIR", ""), "/run/lock",
                                      EnvironmentText("XDG_RUNTIME_DIR", ""), "/tmp"};
    std::string folder = "/tmp";
    for (const std::string& candidate : candidates) {
        if (IsFolder(candidate.c_str())) {
            folder = candidate;
            break;
        }
    }
    return folder + "/jovarex" + name + ".lock";
}

bool InstanceLock::Acquire(const std::string& name) {
    Release();
    int fd = open(LockFilePath(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    const bool first = LockRetryingInterrupts(fd, LOCK_EX | LOCK_NB);
    // Every copy keeps a shared hold for its whole life, so a copy started later learns
    // that another runs for as long as any does, not only while the first one lives.
    for (int i = 0; i < 200 && !LockRetryingInterrupts(fd, LOCK_SH | LOCK_NB); ++i) usleep(5000);
    fd_ = fd;
    return first;
}

void InstanceLock::Release() {
    if (fd_ < 0) return;
    close(fd_);  // the lock file stays: unlinking it would race a copy opening it
    fd_ = -1;
}

}  // namespace plat
