#pragma once
// A folder on a tmpfs of its own, so a test can run a disk out of space at a chosen moment.
// Mounting needs root (as the CI runs); a test skips itself when Mounted() is false.
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace testdisk {

class SmallDisk {
public:
    SmallDisk(const std::string& folder, uint64_t bytes) : folder_(folder) {
        std::filesystem::create_directories(folder_);
        const std::string options = "size=" + std::to_string(bytes);
        mounted_ = mount("jx-small-disk", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool Mounted() const { return mounted_; }

    uint64_t FreeBytes() const {
        struct statvfs stats {};
        if (statvfs(folder_.c_str(), &stats) != 0) return 0;
        return uint64_t{stats.f_bavail} * stats.f_frsize;
    }

    // Takes the space until about leave bytes are free; Free gives it back.
    void FillLeaving(uint64_t leave) {
        const uint64_t free = FreeBytes();
        if (free <= leave) return;
        std::ofstream(Filler(), std::ios::binary) << std::string(free - leave, '\0');
    }
    void Free() { std::filesystem::remove(Filler()); }

    // Remounted read-only (a disk the kernel gave up writing to) or writable again.
    bool SetReadOnly(bool readOnly) {
        const unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
        return mounted_ && mount(nullptr, folder_.c_str(), nullptr, flags, nullptr) == 0;
    }

private:
    std::string Filler() const { return folder_ + "/filler"; }

    std::string folder_;
    bool mounted_ = false;
};

}  // namespace testdisk
