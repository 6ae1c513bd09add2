/*
 * Turns the data members' file-system sizes into the array's capacity and remaining space in MiB.
 * ArrayDiskSpace lists the non-parity members' folders and passes them, with a space query, to
 * ComputeDiskSpace. StatvfsQuery is the query that asks the operating system.
 */
#include "engine/store/ArraySpace.h"

#include <sys/statvfs.h>

#include <algorithm>

#include "engine/store/DiskArray.h"

namespace jx {

VolumeSpaceQuery StatvfsQuery() {
    return [](const std::string& folder) -> std::optional<VolumeSpace> {
        struct statvfs s {};
        // An empty folder or a failed statvfs gives no figures. Free counts the blocks available
        // to unprivileged users, and both figures are scaled by the fragment size.
        if (folder.empty() || statvfs(folder.c_str(), &s) != 0) return std::nullopt;
        return VolumeSpace{uint64_t(s.f_blocks) * s.f_frsize, uint64_t(s.f_bavail) * s.f_frsize};
    };
}

DiskFigures ComputeDiskSpace(const std::vector<std::string>& dataMemberFolders, int dataDisks,
                             const VolumeSpaceQuery& query, const std::function<void(const std::string&)>& log) {
    uint64_t used = 0;
    std::optional<uint64_t> smallest;
    for (const std::string& folder : dataMemberFolders) {
        std::optional<VolumeSpace> space = folder.empty() ? std::nullopt : query(folder);
        if (!space) {
            if (log) log("Disk space of \"" + folder + "\" not known");
            continue;
        }
        // Clamping free to total keeps the subtraction from wrapping. Example: totals of 100 and
        // 120 MiB with 40 and 100 free give used 60 + 20 = 80, capacity 100 × 2 = 200, and 120
        // left.
        used += space->totalBytes - std::min(space->freeBytes, space->totalBytes);
        smallest = std::min(smallest.value_or(space->totalBytes), space->totalBytes);
    }
    const uint64_t capacity = smallest.value_or(0) * uint64_t(std::max(dataDisks, 0));
    const uint64_t left = capacity > used ? capacity - used : 0;
    // Whole KiB first, then MiB as a fraction.
    return {float(double(capacity / 1024) / 1024.0), float(double(left / 1024) / 1024.0)};
}

std::vector<std::string> DataMemberFolders(const DiskArray& array) {
    std::vector<std::string> folders;
    const int members = array.ConfiguredDisks();
    for (int i = 0; i < members; ++i) {
        if (array.HasParity() && i == array.ParityIndex()) continue;
        folders.push_back(array.MemberFolder(i));
    }
    return folders;
}

DiskFigures ArrayDiskSpace(const DiskArray& array, const VolumeSpaceQuery& query,
                           const std::function<void(const std::string&)>& log) {
    const std::vector<std::string> folders = DataMemberFolders(array);
    // The count includes a missing member's empty folder, so a missing data disk still counts in
    // the capacity while adding no used space.
    return ComputeDiskSpace(folders, int(folders.size()), query, log);
}

}  // namespace jx
