#pragma once
// Clients, a temporary web folder, test resources and the simulated printer web server for the
// web server's tests.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "framework/http/request/HttpByteSource.h"
#include "framework/http/resources/ZKFhttpresource.h"

namespace httptest {

namespace fs = std::filesystem;

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "jx-http-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const std::string& Path() const { return path_; }
    void Write(const std::string& relative, const std::string& content) const {
        const fs::path file = fs::path(path_) / relative;
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
    }

private:
    std::string path_;
};

// Bytes from memory in pieces of a fixed size (1 dribbles them byte by byte).
class MemorySource : public zkf::HttpByteSource {
public:
    explicit MemorySource(std::string data, size_t piece = 1 << 20) : data_(std::move(data)), piece_(piece) {}
    int32_t ReadSome(void* buffer, int32_t length) override {
        if (position_ >= data_.size()) return -1;
        const size_t take = std::min({size_t(length), piece_, data_.size() - position_});
        std::memcpy(buffer, data_.data() + position_, take);
        position_ += take;
        return int32_t(take);
    }
    bool SendInterim(std::string_view text) override {
        interim += text;
        return true;
    }
    std::string interim;

private:
    std::string data_;
    size_t piece_;
    size_t position_ = 0;
};

struct Reply {
    int status = 0;
    std::string head;                            // status line and header lines, as received
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    bool ok = false;
    std::string Header(const std::string& lowerName) const {
        auto it = headers.find(lowerName);
        return it == headers.end() ? "" : it->second;
    }
};

// A plain TCP client with a receive time-out, so a test never waits without end.
// With a socket time-out set, recv and send fail with EINTR instead of restarting whenever a
// signal is queued to the process, even one it ignores: a SIGCHLD from a program the server ran
// (zip for the log archive) while the spawning thread had every signal blocked. Those calls are
// made again; the time-out still bounds each wait.
class RawClient {
public:
    // from: the local address to connect from (another loopback address plays another host).
    RawClient(const std::string& host, uint16_t port, int timeoutMs = 5000, const std::string& from = "") {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        if (!from.empty()) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
            if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool Connected() const { return connected_; }
    int Fd() const { return fd_; }
    bool Send(const std::string& data) {
        ssize_t sent;
        do sent = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        while (sent < 0 && errno == EINTR);
        return sent == ssize_t(data.size());
    }
    // One reply; headOnly for the answer to HEAD. The body follows Content-Length, else the close.
    Reply ReadReply(bool headOnly = false) {
        Reply reply;
        std::string line;
        while (ReadLine(line)) {
            reply.head += line + "\r\n";
            if (line.empty()) break;
            if (reply.status == 0) {
                reply.status = std::atoi(line.substr(9, 3).c_str());
                continue;
            }
            const size_t colon = line.find(':');
            std::string name = line.substr(0, colon);
            for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
            std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            reply.headers[name] = value;
        }
        if (reply.status == 0) return reply;
        if (headOnly || reply.status == 304 || reply.status == 204 || reply.status / 100 == 1) {
            reply.ok = true;
            return reply;
        }
        if (reply.headers.count("content-length")) {
            const size_t length = std::strtoull(reply.headers["content-length"].c_str(), nullptr, 10);
            reply.ok = ReadExact(reply.body, length);
        } else {
            reply.body = ReadAll();
            reply.ok = true;
        }
        return reply;
    }
    // Everything until the server closes (or the time-out).
    std::string ReadAll() {
        std::string all = std::move(pending_);
        pending_.clear();
        char buffer[65536];
        for (;;) {
            const ssize_t got = Recv(buffer, sizeof buffer);
            if (got <= 0) break;
            all.append(buffer, size_t(got));
        }
        return all;
    }
    // Bytes up to and including marker; what was read when it never came.
    std::string ReadUntil(const std::string& marker) {
        while (pending_.find(marker) == std::string::npos)
            if (!Fill()) break;
        const size_t end = pending_.find(marker);
        const size_t take = end == std::string::npos ? pending_.size() : end + marker.size();
        std::string out = pending_.substr(0, take);
        pending_.erase(0, take);
        return out;
    }
    // Whether a reply (or the close) waits to be read within ms.
    bool Readable(int ms) {
        if (!pending_.empty()) return true;
        pollfd ready{fd_, POLLIN, 0};
        return ::poll(&ready, 1, ms) > 0;
    }
    // True when the server closed the connection (with no bytes left), false on bytes or time-out.
    bool ClosedByServer() {
        if (!pending_.empty()) return false;
        char byte = 0;
        return Recv(&byte, 1) == 0;
    }

private:
    ssize_t Recv(void* buffer, size_t length) {
        for (;;) {
            const ssize_t got = ::recv(fd_, buffer, length, 0);
            if (got >= 0 || errno != EINTR) return got;
        }
    }
    bool Fill() {
        char buffer[65536];
        const ssize_t got = Recv(buffer, sizeof buffer);
        if (got <= 0) return false;
        pending_.append(buffer, size_t(got));
        return true;
    }
    bool ReadLine(std::string& line) {
        for (;;) {
            const size_t lf = pending_.find('\n');
            if (lf != std::string::npos) {
                line = pending_.substr(0, lf);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                pending_.erase(0, lf + 1);
                return true;
            }
            if (!Fill()) return false;
        }
    }
    bool ReadExact(std::string& out, size_t length) {
        while (pending_.size() < length)
            if (!Fill()) return false;
        out = pending_.substr(0, length);
        pending_.erase(0, length);
        return true;
    }

    int fd_ = -1;
    bool connected_ = false;
    std::string pending_;
};

// A test resource whose answer is a function.
class FunctionResource : public zkf::ZKFhttpresource {
public:
    using Handler = std::function<zkf::HttpResult(zkf::ZKFhttpresource&, zkf::HttpRequest&)>;
    FunctionResource(const char* path, int level, bool secondPassOnly, Handler handler) : handler_(std::move(handler)) {
        SetPath(path, level, secondPassOnly);
    }
    zkf::HttpResult HandleRequest(zkf::HttpRequest* request) override { return handler_(*this, *request); }
    bool TakesBody() const override { return takesBody; }
    bool takesBody = true;

private:
    Handler handler_;
};

// Runs a program from an argument vector and gives its standard output.
inline std::optional<std::string> RunCapture(const std::vector<std::string>& argv, int timeoutSeconds = 20) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        alarm(unsigned(timeoutSeconds));
        execvp(args[0], args.data());
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[65536];
    for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(got));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) return std::nullopt;
    return text;
}

inline bool HaveProgram(const char* name) {
    return RunCapture({"sh", "-c", std::string("command -v ") + name}).value_or("") != "";
}

// The simulated printer web server on a loopback address, on a port the system picks.
class PrinterWebPeer {
public:
    explicit PrinterWebPeer(std::string host = "127.0.0.1") : host_(std::move(host)) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        const std::string script = std::string(JX_SOURCE_DIR) + "/tests/peers/sim_printer_web.py";
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            execlp("python3", "python3", "-u", script.c_str(), "--host", host_.c_str(), nullptr);
            _exit(127);
        }
        close(out[1]);
        events_ = out[0];
        std::string line;
        if (ReadLine(line, 10000) && line.find("\"ready\"") != std::string::npos)
            port_ = uint16_t(std::atoi(line.substr(line.find("\"port\": ") + 8).c_str()));
    }
    ~PrinterWebPeer() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (events_ >= 0) close(events_);
    }
    PrinterWebPeer(const PrinterWebPeer&) = delete;
    PrinterWebPeer& operator=(const PrinterWebPeer&) = delete;

    bool Ready() const { return port_ != 0; }
    uint16_t Port() const { return port_; }
    const std::string& Host() const { return host_; }
    // Events seen so far, one JSON object per line.
    std::string Events() {
        std::string line;
        while (ReadLine(line, 0)) seen_ += line + "\n";
        return seen_;
    }
    int Count(const std::string& fragment) {
        const std::string all = Events();
        int n = 0;
        for (size_t at = all.find(fragment); at != std::string::npos; at = all.find(fragment, at + 1)) ++n;
        return n;
    }

private:
    bool ReadLine(std::string& line, int timeoutMs) {
        for (;;) {
            const size_t lf = buffer_.find('\n');
            if (lf != std::string::npos) {
                line = buffer_.substr(0, lf);
                buffer_.erase(0, lf + 1);
                return true;
            }
            pollfd ready{events_, POLLIN, 0};
            if (::poll(&ready, 1, timeoutMs) <= 0) return false;
            char chunk[4096];
            const ssize_t got = ::read(events_, chunk, sizeof chunk);
            if (got <= 0) return false;
            buffer_.append(chunk, size_t(got));
        }
    }

    std::string host_;
    pid_t pid_ = -1;
    int events_ = -1;
    uint16_t port_ = 0;
    std::string buffer_;
    std::string seen_;
};

// Base64 as a Basic authorization header carries it.
inline std::string Base64(const std::string& text) {
    static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < text.size(); i += 3) {
        uint32_t n = uint32_t(uint8_t(text[i])) << 16;
        if (i + 1 < text.size()) n |= uint32_t(uint8_t(text[i + 1])) << 8;
        if (i + 2 < text.size()) n |= uint8_t(text[i + 2]);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += i + 1 < text.size() ? kAlphabet[(n >> 6) & 63] : '=';
        out += i + 2 < text.size() ? kAlphabet[n & 63] : '=';
    }
    return out;
}

}  // namespace httptest
