// Feeds arbitrary bytes to the update package reader as a package file and
// extracts every entry it accepts.
#include "framework/core/update/UpdatePackage.h"

#include <sys/mman.h>
#include <unistd.h>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace zkf;

namespace {

// mkdtemp rewrites the trailing X's in place, so this buffer becomes the real folder name.
char outputFolder[64] = "/tmp/jx-fuzz-package-XXXXXX";

void RemoveOutputFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(outputFolder, ignored);
}

// The folder is created on first use and removed by an atexit handler, so it is shared by every
// run in the process.
const std::string& OutputFolder() {
    static const std::string folder = [] {
        if (!mkdtemp(outputFolder)) abort();
        atexit(RemoveOutputFolder);
        return std::string(outputFolder);
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The input goes into an in-memory file that Open can reach by path through /proc/self/fd.
    int fd = memfd_create("package", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    UpdatePackage package;
    if (package.Open("/proc/self/fd/" + std::to_string(fd))) {
        (void)package.Version();
        package.SetTargetDir(OutputFolder());
        (void)package.MissingRequired();
        // At most 8 entries are visited per input. An entry with no target path is not extracted,
        // and each extraction writes to the same "entry" path.
        for (size_t i = 0; i < package.Count() && i < 8; ++i) {
            (void)package.StoredPath(i);
            std::string target = package.TargetPath(i);
            if (!target.empty()) package.ExtractEntry(i, OutputFolder() + "/entry");
        }
    }
    package.Close();
    // The descriptor is closed only after the package is closed.
    close(fd);
    return 0;
}
