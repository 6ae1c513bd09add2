/*
 * Splits a wildcard pattern at its last slash into a folder and a name mask, then reads that
 * folder once, keeping matching non-folder entries with their size and modification time.
 */
#include "platform/os/FileList.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace plat {

std::vector<FileInfo> ListMatchingFiles(const std::string& pattern) {
    std::vector<FileInfo> out;
    const auto slash = pattern.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".")
                               : slash == 0               ? std::string("/")
                                                          : pattern.substr(0, slash);
    const std::string mask = slash == std::string::npos ? pattern : pattern.substr(slash + 1);

    int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return out;
    // Once fdopendir succeeds the stream owns dirFd and closedir closes it; dirFd stays usable for
    // fstatat while the stream is open.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(fdopendir(dirFd), closedir);
    if (!dir) {
        close(dirFd);
        return out;
    }
    while (const dirent* e = readdir(dir.get())) {
        if (e->d_name[0] == '.') continue;
        if (fnmatch(mask.c_str(), e->d_name, FNM_PERIOD) != 0) continue;
        struct stat st;
        if (fstatat(dirFd, e->d_name, &st, 0) != 0 || S_ISDIR(st.st_mode)) continue;
        out.push_back({e->d_name, static_cast<uint64_t>(st.st_size), static_cast<int64_t>(st.st_mtime)});
    }
    return out;
}

}  // namespace plat
