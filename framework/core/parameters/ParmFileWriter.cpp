/*
 * Writes a whole file durably and then commits it through the write filter, reporting errno
 * through the optional error pointer on failure.
 */
#include "framework/core/parameters/ParmFileWriter.h"

#include <cerrno>

#include "framework/core/application/WriteFilter.h"
#include "platform/os/FileOps.h"

namespace zkf {

bool WriteCommittedFile(const std::string& path, const void* data, size_t size, int* error) {
    if (!plat::WriteFileDurably(path, data, size)) {
        if (error) *error = errno;
        return false;
    }
    WriteFilter::CommitFile(path);
    if (error) *error = 0;
    return true;
}

}  // namespace zkf
