#pragma once
// Temporary folders as array members, an array built on them, and raster generators for
// the disk array and job store tests.
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/store/ArrayRebuild.h"
#include "engine/store/DiskArray.h"
#include "engine/store/JobEnvironment.h"
#include "engine/store/StoredJob.h"

using namespace jx;

namespace storetest {

namespace fs = std::filesystem;

struct TempFolder {
    std::string path;
    TempFolder() {
        char name[] = "/tmp/jx_store_XXXXXX";
        path = mkdtemp(name);
    }
    ~TempFolder() { fs::remove_all(path); }
};

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline PrintModeRecord TestMode(uint8_t depth = 2, uint8_t levelMask = 0) {
    PrintModeRecord mode;
    mode.id = 'B';
    std::strcpy(mode.name, "Test mode");
    mode.xDpi = 600;
    mode.yDpi = 600;
    mode.depth = depth;
    mode.levelMask = levelMask;
    return mode;
}

// Drives are folders under a temporary root, one per letter; a letter without a folder
// is not a drive.
class ArrayFixture {
public:
    ArrayFixture() {
        environment.printModes = [this] { return modes; };
    }
    ~ArrayFixture() {
        if (array) array->StopRebuild();
    }

    std::string Drive(char letter) const { return root.path + "/" + letter; }
    std::string Jovarex(char letter) const { return Drive(letter) + "/Jovarex"; }

    // A drive with an empty "Jovarex" folder (a new disk).
    void AddDisk(char letter) { fs::create_directories(Jovarex(letter)); }
    void RemoveDisk(char letter) { fs::remove_all(Drive(letter)); }
    void WriteIdentity(char letter, const std::string& text) { WriteText(Jovarex(letter) + "/RozIza", text); }
    std::string Identity(char letter) const { return ReadText(Jovarex(letter) + "/RozIza"); }

    DiskArray& Setup(bool embedded = false, std::vector<std::string> slots = {},
                     std::vector<std::string> present = {}) {
        if (array) array->StopRebuild();
        errors.clear();
        errorTexts.clear();
        events.clear();
        DiskArrayOptions options;
        options.embedded = embedded;
        options.driveFolder = [this](char letter) { return Drive(letter); };
        options.slotIdentifiers = std::move(slots);
        options.listDiskIdentifiers = [present] { return present; };
        options.raiseError = [this](int code, int value) { errors.emplace_back(code, value); };
        options.raiseErrorText = [this](int code, const std::string& text) { errorTexts.emplace_back(code, text); };
        options.postEvent = [this](int event) { events.push_back(event); };
        options.catalogueSync = [this] { ++catalogueSyncs; };
        if (rebuilds) options.rebuildPass = rebuildPass;
        array = std::make_unique<DiskArray>(options);
        environment.array = array.get();
        array->SetupDiskArray();
        return *array;
    }

    // A new array of n disks on letters D, E, ...
    DiskArray& CreateArray(int n) {
        for (int i = 0; i < n; ++i) AddDisk(static_cast<char>('D' + i));
        return Setup();
    }

    std::string MemberFile(int member, const char* sub, const std::string& file) const {
        return array->MemberPath(member, sub, file);
    }

    TempFolder root;
    // Off: a member found behind stays the array's missing member, no rebuild racing the test.
    bool rebuilds = true;
    std::function<bool(DiskArray&)> rebuildPass = RebuildArrayPass;
    std::unique_ptr<DiskArray> array;
    JobEnvironment environment;
    PrintModeList modes = std::make_shared<std::vector<PrintModeRecord>>(std::vector<PrintModeRecord>{TestMode()});
    std::vector<std::pair<int, int>> errors;
    std::vector<std::pair<int, std::string>> errorTexts;
    std::vector<int> events;
    int catalogueSyncs = 0;
};

enum class Pattern { kRandom, kSparse, kAbb, kMixed };

// The eight channel lines of every line of a job: flag byte then bpl bytes, or absent.
class Raster {
public:
    Raster(uint32_t lines, uint32_t bpl, Pattern pattern, uint32_t seed = 1) : bpl_(bpl) {
        std::mt19937 random(seed);
        data_.assign(size_t{lines} * 8 * (bpl + 1), 0);
        for (uint32_t line = 0; line < lines; ++line) {
            for (int c = 0; c < 8; ++c) {
                uint8_t* ch = At(line, c);
                bool present = true;
                switch (pattern) {
                    case Pattern::kRandom:
                        for (uint32_t i = 1; i <= bpl; ++i) ch[i] = static_cast<uint8_t>(random());
                        break;
                    case Pattern::kSparse:
                        for (uint32_t i = 1; i <= bpl; ++i)
                            ch[i] = random() % 40 == 0 ? static_cast<uint8_t>(random()) : 0;
                        break;
                    case Pattern::kAbb:
                        for (uint32_t i = 1; i <= bpl; ++i) ch[i] = i % 3 == 1 ? 0x1B : 0xE4;
                        break;
                    case Pattern::kMixed: {
                        const uint32_t kind = (line * 8 + c + seed) % 6;
                        if (kind == 0) present = false;                   // absent
                        for (uint32_t i = 1; i <= bpl && kind != 1; ++i)  // kind 1: flag set, all zero
                            ch[i] = kind == 2 ? static_cast<uint8_t>(random())
                                              : static_cast<uint8_t>((i / (kind + 3)) * 17);
                        break;
                    }
                }
                ch[0] = present ? 1 : 0;
                if (!present) std::memset(ch + 1, 0, bpl);
            }
            // Every seventh line is blank in every channel.
            if (pattern == Pattern::kMixed && line % 7 == 3)
                for (int c = 0; c < 8; ++c) std::memset(At(line, c), 0, bpl + 1);
        }
    }

    uint8_t* At(uint32_t line, int channel) { return data_.data() + (size_t{line} * 8 + channel) * (bpl_ + 1); }
    const uint8_t* At(uint32_t line, int channel) const {
        return data_.data() + (size_t{line} * 8 + channel) * (bpl_ + 1);
    }
    // What a reader must see: a channel whose bytes after the flag are all 0 is absent.
    bool Present(uint32_t line, int channel) const {
        const uint8_t* ch = At(line, channel);
        if (ch[0] != 1) return false;
        for (uint32_t i = 1; i <= bpl_; ++i)
            if (ch[i]) return true;
        return false;
    }
    uint32_t Bpl() const { return bpl_; }

private:
    uint32_t bpl_;
    std::vector<uint8_t> data_;
};

inline JobHeader MakeHeader(uint32_t width, uint32_t lines, uint8_t dpd = 2) {
    JobHeader header;
    std::strcpy(header.title, "Test job");
    header.width = width;
    header.lines = lines;
    header.xDpi = 600;
    header.yDpi = 600;
    header.dpd = dpd;
    return header;
}

// Stores the raster as a job; the name, or "" when it failed (message in *message).
inline std::string StoreJob(ArrayFixture& f, const JobHeader& header, const Raster& raster, uint32_t linesToWrite,
                            std::string* message = nullptr) {
    StoredJob job(f.environment);
    job.Init(nullptr, false);
    job.Header() = header;
    bool ok = job.CreateFiles();
    for (uint32_t line = 0; ok && line < linesToWrite; ++line) {
        const uint8_t* channels[8];
        for (int c = 0; c < 8; ++c) channels[c] = raster.At(line, c);
        ok = job.WriteLine(channels);
    }
    ok = job.Commit() && ok;
    if (message) *message = job.Message();
    return ok ? job.Name() : std::string();
}

// Empty when every line reads back as stored; else the first difference.
inline std::string CompareJob(ArrayFixture& f, const std::string& name, const Raster& raster) {
    StoredJob job(f.environment);
    if (!job.Init(name.c_str(), true)) return "init: " + job.Message();
    uint64_t bytes = 0;
    if (!job.OpenForRead(&bytes, 0)) return "open: " + job.Message();
    const uint32_t bpl = raster.Bpl();
    for (uint32_t line = 0; line < job.Header().lines; ++line) {
        const FetchedLine fetched = job.FetchLine(line, 0, line % StoredJob::kCacheSlots);
        if (!fetched.ok) return "fetch failed at line " + std::to_string(line);
        for (int c = 0; c < 8; ++c) {
            const bool present = raster.Present(line, c);
            const uint8_t* got = fetched.channels[c];
            if ((got[0] == 1) != present)
                return "presence differs at line " + std::to_string(line) + " channel " + std::to_string(c);
            if (present && std::memcmp(got, raster.At(line, c), bpl + 1) != 0)
                return "bytes differ at line " + std::to_string(line) + " channel " + std::to_string(c);
        }
    }
    job.Commit();
    return {};
}

// The job read back with each member's data file taken away in turn, as if that disk were
// lost: "" when every read was whole.
inline std::string CompareJobWithEachMemberLost(ArrayFixture& f, const std::string& name, const Raster& raster) {
    for (int m = 0; m < f.array->ConfiguredDisks(); ++m) {
        const std::string data = f.MemberFile(m, "data", name + ".data");
        const std::string aside = data + ".aside";
        std::error_code error;
        fs::rename(data, aside, error);
        if (error) return "member " + std::to_string(m) + " holds no data file";
        const std::string difference = CompareJob(f, name, raster);
        fs::rename(aside, data);
        if (!difference.empty()) return "member " + std::to_string(m) + " lost: " + difference;
    }
    return {};
}

}  // namespace storetest
