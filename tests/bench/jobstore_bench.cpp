// Stores and reads back a large job on an array of four data disks and a parity disk, and
// prints the throughput of WriteLine/Commit and of FetchLine next to a plain write and read
// of the same number of bytes to the same folders, measured in the same run.
//
// usage: bench_jobstore [folder] (default: a new folder under /tmp)
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/store/DiskArray.h"
#include "engine/store/JobEnvironment.h"
#include "engine/store/StoredJob.h"

using namespace jx;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kWidth = 20000;  // pixels, 2 bits each
constexpr uint32_t kLines = 5000;
constexpr int kDataDisks = 4;
constexpr int kPatterns = 61;
// At 2 bits per pixel, 4 pixels fit in a byte, so a channel line is 20000 / 4 = 5000 bytes. Each
// buffer also carries one leading byte, which makes kBpl + 1 = 5001.
constexpr uint32_t kBpl = kWidth / 4;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Lines like a screened image: runs of blank and solid areas with noisy transitions.
std::vector<std::vector<uint8_t>> MakeChannelLines() {
    // A fixed seed, so every run stores the same bytes.
    std::mt19937 random(42);
    std::vector<std::vector<uint8_t>> lines(kPatterns, std::vector<uint8_t>(kBpl + 1));
    for (auto& line : lines) {
        // The leading byte of every pattern is 1.
        line[0] = 1;
        uint32_t i = 1;
        // Indices 1 through kBpl are filled in runs of 1 to 400 bytes, each all 0, all 0xFF or
        // random. The inner test on i stops the last run at kBpl.
        while (i <= kBpl) {
            const uint32_t run = 1 + random() % 400;
            const uint32_t kind = random() % 3;
            for (uint32_t k = 0; k < run && i <= kBpl; ++k, ++i)
                line[i] = kind == 0 ? 0 : kind == 1 ? 0xFF : static_cast<uint8_t>(random());
        }
    }
    return lines;
}

// Loops over partial writes. A return of 0 or less ends the loop with false, with no retry.
bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string root;
    if (argc > 1) {
        root = argv[1];
        fs::create_directories(root);
    } else {
        char name[] = "/tmp/jx_bench_store_XXXXXX";
        // This temporary folder is removed at the end only when no folder was given.
        root = mkdtemp(name);
    }
    // Makes five member folders, 'D' through 'D' + 4 = 'H', each holding Jovarex: kDataDisks data
    // disks plus one for parity.
    for (int i = 0; i <= kDataDisks; ++i) fs::create_directories(root + "/" + static_cast<char>('D' + i) + "/Jovarex");
    DiskArrayOptions options;
    // Maps each drive letter to a subfolder of root, so the array finds the folders made above.
    options.driveFolder = [&root](char letter) { return root + "/" + letter; };
    DiskArray array(options);
    array.SetupDiskArray();
    if (array.DataDisks() != kDataDisks || !array.HasParity()) {
        std::fprintf(stderr, "array not built in %s\n", root.c_str());
        return 1;
    }
    JobEnvironment environment;
    environment.array = &array;
    PrintModeRecord mode;
    mode.id = 'B';
    mode.xDpi = mode.yDpi = 600;
    mode.depth = 2;
    environment.printModes = [mode] { return std::make_shared<std::vector<PrintModeRecord>>(1, mode); };

    const auto patterns = MakeChannelLines();
    // 5000 lines * 8 channels * 5001 bytes = 200,040,000 bytes, printed as 200 MB.
    const uint64_t rawBytes = uint64_t{kLines} * 8 * (kBpl + 1);

    // Store.
    auto start = Clock::now();
    StoredJob job(environment);
    job.Init(nullptr, false);
    JobHeader& header = job.Header();
    std::strcpy(header.title, "Benchmark");
    header.width = kWidth;
    header.lines = kLines;
    header.xDpi = header.yDpi = 600;
    header.dpd = 2;
    bool ok = job.CreateFiles();
    // Writing stops at the first failed WriteLine. Commit still runs, and its result is combined
    // with ok so that either failure fails the store.
    for (uint32_t line = 0; ok && line < kLines; ++line) {
        const uint8_t* channels[8];
        for (int c = 0; c < 8; ++c) channels[c] = patterns[(line * 8 + c * 7) % kPatterns].data();
        ok = job.WriteLine(channels);
    }
    ok = job.Commit() && ok;
    const double storeSeconds = Seconds(start);
    if (!ok) {
        std::fprintf(stderr, "store failed: %s\n", job.Message().c_str());
        return 1;
    }
    const std::string name = job.Name();

    // Read back: a timed pass, then a pass that checks every line.
    start = Clock::now();
    StoredJob reader(environment);
    uint64_t mapped = 0;
    ok = reader.Init(name.c_str(), true) && reader.OpenForRead(&mapped, 0);
    uint64_t touched = 0;
    for (uint32_t line = 0; ok && line < kLines; ++line) {
        const FetchedLine got = reader.FetchLine(line, 0, line % StoredJob::kCacheSlots);
        // Each fetched channel is read at its last byte, index kBpl, so the timed pass uses what
        // it fetched.
        for (int c = 0; c < 8; ++c) touched += got.channels[c][kBpl];
    }
    const double fetchSeconds = Seconds(start);
    uint64_t mismatches = 0;
    // This untimed pass compares all kBpl + 1 bytes of every channel with its pattern and counts
    // each channel that differs.
    for (uint32_t line = 0; ok && line < kLines; ++line) {
        const FetchedLine got = reader.FetchLine(line, 0, line % StoredJob::kCacheSlots);
        for (int c = 0; c < 8; ++c)
            if (std::memcmp(got.channels[c], patterns[(line * 8 + c * 7) % kPatterns].data(), kBpl + 1) != 0)
                ++mismatches;
    }
    reader.Commit();
    if (!ok || mismatches) {
        std::fprintf(stderr, "read back failed: %s, %llu mismatches\n", reader.Message().c_str(),
                     static_cast<unsigned long long>(mismatches));
        return 1;
    }
    // The same read with member 1's data file gone: its lines are rebuilt from parity.
    const std::string member1 = array.MemberPath(1, "data", name + ".data");
    // The file is renamed back after the pass, so the size sum below and the job deletion find it
    // again.
    fs::rename(member1, member1 + ".away");
    start = Clock::now();
    StoredJob degraded(environment);
    ok = degraded.Init(name.c_str(), true) && degraded.OpenForRead(&mapped, 0);
    for (uint32_t line = 0; ok && line < kLines; ++line) {
        const FetchedLine got = degraded.FetchLine(line, 0, line % StoredJob::kCacheSlots);
        for (int c = 0; c < 8; ++c) touched += got.channels[c][kBpl];
        // Only channel 0 is checked, and only on lines where line % 97 == 1, such as 1, 98 and
        // 195, whose pattern is (line * 8) % 61.
        if (line % 97 == 1 && std::memcmp(got.channels[0], patterns[(line * 8) % kPatterns].data(), kBpl + 1) != 0)
            ok = false;
    }
    degraded.Commit();
    const double degradedSeconds = Seconds(start);
    fs::rename(member1 + ".away", member1);
    if (!ok) {
        std::fprintf(stderr, "degraded read failed: %s\n", degraded.Message().c_str());
        return 1;
    }

    uint64_t storedBytes = 0;
    // Sums the data files of all members 0 through kDataDisks, the parity member included.
    for (int m = 0; m <= kDataDisks; ++m) storedBytes += fs::file_size(array.MemberPath(m, "data", name + ".data"));

    // Plain write and read of the raw bytes, one write per line, spread over the same folders.
    std::vector<uint8_t> lineBytes(size_t{8} * (kBpl + 1));
    // Patterns 0 through 7 back to back make one line's bytes, and the same line is written every
    // time.
    for (int c = 0; c < 8; ++c) std::memcpy(&lineBytes[c * (kBpl + 1)], patterns[c].data(), kBpl + 1);
    start = Clock::now();
    int fds[kDataDisks];
    for (int m = 0; m < kDataDisks; ++m)
        fds[m] =
            open(array.MemberPath(m, "receiving", "plain.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    for (uint32_t line = 0; line < kLines; ++line)
        ok = WriteAll(fds[line % kDataDisks], lineBytes.data(), lineBytes.size()) && ok;
    for (int m = 0; m < kDataDisks; ++m) {
        // fsync puts the flush to disk inside the plain write's time, as Commit's is inside the
        // store's.
        ok = fsync(fds[m]) == 0 && ok;
        close(fds[m]);
    }
    const double plainWriteSeconds = Seconds(start);
    start = Clock::now();
    uint64_t checksum = 0;
    for (int m = 0; m < kDataDisks; ++m) {
        const int fd = open(array.MemberPath(m, "receiving", "plain.bin").c_str(), O_RDONLY | O_CLOEXEC);
        while (true) {
            const ssize_t n = read(fd, lineBytes.data(), lineBytes.size());
            if (n <= 0) break;
            // Adds the last byte of each chunk read, so the plain read also uses its data.
            checksum += lineBytes[static_cast<size_t>(n) - 1];
        }
        close(fd);
    }
    const double plainReadSeconds = Seconds(start);
    StoredJob::DeleteJobFiles(array, name.c_str());
    // A folder given on the command line is kept. Only the job's files are deleted from it.
    if (argc <= 1) fs::remove_all(root);

    const double mb = rawBytes / 1e6;
    std::printf("job: %u x %u pixels at 2 bpp, 8 channels, %d data disks + parity, %.0f MB raw, %.0f MB stored\n",
                kWidth, kLines, kDataDisks, mb, storedBytes / 1e6);
    // The ratio is plain time over store time, so above 1 means the store was faster. For example,
    // a 2 s store against a 1 s plain write gives 0.50.
    std::printf("WriteLine/Commit   %8.1f MB/s   plain write %8.1f MB/s   ratio %.2f\n", mb / storeSeconds,
                mb / plainWriteSeconds, plainWriteSeconds / storeSeconds);
    std::printf("FetchLine          %8.1f MB/s   plain read  %8.1f MB/s   ratio %.2f\n", mb / fetchSeconds,
                mb / plainReadSeconds, plainReadSeconds / fetchSeconds);
    std::printf("FetchLine, member 1 rebuilt from parity %8.1f MB/s   ratio to plain read %.2f\n", mb / degradedSeconds,
                plainReadSeconds / degradedSeconds);
    // Success needs ok and a combined sum other than 1, which makes both sums part of the result.
    return ok && checksum + touched != 1 ? 0 : 1;
}
