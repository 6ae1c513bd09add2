// Uploaded backups reach the reader straight from the network.
#include "framework/core/backup/ParameterBackup.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace zkf;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string message;
    auto listing = ParameterBackup::ReadBackupMemory(data, size, message);
    if (!listing) return 0;
    // Walk the listing as the web page and the restore do.
    size_t offset = 0;
    for (size_t i = 0; i < listing->Count(); ++i) {
        (void)listing->Label(i);
        if (listing->IsSectionMark(i)) continue;
        (void)ParameterBackup::SafeRelativePath(listing->Path(i));
        offset += listing->Entry(i).size;
    }
    if (offset != listing->ContentsSize()) __builtin_trap();
    return 0;
}
