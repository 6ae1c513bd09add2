#pragma once
// The array's two disk figures: its capacity and what is left of it, from the data members' file
// systems. The panel's disk bar and the web's status page both show them.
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
// The array's figures as they are now.
DiskFigures ArrayDiskSpace(const DiskArray& array, const VolumeSpaceQuery& query,
                           const std::function<void(const std::string&)>& log);

}  // namespace jx
