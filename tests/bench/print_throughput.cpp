// A large layout printed to the simulated printer's data port (discarding mode), next to the
// same frame stream sent from memory over loopback into the same port, in the same run.
// JX_BENCH_LINES sets the job's lines (default 4000), JX_BENCH_COPIES the copies (default 2).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "../engine/print_bench.h"
#include "engine/print/LineComposer.h"
#include "engine/print/PrinterDataProtocol.h"

using namespace zkf;
using namespace jx;

using Clock = std::chrono::steady_clock;
using namespace printtest;

namespace {

// Each channel line is a quarter of the pixel count, since two bits make a pixel and four pixels
// share a byte.
constexpr uint32_t kWidth = 24000;  // 2 bits: 6000 bytes a channel line
// 2 × 24000 + 4001 = 52001, which leaves 1 over a multiple of 4, so the repeat width does not end
// on a byte boundary at 2 bits a pixel.
constexpr uint32_t kRepeatWidth = 2 * kWidth + 4001;

// An unset or empty variable gives the fallback, and text that is not a number gives 0 from
// strtoull. The callers narrow the result to 32 or 16 bits, so larger values wrap.
uint64_t EnvironmentNumber(const char* name, uint64_t fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::strtoull(value, nullptr, 10) : fallback;
}

// The same frames as a print of `lines` lines with `channels` channels, sent from memory.
double StreamFromMemory(const std::string& host, uint32_t bytesPerLine, int channels, uint64_t lines, DataPortSim& sim,
                        size_t jobsBefore) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(PrinterData::kDefaultPort);
    inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    // If the socket or connection fails, the result is 0 seconds, which main turns into a memory
    // rate of 0.
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 0;
    // The port sends a 32-byte challenge first, and its digest goes back as the answer in the job
    // frames.
    uint8_t challenge[32];
    size_t got = 0;
    while (got < sizeof challenge) {
        const ssize_t n = recv(fd, challenge + got, sizeof challenge - got, 0);
        if (n <= 0) return 0;
        got += size_t(n);
    }
    PrinterData::JobFrames frames;
    frames.answer = PrinterData::HandshakeDigest(challenge);
    // At two bits a pixel, the width in pixels is four times the bytes of a channel line.
    frames.width = static_cast<uint32_t>(uint64_t{bytesPerLine} * 4);
    frames.totalLines = static_cast<uint32_t>(lines);
    frames.copies = 1;
    frames.mode = TestMode(2);
    frames.title = "memory";
    std::vector<uint8_t> stream = PrinterData::EncodeJobFrames(frames);
    // A block of lines, sent again and again.
    constexpr uint64_t kBlockLines = 64;
    std::vector<uint8_t> block;
    // Every line in the block has the same layout: a data header and bytesPerLine bytes of one
    // value for each channel, then an end-of-line frame. The trimming at the last block relies on
    // this.
    for (uint64_t line = 0; line < kBlockLines; ++line) {
        for (int c = 0; c < channels; ++c) {
            const auto header = PrinterData::LineDataHeader(static_cast<uint8_t>(c), bytesPerLine);
            block.insert(block.end(), header.begin(), header.end());
            block.insert(block.end(), bytesPerLine, static_cast<uint8_t>(line * 31 + c));
        }
        const auto end = PrinterData::LineEndFrame();
        block.insert(block.end(), end.begin(), end.end());
    }
    // Timing starts after the block is built and stops only once the simulator has logged the job.
    // The port's own handling is therefore counted as well.
    const auto start = Clock::now();
    auto sendAll = [&](const uint8_t* data, size_t size) {
        while (size > 0) {
            const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
            if (n <= 0) return false;
            data += n;
            size -= size_t(n);
        }
        return true;
    };
    bool ok = sendAll(stream.data(), stream.size());
    for (uint64_t sent = 0; ok && sent < lines; sent += kBlockLines) {
        const uint64_t count = std::min(kBlockLines, lines - sent);
        size_t bytes = block.size();
        // Because the lines are equal in size, a partial block is an exact prefix. For 4000 lines,
        // 62 full blocks carry 3968 lines and the last send is 32 lines, half the block.
        if (count < kBlockLines) bytes = block.size() / kBlockLines * count;
        ok = sendAll(block.data(), bytes);
    }
    const auto end = PrinterData::EndFrame(true);
    ok = ok && sendAll(end.data(), end.size());
    close(fd);
    // The job events are counted, and jobsBefore + 1 marks this connection's job. If the wait runs
    // out after ten minutes, the elapsed time is still returned.
    sim.WaitCount("\"event\": \"job\"", jobsBefore + 1, std::chrono::minutes(10));
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
    const uint32_t lines = static_cast<uint32_t>(EnvironmentNumber("JX_BENCH_LINES", 4000));
    const int16_t copies = static_cast<int16_t>(EnvironmentNumber("JX_BENCH_COPIES", 2));
    PrintBench bench({"--discard"});
    if (!bench.printer->Ready() || !bench.data->Ready()) {
        std::printf("simulated printer did not start\n");
        return 1;
    }
    // Six channels in every line, 64 distinct lines repeated.
    PixelJob stored;
    stored.width = kWidth;
    stored.lines = lines;
    stored.pixels.resize(lines);
    std::mt19937 random(3);
    for (uint32_t y = 0; y < lines; ++y)
        for (int c = 0; c < 6; ++c) {
            if (y >= 64) {
                stored.pixels[y][c] = stored.pixels[y % 64][c];
                continue;
            }
            auto& values = stored.pixels[y][c];
            values.resize(kWidth);
            for (auto& v : values) v = static_cast<uint8_t>(random() % 4);
        }
    if (StorePixelJob(bench, stored, 2).empty()) {
        std::printf("could not store the job\n");
        return 1;
    }
    LayoutPlacement placement;
    placement.repeatWidth = kRepeatWidth;
    placement.x = 3;  // off the byte grid: every copy is shifted
    // The output line width includes the 3-pixel offset. It is used to work out the channel count
    // and the size of the memory frames.
    const uint32_t bytesPerLine = static_cast<uint32_t>(OutputBytesPerLine(kRepeatWidth + 3, 2));

    // Alternating runs; the best of each counts, as the machine may be busy with other work.
    double bestPrint = 0, bestMemory = 0;
    int connections = 0;
    // Each round uses two connections on the port, the print and then the memory stream. So the
    // counter steps twice, and each Summary reads its own connection.
    for (int round = 0; round < 3; ++round) {
        bench.QueueLayout({{&stored, placement}}, copies, TestMode(2), "Benchmark");
        const auto start = Clock::now();
        bench.Run();
        const std::string summary = bench.Summary(++connections);
        const double printSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        const long long bytes = JsonNumber(summary, "bytes");
        const long long printedLines = JsonNumber(summary, "lines");
        const long long lineBytes = JsonNumber(summary, "line_bytes");
        // A round counts as failed if the errors list is not empty, the end value is nonzero, or
        // no lines were printed.
        if (JsonRaw(summary, "errors") != "[]" || JsonNumber(summary, "end") != 0 || printedLines <= 0) {
            std::printf("print failed: %s\n", summary.c_str());
            return 1;
        }
        // The channel count is derived from what the print sent, so the memory stream carries the
        // same number of channels per line.
        const int channels = static_cast<int>(lineBytes / printedLines / bytesPerLine);
        const double memorySeconds =
            StreamFromMemory(bench.host, bytesPerLine, channels, static_cast<uint64_t>(printedLines), *bench.data,
                             static_cast<size_t>(connections));
        // The memory bytes come from the port's summary, just like the print bytes, so both rates
        // count bytes as the port received them.
        const long long memoryBytes = JsonNumber(bench.Summary(++connections), "bytes");
        const double printRate = bytes / printSeconds / 1e6;
        const double memoryRate = memorySeconds > 0 ? memoryBytes / memorySeconds / 1e6 : 0;
        std::printf(
            "round %d: print %lld bytes (%lld lines, %d channels) in %.3f s = %.1f MB/s; "
            "from memory %lld bytes in %.3f s = %.1f MB/s\n",
            round + 1, bytes, printedLines, channels, printSeconds, printRate, memoryBytes, memorySeconds, memoryRate);
        bestPrint = std::max(bestPrint, printRate);
        bestMemory = std::max(bestMemory, memoryRate);
    }
    std::printf("best print %.1f MB/s, best from memory %.1f MB/s\n", bestPrint, bestMemory);
    // If no memory round succeeded, the ratio is shown as 0 instead of dividing by zero.
    std::printf("ratio print / memory: %.2f (goal: at least 0.50)\n", bestMemory > 0 ? bestPrint / bestMemory : 0.0);
    return 0;
}
