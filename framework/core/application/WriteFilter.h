#pragma once
// Commits files written on the system volume through the volume's write filter, so they
// survive a restart. Every file the program must keep is committed right after writing;
// that call is also where the file and its folder are made durable.
#include <memory>
#include <string>

namespace plat {
class WriteFilterBackend;
}

namespace zkf {

class WriteFilter {
public:
    // Registers the log source and looks for the filter; logs when it is not available.
    static void Load();
    static bool IsAvailable();
    static bool IsEnabled();

    // 0 when done. Without the filter it only makes the file durable and returns 0.
    static int CommitFile(const std::string& path, bool alsoRestore = false);
    // Commits and drops from the cache every cached file under prefix; always 0.
    static int CommitDirectory(const std::string& prefix, bool unused = false);

    // The path as the filter names it on its volume: no drive, "\" between folders, and
    // a bare file name taken as one of the working directory.
    static std::string VolumePath(const std::string& path);

    // Replaces the back end (tests); availability follows the new back end.
    static void UseBackend(std::shared_ptr<plat::WriteFilterBackend> backend);
};

}  // namespace zkf
