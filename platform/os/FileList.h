#pragma once
// Listing of the plain files that match a wildcard pattern such as "Logs/*.log".
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

struct FileInfo {
    std::string name;  // without the folder
    uint64_t size = 0;
    int64_t modified = 0;  // last-write time, seconds since 1970
};

// Every entry of the pattern's folder whose name matches its last component (fnmatch
// wildcards), does not begin with "." and is not a folder, in the order the folder
// gives them. A pattern without "/" lists the working directory.
std::vector<FileInfo> ListMatchingFiles(const std::string& pattern);

}  // namespace plat
