// Stress run of the end of a rebuild: on many small arrays at once, a job arrives while the
// array rebuilds a new member and is stored at a random moment near the rebuild's end. Each
// round checks that the array became whole only with that job on the new member, and that
// the job reads back from the array as started again. Timing only varies the moments; the
// outcome of a round never depends on it.
//
// usage: bench_rebuild_last_job [rounds per thread] [threads]   (default 40 rounds, 4 threads)
// Exit status 1 when any round ended with a job missing from the new member.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine/jobstore_fixture.h"

using namespace storetest;

namespace {

constexpr uint32_t kLines = 12;
constexpr int kJobsBefore = 6;

// "" when the round held, else what went wrong.
std::string RunRound(std::mt19937& random) {
    ArrayFixture f;
    f.CreateArray(3);
    const JobHeader header = MakeHeader(600, kLines);
    const Raster raster(kLines, header.BytesPerLine(), Pattern::kRandom, static_cast<uint32_t>(random()));
    for (int i = 0; i < kJobsBefore; ++i)
        if (StoreJob(f, header, raster, kLines).empty()) return "a job before the rebuild was not stored";
    f.RemoveDisk('E');
    f.AddDisk('H');
    f.Setup();
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    StoredJob arriving(f.environment);
    arriving.Init(nullptr, false);
    arriving.Header() = header;
    if (!arriving.CreateFiles()) return "the arriving job was not created";
    for (uint32_t line = 0; line < kLines; ++line) {
        const uint8_t* channels[8];
        for (int c = 0; c < 8; ++c) channels[c] = raster.At(line, c);
        if (!arriving.WriteLine(channels)) return "a line was not written";
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    if (!arriving.Commit()) return "the arriving job was not stored";
    f.array->WaitForRebuild();
    if (f.array->Health() != DiskArray::kWhole) return "the rebuild did not end";
    const std::string name = arriving.Name();
    if (!fs::exists(f.MemberFile(1, "data", name + ".data"))) return "the job has no data file on the new member";
    f.Setup();
    if (f.array->Health() != DiskArray::kWhole) return "the array is not whole when started again";
    const std::string difference = CompareJob(f, name, raster);
    return difference.empty() ? std::string() : "the job reads back wrong: " + difference;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 40;
    const int threads = argc > 2 ? std::atoi(argv[2]) : 4;
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t, rounds, &failures] {
            std::mt19937 random(static_cast<uint32_t>(std::random_device{}()) + static_cast<uint32_t>(t));
            for (int r = 0; r < rounds; ++r) {
                const std::string fault = RunRound(random);
                if (fault.empty()) continue;
                ++failures;
                std::fprintf(stderr, "thread %d round %d: %s\n", t, r, fault.c_str());
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    std::printf("rebuild's last job: %d rounds, %d failed\n", rounds * threads, failures.load());
    return failures.load() == 0 ? 0 : 1;
}
