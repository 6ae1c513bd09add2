#pragma once
// Starting the real program (or the start-up probe) as a child, in a program folder of its own.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern "C" char** environ;

namespace startup {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kTimedOut = -1000;

class ProgramFolder {
public:
    // A fresh folder holding a copy of the program, its "Logs" folder, and a lock folder
    // of its own so parallel tests never share a lock.
    explicit ProgramFolder(const std::string& program) {
        std::string t = (fs::temp_directory_path() / "jx-e2e-XXXXXX").string();
        root_ = mkdtemp(t.data());
        fs::create_directory(root_ + "/Logs");
        fs::create_directory(root_ + "/lock");
        binary_ = root_ + "/" + fs::path(program).filename().string();
        fs::copy_file(program, binary_);
    }
    ~ProgramFolder() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    const std::string& root() const { return root_; }
    const std::string& binary() const { return binary_; }
    std::string operator/(const std::string& name) const { return root_ + "/" + name; }

private:
    std::string root_;
    std::string binary_;
};

// Starts binary with args (argv[0] is the binary) in cwd with the extra environment, its
// standard output into the file `output` when one is named.
// Everything is prepared before the fork: the child only changes folder and execs.
inline pid_t Start(const ProgramFolder& folder, const std::vector<std::string>& args, const std::string& cwd,
                   const std::vector<std::pair<std::string, std::string>>& env = {}, const std::string& output = "") {
    std::vector<std::string> settings = {"JX_LOCK_DIR=" + (folder / "lock")};
    for (const auto& [k, v] : env) settings.push_back(k + "=" + v);
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string key = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const auto& s : settings) replaced |= s.rfind(key, 0) == 0;
        if (!replaced) settings.push_back(entry);
    }
    std::vector<char*> envp;
    for (auto& s : settings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(folder.binary().c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const int out = output.empty() ? -1 : ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t pid = fork();
    if (pid != 0) {
        if (out >= 0) ::close(out);
        return pid;
    }
    if (out >= 0 && dup2(out, 1) < 0) _exit(122);
    if (chdir(cwd.c_str()) != 0) _exit(120);
    execve(argv[0], argv.data(), envp.data());
    _exit(121);
}

// The exit code, or kTimedOut (the child is then killed and reaped).
inline int WaitExit(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        const pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
        if (w < 0) return kTimedOut;
        std::this_thread::sleep_for(10ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return kTimedOut;
}

inline bool Running(pid_t pid) {
    return waitpid(pid, nullptr, WNOHANG) == 0;
}

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

inline std::vector<std::string> LogFiles(const ProgramFolder& folder) {
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(folder / "Logs"))
        if (e.path().extension() == ".log") files.push_back(e.path().string());
    return files;
}

// How often text stands in the program's log files.
inline size_t LogCount(const ProgramFolder& folder, const std::string& text) {
    size_t n = 0;
    for (const std::string& file : LogFiles(folder)) {
        const std::string log = ReadText(file);
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    }
    return n;
}

// Waits until the only log file holds text; returns its path or "".
inline std::string WaitForLogText(const ProgramFolder& folder, const std::string& text,
                                  std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& f : LogFiles(folder))
            if (ReadText(f).find(text) != std::string::npos) return f;
        std::this_thread::sleep_for(20ms);
    }
    return "";
}

}  // namespace startup
