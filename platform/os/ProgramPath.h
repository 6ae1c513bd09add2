#pragma once
// Where the program lives, and the working directory.
#include <string>

namespace plat {

// Full path of the running executable ("" when it cannot be read).
std::string ProgramPath();
// The folder holding the executable.
std::string ProgramFolder();
std::string CurrentDirectory();
bool ChangeDirectory(const std::string& folder);

}  // namespace plat
