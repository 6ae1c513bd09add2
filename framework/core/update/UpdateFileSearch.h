#pragma once
// Search of the update folders for the newest numbered file "<prefix>-<n>.<extension>".
#include <string>
#include <vector>

namespace zkf {

// Returns the highest number found (0 when none); path receives "<folder>/<name>" of the
// first file that reached it, when path is not null and a file was found.
int FindNewestFile(const std::string& prefix, const std::string& extension, std::string* path);

// The same over the given folders, searched in order.
int FindNewestFileIn(const std::vector<std::string>& folders, const std::string& prefix, const std::string& extension,
                     std::string* path);

// The folders FindNewestFile searches: the desktop edition's two, or the embedded
// edition's "Updates" on drive C.
std::vector<std::string> UpdateSearchFolders();

}  // namespace zkf
