// Cost of ZKFlog::Write, alone and with eight threads at once, while the writer drains the
// ring into a file. Prints nanoseconds per line and the contention ratio.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "framework/core/log/ZKFlog.h"

using namespace zkf;

namespace {

double NsPerLine(ZKFlog& log, int threads, int linesPerThread) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < linesPerThread; ++i) log.Write(0, "bench thread %d line %d value %f", t, i, i * 0.5);
        });
    for (auto& w : workers) w.join();
    log.Flush(true);
    const auto ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    return ns / (static_cast<double>(threads) * linesPerThread);
}

}  // namespace

int main() {
    std::string t = (std::filesystem::temp_directory_path() / "jx-bench-XXXXXX").string();
    const std::string root = mkdtemp(t.data());
    std::filesystem::create_directory(root + "/Logs");
    {
        ZKFlog log(root + "/Logs");
        log.SetRollOverSize(UINT64_MAX);
        log.OpenFile(false);
        // Bursts below the ring size, so the numbers measure writing, not overrun.
        const double single = NsPerLine(log, 1, 6000);
        const double eight = NsPerLine(log, 8, 750);
        std::printf("log write, 1 thread:  %8.1f ns/line\n", single);
        std::printf("log write, 8 threads: %8.1f ns/line (ratio %.2f)\n", eight, eight / single);
        log.Stop();
    }
    std::filesystem::remove_all(root);
    return 0;
}
