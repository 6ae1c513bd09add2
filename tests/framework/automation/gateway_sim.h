/*
 * Runs the Python gateway simulator as a child process on a loopback network reserved by
 * NetworkClaim, with one pipe carrying commands in and a reader thread splitting its output into
 * lines. Command writes one JSON line and waits for one more "done" line, and WaitFor and
 * WaitCount block on a condition variable until enough kept lines contain a fragment. Requests and
 * Codes parse those lines back into the commands each CPU received. The destructor asks the
 * simulator to quit, kills it if it lingers, and only then joins the reader, whose read ends when
 * the child's output closes.
 */
#pragma once
// Starts the gateway CPU simulator (tests/peers/sim_gateway.py) on a loopback network of its own
// and scripts it; every line it prints is kept as an event.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zkf::test {

// A loopback network "127.A.B" held for this object's life: a lock file per network, so test
// processes running at the same time (parallel ctest) never share one, whatever their pids.
class NetworkClaim {
public:
    // Candidates go 127.200.1 to 127.200.250, then 127.201.1 and so on: n = 250 gives 127.201.1
    // and the last, n = 12499, gives 127.249.250. The loop stops at the first file locked without
    // blocking.
    NetworkClaim() {
        // The lowest free one, so the few lock files are used again and again.
        constexpr int kNetworks = 50 * 250;
        for (int n = 0; n < kNetworks && fd_ < 0; ++n) {
            const std::string candidate = "127." + std::to_string(200 + n / 250) + "." + std::to_string(1 + n % 250);
            const std::string lock = (std::filesystem::temp_directory_path() / ("jx-gateway-" + candidate)).string();
            // The flock belongs to the open descriptor, so a process that ends frees its network;
            // the lock files themselves are never removed.
            const int fd = open(lock.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
            if (fd < 0) continue;
            if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
                fd_ = fd;
                network_ = candidate;
            } else {
                // Another process holds this network, so the descriptor is closed and the next
                // candidate tried.
                close(fd);
            }
        }
    }
    // Closing the descriptor releases the flock and with it the network.
    ~NetworkClaim() {
        if (fd_ >= 0) close(fd_);
    }
    NetworkClaim(const NetworkClaim&) = delete;
    NetworkClaim& operator=(const NetworkClaim&) = delete;
    const std::string& Network() const { return network_; }

private:
    int fd_ = -1;
    std::string network_;
};

class GatewaySim {
public:
    GatewaySim(const std::string& cpus, const std::string& config) : network_(claim_.Network()) {
        // With SIGPIPE ignored, writing to a simulator that has exited makes write fail instead of
        // ending the test process.
        signal(SIGPIPE, SIG_IGN);
        int in[2], out[2];
        // in carries commands to the child's stdin and out brings its stdout back; O_CLOEXEC keeps
        // the pipe ends out of the exec'd program, except the two that dup2 installs as 0 and 1,
        // which lose the flag.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        const std::string script = std::string(JX_SOURCE_DIR) + "/tests/peers/sim_gateway.py";
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            execlp("python3", "python3", "-u", script.c_str(), "--network", network_.c_str(), "--cpus", cpus.c_str(),
                   "--config", config.c_str(), nullptr);
            // Reached only if python3 could not be started; _exit leaves the forked copy without
            // running the parent's destructors or atexit handlers.
            _exit(127);
        }
        // The parent closes the child's ends so the reader sees end-of-file once the child exits.
        close(in[0]);
        close(out[1]);
        toSim_ = in[1];
        fromSim_ = out[0];
        reader_ = std::thread([this] { ReadLoop(); });
        // ready_ stays false if no line containing "ready" appears within 20 s.
        ready_ = WaitFor("\"ready\"", std::chrono::seconds(20));
    }

    ~GatewaySim() {
        // Up to 5 s for the quit command's "done"; closing the command pipe then gives the
        // simulator end-of-file on its input.
        Command(R"({"cmd": "quit"})", std::chrono::seconds(5));
        if (toSim_ >= 0) close(toSim_);
        if (pid_ > 0) {
            int status = 0;
            // Polls for up to 100 x 20 ms = 2 s, then kills the child and reaps it.
            for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (waitpid(pid_, &status, WNOHANG) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
        }
        // Joined only after the child is gone, since the reader's read blocks until the pipe
        // closes.
        if (reader_.joinable()) reader_.join();
        if (fromSim_ >= 0) close(fromSim_);
    }

    bool Ready() const { return ready_; }
    const std::string& Network() const { return network_; }

    bool Command(const std::string& json, std::chrono::milliseconds wait = std::chrono::seconds(20)) {
        if (toSim_ < 0) return false;
        // Counting "done" lines before writing keeps an earlier command's "done" from satisfying
        // this one.
        const size_t before = CountOf("\"done\"");
        const std::string line = json + "\n";
        if (write(toSim_, line.data(), line.size()) != ssize_t(line.size())) return false;
        return WaitCount("\"done\"", before + 1, wait);
    }

    // Every line the simulator printed before now has been read once this returns.
    bool Sync() { return Command(R"({"cmd": "sync"})"); }

    bool WaitFor(const std::string& fragment, std::chrono::milliseconds wait = std::chrono::seconds(20)) {
        return WaitCount(fragment, 1, wait);
    }
    bool WaitCount(const std::string& fragment, size_t count,
                   std::chrono::milliseconds wait = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        // The predicate is checked under mutex_ on entry and after each notification from the
        // reader.
        return changed_.wait_for(lock, wait, [&] { return CountLocked(fragment) >= count; });
    }
    size_t CountOf(const std::string& fragment) {
        std::lock_guard lock(mutex_);
        return CountLocked(fragment);
    }
    std::vector<std::string> Lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

    struct Request {
        int code = 0;
        std::vector<uint8_t> bytes;
    };
    // The command requests CPU n received, in order.
    std::vector<Request> Requests(int cpu) {
        std::vector<Request> out;
        // The trailing comma keeps cpu 1 from also matching cpu 10 and above.
        const std::string tag = "\"ev\": \"cmd\", \"cpu\": " + std::to_string(cpu) + ",";
        for (const std::string& line : Lines()) {
            if (line.find(tag) == std::string::npos) continue;
            Request r;
            r.code = std::stoi(Field(line, "code"));
            const std::string hex = Field(line, "hex");
            // Two hex digits per byte; an odd last digit is ignored.
            for (size_t i = 0; i + 1 < hex.size(); i += 2)
                r.bytes.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
            out.push_back(r);
        }
        return out;
    }
    std::vector<int> Codes(int cpu) {
        std::vector<int> codes;
        for (const Request& r : Requests(cpu)) codes.push_back(r.code);
        return codes;
    }

    // The value of "key" in a JSON line as text (numbers, true/false, or a string's contents).
    static std::string Field(const std::string& line, const std::string& key) {
        const std::string tag = "\"" + key + "\": ";
        size_t at = line.find(tag);
        if (at == std::string::npos) return "";
        at += tag.size();
        // A quoted value runs to the next quote; any other runs to the next comma or closing
        // brace.
        if (line[at] == '"') {
            size_t end = line.find('"', at + 1);
            return line.substr(at + 1, end - at - 1);
        }
        size_t end = line.find_first_of(",}", at);
        return line.substr(at, end - at);
    }

private:
    size_t CountLocked(const std::string& fragment) const {
        size_t n = 0;
        // A line counts once however often the fragment appears in it.
        for (const std::string& line : lines_) n += line.find(fragment) != std::string::npos;
        return n;
    }

    void ReadLoop() {
        std::string pending;
        char buffer[4096];
        for (;;) {
            const ssize_t got = read(fromSim_, buffer, sizeof buffer);
            // End-of-file or a read error ends the loop, and a last piece without a newline is
            // never kept.
            if (got <= 0) break;
            pending.append(buffer, size_t(got));
            size_t end;
            while ((end = pending.find('\n')) != std::string::npos) {
                {
                    std::lock_guard lock(mutex_);
                    lines_.push_back(pending.substr(0, end));
                }
                // Notified after the lock is released, so woken waiters can take it at once.
                changed_.notify_all();
                pending.erase(0, end + 1);
            }
        }
    }

    NetworkClaim claim_;  // before network_, which copies it
    std::string network_;
    pid_t pid_ = -1;
    int toSim_ = -1;
    int fromSim_ = -1;
    bool ready_ = false;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

}  // namespace zkf::test
