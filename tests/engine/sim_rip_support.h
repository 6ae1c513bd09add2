/*
 * Drives the Python simulator in tests/peers and checks a stored job against the simulator's
 * raster. RipJob holds one job's parameters and Json turns them into the simulator's --job
 * argument. SendJobs builds the command, runs it through popen and returns its output lines.
 * CompareWithRaster reads a raw file laid out line by line, each line holding the listed channels
 * in order. It then fetches every line of the stored job and checks all 8 channels against that
 * file.
 */
#pragma once
// Jobs sent through the simulated RIP of tests/peers, and the comparison of a stored job with
// the raster the simulator says it sent.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "jobstore_fixture.h"

namespace storetest {

// Jobs as the simulated RIP takes them; the raster is regenerated from the seed.
struct RipJob {
    int seed = 1;
    uint32_t width = 100;
    uint32_t lines = 10;
    int dpd = 3;
    std::vector<int> channels = {0, 1, 2, 3};
    int shortEvery = 0;
    int previewWidth = 0;
    int previewHeight = 0;
    std::string fault;
    int faultLine = 0;

    std::string Title() const { return "Job " + std::to_string(seed); }
    // Bytes per line, rounded up: dpd 4 or more packs two pixels per byte, otherwise four. Width
    // 100 with dpd 3 gives 103/4 = 25; width 101 with dpd 4 gives 102/2 = 51.
    uint32_t Bpl() const { return (width + (dpd >= 4 ? 1 : 3)) / (dpd >= 4 ? 2 : 4); }
    std::string Json() const {
        std::string list;
        // Comma-separated list: {0,1,2,3} gives "0,1,2,3".
        for (int c : channels) list += (list.empty() ? "" : ",") + std::to_string(c);
        // Copies is always 2, and the title follows the seed, for example "Job 1".
        std::string json = "{\"seed\": " + std::to_string(seed) + ", \"width\": " + std::to_string(width) +
                           ", \"lines\": " + std::to_string(lines) + ", \"dpd\": " + std::to_string(dpd) +
                           ", \"channels\": [" + list + "], \"title\": \"" + Title() +
                           "\", \"copies\": 2, \"short_every\": " + std::to_string(shortEvery);
        // The preview and fault keys are emitted only when previewWidth is nonzero or fault is
        // non-empty.
        if (previewWidth)
            json += ", \"preview\": [" + std::to_string(previewWidth) + ", " + std::to_string(previewHeight) + "]";
        if (!fault.empty()) json += ", \"fault\": \"" + fault + "\", \"fault_line\": " + std::to_string(faultLine);
        return json + "}";
    }
};

// Runs the simulated RIP; its JSON result lines.
inline std::vector<std::string> SendJobs(uint16_t port, const std::vector<RipJob>& jobs,
                                         const std::string& expect = "") {
    // JX_SOURCE_DIR must expand to a string literal, since it is joined to its neighbours at
    // compile time.
    std::string command =
        "python3 " JX_SOURCE_DIR "/tests/peers/sim_rip.py send --host 127.0.0.1 --port " + std::to_string(port);
    // Single quotes make the shell pass each JSON object as one argument.
    for (const RipJob& job : jobs) command += " --job '" + job.Json() + "'";
    if (!expect.empty()) command += " --expect " + expect;
    std::vector<std::string> lines;
    FILE* pipe = popen(command.c_str(), "r");
    // A failed popen returns the same empty vector as a run with no output.
    if (!pipe) return lines;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) lines.emplace_back(buffer);
    pclose(pipe);
    return lines;
}

// Empty when the stored job reads back as the RIP's regenerated raster.
inline std::string CompareWithRaster(ArrayFixture& f, const std::string& name, const RipJob& rip,
                                     const std::string& rawPath) {
    std::ifstream in(rawPath, std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), {});
    const uint32_t bpl = rip.Bpl();
    // Expected size is lines × listed channels × bpl; the defaults give 10 × 4 × 25 = 1000 bytes.
    if (raw.size() != size_t(rip.lines) * rip.channels.size() * bpl) return "raster file size";
    StoredJob job(f.environment);
    if (!job.Init(name.c_str(), true)) return "init: " + job.Message();
    uint64_t mapped = 0;
    if (!job.OpenForRead(&mapped, 0)) return "open: " + job.Message();
    for (uint32_t line = 0; line < rip.lines; ++line) {
        // The cache slot cycles with the line number modulo kCacheSlots.
        const FetchedLine fetched = job.FetchLine(line, 0, line % StoredJob::kCacheSlots);
        if (!fetched.ok) return "fetch failed at line " + std::to_string(line);
        for (int c = 0; c < 8; ++c) {
            const auto at = std::find(rip.channels.begin(), rip.channels.end(), c);
            // Channels not in the job's list expect all-zero bytes, which means absent.
            std::string expected(bpl, '\0');
            if (at != rip.channels.end())
                expected =
                    raw.substr((size_t(line) * rip.channels.size() + size_t(at - rip.channels.begin())) * bpl, bpl);
            // A listed channel whose bytes are all zero is also expected to be absent.
            const bool present = expected.find_first_not_of('\0') != std::string::npos;
            const uint8_t* got = fetched.channels[c];
            // Byte 0 of a fetched channel is its presence flag and the data starts at byte 1.
            if ((got[0] == 1) != present)
                return "presence at line " + std::to_string(line) + " channel " + std::to_string(c);
            if (present && std::memcmp(got + 1, expected.data(), bpl) != 0)
                return "bytes at line " + std::to_string(line) + " channel " + std::to_string(c);
        }
    }
    // Reached only when every line matched; each early return skips the Commit.
    job.Commit();
    return {};
}

}  // namespace storetest
