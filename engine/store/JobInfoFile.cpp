/*
 * Reads and writes a job's info file, which is the fixed JobInfoPrefix followed by an RGB preview
 * whose length the header gives. JobInfoPreviewBytes is the single rule both sides use. A read
 * accepts only a file of exactly prefix plus preview size, and a write refuses a preview of any
 * other length.
 */
#include "engine/store/JobInfoFile.h"
#include "platform/os/FileOps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace jx {

namespace {}  // namespace

// Example: 100 by 50 gives 15000 bytes. A zero side means no preview. The sides are int16_t, so
// the product fits easily in int64_t.
int64_t JobInfoPreviewBytes(const JobHeader& header) {
    const int64_t width = header.previewWidth;
    const int64_t height = header.previewHeight;
    if (width == 0 || height == 0) return 0;
    if (width < 0 || height < 0) return -1;
    return width * height * 3;
}

bool ReadJobInfoFile(const std::string& path, JobInfo* info) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // The file must hold at least the prefix before the prefix is read; its exact size is checked
    // once the header is known.
    bool ok = fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) >= sizeof(JobInfoPrefix);
    JobInfoPrefix prefix;
    ok = ok && plat::ReadAll(fd, reinterpret_cast<uint8_t*>(&prefix), sizeof prefix);
    const int64_t previewBytes = ok ? JobInfoPreviewBytes(prefix.header) : -1;
    ok = ok && previewBytes >= 0 &&
         static_cast<uint64_t>(st.st_size) == sizeof(JobInfoPrefix) + static_cast<uint64_t>(previewBytes);
    std::vector<uint8_t> preview;
    if (ok) {
        preview.resize(static_cast<size_t>(previewBytes));
        ok = plat::ReadAll(fd, preview.data(), preview.size());
    }
    close(fd);
    if (!ok) return false;
    // Forces a terminating NUL, so a name that fills all 24 bytes still reads as a C string.
    prefix.name[JobInfoPrefix::kNameSize - 1] = 0;
    // info is changed only when the whole file was read and matched.
    info->prefix = prefix;
    info->preview = std::move(preview);
    return true;
}

bool WriteJobInfoFile(const std::string& path, const JobInfoPrefix& prefix, const std::vector<uint8_t>& preview) {
    const int64_t previewBytes = JobInfoPreviewBytes(prefix.header);
    if (previewBytes < 0 || static_cast<uint64_t>(previewBytes) != preview.size()) return false;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = plat::WriteAll(fd, reinterpret_cast<const uint8_t*>(&prefix), sizeof prefix) &&
              plat::WriteAll(fd, preview.data(), preview.size()) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    // Any failed write, sync or close removes the partial file.
    if (!ok) unlink(path.c_str());
    return ok;
}

}  // namespace jx
