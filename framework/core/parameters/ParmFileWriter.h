#pragma once

#include <cstddef>
#include <string>

namespace zkf {

// Writes a whole file durably (plat::WriteFileDurably) and commits it through the write filter,
// so it survives both a power cut and the filter's discard at the restart. False (with an
// errno-style code in *error) when any step fails; the target is then untouched.
bool WriteCommittedFile(const std::string& path, const void* data, size_t size, int* error = nullptr);

}  // namespace zkf
