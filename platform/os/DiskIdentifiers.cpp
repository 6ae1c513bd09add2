/*
 * Collects the entry names of a disk-link folder, leaving out hidden entries and any name
 * containing "-part", and returns them sorted.
 */
#include "platform/os/DiskIdentifiers.h"

#include <dirent.h>

#include <algorithm>

namespace plat {

std::vector<std::string> ListDiskIdentifiers(const std::string& folder) {
    std::vector<std::string> ids;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return ids;
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name.empty() || name[0] == '.') continue;
        if (name.find("-part") != std::string::npos) continue;
        ids.push_back(name);
    }
    closedir(dir);
    // Sorted because readdir gives the entries in no particular order.
    std::sort(ids.begin(), ids.end());
    return ids;
}

}  // namespace plat
