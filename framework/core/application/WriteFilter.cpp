/*
 * Routes each commit to a write-filter back end, which defaults to an absent filter until
 * UseBackend replaces it. Load and UseBackend cache the back end's availability in an atomic, and
 * IsAvailable reads that cache, so Load must run before availability reflects a real back end.
 * Every call takes a copy of the back-end pointer under the mutex, so a concurrent UseBackend
 * cannot destroy a back end still in use. Paths are converted by VolumePath to the filter's
 * drive-less, backslash form before they reach the back end.
 */
#include "framework/core/application/WriteFilter.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <mutex>
#include <vector>

#include "framework/core/log/ZKFlog.h"
#include "platform/os/WriteFilterBackend.h"

namespace zkf {

namespace {

struct FilterState {
    std::mutex mutex;
    // Starts as the absent filter, so calls made before UseBackend still reach a valid object.
    std::shared_ptr<plat::WriteFilterBackend> backend = std::make_shared<plat::AbsentWriteFilter>();
    std::atomic<bool> available{false};
};

FilterState& State() {
    static FilterState* state = new FilterState;  // never destroyed: commits may come at exit
    return *state;
}

// Returns a shared copy, keeping the back end alive for the caller even if UseBackend swaps it
// meanwhile.
std::shared_ptr<plat::WriteFilterBackend> Backend() {
    FilterState& state = State();
    std::lock_guard lock(state.mutex);
    return state.backend;
}

LogSourceId FbwfSource() {
    static const LogSourceId source = TheLog().RegisterSource("Fbwf");
    return source;
}

// Strips a leading drive letter and colon only. For example, "C:\x" becomes "\x", while "/x" and
// "1:x" stay as they are.
std::string DropDrive(const std::string& path) {
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) return path.substr(2);
    return path;
}

// Returns an empty string when getcwd fails, for example on a path longer than the 4096-byte
// buffer.
std::string WorkingDirectory() {
    std::vector<char> buffer(4096);
    if (::getcwd(buffer.data(), buffer.size()) == nullptr) return {};
    return buffer.data();
}

}  // namespace

void WriteFilter::Load() {
    LogSourceId source = FbwfSource();
    TheLog().Write(source, "Loading library...");
    FilterState& state = State();
    // The result is cached; later IsAvailable calls do not ask the back end again.
    bool available = Backend()->IsAvailable();
    state.available.store(available);
    if (!available) TheLog().Write(source, "Write Filter not available!");
}

bool WriteFilter::IsAvailable() {
    return State().available.load();
}

bool WriteFilter::IsEnabled() {
    // The back end is asked only when the cached flag says it is available.
    return IsAvailable() && Backend()->IsEnabled();
}

std::string WriteFilter::VolumePath(const std::string& path) {
    std::string full = path;
    // A path without any separator is placed under the working directory. For example, "a.txt"
    // with cwd "/opt/app" gives "/opt/app\a.txt", which then becomes "\opt\app\a.txt".
    if (path.find_first_of("/\\") == std::string::npos) full = DropDrive(WorkingDirectory()) + "\\" + path;
    full = DropDrive(full);
    for (char& c : full)
        if (c == '/') c = '\\';
    return full;
}

int WriteFilter::CommitFile(const std::string& path, bool alsoRestore) {
    std::shared_ptr<plat::WriteFilterBackend> backend = Backend();
    // Durability is requested before the availability check, so it happens with or without a
    // filter; its failure is only logged.
    if (int error = backend->MakeDurable(path); error != 0)
        TheLog().Write(FbwfSource(), "%s Commit failed: %d", path.c_str(), error);
    if (!IsAvailable()) return 0;

    std::string volumePath = VolumePath(path);
    int result = backend->CommitFile(volumePath);
    if (result != 0) TheLog().Write(FbwfSource(), "%s Commit failed: %d", path.c_str(), result);
    // With alsoRestore, the restore's result is returned and a commit failure appears only in the
    // log.
    if (alsoRestore) return backend->RestoreFile(volumePath);
    return result;
}

int WriteFilter::CommitDirectory(const std::string& prefix, bool) {
    if (!IsAvailable()) return 0;
    std::shared_ptr<plat::WriteFilterBackend> backend = Backend();
    std::string volumePrefix = DropDrive(prefix);
    for (char& c : volumePrefix)
        if (c == '/') c = '\\';

    std::vector<std::string> cached;
    int error = 0;
    if (!backend->CachedFiles(&cached, &error)) {
        TheLog().Write(FbwfSource(), "DL_FbwfFindFirst failed %d", error);
        return 0;
    }
    for (const std::string& file : cached) {
        // A plain prefix test: "\Data" also matches files under "\DataOld".
        if (file.compare(0, volumePrefix.size(), volumePrefix) != 0) continue;
        if (int result = backend->CommitFile(file); result != 0)
            TheLog().Write(FbwfSource(), "%s Commit failed: %d", file.c_str(), result);
        // The restore's result is ignored; the method returns 0 whatever happens.
        backend->RestoreFile(file);
    }
    return 0;
}

void WriteFilter::UseBackend(std::shared_ptr<plat::WriteFilterBackend> backend) {
    FilterState& state = State();
    std::lock_guard lock(state.mutex);
    state.available.store(backend->IsAvailable());
    state.backend = std::move(backend);
}

}  // namespace zkf
