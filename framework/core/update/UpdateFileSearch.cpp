/*
 * Finds the highest-numbered update file named "<prefix>-<number>.<extension>" across a list of
 * folders, returning that number and optionally the file's path. On the embedded edition only the
 * Updates folder of drive C is searched; otherwise two relative folders are searched.
 */
#include "framework/core/update/UpdateFileSearch.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/os/DriveMap.h"
#include "platform/os/FileList.h"
#include "platform/os/SystemSettings.h"

namespace zkf {

namespace {

// The number after "<prefix>-", read as "%d" reads it; false when there is none.
bool NumberAfterPrefix(const std::string& name, size_t prefixLength, int* number) {
    if (name.size() <= prefixLength + 1) return false;
    const char* digits = name.c_str() + prefixLength + 1;
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(digits, &end, 10);
    if (end == digits) return false;
    // A number too large for an int, as in "p-99999999999.zip", is clamped to INT_MAX.
    if (errno == ERANGE || value > INT_MAX) value = INT_MAX;
    if (value < INT_MIN) value = INT_MIN;
    *number = static_cast<int>(value);
    return true;
}

}  // namespace

int FindNewestFileIn(const std::vector<std::string>& folders, const std::string& prefix, const std::string& extension,
                     std::string* path) {
    int newest = 0;
    for (const std::string& folder : folders) {
        for (const plat::FileInfo& file : plat::ListMatchingFiles(folder + "/" + prefix + "-*." + extension)) {
            int number = 0;
            // Because newest starts at 0, files numbered zero or below and files without a number
            // are skipped, and on a tie the first path found is kept. With no match the result is
            // 0 and path is left untouched.
            if (!NumberAfterPrefix(file.name, prefix.size(), &number) || number <= newest) continue;
            newest = number;
            if (path) *path = folder + "/" + file.name;
        }
    }
    return newest;
}

std::vector<std::string> UpdateSearchFolders() {
    if (plat::EmbeddedEdition()) return {plat::DriveFolder('C') + "/Updates"};
    return {"VA-Zudeduzov/Updates", "./Updates"};
}

int FindNewestFile(const std::string& prefix, const std::string& extension, std::string* path) {
    return FindNewestFileIn(UpdateSearchFolders(), prefix, extension, path);
}

}  // namespace zkf
