#pragma once
// Durable file operations: fsync of a file and of its folder, exclusive copies, folders.
#include <cstdint>
#include <string>

namespace plat {

// Makes the file's contents and its directory entry durable.
bool SyncFileAndFolder(const std::string& path);
bool SyncFolder(const std::string& folder);
// Copies src to a new file dst; never replaces an existing dst. A failed copy leaves no
// partial file behind. The copy is synced before it returns.
bool CopyFileExclusive(const std::string& src, const std::string& dst);
// Whole transfers that retry short counts and EINTR; false on an error or an early end of file.
bool WriteAll(int fd, const void* data, uint64_t size);
bool ReadAll(int fd, void* data, uint64_t size);
// Creates the folder and its parents (like mkdir -p).
bool MakeFolders(const std::string& folder);

}  // namespace plat
