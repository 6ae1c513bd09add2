// The start's check of the stored jobs, with 400 jobs on a three-disk array: every job's files
// against its content record by size, as the start checks a listed job, against the same check
// of jobs without records (judged by their index alone). Prints the two and their ratio.
//
// usage: bench_start_stored_jobs [jobs]   (default 400)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/store/JobContent.h"
#include "tests/engine/jobstore_fixture.h"

using namespace storetest;

namespace {

// The best of five starts: the array found, then every job checked; milliseconds.
double BestStart(ArrayFixture& f, const std::vector<std::string>& names) {
    double best = 1e300;
    for (int round = 0; round < 5; ++round) {
        const auto begin = std::chrono::steady_clock::now();
        f.Setup();
        int readable = 0;
        for (const std::string& name : names) {
            uint64_t size = 0;
            bool lost = false;
            int lacking = -1;
            std::string faults;
            readable += StoredJob::CheckJobFiles(*f.array, name.c_str(), &size, &lost, &lacking, &faults) ? 1 : 0;
        }
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
        if (readable != static_cast<int>(names.size())) std::fprintf(stderr, "only %d jobs readable\n", readable);
        best = std::min(best, ms);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const int jobs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 400;
    ArrayFixture f;
    f.rebuilds = false;
    f.CreateArray(3);
    const JobHeader header = MakeHeader(2000, 64);
    const Raster raster(64, header.BytesPerLine(), Pattern::kMixed, 7);
    std::vector<std::string> names;
    for (int i = 0; i < jobs; ++i) {
        const std::string name = StoreJob(f, header, raster, 64);
        if (name.empty()) {
            std::fprintf(stderr, "job %d was not stored\n", i);
            return 1;
        }
        names.push_back(name);
    }
    const double withRecords = BestStart(f, names);
    for (const std::string& name : names)
        for (int m = 0; m < 3; ++m) fs::remove(JobContent::Path(*f.array, m, name));
    const double without = BestStart(f, names);
    std::printf("start check, %d stored jobs: %.1f ms with content records, %.1f ms without, ratio %.2f\n", jobs,
                withRecords, without, withRecords / without);
    return 0;
}
