#pragma once
// The array's two disk figures shown in the disk bar, and the widths of its usage bars.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace jx {

class DiskArray;

struct VolumeSpace {
    uint64_t totalBytes = 0;
    uint64_t freeBytes = 0;
};
// Free space of the file system holding a folder; none when the query failed.
using VolumeSpaceQuery = std::function<std::optional<VolumeSpace>(const std::string& folder)>;
VolumeSpaceQuery StatvfsQuery();

struct DiskFigures {
    float totalMiB = 0;
    float freeMiB = 0;
};

// Stripes use the smallest data disk's size on every data disk, so the capacity is that size
// times the data disks (the parity disk is not counted). Members that are missing or whose
// query fails add nothing (logged); free never goes below 0.
DiskFigures ComputeDiskSpace(const std::vector<std::string>& dataMemberFolders, int dataDisks,
                             const VolumeSpaceQuery& query, const std::function<void(const std::string&)>& log);
// The data members' folders of an array ("" for a missing one).
std::vector<std::string> DataMemberFolders(const DiskArray& array);
// Recomputes and stores the array's figures.
DiskFigures UpdateDiskSpace(DiskArray& array, const VolumeSpaceQuery& query,
                            const std::function<void(const std::string&)>& log);

// Widths of the three usage bars, laid one after another in `width` pixels; none when the
// total is not positive, and never past the bar's end.
std::array<int32_t, 3> UsageBarWidths(double totalMiB, const std::array<double, 3>& tableMiB, int32_t width = 400);
// A progress bar's width; 0 unless total is positive.
int32_t ProgressWidth(int64_t done, int64_t total, int32_t width = 400);

}  // namespace jx
