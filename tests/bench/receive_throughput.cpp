// One large job over loopback into the data receiver, next to what bounds it in the same run: the
// loopback connection with the bytes discarded, the same bytes over a plain connection into a
// file, the frame parser alone on the same socket path, and the 10 GbE line rate. The receiver
// runs as one thread, with line data received in place, with its stages on threads, and with
// both; the summary takes its default way. The packer runs against its portable word version on
// the job's lines.
// JX_BENCH_BYTES sets the raster size (default 2 GiB), JX_BENCH_DISKS the array size (1; 5 is
// 4 disks + parity) and JX_BENCH_FOLDER where the disks are made (default /tmp; /dev/shm takes
// the disks out). The last lines are "figure|value|goal|baseline" rows for scripts/bench.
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
#include "engine/store/LineCodec.h"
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
constexpr double kLineRateMBs = 1250.0;  // 10 GbE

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

// The network's limit here: the same bytes over loopback, received and dropped.
double Discarded(const JobStream& job) {
    uint16_t port = 0;
    const int listener = ListenLoopback(&port);
    const auto start = Clock::now();
    std::thread sender([&] { SendJob(port, job, false); });
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    std::vector<uint8_t> buffer(1 << 20);
    while (::recv(fd, buffer.data(), buffer.size(), 0) > 0) {}
    ::close(fd);
    sender.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::close(listener);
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

// Packs every channel line of the pool once; MB/s of line bytes.
double PackRate(const JobStream& job, size_t (*pack)(const uint8_t*, size_t, uint8_t*)) {
    std::vector<uint8_t> line(kBpl + 1);
    std::vector<uint8_t> out(RleMaxPackedSize(kBpl + 1));
    size_t total = 0;
    size_t check = 0;
    const auto start = Clock::now();
    for (const auto& frames : job.lines) {
        for (int c = 0; c < kChannels; ++c) {
            const uint8_t* data = frames.data() + c * (8 + kBpl) + 8;
            line[0] = 1;
            std::memcpy(line.data() + 1, data, kBpl);
            check += pack(line.data(), line.size(), out.data());
            total += kBpl;
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (check == 0) std::printf("(nothing packed)\n");
    return double(total) / 1e6 / seconds;
}

struct Variant {
    const char* name;
    bool intoLines;
    int packThreads;
};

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

    const JobStream job(rasterBytes);
    const double megabytes = double(job.TotalBytes()) / 1e6;
    std::printf("job: %u lines of %d x %u bytes, %.0f MB on the wire, %d disk(s)%s in %s\n", job.lineCount, kChannels,
                kBpl, megabytes, disks, array.HasParity() ? " with parity" : "", root.c_str());

    // The receiver's ways, from the single thread of before to all means together.
    const Variant variants[] = {
        {"one thread, read buffer", false, 0},
        {"one thread, in place", true, 0},
        {"stages, read buffer", false, 3},
        {"stages, in place", true, 3},
    };
    double rates[std::size(variants)] = {};
    double discarded = 0;
    double plain = 0;
    double parser = 0;
    bool allStored = true;
    // JX_BENCH_VARIANT=n runs only the receiver's way n (0-3), for a profile. JX_BENCH_ROUNDS runs
    // everything that many times in turns and keeps the best of each, so a busy moment of a shared
    // machine does not fall on one figure only.
    const uint64_t only = EnvironmentNumber("JX_BENCH_VARIANT", std::size(variants));
    // JX_BENCH_QUEUE_MB sets the bytes of lines that may wait between the stages.
    const size_t queueBytes = size_t(EnvironmentNumber("JX_BENCH_QUEUE_MB", 0)) << 20;
    const uint64_t rounds = std::clamp<uint64_t>(EnvironmentNumber("JX_BENCH_ROUNDS", 1), 1, 20);
    for (uint64_t round = 0; round < rounds; ++round) {
        discarded = std::max(discarded, megabytes / Discarded(job));
        plain = std::max(plain, megabytes / PlainTransfer(job, root + "/plain.bin"));
        parser = std::max(parser, megabytes / ParserOnly(job));
        for (size_t v = 0; v < std::size(variants); ++v) {
            if (only < std::size(variants) && v != only) continue;
            QueueDatabase receiving(QueueDatabase::kRankReceiving);
            QueueDatabase source(QueueDatabase::kRankSource);
            DataReceiverSettings settings;
            settings.environment = &environment;
            settings.receiving = &receiving;
            settings.source = &source;
            settings.receiveIntoLines = variants[v].intoLines;
            settings.packThreads = variants[v].packThreads;
            if (queueBytes > 0) settings.pipelineBytes = queueBytes;
            DataReceiver receiver(settings);
            receiver.Listen(DataReceiver::kListenerName, 0, true, false);
            const auto start = Clock::now();
            SendJob(receiver.LocalPort(), job, true);
            const double rate = megabytes / std::chrono::duration<double>(Clock::now() - start).count();
            rates[v] = std::max(rates[v], rate);
            receiver.Close();
            receiver.CloseConnections();
            const bool stored = source.Count() == 1;
            allStored = allStored && stored;
            if (stored) StoredJob::DeleteJobFiles(array, std::string(source.At(0)->Name()).c_str());
            std::printf("round %llu: data receiver, %-24s%8.1f MB/s%s\n", static_cast<unsigned long long>(round + 1),
                        variants[v].name, rate, stored ? "" : "  (NOT STORED)");
        }
    }
    for (size_t v = 0; v < std::size(variants); ++v)
        if (rates[v] > 0) std::printf("data receiver, %-24s%8.1f MB/s\n", variants[v].name, rates[v]);
    // The summary's figure is the receiver as the program runs it.
    size_t chosen = only;
    for (size_t v = 0; v < std::size(variants) && only >= std::size(variants); ++v)
        if (variants[v].intoLines == DataReceiverSettings{}.receiveIntoLines &&
            variants[v].packThreads == DataReceiverSettings{}.packThreads)
            chosen = v;
    const double best = rates[chosen];

    // Taken in turns, best of each, so a busy moment of the machine does not fall on one side.
    double packFast = 0;
    double packWords = 0;
    for (int round = 0; round < 15; ++round) {
        packFast = std::max(packFast, PackRate(job, RlePack));
        packWords = std::max(packWords, PackRate(job, RlePackPortable));
    }

    std::printf("loopback TCP, bytes dropped:   %8.1f MB/s\n", discarded);
    std::printf("plain TCP into a file:         %8.1f MB/s\n", plain);
    std::printf("frame parser, lines dropped:   %8.1f MB/s\n", parser);
    std::printf("10 GbE line rate:              %8.1f MB/s\n", kLineRateMBs);
    std::printf("RlePack %8.1f MB/s, word version %8.1f MB/s (ratio %.2f)\n", packFast, packWords,
                packFast / packWords);
    std::printf("ratio receiver / one thread before: %.2f, / parser: %.2f, / plain: %.2f\n", best / rates[0],
                best / parser, best / plain);
    const double goal = std::min(kLineRateMBs, 0.9 * parser);
    std::printf("receiver|%.0f MB/s|>= %.0f MB/s|one thread %.0f, parser %.0f, TCP dropped %.0f\n", best, goal,
                rates[0], parser, discarded);
    std::printf("RlePack|%.0f MB/s|> word version|word version %.0f\n", packFast, packWords);
    fs::remove_all(root);
    return allStored ? 0 : 1;
}
