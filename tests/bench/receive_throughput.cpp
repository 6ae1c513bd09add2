// One large job over loopback into the data receiver, next to the same bytes sent over a plain
// TCP connection into a file, and next to the frame parser alone on the same socket path.
// JX_BENCH_BYTES sets the raster size (default 2 GiB), JX_BENCH_DISKS the array size (1) and
// JX_BENCH_FOLDER where the disks are made (default /tmp; /dev/shm takes the disks out).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/queues/QueueDatabase.h"
#include "engine/rip/DataReceiver.h"
#include "engine/rip/RipFrameParser.h"
#include "engine/store/DiskArray.h"
#include "engine/store/JobEnvironment.h"
#include "engine/store/StoredJob.h"

using namespace zkf;
using namespace jx;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kWidth = 65536;  // 2 bits: 16 KiB a channel line
constexpr uint32_t kBpl = kWidth / 4;
constexpr int kChannels = 4;
constexpr int kDistinctLines = 64;

uint64_t EnvironmentNumber(const char* name, uint64_t fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::strtoull(value, nullptr, 10) : fallback;
}

void Frame(std::vector<uint8_t>& out, char letter, const std::vector<uint8_t>& payload) {
    out.push_back('X');
    out.push_back(uint8_t(letter));
    out.push_back(uint8_t(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
}

std::vector<uint8_t> Le(uint32_t value, int size) {
    std::vector<uint8_t> out;
    for (int i = 0; i < size; ++i) out.push_back(uint8_t(value >> (8 * i)));
    return out;
}

// The job's bytes: a header, then lines drawn from a pool that mixes noise, runs and sparse
// dots the way halftoned raster does.
struct JobStream {
    std::vector<uint8_t> header;
    std::vector<std::vector<uint8_t>> lines;  // each: the D frames and data of all channels, then XL
    std::vector<uint8_t> end;
    uint32_t lineCount = 0;

    explicit JobStream(uint64_t rasterBytes) {
        lineCount = uint32_t(std::max<uint64_t>(1, rasterBytes / (uint64_t{kBpl} * kChannels)));
        Frame(header, 'A', std::vector<uint8_t>(16, 0));
        const char title[] = "Benchmark job";
        Frame(header, 'J', std::vector<uint8_t>(title, title + sizeof title - 1));
        std::vector<uint8_t> size = Le(kWidth, 4);
        const auto count = Le(lineCount, 4);
        size.insert(size.end(), count.begin(), count.end());
        Frame(header, 'S', size);
        Frame(header, 'R', {0x58, 0x02, 0x58, 0x02});
        Frame(header, 'G', {3, 1, 2, 3});
        Frame(header, 'P', {1, 1, 0, 0});
        std::mt19937 random(7);
        for (int l = 0; l < kDistinctLines; ++l) {
            std::vector<uint8_t> line;
            for (int c = 0; c < kChannels; ++c) {
                std::vector<uint8_t> d = {uint8_t(c), 0};
                const auto count = Le(kBpl, 3);
                d.insert(d.end(), count.begin(), count.end());
                Frame(line, 'D', d);
                const size_t at = line.size();
                line.resize(at + kBpl);
                for (uint32_t i = 0; i < kBpl; ++i) {
                    const uint32_t kind = (l + c) % 4;
                    line[at + i] = kind == 0   ? uint8_t(random())
                                   : kind == 1 ? uint8_t((i / 97) * 0x55)
                                   : kind == 2 ? (random() % 16 == 0 ? uint8_t(random()) : 0)
                                               : uint8_t(0xE4);
                }
            }
            Frame(line, 'L', {0});
            lines.push_back(std::move(line));
        }
        Frame(end, 'E', {0});
    }

    uint64_t TotalBytes() const {
        uint64_t total = header.size() + end.size();
        for (uint32_t l = 0; l < lineCount; ++l) total += lines[l % kDistinctLines].size();
        return total;
    }
};

bool SendAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data += sent;
        size -= size_t(sent);
    }
    return true;
}

int Connect(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends the job; reads the greeting first when asked. Returns once the server closed.
void SendJob(uint16_t port, const JobStream& job, bool greeting) {
    const int fd = Connect(port);
    if (fd < 0) return;
    uint8_t buffer[64];
    size_t got = 0;
    while (greeting && got < 32) {
        const ssize_t n = ::recv(fd, buffer, 32 - got, 0);
        if (n <= 0) break;
        got += size_t(n);
    }
    SendAll(fd, job.header.data(), job.header.size());
    for (uint32_t l = 0; l < job.lineCount; ++l) {
        const auto& line = job.lines[l % kDistinctLines];
        if (!SendAll(fd, line.data(), line.size())) break;
    }
    SendAll(fd, job.end.data(), job.end.size());
    ::shutdown(fd, SHUT_WR);
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {}
    ::close(fd);
}

int ListenLoopback(uint16_t* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
    ::listen(fd, 1);
    socklen_t size = sizeof at;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size);
    *port = ntohs(at.sin_port);
    return fd;
}

// Baseline: the same bytes over a plain connection into one file, made durable at the end.
double PlainTransfer(const JobStream& job, const std::string& path) {
    uint16_t port = 0;
    const int listener = ListenLoopback(&port);
    const auto start = Clock::now();
    std::thread sender([&] { SendJob(port, job, false); });
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<uint8_t> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        if (::write(file, buffer.data(), size_t(n)) != n) break;
    }
    ::fsync(file);
    ::close(file);
    ::close(fd);
    sender.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::close(listener);
    fs::remove(path);
    return seconds;
}

// The parser alone on a socket, lines discarded: what reading and framing cost.
class FdSource : public RipByteSource {
public:
    explicit FdSource(int fd) : fd_(fd), buffer_(1 << 20) {}
    int32_t Read(void* out, int32_t length) override {
        auto* bytes = static_cast<uint8_t*>(out);
        int32_t copied = 0;
        while (copied < length) {
            if (at_ == filled_) {
                const ssize_t n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
                if (n <= 0) return -1;
                at_ = 0;
                filled_ = size_t(n);
            }
            const size_t take = std::min(filled_ - at_, size_t(length - copied));
            std::memcpy(bytes + copied, buffer_.data() + at_, take);
            at_ += take;
            copied += int32_t(take);
        }
        return copied;
    }

private:
    int fd_;
    std::vector<uint8_t> buffer_;
    size_t at_ = 0;
    size_t filled_ = 0;
};

class DiscardSink : public RipJobSink {
public:
    bool FirstLine() override { return true; }
    bool Line(const uint8_t* const[kChannels]) override { return true; }
    void End() override {}
    void Log(const char*) override {}
};

double ParserOnly(const JobStream& job) {
    uint16_t port = 0;
    const int listener = ListenLoopback(&port);
    const auto start = Clock::now();
    std::thread sender([&] { SendJob(port, job, false); });
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    JobHeader header;
    std::vector<uint8_t> preview;
    RipFrameParser parser(header, preview);
    FdSource source(fd);
    DiscardSink sink;
    parser.Run(source, sink);
    ::close(fd);
    sender.join();
    ::close(listener);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
    const uint64_t rasterBytes = EnvironmentNumber("JX_BENCH_BYTES", uint64_t{2} << 30);
    const int disks = int(std::clamp<uint64_t>(EnvironmentNumber("JX_BENCH_DISKS", 1), 1, 8));
    const char* base = std::getenv("JX_BENCH_FOLDER");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/jx_receive_bench_XXXXXX";
    if (!mkdtemp(pattern.data())) return 2;
    const std::string root = pattern;
    for (int d = 0; d < disks; ++d) fs::create_directories(root + "/" + char('D' + d) + "/Jovarex");

    DiskArrayOptions options;
    options.driveFolder = [&](char letter) {
        const std::string folder = root + "/" + letter;
        return fs::exists(folder) ? folder : std::string();
    };
    DiskArray array(options);
    array.SetupDiskArray();
    JobEnvironment environment;
    environment.array = &array;
    PrintModeRecord mode;
    mode.id = 'B';
    mode.xDpi = 600;
    mode.yDpi = 600;
    mode.depth = 3;
    mode.parameter1 = 1;
    environment.printModes = [mode] { return std::make_shared<const std::vector<PrintModeRecord>>(1, mode); };
    QueueDatabase receiving(QueueDatabase::kRankReceiving);
    QueueDatabase source(QueueDatabase::kRankSource);

    const JobStream job(rasterBytes);
    const double megabytes = double(job.TotalBytes()) / 1e6;
    std::printf("job: %u lines of %d x %u bytes, %.0f MB on the wire, %d disk(s)\n", job.lineCount, kChannels, kBpl,
                megabytes, disks);

    const double plain = PlainTransfer(job, root + "/plain.bin");
    const double parser = ParserOnly(job);

    DataReceiverSettings settings;
    settings.environment = &environment;
    settings.receiving = &receiving;
    settings.source = &source;
    DataReceiver receiver(settings);
    receiver.Listen(DataReceiver::kListenerName, 0, true, false);
    const auto start = Clock::now();
    SendJob(receiver.LocalPort(), job, true);
    const double received = std::chrono::duration<double>(Clock::now() - start).count();
    receiver.Close();
    receiver.CloseConnections();
    const bool stored = source.Count() == 1;

    std::printf("plain TCP into a file:      %8.1f MB/s\n", megabytes / plain);
    std::printf("frame parser, lines dropped:%8.1f MB/s\n", megabytes / parser);
    std::printf("data receiver, job stored:  %8.1f MB/s%s\n", megabytes / received, stored ? "" : "  (NOT STORED)");
    std::printf("ratio receiver / plain:     %8.2f\n", plain / received);
    fs::remove_all(root);
    return stored ? 0 : 1;
}
