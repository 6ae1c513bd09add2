#include "framework/core/parameters/ParmFileWriter.h"
#include "platform/os/FileOps.h"

#include "framework/core/application/WriteFilter.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

#include <atomic>
#include <cstdio>

namespace zkf {

namespace {}  // namespace

bool WriteFileDurably(const std::string& path, const void* data, size_t size, int* error) {
    static std::atomic<unsigned> serial{0};
    // Unique per writer so two threads never share a temporary file.
    std::string temp = path + ".tmp" + std::to_string(getpid()) + "_" + std::to_string(serial++);
    auto fail = [&](int code) {
        if (error) *error = code;
        ::unlink(temp.c_str());
        return false;
    };
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error) *error = errno;
        return false;
    }
    bool ok = plat::WriteAll(fd, static_cast<const char*>(data), size) && ::fsync(fd) == 0;
    int code = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        code = errno;
    }
    if (!ok) return fail(code);
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);
    WriteFilter::CommitFile(path);
    if (error) *error = 0;
    return true;
}

}  // namespace zkf
