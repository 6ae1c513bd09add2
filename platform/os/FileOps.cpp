/*
 * Builds whole-file operations meant to survive a power cut: data goes to "<name>.tmp" beside the
 * target, is fsynced and renamed into place, and then the folder is fsynced so the rename itself
 * lasts. Fd closes its descriptor when it leaves scope, which is why the writes sit in an inner
 * block that ends before the rename. WriteAll and ReadAll loop over short transfers and EINTR.
 */
#include "platform/os/FileOps.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {
namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_;
};

// Renames without replacing an existing target. File systems without RENAME_NOREPLACE get a
// check before the rename; nothing else writes the target meanwhile.
bool MoveIntoPlaceExclusive(const std::string& from, const std::string& to) {
    // RENAME_NOREPLACE makes the kernel refuse an existing target atomically. EINVAL or ENOSYS
    // means the file system or kernel lacks it, and only then does the lstat check run; any other
    // error, such as EEXIST, is returned as it is.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    struct stat st;
    if (lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool WriteFileDurably(const std::string& path, const void* data, uint64_t size) {
    return WriteFileDurably(path, {{data, size}});
}

bool WriteFileDurably(const std::string& path, std::initializer_list<FilePiece> pieces) {
    const std::string temporary = path + ".tmp";
    bool ok;
    {
        Fd fd(open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        ok = fd.ok();
        for (const FilePiece& piece : pieces) ok = ok && WriteAll(fd.get(), piece.data, piece.size);
        ok = ok && fsync(fd.get()) == 0;
    }
    ok = ok && rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        const int error = errno;  // callers report why
        unlink(temporary.c_str());
        errno = error;
        return false;
    }
    // The rename lasts only once the folder entry is synced; a false from here comes with the new
    // contents already in place.
    return SyncFolder(FolderOf(path));
}

bool MoveFileDurably(const std::string& from, const std::string& to) {
    return rename(from.c_str(), to.c_str()) == 0 && SyncFolder(FolderOf(to));
}

bool WriteAll(int fd, const void* data, uint64_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        // One call moves at most 1 GiB, as Linux does anyway.
        const size_t chunk = static_cast<size_t>(size < (1u << 30) ? size : (1u << 30));
        const ssize_t n = write(fd, p, chunk);
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte write counts as failure, so the loop cannot spin forever.
        if (n <= 0) return false;
        p += n;
        size -= static_cast<uint64_t>(n);
    }
    return true;
}

bool ReadAll(int fd, void* data, uint64_t size) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        const size_t chunk = static_cast<size_t>(size < (1u << 30) ? size : (1u << 30));
        const ssize_t n = read(fd, p, chunk);
        if (n < 0 && errno == EINTR) continue;
        // Zero means end of file: asking for 10 bytes from a 6-byte file reads 6, then gets 0 and
        // returns false.
        if (n <= 0) return false;
        p += n;
        size -= static_cast<uint64_t>(n);
    }
    return true;
}

bool SyncFolder(const std::string& folder) {
    Fd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.ok() && fsync(fd.get()) == 0;
}

bool SyncFileAndFolder(const std::string& path) {
    Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.ok() || fsync(fd.get()) != 0) return false;
    return SyncFolder(FolderOf(path));
}

bool CopyFileExclusive(const std::string& src, const std::string& dst) {
    // Most calls find the target there already (fonts at every start): no copy is written then.
    struct stat st;
    if (lstat(dst.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    Fd in(open(src.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.ok()) return false;
    // Copied under a temporary name and put in place whole: a power cut mid-copy must not
    // leave a short file that a later copy would take for the finished one.
    const std::string temporary = dst + ".tmp";
    bool ok;
    {
        Fd out(open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        ok = out.ok();
        char buffer[65536];
        for (;;) {
            if (!ok) break;
            // A failed write stops the loop through ok; EINTR repeats the read, a negative count
            // is an error, and zero ends the source.
            const ssize_t n = read(in.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) ok = false;
            if (n <= 0) break;
            ok = WriteAll(out.get(), buffer, static_cast<size_t>(n));
        }
        ok = ok && fsync(out.get()) == 0;
    }
    // Put in place without replacing, so a dst that appeared since the check above is kept and the
    // call fails with EEXIST.
    ok = ok && MoveIntoPlaceExclusive(temporary, dst);
    if (!ok) {
        // Saved because unlink may overwrite errno, which callers read to learn why.
        const int error = errno;
        unlink(temporary.c_str());
        errno = error;
        return false;
    }
    return SyncFolder(FolderOf(dst));
}

bool MakeFolders(const std::string& folder) {
    if (folder.empty()) return false;
    // Each slash after the first character, and the end of the string, marks a prefix to create:
    // "/a/b" makes "/a" and then "/a/b". Starting at 1 skips the empty prefix before a leading
    // slash.
    for (size_t pos = 1; pos <= folder.size(); ++pos) {
        if (pos != folder.size() && folder[pos] != '/') continue;
        const std::string part = folder.substr(0, pos);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    // EEXIST also comes back when a plain file holds the name, so the final stat confirms that a
    // folder is there.
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace plat
