#pragma once
// Durable file operations: fsync of a file and of its folder, exclusive copies, folders.
#include <string>

namespace plat {

// Makes the file's contents and its directory entry durable.
bool SyncFileAndFolder(const std::string& path);
bool SyncFolder(const std::string& folder);
// Copies src to a new file dst; never replaces an existing dst. A failed copy leaves no
// partial file behind. The copy is synced before it returns.
bool CopyFileExclusive(const std::string& src, const std::string& dst);
// Creates the folder and its parents (like mkdir -p).
bool MakeFolders(const std::string& folder);

}  // namespace plat
