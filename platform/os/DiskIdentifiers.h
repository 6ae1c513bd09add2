#pragma once
// Stable identifiers of the physical disks, for matching disks to array slots.
#include <string>
#include <vector>

namespace plat {

// One name per whole disk from /dev/disk/by-path (they encode the controller port),
// partitions left out, sorted. A folder argument replaces /dev/disk/by-path (tests).
std::vector<std::string> ListDiskIdentifiers(const std::string& folder = "/dev/disk/by-path");

}  // namespace plat
