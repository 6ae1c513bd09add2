/*
 * Maps request paths to files under the web roots, which lie below a base folder that can be set.
 * Find refuses unsafe paths first and then tries each root in turn. For each root it first tries
 * the path spelled exactly as asked. Failing that, it walks the path component by component,
 * matching each name exactly or, if that is absent, without regard to case among the folder's
 * entries. The base folder is process-wide state guarded by its own mutex.
 */
#include "framework/http/replies/WebRoot.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <memory>
#include <mutex>

namespace zkf {

namespace {

// Searched in this order, so a file present in both roots is always served from the first.
const char* const kRoots[] = {"HTTP", "VA-Zudeduzov/http"};

std::mutex& BaseMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string& Base() {
    static std::string base;
    return base;
}

bool Exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// The entry of folder whose name matches name, preferring the exact spelling.
std::optional<std::string> MatchEntry(const std::string& folder, std::string_view name) {
    const std::string exact = folder + "/" + std::string(name);
    // An exact hit skips the directory scan. Otherwise the first entry readdir returns that
    // matches without regard to case is taken, in the directory's own order.
    if (Exists(exact)) return exact;
    // The unique_ptr's deleter runs closedir on every return.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return std::nullopt;
    const std::string wanted(name);
    while (const dirent* entry = ::readdir(dir.get())) {
        if (strcasecmp(entry->d_name, wanted.c_str()) == 0) return folder + "/" + entry->d_name;
    }
    return std::nullopt;
}

// Walks the components of relative (segments separated by '/') from folder.
std::optional<std::string> Resolve(std::string folder, std::string_view relative) {
    while (!relative.empty()) {
        const size_t slash = relative.find('/');
        const std::string_view name = relative.substr(0, slash);
        relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
        // Empty segments from doubled, leading or trailing slashes are skipped, so "/css//x.css"
        // walks css, then x.css.
        if (name.empty()) continue;
        std::optional<std::string> next = MatchEntry(folder, name);
        if (!next) return std::nullopt;
        folder = std::move(*next);
    }
    return folder;
}

}  // namespace

void WebRoot::SetBaseFolder(const std::string& folder) {
    std::lock_guard lock(BaseMutex());
    Base() = folder;
}

std::string WebRoot::BaseFolder() {
    std::lock_guard lock(BaseMutex());
    // An unset base means the working directory.
    return Base().empty() ? "." : Base();
}

bool WebRoot::IsSafe(std::string_view path) {
    if (path.size() > kMaxPath) return false;
    // A backslash is refused outright rather than treated as a separator.
    if (path.find('\0') != std::string_view::npos || path.find('\\') != std::string_view::npos) return false;
    while (!path.empty()) {
        const size_t slash = path.find('/');
        const std::string_view segment = path.substr(0, slash);
        // Only whole segments count: "..hidden" and "a.b" pass, but "/a/../b" does not.
        if (segment == "." || segment == "..") return false;
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return true;
}

std::optional<std::string> WebRoot::Find(std::string_view requestPath) {
    if (!IsSafe(requestPath)) return std::nullopt;
    const std::string base = BaseFolder();
    for (const char* root : kRoots) {
        // The common case first: the path spelled as it is stored.
        std::string direct = base + "/" + root + "/" + std::string(requestPath);
        if (Exists(direct)) return direct;
        // The root itself is resolved by the same case-insensitive walk, so "http" on disk serves
        // for "HTTP"; a root that cannot be found is skipped in favour of the next.
        std::optional<std::string> rootFolder = Resolve(base, root);
        if (!rootFolder) continue;
        if (std::optional<std::string> found = Resolve(*rootFolder, requestPath)) return found;
    }
    return std::nullopt;
}

}  // namespace zkf
