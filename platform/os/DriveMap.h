#pragma once
// The one place where a drive letter becomes a folder. By default a plain folder per letter
// in the program folder ("Disks/D"), so a fresh install works at once; on a real machine
// the letters name mount points (JX_DRIVE_<letter>=/mnt/...).
#include <string>

namespace plat {

// The folder of a letter (A-Z, either case); "" for any other character.
std::string DriveFolder(char letter);
// Overrides one letter (set-up and tests); "" returns it to the default.
void SetDriveFolder(char letter, const std::string& folder);
// The folder that holds the default per-letter folders (default: program folder + "/Disks").
void SetDriveRoot(const std::string& root);

// True when the folder is the root of a mounted file system.
bool IsMountPoint(const std::string& folder);
// Flushes every buffer of the file system that holds the letter's folder (syncfs).
bool FlushVolume(char letter);

}  // namespace plat
