#pragma once
// What the end-to-end tests that send RIP jobs to the running program and check its prints
// share: shell and wait helpers, the RIP's raster as pixels, and the program's array and tables
// opened from its folder while it is down.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <sys/types.h>

#include "engine/queues/LayoutEnvironment.h"
#include "engine/queues/QueueDatabase.h"
#include "engine/queues/QueueTables.h"
#include "engine/store/DiskArray.h"
#include "engine/store/JobEnvironment.h"
#include "tests/e2e/startup_support.h"
#include "tests/engine/print_support.h"

namespace ripprint {

// The command's standard output and error.
inline std::string Shell(const std::string& command) {
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return output;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    pclose(pipe);
    return output;
}

// A thread of a process by its name, 0 when it has none.
inline pid_t ThreadNamed(pid_t pid, const std::string& name) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string shown;
        if (std::getline(comm, shown) && shown == name) return pid_t(std::stol(task.path().filename().string()));
    }
    return 0;
}

// Waits for the condition; the bound only stops a hang.
inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The channels the simulated RIP sends, in the order of each line's blocks.
constexpr int kRipChannels[] = {0, 1, 3, 5};

// The RIP's raster (per line, per channel sent, 2-bit pixels packed) as pixels.
inline printtest::PixelJob RipRasterPixels(const std::string& raw, uint32_t width, uint32_t lines) {
    printtest::PixelJob job;
    job.width = width;
    job.lines = lines;
    job.bitsPerPixel = 2;
    job.pixels.resize(lines);
    const size_t bpl = (width + 3) / 4;
    for (uint32_t y = 0; y < lines; ++y)
        for (size_t k = 0; k < 4; ++k) {
            const size_t at = (y * 4 + k) * bpl;
            if (at + bpl > raw.size()) continue;
            auto& values = job.pixels[y][kRipChannels[k]];
            values.resize(width);
            bool any = false;
            for (uint32_t x = 0; x < width; ++x)
                any |= (values[x] = (uint8_t(raw[at + x / 4]) >> (6 - 2 * (x % 4))) & 3) != 0;
            if (!any) values.clear();
        }
    return job;
}

// The program's array and tables, opened from its folder while it is down.
struct OfflineArray {
    explicit OfflineArray(const startup::ProgramFolder& folder) {
        jx::DiskArrayOptions options;
        options.driveFolder = [&folder](char letter) {
            const std::string path = folder / ("Disks/" + std::string(1, letter));
            return std::filesystem::exists(path) ? path : std::string();
        };
        array = std::make_unique<jx::DiskArray>(options);
        array->SetupDiskArray();
        environment.array = array.get();
        layouts.array = array.get();
        source.Open(array.get(), "Source.db", true, false);
        tables.OpenJobTables(*array);
    }
    std::string SourceName(const std::string& title) {
        jx::QueueDatabase::Guard guard({&source});
        for (int32_t r = 0; r < source.Count(); ++r)
            if (title == source.At(r)->Source().title) return std::string(source.At(r)->Name());
        return {};
    }

    std::unique_ptr<jx::DiskArray> array;
    jx::JobEnvironment environment;
    jx::LayoutEnvironment layouts;
    jx::QueueDatabase source{jx::QueueDatabase::kRankSource};
    jx::QueueTables tables;
};

}  // namespace ripprint
