/*
 * Reads the executable's path from /proc/self/exe, derives its folder, and wraps getcwd and chdir.
 */
#include "platform/os/ProgramPath.h"

#include <limits.h>
#include <unistd.h>

namespace plat {

std::string ProgramPath() {
    char buffer[PATH_MAX];
    // readlink writes no terminator and returns -1 on failure, so the string is built from the
    // returned length.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    std::string path(buffer, static_cast<size_t>(n));
    // A binary replaced while running (an update) reads back with this mark.
    constexpr const char kDeleted[] = " (deleted)";
    // The mark is removed only when something remains: "/opt/app (deleted)" becomes "/opt/app".
    if (path.size() > sizeof kDeleted - 1 && path.ends_with(kDeleted)) path.resize(path.size() - (sizeof kDeleted - 1));
    return path;
}

std::string ProgramFolder() {
    std::string path = ProgramPath();
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // "/app" gives "/" and "/opt/app" gives "/opt"; a path without a slash, including "" when
    // unreadable, gives ".".
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string CurrentDirectory() {
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

bool ChangeDirectory(const std::string& folder) {
    return !folder.empty() && chdir(folder.c_str()) == 0;
}

}  // namespace plat
