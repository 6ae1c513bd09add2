#include "framework/core/application/CrashHandler.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>

#include "framework/core/util/Utf8Text.h"
#include "platform/os/Process.h"
#include "platform/os/ProgramPath.h"
#include "platform/os/Thread.h"

namespace zkf {

namespace {

constexpr int kMaxFrames = 128;
// The crash handler's own frames above the fault when the walk cannot find the faulting
// instruction (an uncaught exception has none).
constexpr int kOwnFrames = 2;
constexpr auto kLogWait = std::chrono::seconds(3);
constexpr auto kLineLookupTime = std::chrono::seconds(10);
// How long the faulting thread waits for the reporter to log the crash before it writes the
// first line itself: a reporter stuck on a lock the faulting thread holds must not hang the
// restart.
constexpr int kReportWaitMs = 30000;

struct CrashRecord {
    plat::FaultKind kind = plat::FaultKind::Unknown;
    bool exactFirst = false;
    int count = 0;
    uintptr_t frames[kMaxFrames] = {};
};

// Everything the signal handler touches is prepared at install time.
struct CrashState {
    std::mutex installMutex;
    std::atomic<bool> installed{false};
    std::atomic<CrashHook> hook{nullptr};
    std::atomic<int> crashingThread{0};
    std::atomic<int> reporterThread{0};
    int requestPipe[2] = {-1, -1};  // faulting thread -> reporter: 'c' crash, 's' stop
    int loggedPipe[2] = {-1, -1};   // reporter -> faulting thread: the lines are logged
    CrashRecord record;
    std::terminate_handler previousTerminate = nullptr;
    std::string program;
    long utcOffset = 0;  // seconds east of UTC, for the stamp the faulting thread writes itself
    plat::Thread reporter;
    std::atomic<bool> endScreen{false};  // a termination request arrived during the report
    std::atomic<pid_t> screen{0};        // the copy showing the crash screen
    std::atomic<int> areaX{0}, areaY{0}, areaWidth{0}, areaHeight{0};  // the panel's, 0 x 0 unknown
};

CrashState& State() {
    static CrashState* state = new CrashState;  // never destroyed: a late fault may still use it
    return *state;
}

// ---- signal-safe text -------------------------------------------------------------------

struct SafeText {
    char text[256];
    size_t length = 0;
    void Add(const char* s) {
        while (*s && length + 1 < sizeof text) text[length++] = *s++;
    }
    void AddNumber(long value, int digits) {
        char d[24];
        int n = 0;
        do {
            d[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value > 0 || n < digits);
        while (n > 0 && length + 1 < sizeof text) text[length++] = d[--n];
    }
};

void WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

}  // namespace

void WriteLogLineFromSignal(int fd, const char* text, long utcOffset) {
    if (fd < 0) return;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const long local = now.tv_sec + utcOffset;
    long days = local / 86400;
    const long secondOfDay = local % 86400;
    // Civil date from days since 1970 (Howard Hinnant's algorithm).
    days += 719468;
    const long era = days / 146097;
    const long dayOfEra = days - era * 146097;
    const long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long mp = (5 * dayOfYear + 2) / 153;
    const long day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const long month = mp < 10 ? mp + 3 : mp - 9;
    const long year = yearOfEra + era * 400 + (month <= 2);
    SafeText line;
    line.AddNumber(day, 2);
    line.Add("/");
    line.AddNumber(month, 2);
    line.Add("/");
    line.AddNumber(year % 100, 2);
    line.Add(" ");
    line.AddNumber(secondOfDay / 3600, 2);
    line.Add(":");
    line.AddNumber(secondOfDay / 60 % 60, 2);
    line.Add(":");
    line.AddNumber(secondOfDay % 60, 2);
    line.Add(".");
    line.AddNumber(now.tv_nsec / 1000000, 3);
    line.Add(" ZKF: ");
    line.Add(text);
    line.Add("\n");
    WriteAll(fd, line.text, line.length);
}

namespace {

// ---- the reporter thread ----------------------------------------------------------------

// A display or input device that one process holds exclusively (KMSDRM) must be free for the
// copy that shows the crash screen. The descriptor numbers stay taken (on /dev/null), so a
// thread still using them never writes into a file opened later under the same number.
void ReleaseExclusiveDevices() {
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) return;
    if (DIR* dir = opendir("/proc/self/fd")) {
        const int own = dirfd(dir);
        while (dirent* entry = readdir(dir)) {
            const int fd = atoi(entry->d_name);
            if (entry->d_name[0] == '.' || fd == own || fd == null) continue;
            char target[256];
            const std::string link = std::string("/proc/self/fd/") + entry->d_name;
            const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            target[n] = '\0';
            if (strncmp(target, "/dev/dri/", 9) == 0 || strncmp(target, "/dev/input/", 11) == 0)
                dup3(null, fd, O_CLOEXEC);
        }
        closedir(dir);
    }
    close(null);
}

void Report() {
    CrashState& state = State();
    const CrashRecord& record = state.record;
    const char* name = FaultName(record.kind);
    CrashLines().Clear();
    ZKFlog& log = TheLog();
    bool direct = false;
    auto logLines = [&](const std::vector<std::string>& lines) {
        if (!direct && log.WriteCrashLines(lines, kLogWait)) return;
        direct = true;
        WriteLogLinesDirect(log.CrashFileDescriptor(), lines);
    };

    // The fault is in the file before the slower look-up of names and lines starts.
    std::vector<std::string> lines = BuildCrashLines(name, {});
    logLines(lines);
    const auto addresses = WalkUntilRepeat(record.frames, record.count);
    lines = BuildCrashLines(name, plat::DescribeFrames(addresses, record.exactFirst, kLineLookupTime));
    for (const auto& line : lines) CrashLines().Add(line);
    logLines(std::vector<std::string>(lines.begin() + 1, lines.end()));
    WriteAll(state.loggedPipe[1], "l", 1);

    ReleaseExclusiveDevices();
    std::vector<std::string> argv = {state.program, kCrashScreenOption};
    if (state.areaWidth > 0 && state.areaHeight > 0)
        argv.push_back(kCrashAreaOption + std::to_string(state.areaX) + "," + std::to_string(state.areaY) + "," +
                       std::to_string(state.areaWidth) + "," + std::to_string(state.areaHeight));
    for (const auto& line : CrashLines().Lines()) argv.push_back(line);
    if (state.endScreen) _exit(kCrashExitCode);
    const pid_t screen = plat::SpawnProcess(argv);
    if (screen > 0) {
        state.screen = screen;
        // A request that came while the copy started has not reached it.
        if (state.endScreen) kill(screen, SIGTERM);
        plat::WaitProcess(screen, std::nullopt);
    }
    _exit(kCrashExitCode);
}

void ReporterLoop() {
    CrashState& state = State();
    state.reporterThread = plat::CurrentThreadId();
    // A fault sent from outside goes to any thread that takes it: never to the reporter while it
    // waits here, as it would then wait for its own report and end without a crash screen.
    sigset_t faults;
    sigemptyset(&faults);
    for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) sigaddset(&faults, signal);
    pthread_sigmask(SIG_BLOCK, &faults, nullptr);
    char request = 0;
    ssize_t n;
    do {
        n = read(state.requestPipe[0], &request, 1);
    } while (n < 0 && errno == EINTR);
    pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
    if (n == 1 && request == 'c') Report();
}

// ---- the faulting thread ----------------------------------------------------------------

[[noreturn]] __attribute__((noinline)) void HandleCrash(plat::FaultKind kind, uintptr_t faultInstruction) {
    CrashState& state = State();
    const int self = plat::CurrentThreadId();
    int first = 0;
    if (!state.crashingThread.compare_exchange_strong(first, self)) {
        // A fault while one is being reported: on the reporting threads nobody is left to
        // finish; any other thread waits for the report to end the process.
        if (first == self || self == state.reporterThread.load()) _exit(kCrashExitCode);
        for (;;) pause();
    }
    if (CrashHook hook = state.hook.load()) hook();

    CrashRecord& record = state.record;
    record.kind = kind;
    uintptr_t raw[kMaxFrames + kOwnFrames + 8];
    const int n = plat::CaptureStack(raw, static_cast<int>(sizeof raw / sizeof raw[0]));
    int start = -1;
    for (int i = 0; faultInstruction && i < n && start < 0; ++i)
        if (raw[i] == faultInstruction) start = i;
    record.exactFirst = start >= 0;
    if (start < 0) start = n < kOwnFrames ? n : kOwnFrames;
    record.count = 0;
    for (int i = start; i < n && record.count < kMaxFrames; ++i) record.frames[record.count++] = raw[i];

    if (state.requestPipe[1] >= 0) {
        WriteAll(state.requestPipe[1], "c", 1);
        pollfd logged{state.loggedPipe[0], POLLIN, 0};
        int ready;
        do {
            ready = poll(&logged, 1, kReportWaitMs);
        } while (ready < 0 && errno == EINTR);
        // Logged: the reporter shows the screen and ends the process.
        if (ready > 0)
            for (;;) pause();
    }
    SafeText fatal;
    fatal.Add("FATAL ERROR: ");
    fatal.Add(FaultName(kind));
    fatal.text[fatal.length] = '\0';
    WriteLogLineFromSignal(TheLog().CrashFileDescriptor(), fatal.text, state.utcOffset);
    _exit(kCrashExitCode);
}

__attribute__((noinline)) void OnFaultSignal(int signal, siginfo_t* info, void* context) {
    HandleCrash(plat::ClassifyFault(signal, info, context), plat::FaultInstruction(context));
}

__attribute__((noinline)) void OnTerminate() {
    HandleCrash(plat::FaultKind::Unknown, 0);
}

void ClosePipe(int (&fds)[2]) {
    for (int& fd : fds) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

}  // namespace

// ---- public ------------------------------------------------------------------------------

void InstallCrashHandler(bool install, CrashHook hook) {
    CrashState& state = State();
    std::lock_guard lock(state.installMutex);
    state.hook = hook;
    if (!install) {
        if (!state.installed) return;
        plat::InstallFaultSignals(nullptr);
        std::set_terminate(state.previousTerminate);
        WriteAll(state.requestPipe[1], "s", 1);
        state.reporter.Join();
        ClosePipe(state.requestPipe);
        ClosePipe(state.loggedPipe);
        state.installed = false;
        return;
    }
    if (state.installed) return;
    plat::InstallAlternateSignalStack();
    plat::PrepareStackCapture();
    state.program = plat::ProgramPath();
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    state.utcOffset = local.tm_gmtoff;
    state.crashingThread = 0;
    if (pipe2(state.requestPipe, O_CLOEXEC) == 0 && pipe2(state.loggedPipe, O_CLOEXEC) == 0)
        state.reporter = plat::Thread("jx-crash", ReporterLoop);
    else
        ClosePipe(state.requestPipe);
    state.previousTerminate = std::set_terminate(OnTerminate);
    plat::InstallFaultSignals(OnFaultSignal);
    state.installed = true;
}

void CrashLineList::Add(const std::string& text) {
    if (count_ >= kMaxLines) return;
    const std::string_view cut = CutUtf8(text, ZKFlog::kTextSize - 1);
    memcpy(text_[count_], cut.data(), cut.size());
    text_[count_][cut.size()] = '\0';
    ++count_;
}

std::vector<std::string> CrashLineList::Lines() const {
    return std::vector<std::string>(text_, text_ + count_);
}

CrashLineList& CrashLines() {
    static CrashLineList* lines = new CrashLineList;
    return *lines;
}

const char* FaultName(plat::FaultKind kind) {
    switch (kind) {
        case plat::FaultKind::AccessRead:
            return "EXCEPTION_ACCESS_VIOLATION (READ)";
        case plat::FaultKind::AccessWrite:
            return "EXCEPTION_ACCESS_VIOLATION (WRITE)";
        case plat::FaultKind::IllegalInstruction:
            return "EXCEPTION_ILLEGAL_INSTRUCTION";
        case plat::FaultKind::FloatDivideByZero:
            return "EXCEPTION_FLT_DIVIDE_BY_ZERO";
        case plat::FaultKind::IntDivideByZero:
            return "EXCEPTION_INT_DIVIDE_BY_ZERO";
        case plat::FaultKind::StackOverflow:
            return "EXCEPTION_STACK_OVERFLOW";
        case plat::FaultKind::Unknown:
            break;
    }
    return "EXCEPTION_UNKNOWN";
}

std::vector<std::string> BuildCrashLines(const char* faultName, const std::vector<plat::StackFrame>& frames) {
    auto cut = [](const std::string& text) { return std::string(CutUtf8(text, ZKFlog::kTextSize - 1)); };
    std::vector<std::string> lines = {cut(std::string("FATAL ERROR: ") + faultName)};
    for (const auto& frame : frames) {
        if (frame.name.empty()) continue;
        std::string line = "    " + frame.name;
        if (frame.line > 0) line += ":" + std::to_string(frame.line);
        lines.push_back(cut(line));
    }
    return lines;
}

std::vector<uintptr_t> WalkUntilRepeat(const uintptr_t* addresses, int count) {
    std::vector<uintptr_t> walk;
    for (int i = 0; i < count; ++i) {
        if (addresses[i] == 0 || (i > 0 && addresses[i] == addresses[i - 1])) break;
        walk.push_back(addresses[i]);
    }
    return walk;
}

void WriteLogLinesDirect(int fd, const std::vector<std::string>& lines) {
    if (fd < 0) return;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm tm {};
    localtime_r(&now.tv_sec, &tm);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%d/%m/%y %H:%M:%S", &tm);
    for (const auto& line : lines) {
        char text[ZKFlog::kTextSize + 64];
        const int n = snprintf(text, sizeof text, "%s.%03d ZKF: %s\n", stamp, static_cast<int>(now.tv_nsec / 1000000),
                               std::string(CutUtf8(line, ZKFlog::kTextSize - 1)).c_str());
        if (n > 0) WriteAll(fd, text, std::min(static_cast<size_t>(n), sizeof text - 1));
    }
}

bool EndCrashScreen() {
    CrashState& state = State();
    if (state.crashingThread.load() == 0) return false;
    state.endScreen = true;
    if (const pid_t screen = state.screen.load(); screen > 0) kill(screen, SIGTERM);
    return true;
}

bool IsCrashScreenMode(int argc, char** argv) {
    return argc >= 2 && argv[1] && strcmp(argv[1], kCrashScreenOption) == 0;
}

void SetCrashScreenArea(int x, int y, int width, int height) {
    CrashState& state = State();
    state.areaX = x;
    state.areaY = y;
    state.areaWidth = width;
    state.areaHeight = height;
}

}  // namespace zkf
