/*
 * Helpers for the os tests. TempFolder creates a unique folder under the temporary directory with
 * mkdtemp and removes it, with everything inside, when it goes out of scope. Its operator/ joins a
 * name onto that folder. ReadText and WriteText move whole files as raw bytes, and WriteScript
 * builds on WriteText to leave an executable shell script that the tests put in place of real
 * tools.
 */
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// A fresh folder under the temporary directory, removed with everything in it.
class TempFolder {
public:
    TempFolder() {
        std::string t = (std::filesystem::temp_directory_path() / "jx-os-XXXXXX").string();
        // mkdtemp fills in the XXXXXX inside t's own buffer and returns that buffer, so path_
        // receives the name of the folder it created.
        path_ = mkdtemp(t.data());
    }
    ~TempFolder() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline void WriteScript(const std::string& path, const std::string& body) {
    WriteText(path, "#!/bin/sh\n" + body);
    // owner_all gives the owner read, write and execute, so the script can be run directly through
    // its #!/bin/sh line.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}
