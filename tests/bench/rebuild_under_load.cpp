// A rebuild of a few hundred stored jobs onto a new member, once with the RIP idle and once with
// a writer storing jobs back to back beside it, as a busy RIP does. Prints both times and their
// ratio (the goal: the rebuild ends under load, within three times the idle time), and checks
// that every job, stored before or during the rebuild, reads back whole with any disk lost.
//
// usage: bench_rebuild_under_load [jobs]   (default 300)
// Exit status 1 when the rebuild did not end under load or a job read back wrong.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine/jobstore_fixture.h"

using namespace storetest;

namespace {

constexpr uint32_t kLines = 48;
constexpr uint32_t kWidth = 1600;
// The rebuild under load is given up after this many times the idle rebuild (at least a minute).
constexpr double kGiveUpFactor = 30;

struct Outcome {
    double seconds = 0;
    int storedDuring = 0;
    std::string fault;
};

Outcome RunRebuild(int jobs, bool busy, double giveUpSeconds) {
    Outcome outcome;
    ArrayFixture f;
    // Names from a counter of our own: a writer faster than 256 jobs a second would run out of
    // names of one second.
    std::atomic<int64_t> clock{1900000000};
    f.environment.now = [&clock] { return clock.fetch_add(1); };
    f.CreateArray(4);
    const JobHeader header = MakeHeader(kWidth, kLines);
    const Raster raster(kLines, header.BytesPerLine(), Pattern::kMixed, 17);
    std::vector<std::string> names;
    for (int i = 0; i < jobs; ++i) {
        const std::string name = StoreJob(f, header, raster, kLines);
        if (name.empty()) return {0, 0, "a job before the rebuild was not stored"};
        names.push_back(name);
    }
    f.RemoveDisk('E');
    f.AddDisk('H');

    std::atomic<bool> stop{false};
    std::vector<std::string> during;
    std::string writerFault;
    const auto start = std::chrono::steady_clock::now();
    f.Setup();
    std::thread writer;
    if (busy) {
        writer = std::thread([&] {
            while (!stop.load()) {
                const std::string name = StoreJob(f, header, raster, kLines);
                if (name.empty()) {
                    writerFault = "a job received during the rebuild was not stored";
                    return;
                }
                during.push_back(name);
            }
        });
    }
    const auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    while (f.array->RebuildRunning() && elapsed() < giveUpSeconds)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    outcome.seconds = elapsed();
    const bool ended = !f.array->RebuildRunning();
    stop = true;
    if (writer.joinable()) writer.join();
    outcome.storedDuring = static_cast<int>(during.size());
    if (!ended) {
        f.array->StopRebuild();
        outcome.fault = "the rebuild did not end within " + std::to_string(int(giveUpSeconds)) + " s";
        return outcome;
    }
    if (!writerFault.empty()) return outcome.fault = writerFault, outcome;
    if (f.array->Health() != DiskArray::kWhole) return outcome.fault = "the array is not whole", outcome;
    f.Setup();
    names.insert(names.end(), during.begin(), during.end());
    for (const std::string& name : names) {
        const std::string difference = CompareJobWithEachMemberLost(f, name, raster);
        if (!difference.empty()) return outcome.fault = "job " + name + ": " + difference, outcome;
    }
    return outcome;
}

}  // namespace

int main(int argc, char** argv) {
    const int jobs = argc > 1 ? std::atoi(argv[1]) : 300;
    const Outcome idle = RunRebuild(jobs, false, 600);
    if (!idle.fault.empty()) {
        std::fprintf(stderr, "idle: %s\n", idle.fault.c_str());
        return 1;
    }
    const Outcome busy = RunRebuild(jobs, true, std::max(60.0, kGiveUpFactor * idle.seconds));
    std::printf("rebuild of %d jobs: idle %.0f ms, RIP sending back to back %.0f ms (%d jobs stored meanwhile)\n", jobs,
                idle.seconds * 1000, busy.seconds * 1000, busy.storedDuring);
    if (!busy.fault.empty()) {
        std::fprintf(stderr, "under load: %s\n", busy.fault.c_str());
        return 1;
    }
    std::printf("rebuild under load / idle: %.2f\n", busy.seconds / idle.seconds);
    return 0;
}
