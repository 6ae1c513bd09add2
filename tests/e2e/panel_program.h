#pragma once
// The program with its panel on a private X server, as the end-to-end panel tests run it: the
// program folder as scripts/stage makes it (three plain-folder disks), the program a child.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/gfx/Bitmap.h"
#include "tests/e2e/startup_support.h"

namespace paneltest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kWidth = 1920, kHeight = 1080;

class PanelProgram {
public:
    PanelProgram() {
        std::string t = (fs::temp_directory_path() / "jx-panel-e2e-XXXXXX").string();
        root_ = mkdtemp(t.data());
        const std::string stage =
            "bash '" JX_SOURCE_DIR "/scripts/stage' '" JX_BINARY_DIR "' '" + root_ + "' >/dev/null";
        staged_ = std::system(stage.c_str()) == 0;
    }
    ~PanelProgram() {
        if (pid_ > 0) Stop();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    bool Staged() const { return staged_; }
    std::string operator/(const std::string& name) const { return root_ + "/" + name; }

    void Start(const std::vector<std::string>& args, const std::vector<std::string>& env) {
        std::vector<std::string> argv = {root_ + "/jovarex"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> av;
        for (std::string& a : argv) av.push_back(a.data());
        av.push_back(nullptr);
        std::vector<std::string> settings = env;
        std::vector<char*> ev;
        for (std::string& s : settings) ev.push_back(s.data());
        for (char** e = environ; *e; ++e) ev.push_back(*e);  // the first of a name wins
        ev.push_back(nullptr);
        const std::string out = root_ + "/terminal.txt";
        pid_ = fork();
        if (pid_ == 0) {
            if (chdir(root_.c_str()) != 0) _exit(120);
            const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) dup2(fd, STDOUT_FILENO);
            execve(av[0], av.data(), ev.data());
            _exit(121);
        }
    }
    // SIGTERM, then the exit code (startup::kTimedOut when it had to be killed).
    int Stop() {
        kill(pid_, SIGTERM);
        const int code = startup::WaitExit(pid_, 20s);
        pid_ = -1;
        return code;
    }
    pid_t Pid() const { return pid_; }
    std::string Terminal() const { return startup::ReadText(root_ + "/terminal.txt"); }
    std::string Log() const {
        std::string text;
        for (const auto& e : fs::directory_iterator(root_ + "/Logs"))
            if (e.path().extension() == ".log") text += startup::ReadText(e.path().string());
        return text;
    }

private:
    std::string root_;
    bool staged_ = false;
    pid_t pid_ = -1;
};

// Where the program's own ports listen: a loopback address no other test process has (distinct
// for every process id below 62 500). Parallel ctest runs the panel tests side by side, and a
// port another run holds stops the program's start on an error box.
inline std::string ListenAddress() {
    const int pid = int(getpid());
    return "127.66." + std::to_string(pid % 250 + 1) + "." + std::to_string(pid / 250 % 250 + 1);
}

inline bool IsMainPage(const plat::Bitmap& screen) {
    // The layout view's white paper and the source list's white ground; the start-up page has
    // its boot ground there.
    return (screen.At(1000, 600) & 0xFFFFFF) == 0xFFFFFF && (screen.At(1700, 600) & 0xFFFFFF) == 0xFFFFFF;
}

}  // namespace paneltest
