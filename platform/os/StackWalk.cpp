#include "platform/os/StackWalk.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/os/ProgramPath.h"

extern "C" char** environ;

namespace plat {

namespace {

std::mutex g_programMutex;
std::string g_lineProgram = "addr2line";

std::string Demangle(const char* name) {
    if (!name || !*name) return {};
    int status = 0;
    char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status != 0 || !plain) return name;
    std::string out = plain;
    free(plain);
    return out;
}

// Runs argv with its output read into text; false when it cannot start, fails or takes longer
// than timeout (it is then killed and reaped).
bool RunForOutput(const std::vector<std::string>& argv, std::chrono::milliseconds timeout, std::string& text) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int started = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (started != 0) {
        close(fds[0]);
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool timedOut = false;
    char buffer[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (timedOut) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return !timedOut && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Lookup {
    size_t frame;
    uintptr_t offset;
};

// One run of the line program per module: two output lines per address, the function and
// "file:line" ("??" and "??:0" or "file:?" when unknown).
void AddSourceLines(const std::string& module, bool mainProgram, const std::vector<Lookup>& lookups,
                    std::chrono::milliseconds timeout, std::vector<StackFrame>& frames) {
    std::string program;
    {
        std::lock_guard lock(g_programMutex);
        program = g_lineProgram;
    }
    std::vector<std::string> argv = {program, "-C", "-f", "-e", module};
    char hex[24];
    for (const auto& l : lookups) {
        snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(l.offset));
        argv.push_back(hex);
    }
    std::string text;
    if (!RunForOutput(argv, timeout, text)) return;
    size_t pos = 0;
    auto nextLine = [&](std::string& line) {
        if (pos >= text.size()) return false;
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        line = text.substr(pos, end - pos);
        pos = end + 1;
        return true;
    };
    for (const auto& l : lookups) {
        std::string function, place;
        if (!nextLine(function) || !nextLine(place)) return;
        StackFrame& frame = frames[l.frame];
        int line = 0;
        const size_t colon = place.rfind(':');
        if (colon != std::string::npos && place.compare(0, 2, "??") != 0) line = atoi(place.c_str() + colon + 1);
        // Without debug information the line program names the nearest exported symbol, which
        // for a library's internal function is an unrelated one; the program's own symbol table
        // is complete.
        if (function != "??" && !function.empty() && (line > 0 || mainProgram)) frame.name = function;
        if (line > 0) frame.line = line;
    }
}

}  // namespace

void PrepareStackCapture() {
    void* one[1];
    backtrace(one, 1);
}

int CaptureStack(uintptr_t* out, int max) {
    static_assert(sizeof(void*) == sizeof(uintptr_t));
    return backtrace(reinterpret_cast<void**>(out), max);
}

void SetLineProgram(std::string program) {
    std::lock_guard lock(g_programMutex);
    g_lineProgram = program.empty() ? "addr2line" : std::move(program);
}

std::vector<StackFrame> DescribeFrames(const std::vector<uintptr_t>& addresses, bool exactFirst,
                                       std::chrono::milliseconds timeout) {
    std::vector<StackFrame> frames(addresses.size());
    std::map<std::string, std::vector<Lookup>> byModule;
    const std::string program = ProgramPath();
    for (size_t i = 0; i < addresses.size(); ++i) {
        frames[i].address = addresses[i];
        if (addresses[i] == 0) continue;
        // A return address points after the call; the call itself is one byte before.
        const uintptr_t at = addresses[i] - (exactFirst && i == 0 ? 0 : 1);
        Dl_info info{};
        link_map* module = nullptr;
        if (!dladdr1(reinterpret_cast<void*>(at), &info, reinterpret_cast<void**>(&module), RTLD_DL_LINKMAP) || !module)
            continue;
        // dladdr names the nearest exported symbol below the address, which for an internal
        // function is some unrelated one: the name counts only when the symbol covers it.
        Dl_info symbolInfo{};
        void* entry = nullptr;
        if (dladdr1(reinterpret_cast<void*>(at), &symbolInfo, &entry, RTLD_DL_SYMENT) && entry &&
            symbolInfo.dli_saddr &&
            at < reinterpret_cast<uintptr_t>(symbolInfo.dli_saddr) + static_cast<const ElfW(Sym)*>(entry)->st_size)
            frames[i].name = Demangle(symbolInfo.dli_sname);
        const std::string path = module->l_name && module->l_name[0] ? module->l_name : program;
        if (path.empty() || path[0] != '/') continue;  // the vDSO has no file
        byModule[path].push_back({i, at - module->l_addr});
    }
    // One time budget for all modules, so a slow look-up cannot hold the crash path for long.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (const auto& [module, lookups] : byModule) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        AddSourceLines(module, module == program, lookups, left, frames);
    }
    return frames;
}

}  // namespace plat
