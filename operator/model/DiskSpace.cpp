#include "operator/model/DiskSpace.h"

#include <sys/statvfs.h>

#include <algorithm>

#include "engine/store/DiskArray.h"

namespace jx {

VolumeSpaceQuery StatvfsQuery() {
    return [](const std::string& folder) -> std::optional<VolumeSpace> {
        struct statvfs s {};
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
        used += space->totalBytes - std::min(space->freeBytes, space->totalBytes);
        smallest = std::min(smallest.value_or(space->totalBytes), space->totalBytes);
    }
    const uint64_t capacity = smallest.value_or(0) * uint64_t(std::max(dataDisks, 0));
    const uint64_t left = capacity > used ? capacity - used : 0;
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

DiskFigures UpdateDiskSpace(DiskArray& array, const VolumeSpaceQuery& query,
                            const std::function<void(const std::string&)>& log) {
    const std::vector<std::string> folders = DataMemberFolders(array);
    const DiskFigures figures = ComputeDiskSpace(folders, int(folders.size()), query, log);
    array.totalMiB.store(figures.totalMiB);
    array.freeMiB.store(figures.freeMiB);
    return figures;
}

std::array<int32_t, 3> UsageBarWidths(double totalMiB, const std::array<double, 3>& tableMiB, int32_t width) {
    std::array<int32_t, 3> bars{};
    if (!(totalMiB > 0)) return bars;
    int32_t x = 0;
    for (size_t i = 0; i < 3; ++i) {
        const double w = std::max(0.0, double(width) / totalMiB * tableMiB[i]);
        const int32_t end = int32_t(std::min<double>(width, x + w));
        bars[i] = std::max(0, end - x);
        x += bars[i];
    }
    return bars;
}

int32_t ProgressWidth(int64_t done, int64_t total, int32_t width) {
    if (total <= 0 || done <= 0) return 0;
    return int32_t(std::min<int64_t>(width, done * width / total));
}

}  // namespace jx
