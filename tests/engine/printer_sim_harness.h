/*
 * Each SimPrinter forks a python3 child, writes JSON commands to its stdin and collects its stdout
 * lines on a reader thread. Every line is kept for the life of the object. The wait helpers count
 * matching lines in that history under a mutex and are woken by a condition variable as each line
 * arrives. Command relies on the simulator printing one done line per command. The destructor
 * quits, reaps and, if needed, kills the child before joining the reader.
 */
#pragma once
// Starts the Python printer simulator on a loopback address of its own and scripts it.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class SimPrinter {
public:
    // A loopback address no other test process uses at the same time (parallel ctest).
    static std::string UniqueHost() {
        // Shared by every SimPrinter in the process; the second part of the address changes with
        // each new simulator.
        static std::atomic<int> next{0};
        const int n = next++;
        // pid 1000 gives 1000 / 254 + 1 = 4 and 1000 % 254 + 1 = 239, so the first simulator of
        // that process gets 127.16.4.239.
        const int spread = int(getpid()) % 64516;  // 254 x 254 addresses per test number
        return "127." + std::to_string(16 + n % 200) + "." + std::to_string(spread / 254 + 1) + "." +
               std::to_string(spread % 254 + 1);
    }

    explicit SimPrinter(std::string host = UniqueHost()) : host_(std::move(host)) {
        // A simulator that died must fail the test, not kill it with SIGPIPE on the next command.
        signal(SIGPIPE, SIG_IGN);
        int in[2], out[2];
        // If a pipe fails, the object stays not ready, and every later Command returns false
        // because toSim_ is still -1.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        const std::string script = std::string(JX_SOURCE_DIR) + "/tests/peers/sim_printer.py";
        pid_ = fork();
        if (pid_ == 0) {
            // dup2 makes stdin and stdout copies without the close-on-exec flag, so they survive
            // execlp while the original pipe ends close.
            dup2(in[0], 0);
            dup2(out[1], 1);
            // -u makes Python write unbuffered, so each line reaches the reader as soon as it is
            // printed.
            execlp("python3", "python3", "-u", script.c_str(), "--host", host_.c_str(), nullptr);
            // _exit skips the atexit handlers and stream flushes the forked child inherited; 127
            // marks a failed exec.
            _exit(127);
        }
        // The parent closes the child's ends, so the reader sees end of file once the child exits.
        close(in[0]);
        close(out[1]);
        toSim_ = in[1];
        fromSim_ = out[0];
        reader_ = std::thread([this] { ReadLoop(); });
        // Waits up to 10 s for the ready line; tests check Ready() before scripting anything.
        ready_ = WaitFor("\"ready\"", std::chrono::seconds(10));
    }

    ~SimPrinter() {
        // quit is sent first; closing stdin afterwards also gives the simulator end of file.
        Command(R"({"cmd": "quit"})");
        if (toSim_ >= 0) close(toSim_);
        if (pid_ > 0) {
            int status = 0;
            // Up to 50 polls of 20 ms give the child about a second to exit before SIGKILL.
            for (int i = 0; i < 50 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (waitpid(pid_, &status, WNOHANG) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
        }
        // The reader is joined only after the child is gone, because its read ends on end of file
        // when the child's stdout closes.
        if (reader_.joinable()) reader_.join();
        if (fromSim_ >= 0) close(fromSim_);
    }

    bool Ready() const { return ready_; }
    const std::string& Host() const { return host_; }

    // Sends one JSON command and waits until the simulator has carried it out.
    bool Command(const std::string& json, std::chrono::milliseconds wait = std::chrono::seconds(10)) {
        if (toSim_ < 0) return false;
        // The done lines are counted before writing, so only the next done line satisfies the
        // wait.
        const std::size_t before = CountOf("\"done\"");
        const std::string line = json + "\n";
        if (write(toSim_, line.data(), line.size()) != ssize_t(line.size())) return false;
        return WaitCount("\"done\"", before + 1, wait);
    }

    bool WaitFor(const std::string& fragment, std::chrono::milliseconds wait) { return WaitCount(fragment, 1, wait); }

    // Counts every line received so far, not just new ones, so a fragment seen earlier already
    // satisfies the wait. Tests that need a second occurrence ask for a count of 2.
    bool WaitCount(const std::string& fragment, std::size_t count, std::chrono::milliseconds wait) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, wait, [&] { return CountLocked(fragment) >= count; });
    }

    std::size_t CountOf(const std::string& fragment) {
        std::lock_guard lock(mutex_);
        return CountLocked(fragment);
    }

    std::vector<std::string> Lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

    // The codes of the status requests, in the order they came.
    std::vector<int> RequestedCodes() {
        std::vector<int> codes;
        for (const std::string& line : Lines()) {
            if (line.find("\"status_request\"") == std::string::npos) continue;
            const auto at = line.find("\"code\": ");
            // 8 is the length of "code": plus its space. stoi reads the digits after it and stops
            // at the first non-digit.
            if (at != std::string::npos) codes.push_back(std::stoi(line.substr(at + 8)));
        }
        return codes;
    }

private:
    std::size_t CountLocked(const std::string& fragment) const {
        std::size_t n = 0;
        for (const std::string& line : lines_)
            if (line.find(fragment) != std::string::npos) ++n;
        return n;
    }

    // Reads chunks of any size, stores each complete line and notifies waiters after the lock is
    // released. A trailing piece without a newline is dropped when the pipe ends.
    void ReadLoop() {
        std::string pending;
        char buffer[4096];
        for (;;) {
            const ssize_t got = read(fromSim_, buffer, sizeof buffer);
            if (got <= 0) break;
            pending.append(buffer, std::size_t(got));
            std::size_t end;
            while ((end = pending.find('\n')) != std::string::npos) {
                {
                    std::lock_guard lock(mutex_);
                    lines_.push_back(pending.substr(0, end));
                }
                changed_.notify_all();
                pending.erase(0, end + 1);
            }
        }
    }

    std::string host_;
    pid_t pid_ = -1;
    int toSim_ = -1;
    int fromSim_ = -1;
    bool ready_ = false;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Every line from the simulator in arrival order, never cleared.
    std::vector<std::string> lines_;
};
