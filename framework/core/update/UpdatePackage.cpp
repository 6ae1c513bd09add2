/*
 * Reads an update package from its end. Open checks the trailer's magic, bounds the directory by
 * the file size and loads every entry into memory. Version, Type, StoredPath and TargetPath then
 * answer from that copy. ExtractEntry and ExtractAll inflate entry data from the still-open
 * descriptor into temporary files beside each target, then rename them into place, so Open must
 * succeed first. The two 64 KiB buffers exist only while the package is open, and every failure is
 * logged through Fail and reported as false.
 */
#include "framework/core/update/UpdatePackage.h"
#include "platform/os/FileOps.h"

#include "framework/core/application/WriteFilter.h"
#include "framework/core/log/ZKFlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace zkf {

namespace {

// Copies a fixed field up to its first zero byte, or all size bytes when it has none, so an
// unterminated field is never read past its end.
std::string BoundedText(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

// A component that can only name a file inside its folder.
bool IsPlainComponent(const std::string& part) {
    return !part.empty() && part != "." && part != "..";
}

// A stored path is used only when it stays below the folder it is extracted to:
// relative, no drive prefix, and no empty, "." or ".." component.
bool IsContainedPath(const std::string& path) {
    // A leading "/" or a ":" as second character (as in "C:x") would name a place outside the
    // target folder.
    if (path.empty() || path.front() == '/') return false;
    if (path.size() >= 2 && path[1] == ':') return false;
    size_t start = 0;
    // The loop also runs once past the last "/", so "a/" yields an empty last component and is
    // refused, as are "a//b", "./a" and "a/..".
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (!IsPlainComponent(path.substr(start, end - start))) return false;
        start = end + 1;
    }
    return true;
}

// pread may return fewer bytes than asked, so the loop resumes where it stopped; EINTR is retried,
// and end of file (0) before size bytes arrive is a failure.
bool ReadAt(int fd, void* buffer, size_t size, uint64_t offset) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    while (size > 0) {
        ssize_t n = pread(fd, bytes, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

// A name beside the target so the final rename stays on one file system.
int CreateTemporary(const std::string& path, std::string& tempPath) {
    // Shared by all packages in the process, so two extractions to one path draw different names,
    // such as "app.so.part812-0" then "app.so.part812-1".
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = path + ".part" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        // O_EXCL makes open fail with EEXIST instead of reusing an existing file; any other error
        // ends the attempts at once, and 100 taken names give -1.
        int fd = open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace

UpdatePackage::~UpdatePackage() {
    Close();
}

// Logs the text, cut to 255 characters, and returns false, so a caller can write return Fail(...)
// or ok = Fail(...).
bool UpdatePackage::Fail(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    TheLog().Write(0, "%s", text);
    return false;
}

bool UpdatePackage::Open(const std::string& file) {
    Close();
    const char* name = file.c_str();
    fd_ = open(name, O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd_ < 0 || fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
        Close();
        return Fail("%s: invalid update package!", name);
    }
    fileSize_ = static_cast<uint64_t>(info.st_size);
    if (fileSize_ < sizeof trailer_) {
        Close();
        return Fail("%s: seek failed!", name);
    }
    if (!ReadAt(fd_, &trailer_, sizeof trailer_, fileSize_ - sizeof trailer_) ||
        memcmp(trailer_.magic, "HBQINST", 8) != 0) {
        Close();
        return Fail("%s: invalid update package!", name);
    }
    // The directory must lie inside the file before the trailer; this also bounds
    // the allocation by the file's own size.
    const uint64_t directoryEnd = fileSize_ - sizeof trailer_;
    const uint64_t offset = trailer_.directoryOffset;
    const uint64_t bytes = uint64_t{trailer_.entryCount} * sizeof(UpdatePackageEntry);
    if (offset > directoryEnd) {
        Close();
        return Fail("%s: seek failed!", name);
    }
    if (bytes > directoryEnd - offset) {
        Close();
        return Fail("%s: can't read directory!", name);
    }
    directory_.resize(trailer_.entryCount);
    if (bytes > 0 && !ReadAt(fd_, directory_.data(), bytes, offset)) {
        Close();
        return Fail("%s: can't read directory!", name);
    }
    fileName_ = file;
    in_ = std::make_unique<uint8_t[]>(kBufferSize);
    out_ = std::make_unique<uint8_t[]>(kBufferSize);
    return true;
}

void UpdatePackage::Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    fileSize_ = 0;
    fileName_.clear();
    trailer_ = {};
    directory_.clear();
    directory_.shrink_to_fit();
    in_.reset();
    out_.reset();
}

int UpdatePackage::Version() const {
    std::string text = BoundedText(trailer_.version, sizeof trailer_.version);
    // from_chars accepts neither leading blanks nor a "+", so both are skipped; text after the
    // number is ignored, so "  +1.5 beta" gives 150.
    const char* first = text.c_str();
    while (*first == ' ' || *first == '\t') ++first;
    if (*first == '+') ++first;
    double value = 0;
    auto result = std::from_chars(first, text.c_str() + text.size(), value);
    // The bound of 2.0e7 keeps value x 100 within an int.
    if (result.ec != std::errc() || !std::isfinite(value) || std::fabs(value) > 2.0e7) return 0;
    return static_cast<int>(std::lround(value * 100));
}

uint8_t UpdatePackage::Type(size_t index) const {
    return index < directory_.size() ? directory_[index].type : 0;
}

uint32_t UpdatePackage::CompressedSize(size_t index) const {
    return index < directory_.size() ? directory_[index].compressedSize : 0;
}

std::string UpdatePackage::StoredPath(size_t index) const {
    if (index >= directory_.size()) return {};
    std::string path = BoundedText(directory_[index].path, sizeof directory_[index].path);
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

std::string UpdatePackage::TargetPath(size_t index) const {
    std::string stored = StoredPath(index);
    // Without a target folder the stored path is used as it is, relative to the working directory.
    if (targetDir_.empty()) return IsContainedPath(stored) ? stored : std::string();
    // With no "/", find_last_of gives npos and npos + 1 is 0, so the whole path is kept;
    // "bin/app.so" under "/opt/x" becomes "/opt/x/app.so".
    std::string last = stored.substr(stored.find_last_of('/') + 1);
    if (!IsContainedPath(last)) return {};
    return targetDir_.back() == '/' ? targetDir_ + last : targetDir_ + "/" + last;
}

bool UpdatePackage::MissingRequired() const {
    for (size_t i = 0; i < directory_.size(); ++i) {
        if (directory_[i].type != kRequired) continue;
        std::string path = TargetPath(i);
        // A required file that cannot be named safely cannot be present either.
        if (path.empty() || access(path.c_str(), F_OK) != 0) return true;
    }
    return false;
}

bool UpdatePackage::ExtractEntry(size_t index, const std::string& path) {
    if (!IsOpen() || index >= directory_.size()) return false;
    std::string tempPath;
    int outFd = CreateTemporary(path, tempPath);
    if (outFd < 0) return Fail("can't open %s for write", path.c_str());
    // fsync before rename puts the data on disk before the target name points at it; a failed
    // close also counts as failure.
    bool done = InflateTo(directory_[index], outFd, path) && fsync(outFd) == 0;
    if (close(outFd) != 0) done = false;
    if (done && rename(tempPath.c_str(), path.c_str()) != 0) {
        done = Fail("can't open %s for write", path.c_str());
    }
    // The new name must reach the disk too, or a power cut brings the old file back.
    if (done && !plat::SyncFolder(plat::FolderOf(path))) done = Fail("can't sync the folder of %s", path.c_str());
    // On any failure the temporary file is removed and the target keeps its old content.
    if (!done) unlink(tempPath.c_str());
    return done;
}

bool UpdatePackage::InflateTo(const UpdatePackageEntry& entry, int outFd, const std::string& path) {
    if (uint64_t{entry.dataOffset} > fileSize_) return Fail("can't seek");
    uint64_t position = entry.dataOffset;
    // Never read past the entry or the end of the file, whatever its size field says.
    uint64_t remaining = std::min<uint64_t>(entry.compressedSize, fileSize_ - position);

    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return Fail("inflate error");
    bool ok = true;
    size_t pending = 0;  // output held back until the buffer is full or the stream ends
    for (;;) {
        if (stream.avail_in == 0) {
            size_t chunk = static_cast<size_t>(std::min<uint64_t>(kBufferSize, remaining));
            // Input used up before Z_STREAM_END means the entry is truncated or its size field is
            // too small.
            if (chunk == 0 || !ReadAt(fd_, in_.get(), chunk, position)) {
                ok = Fail("can't read");
                break;
            }
            position += chunk;
            remaining -= chunk;
            stream.next_in = in_.get();
            stream.avail_in = static_cast<uInt>(chunk);
        }
        stream.next_out = out_.get() + pending;
        stream.avail_out = static_cast<uInt>(kBufferSize - pending);
        int result = inflate(&stream, Z_SYNC_FLUSH);
        // Z_BUF_ERROR only means no progress: it is accepted when input ran out or output is full,
        // but with room on both sides inflate is stuck.
        bool stalled = result == Z_BUF_ERROR && stream.avail_in != 0 && stream.avail_out != 0;
        if ((result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) || stalled) {
            ok = Fail("inflate error");
            break;
        }
        pending = kBufferSize - stream.avail_out;
        // Output is written in whole 64 KiB blocks plus a shorter last one: 150 KiB goes out as
        // 64, 64 and 22 KiB.
        if (pending == kBufferSize || result == Z_STREAM_END) {
            if (!plat::WriteAll(outFd, out_.get(), pending)) {
                ok = Fail("%s write error", path.c_str());
                break;
            }
            pending = 0;
        }
        if (result == Z_STREAM_END) break;
    }
    // Runs on every path after a successful inflateInit, so zlib's state is freed on failure too.
    inflateEnd(&stream);
    return ok;
}

bool UpdatePackage::ExtractAll(bool commit) {
    if (!IsOpen()) return false;
    bool allDone = true;
    for (size_t i = 0; i < directory_.size(); ++i) {
        // Only install entries are written; required entries are only checked by MissingRequired.
        if (directory_[i].type != kInstall) continue;
        std::string path = TargetPath(i);
        // A refused path or failed entry makes the result false, but the loop goes on so every
        // other entry is still tried.
        if (path.empty()) {
            allDone = Fail("%s: unsafe path refused", StoredPath(i).c_str());
            continue;
        }
        if (!ExtractEntry(i, path)) {
            allDone = false;
            continue;
        }
        if (commit) WriteFilter::CommitFile(path, true);
    }
    return allDone;
}

}  // namespace zkf
