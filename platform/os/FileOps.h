#pragma once
// Durable file operations: fsync of a file and of its folder, exclusive copies, folders.
#include <cstdint>
#include <initializer_list>
#include <string>

namespace plat {

// Makes the file's contents and its directory entry durable.
bool SyncFileAndFolder(const std::string& path);
bool SyncFolder(const std::string& folder);
// Copies src to a new file dst; never replaces an existing dst. A failed copy, or a power cut
// during it, leaves no partial dst behind (at most "dst.tmp"). The copy and its folder entry
// are durable when it returns true.
bool CopyFileExclusive(const std::string& src, const std::string& dst);
// Whole transfers that retry short counts and EINTR; false on an error or an early end of file.
bool WriteAll(int fd, const void* data, uint64_t size);
bool ReadAll(int fd, void* data, uint64_t size);
// The folder part of a path ("." when it has none, "/" for a file in the root).
std::string FolderOf(const std::string& path);
// Writes a whole file so that a power cut leaves either the old or the new contents: a temporary
// name beside it, fsync, rename over the old file, fsync of the folder. False when any step
// failed, with errno telling why; the temporary file is removed then and the old file is untouched.
bool WriteFileDurably(const std::string& path, const void* data, uint64_t size);
// The same for a file made of pieces written one after the other.
struct FilePiece {
    const void* data;
    uint64_t size;
};
bool WriteFileDurably(const std::string& path, std::initializer_list<FilePiece> pieces);
// Renames a file over another and syncs the target's folder.
bool MoveFileDurably(const std::string& from, const std::string& to);
// Creates the folder and its parents (like mkdir -p).
bool MakeFolders(const std::string& folder);

}  // namespace plat
