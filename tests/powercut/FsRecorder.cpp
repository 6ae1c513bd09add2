/*
 * Records file-system changes below one root folder by defining the C library's open, write, sync,
 * truncate, rename, unlink and mkdir calls in this executable, so the program's own calls land
 * here first. Each hook forwards to the kernel through syscall (fopen through the next definition
 * of fopen) and, while recording is on and the path is below the root, appends an FsOp to one
 * shared log under one mutex. Start snapshots the tree, giving each regular file a recorder inode,
 * then turns recording on. The open, rename and unlink hooks keep a path-to-inode map and a
 * descriptor table, which tie later writes, truncates and syncs to an inode.
 */
#include "FsRecorder.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace powercut {
namespace {

// The kernel's calls, bypassing the interposed names below.
int RealOpenAt(int dirfd, const char* path, int flags, mode_t mode) {
    // Going through syscall rather than openat keeps the call out of the interposed openat below,
    // which would re-enter OpenCommon.
    return static_cast<int>(syscall(SYS_openat, dirfd, path, flags, mode));
}
ssize_t RealRead(int fd, void* buffer, size_t size) {
    return syscall(SYS_read, fd, buffer, size);
}
int RealClose(int fd) {
    return static_cast<int>(syscall(SYS_close, fd));
}

// Wall-clock nanoseconds, stamped on each op as timeNs; 2 s plus 5 ns gives 2000000005.
int64_t NowNs() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

// "a/./b/../c" as an absolute path without dots or double slashes.
std::string Normalise(const std::string& path) {
    // A relative path is joined to the working directory, or to "/" if getcwd fails. Empty parts
    // from double or trailing slashes are skipped, and ".." at the top is dropped: "/a/./b/../c"
    // gives parts a, c and so "/a/c". The loop runs while start <= size so the part after the last
    // slash is taken. Symbolic links are not resolved.
    std::string full = path;
    if (full.empty() || full[0] != '/') {
        char cwd[PATH_MAX];
        full = std::string(getcwd(cwd, sizeof cwd) ? cwd : "/") + "/" + full;
    }
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= full.size()) {
        size_t end = full.find('/', start);
        if (end == std::string::npos) end = full.size();
        const std::string part = full.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out;
    for (const std::string& part : parts) out += "/" + part;
    return out.empty() ? "/" : out;
}

// Reads the /proc/self/fd link for the descriptor; readlink adds no terminator, so only its n
// bytes are used, and a failed read gives an empty string.
std::string FdPath(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t n = readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

std::string AtPath(int dirfd, const char* path) {
    if (!path) return {};
    // An absolute path or AT_FDCWD needs no folder lookup; otherwise the path is taken relative to
    // dirfd's path as found through /proc.
    if (path[0] == '/' || dirfd == AT_FDCWD) return Normalise(path);
    return Normalise(FdPath(dirfd) + "/" + path);
}

// What the descriptor table keeps per open descriptor below the root. append matters because an
// O_APPEND write lands at the file's size, not at the current position.
struct OpenFile {
    std::string path;
    uint64_t inode = 0;
    bool folder = false;
    bool append = false;
};

// The one shared record. nextInode is not reset by Start, so recorder inode numbers keep growing
// across recordings in one process.
struct State {
    std::mutex mutex;
    std::atomic<bool> on{false};
    std::string root;
    std::vector<FsOp> ops;
    std::unordered_map<std::string, uint64_t> inodes;  // path -> recorder inode
    std::unordered_map<int, OpenFile> fds;
    std::vector<std::string> untracked;
    uint64_t nextInode = 1;

    bool Under(const std::string& path) const {
        // The boundary check makes root "/r" match "/r" and "/r/x" but not "/rx".
        return path.compare(0, root.size(), root) == 0 && (path.size() == root.size() || path[root.size()] == '/');
    }
    // Every caller already holds the mutex, so ops enter the log in the order their calls
    // completed.
    void Add(FsOp op) {
        op.timeNs = NowNs();
        ops.push_back(std::move(op));
    }
};

State& S() {
    // Allocated and never deleted, so no destructor runs and hooks called late in process exit
    // still find it.
    static State* state = new State;
    return *state;
}

// IsFolder follows symbolic links through stat, while Exists uses lstat, so a dangling link still
// counts as existing.
bool IsFolder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Walks the tree depth first with sorted names, so folders come out parents first in a fixed
// order; links and special files are skipped. File contents are read through the raw calls,
// bypassing the hooks while Start holds the mutex.
void SnapshotFolder(const std::string& folder, Snapshot& snapshot, State& state) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            snapshot.folders.push_back(path);
            SnapshotFolder(path, snapshot, state);
            continue;
        }
        if (!S_ISREG(st.st_mode)) continue;
        Snapshot::File file;
        file.inode = state.nextInode++;
        file.mtimeNs = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
        const int fd = RealOpenAt(AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC, 0);
        if (fd >= 0) {
            char buffer[65536];
            ssize_t n;
            while ((n = RealRead(fd, buffer, sizeof buffer)) > 0) file.data.append(buffer, static_cast<size_t>(n));
            RealClose(fd);
        }
        state.inodes[path] = file.inode;
        snapshot.files[path] = std::move(file);
    }
}

// After a successful open of a path under the root.
void Opened(State& s, int fd, const std::string& path, int flags, bool existed) {
    OpenFile file;
    file.path = path;
    file.append = (flags & O_APPEND) != 0;
    if (IsFolder(path)) {
        file.folder = true;
        s.fds[fd] = file;
        return;
    }
    auto it = s.inodes.find(path);
    if (!existed || it == s.inodes.end()) {
        file.inode = s.nextInode++;
        s.inodes[path] = file.inode;
        s.Add({FsOp::kCreate, path, {}, file.inode});
    } else {
        file.inode = it->second;
        if (flags & O_TRUNC) s.Add({FsOp::kTruncate, path, {}, file.inode, 0});
    }
    s.fds[fd] = file;
}

int OpenCommon(int dirfd, const char* path, int flags, mode_t mode) {
    State& s = S();
    if (!s.on.load() || !path) return RealOpenAt(dirfd, path, flags, mode);
    const std::string full = AtPath(dirfd, path);
    if (!s.Under(full)) return RealOpenAt(dirfd, path, flags, mode);
    // The lock is taken before the existence check, and the check runs before the real open, so an
    // O_CREAT open of a new path is seen as a create.
    std::lock_guard lock(s.mutex);
    const bool existed = Exists(full);
    const int fd = RealOpenAt(dirfd, path, flags, mode);
    if (fd >= 0) Opened(s, fd, full, flags, existed);
    return fd;
}

mode_t ModeArgument(int flags, va_list args) {
    // The variadic mode exists only with O_CREAT or O_TMPFILE, and it is read as int because of
    // default argument promotion.
    return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

void Written(int fd, uint64_t offset, const void* data, size_t size) {
    State& s = S();
    auto it = s.fds.find(fd);
    // Descriptors not in the table, folders and empty writes leave no op; the bytes are copied
    // into the op.
    if (it == s.fds.end() || it->second.folder || size == 0) return;
    s.Add({FsOp::kWrite,
           it->second.path,
           {},
           it->second.inode,
           offset,
           std::string(static_cast<const char*>(data), size)});
}

uint64_t CurrentOffset(int fd, const OpenFile& file) {
    // With O_APPEND the kernel writes at the file's size, so that size, read before the write, is
    // the offset recorded.
    if (file.append) {
        struct stat st {};
        return fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    }
    const off_t at = static_cast<off_t>(syscall(SYS_lseek, fd, 0, SEEK_CUR));
    return at < 0 ? 0 : static_cast<uint64_t>(at);
}

// A negative position means a plain write at the current offset; otherwise pwrite at that
// position.
ssize_t WriteCommon(int fd, const void* buffer, size_t size, int64_t position) {
    State& s = S();
    if (!s.on.load()) {
        return position < 0 ? syscall(SYS_write, fd, buffer, size) : syscall(SYS_pwrite64, fd, buffer, size, position);
    }
    std::lock_guard lock(s.mutex);
    auto it = s.fds.find(fd);
    // The offset is taken before the write, which moves it. An unknown descriptor gets 0, but
    // Written then drops it anyway.
    const uint64_t offset = position >= 0       ? static_cast<uint64_t>(position)
                            : it != s.fds.end() ? CurrentOffset(fd, it->second)
                                                : 0;
    const ssize_t n =
        position < 0 ? syscall(SYS_write, fd, buffer, size) : syscall(SYS_pwrite64, fd, buffer, size, position);
    // Only the n bytes the kernel took are recorded, so a short write logs just its prefix.
    if (n > 0) Written(fd, offset, buffer, static_cast<size_t>(n));
    return n;
}

// Only a successful sync is logged. fdatasync is logged as kFsync like fsync, and a sync on a
// folder descriptor becomes kDirSync.
int SyncCommon(int fd, long call) {
    State& s = S();
    if (!s.on.load()) return static_cast<int>(syscall(call, fd));
    std::lock_guard lock(s.mutex);
    const int result = static_cast<int>(syscall(call, fd));
    auto it = s.fds.find(fd);
    if (result == 0 && it != s.fds.end()) {
        if (it->second.folder)
            s.Add({FsOp::kDirSync, it->second.path});
        else
            s.Add({FsOp::kFsync, it->second.path, {}, it->second.inode});
    }
    return result;
}

// Logged if either end is below the root. The inode moves from the source key to the target key; a
// source with no recorder inode, such as a folder, is logged with inode 0.
int RenameCommon(int fromDir, const char* from, int toDir, const char* to, unsigned flags = 0) {
    State& s = S();
    auto real = [&] { return static_cast<int>(syscall(SYS_renameat2, fromDir, from, toDir, to, flags)); };
    if (!s.on.load()) return real();
    const std::string source = AtPath(fromDir, from);
    const std::string target = AtPath(toDir, to);
    if (!s.Under(source) && !s.Under(target)) return real();
    std::lock_guard lock(s.mutex);
    const int result = real();
    if (result == 0) {
        uint64_t inode = 0;
        auto it = s.inodes.find(source);
        if (it != s.inodes.end()) {
            inode = it->second;
            s.inodes.erase(it);
            s.inodes[target] = inode;
        }
        s.Add({FsOp::kRename, source, target, inode});
    }
    return result;
}

int UnlinkCommon(int dirfd, const char* path, int flags) {
    State& s = S();
    auto real = [&] { return static_cast<int>(syscall(SYS_unlinkat, dirfd, path, flags)); };
    if (!s.on.load()) return real();
    const std::string full = AtPath(dirfd, path);
    if (!s.Under(full)) return real();
    std::lock_guard lock(s.mutex);
    const int result = real();
    // Erasing the map entry means a later create at the same path gets a fresh inode.
    if (result == 0) {
        s.inodes.erase(full);
        s.Add({(flags & AT_REMOVEDIR) ? FsOp::kRmdir : FsOp::kUnlink, full});
    }
    return result;
}

int MkdirCommon(int dirfd, const char* path, mode_t mode) {
    State& s = S();
    auto real = [&] { return static_cast<int>(syscall(SYS_mkdirat, dirfd, path, mode)); };
    if (!s.on.load()) return real();
    const std::string full = AtPath(dirfd, path);
    if (!s.Under(full)) return real();
    std::lock_guard lock(s.mutex);
    const int result = real();
    if (result == 0) s.Add({FsOp::kMkdir, full});
    return result;
}

// The C library's streams open and write through calls of its own that cannot be interposed:
// a stream written below the root would escape the record, so it is noted instead.
void NoteStream(const char* path, const char* mode) {
    State& s = S();
    if (!s.on.load() || !path || !mode || !std::strpbrk(mode, "wa+")) return;
    const std::string full = Normalise(path);
    if (!s.Under(full)) return;
    std::lock_guard lock(s.mutex);
    s.untracked.push_back(full);
}

using FopenFunction = FILE* (*)(const char*, const char*);

FopenFunction RealFopen(const char* name) {
    // RTLD_NEXT finds the next definition after this executable, which is the C library's.
    return reinterpret_cast<FopenFunction>(dlsym(RTLD_NEXT, name));
}

}  // namespace

std::vector<std::string> FsRecorder::UntrackedWrites() {
    State& s = S();
    std::lock_guard lock(s.mutex);
    // A copy is returned under the lock, so later notes don't change it.
    return s.untracked;
}

// The lock is held throughout and on is set last, so nothing is recorded during the snapshot.
// Clearing the descriptor table means descriptors opened before Start are unknown, and their
// writes are not recorded.
Snapshot FsRecorder::Start(const std::string& root) {
    State& s = S();
    Snapshot snapshot;
    std::lock_guard lock(s.mutex);
    s.root = Normalise(root);
    snapshot.root = s.root;
    s.ops.clear();
    s.untracked.clear();
    s.inodes.clear();
    s.fds.clear();
    SnapshotFolder(s.root, snapshot, s);
    s.on = true;
    return snapshot;
}

std::vector<FsOp> FsRecorder::Stop() {
    State& s = S();
    std::lock_guard lock(s.mutex);
    // Turning recording off first, under the lock, keeps any hook from adding to the log once it
    // is handed over; Start clears the moved-from vector on the next run.
    s.on = false;
    s.fds.clear();
    return std::move(s.ops);
}

void FsRecorder::Mark(const std::string& name) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    // Not gated on on, so a mark is logged even when recording is off; Start clears it anyway.
    s.Add({FsOp::kMark, name});
}

}  // namespace powercut

// ---- The interposed calls ----

using namespace powercut;

extern "C" {

// open, open64, openat and openat64 all take the optional mode and then share OpenCommon.
int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeArgument(flags, args);
    va_end(args);
    return OpenCommon(AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeArgument(flags, args);
    va_end(args);
    return OpenCommon(AT_FDCWD, path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeArgument(flags, args);
    va_end(args);
    return OpenCommon(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeArgument(flags, args);
    va_end(args);
    return OpenCommon(dirfd, path, flags, mode);
}

FILE* fopen(const char* path, const char* mode) {
    // The real function is looked up once, on the first call, as a static local.
    static const FopenFunction real = RealFopen("fopen");
    NoteStream(path, mode);
    return real(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
    static const FopenFunction real = RealFopen("fopen64");
    NoteStream(path, mode);
    return real(path, mode);
}

// creat is open with O_WRONLY, O_CREAT and O_TRUNC, so it logs a create or a truncate like open.
int creat(const char* path, mode_t mode) {
    return OpenCommon(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

int close(int fd) {
    State& s = S();
    if (s.on.load()) {
        std::lock_guard lock(s.mutex);
        // The entry goes before the real close, so a number the kernel hands out again cannot
        // inherit a stale entry.
        s.fds.erase(fd);
    }
    return RealClose(fd);
}

ssize_t write(int fd, const void* buffer, size_t size) {
    return WriteCommon(fd, buffer, size, -1);
}

ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) {
    return WriteCommon(fd, buffer, size, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t size, off64_t offset) {
    return WriteCommon(fd, buffer, size, offset);
}

ssize_t writev(int fd, const struct iovec* iov, int count) {
    State& s = S();
    if (!s.on.load()) return syscall(SYS_writev, fd, iov, count);
    std::lock_guard lock(s.mutex);
    auto it = s.fds.find(fd);
    // The offset is taken before the write, as in WriteCommon.
    const uint64_t offset = it != s.fds.end() ? CurrentOffset(fd, it->second) : 0;
    const ssize_t n = syscall(SYS_writev, fd, iov, count);
    if (n > 0 && it != s.fds.end()) {
        std::string data;
        size_t left = static_cast<size_t>(n);
        // Rebuilds the bytes written from the buffers in order, stopping after n: buffer lengths 3
        // and 5 with n = 6 give 3 plus 3 bytes.
        for (int i = 0; i < count && left > 0; ++i) {
            const size_t take = std::min(left, iov[i].iov_len);
            data.append(static_cast<const char*>(iov[i].iov_base), take);
            left -= take;
        }
        Written(fd, offset, data.data(), data.size());
    }
    return n;
}

int ftruncate(int fd, off_t size) {
    State& s = S();
    if (!s.on.load()) return static_cast<int>(syscall(SYS_ftruncate, fd, size));
    std::lock_guard lock(s.mutex);
    const int result = static_cast<int>(syscall(SYS_ftruncate, fd, size));
    auto it = s.fds.find(fd);
    // A truncate is logged with its new size, and only on success for a tracked file.
    if (result == 0 && it != s.fds.end() && !it->second.folder)
        s.Add({FsOp::kTruncate, it->second.path, {}, it->second.inode, static_cast<uint64_t>(size)});
    return result;
}

int ftruncate64(int fd, off64_t size) {
    return ftruncate(fd, static_cast<off_t>(size));
}

int fsync(int fd) {
    return SyncCommon(fd, SYS_fsync);
}

int fdatasync(int fd) {
    return SyncCommon(fd, SYS_fdatasync);
}

int rename(const char* from, const char* to) {
    return RenameCommon(AT_FDCWD, from, AT_FDCWD, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
    return RenameCommon(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    return RenameCommon(fromDir, from, toDir, to, flags);
}

int unlink(const char* path) {
    return UnlinkCommon(AT_FDCWD, path, 0);
}

int unlinkat(int dirfd, const char* path, int flags) {
    return UnlinkCommon(dirfd, path, flags);
}

int rmdir(const char* path) {
    return UnlinkCommon(AT_FDCWD, path, AT_REMOVEDIR);
}

int remove(const char* path) {
    struct stat st {};
    // lstat decides beforehand whether the path is a folder, and so whether it is logged as kRmdir
    // or kUnlink.
    const bool folder = path && lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
    return UnlinkCommon(AT_FDCWD, path, folder ? AT_REMOVEDIR : 0);
}

int mkdir(const char* path, mode_t mode) {
    return MkdirCommon(AT_FDCWD, path, mode);
}

int mkdirat(int dirfd, const char* path, mode_t mode) {
    return MkdirCommon(dirfd, path, mode);
}

}  // extern "C"
