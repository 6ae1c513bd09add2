#pragma once

#include <cstddef>
#include <string>

namespace zkf {

// Writes a whole file so that a power cut leaves either the old or the new content: a
// temporary name beside it, flushed to disk, renamed over the target, then committed
// through the write filter. False (with errno-style code in *error) when any step fails;
// the target is then untouched.
bool WriteFileDurably(const std::string& path, const void* data, size_t size, int* error = nullptr);

}  // namespace zkf
