/*
 * Gives bodies to the absent back end, which fsyncs a written file and then its folder, and to the
 * recording back end, which appends each path it is given to a per-call list under its mutex and
 * answers with the result set in its Options. Tests read those lists back as copies and empty them
 * with Clear.
 */
#include "platform/os/WriteFilterBackend.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os/FileOps.h"

namespace plat {

namespace {

// Returns 0 or the errno of whichever of open and fsync failed. The descriptor is closed on both
// paths, and a failing close is not reported.
int SyncPath(const std::string& path, int flags) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return errno;
    int result = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

}  // namespace

// fsync of the file and of its folder; the errno of the first failure.
int AbsentWriteFilter::MakeDurable(const std::string& localPath) {
    int fileResult = SyncPath(localPath, O_RDONLY);
    // The folder is synced even when the file's sync failed. When both fail, the file's errno is
    // the one returned.
    int folderResult = SyncPath(FolderOf(localPath), O_RDONLY | O_DIRECTORY);
    return fileResult != 0 ? fileResult : folderResult;
}

// With no filter there is no cache, so the answer is an empty list, no error and success.
bool AbsentWriteFilter::CachedFiles(std::vector<std::string>* volumePaths, int* error) {
    volumePaths->clear();
    *error = 0;
    return true;
}

int RecordingWriteFilter::CommitFile(const std::string& volumePath) {
    std::lock_guard lock(mutex_);
    committed_.push_back(volumePath);
    return options_.commitResult;
}

int RecordingWriteFilter::RestoreFile(const std::string& volumePath) {
    std::lock_guard lock(mutex_);
    restored_.push_back(volumePath);
    return options_.restoreResult;
}

// Reads only the const options and touches no recorded list, so it takes no lock.
bool RecordingWriteFilter::CachedFiles(std::vector<std::string>* volumePaths, int* error) {
    if (options_.enumerationFails) {
        *error = 2;
        return false;
    }
    *volumePaths = options_.cachedFiles;
    *error = 0;
    return true;
}

int RecordingWriteFilter::MakeDurable(const std::string& localPath) {
    std::lock_guard lock(mutex_);
    madeDurable_.push_back(localPath);
    return options_.durableResult;
}

std::vector<std::string> RecordingWriteFilter::Committed() const {
    std::lock_guard lock(mutex_);
    return committed_;
}

std::vector<std::string> RecordingWriteFilter::Restored() const {
    std::lock_guard lock(mutex_);
    return restored_;
}

std::vector<std::string> RecordingWriteFilter::MadeDurable() const {
    std::lock_guard lock(mutex_);
    return madeDurable_;
}

void RecordingWriteFilter::Clear() {
    std::lock_guard lock(mutex_);
    committed_.clear();
    restored_.clear();
    madeDurable_.clear();
}

}  // namespace plat
