/*
 * Maps drive letters to folders through one process-wide table guarded by a mutex. Each letter's
 * JX_DRIVE_ variable is read once, when the table is first used. A non-empty override wins;
 * otherwise the folder is the root plus the upper-case letter. The setters change the table under
 * the same mutex, so later DriveFolder calls see their values, and FlushVolume resolves a letter
 * the same way before syncing.
 */
#include "platform/os/DriveMap.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <mutex>

#include "platform/os/Environment.h"
#include "platform/os/ProgramPath.h"

namespace plat {
namespace {

struct Map {
    std::mutex mutex;
    std::string root;
    std::array<std::string, 26> overrides;

    Map() {
        for (int i = 0; i < 26; ++i) {
            const std::string name = std::string("JX_DRIVE_") + static_cast<char>('A' + i);
            overrides[i] = EnvironmentText(name.c_str(), "");
        }
    }
};

Map& TheMap() {
    // Allocated and never freed, so the table outlives static destructors for callers that run at
    // exit.
    static auto* map = new Map();
    return *map;
}

int IndexOf(char letter) {
    if (letter >= 'a' && letter <= 'z') return letter - 'a';
    if (letter >= 'A' && letter <= 'Z') return letter - 'A';
    return -1;
}

}  // namespace

std::string DriveFolder(char letter) {
    const int i = IndexOf(letter);
    if (i < 0) return {};
    Map& m = TheMap();
    std::lock_guard lock(m.mutex);
    if (!m.overrides[i].empty()) return m.overrides[i];
    // Example: 'd' with no override and no root set gives ProgramFolder() + "/Disks/D".
    const std::string root = m.root.empty() ? ProgramFolder() + "/Disks" : m.root;
    return root + "/" + static_cast<char>('A' + i);
}

void SetDriveFolder(char letter, const std::string& folder) {
    const int i = IndexOf(letter);
    if (i < 0) return;
    std::lock_guard lock(TheMap().mutex);
    TheMap().overrides[i] = folder;
}

void SetDriveRoot(const std::string& root) {
    std::lock_guard lock(TheMap().mutex);
    TheMap().root = root;
}

bool IsMountPoint(const std::string& folder) {
    struct stat self, parent;
    if (stat(folder.c_str(), &self) != 0 || !S_ISDIR(self.st_mode)) return false;
    if (stat((folder + "/..").c_str(), &parent) != 0) return false;
    // The same inode as the parent catches "/", whose ".." is itself.
    return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

bool FlushVolume(char letter) {
    const std::string folder = DriveFolder(letter);
    if (folder.empty()) return false;
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = syncfs(fd) == 0;
    close(fd);
    return ok;
}

}  // namespace plat
