#pragma once
// An exclusive flock on a file in a folder, held until Release or the process ends (the kernel
// drops it with the last descriptor, so a crashed holder never leaves it behind). The holder
// writes its process id into the file, so a refused copy can say who holds it.
#include <string>

namespace plat {

class FolderLock {
public:
    enum class Result { kTaken, kHeldElsewhere, kUnavailable };

    FolderLock() = default;
    ~FolderLock() { Release(); }
    FolderLock(FolderLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // kHeldElsewhere leaves the file as the holder wrote it; *holder is its process id (0 when
    // unknown). kUnavailable: the file could not be opened or created (a read-only folder).
    Result Take(const std::string& path, int* holder = nullptr);
    void Release();
    bool Held() const { return fd_ >= 0; }
    // Whether another holds the lock of an existing file; creates nothing.
    static bool HeldElsewhere(const std::string& path, int* holder = nullptr);

private:
    int fd_ = -1;
};

}  // namespace plat
