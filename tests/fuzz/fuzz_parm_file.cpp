// Group files come back from disk and from restored backups: arbitrary bytes are loaded as one
// group's ".par" file into parameters of every kind, whose bound variables must stay in range.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "framework/core/parameters/ZKFparm.h"
#include "framework/core/parameters/ZKFparms.h"

using namespace zkf;

namespace {

const char* const kModes[] = {"off", "slow", "fast", nullptr};

// Bound variables of the fuzzed group; a load may change them only to values in range.
struct Variables {
    int8_t i8 = 0;
    uint8_t u8 = 0;
    int16_t i16 = 0;
    uint16_t u16 = 0;
    int32_t i32 = 0;
    uint32_t u32 = 0;
    float f = 0;
    double d = 0;
    char text[16] = {};
    char choice[8] = {};
    char address[16] = {};
    char date[8] = {};
    char time[8] = {};
};

struct Group {
    // The saver never writes: saving is suspended and its waits outlast any run.
    explicit Group(const std::string& folder)
        : registry(ZKFparms::Settings{folder, std::chrono::hours(1), std::chrono::hours(1)}) {}

    Variables v;
    ZKFparms registry;
    // Declared while the registry is current, never destroyed (the saver thread outlives runs).
    ZKFparm* parms[14] = {};
};

// The group file's folder, removed when the fuzzer exits.
struct Folder {
    Folder() { mkdir(path.c_str(), 0700); }
    ~Folder() { std::filesystem::remove_all(path); }
    const std::string path = "/tmp/fuzz_parms_" + std::to_string(getpid());
};

Group& TheGroup() {
    static Folder folder;
    static Group* group = [] {
        auto* g = new Group(folder.path);
        ZKFparms::ScopedCurrent current(g->registry);
        Variables& v = g->v;
        int i = 0;
        g->parms[i++] = new ZKFparm("fz.i8", -100, 5, 100, &v.i8, 0);
        g->parms[i++] = new ZKFparm("fz.u8", 0, 1, 2, &v.u8, 0, kModes);
        g->parms[i++] = new ZKFparm("fz.i16", -30000, 0, 30000, &v.i16, 0, "%d mm");
        g->parms[i++] = new ZKFparm("fz.u16", 0, 600, 1200, &v.u16, 0);
        g->parms[i++] = new ZKFparm("fz.i32", -1e9, 0, 1e9, &v.i32, 0);
        g->parms[i++] = new ZKFparm("fz.u32", 0, 7, 4e9, &v.u32, 0);
        g->parms[i++] = new ZKFparm("fz.float", -1, 0.5, 1, &v.f, 0, "%.2f");
        g->parms[i++] = new ZKFparm("fz.double", 0, 0, 0, &v.d, 0, "%lf");
        g->parms[i++] = new ZKFparm("fz.text", "default", v.text, 0, "", "<>");
        g->parms[i++] = new ZKFparm("fz.choice", "off", v.choice, 0, kModes);
        g->parms[i++] = new ZKFparm("fz.address", "192.168.0.1", v.address, 0, "%N");
        g->parms[i++] = new ZKFparm("fz.date", "010120", v.date, 0, "%D");
        g->parms[i++] = new ZKFparm("fz.time", "120000", v.time, 0, "%T");
        g->parms[i++] = new ZKFparm("fz.unbound", "x", 0, "");
        g->registry.SuspendSaving();
        return g;
    }();
    return *group;
}

bool Terminated(const char* text, size_t size) {
    return memchr(text, 0, size) != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Group& g = TheGroup();
    const std::string path = g.registry.FilePath("fz.par");
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    for (ZKFparm* p : g.parms) p->ResetToDefault();
    g.registry.Load();

    const Variables& v = g.v;
    if (v.i8 < -100 || v.i8 > 100 || v.u8 > 2 || v.i16 < -30000 || v.i16 > 30000 || v.u16 > 1200 ||
        v.i32 < -1000000000 || v.i32 > 1000000000 || !(v.f >= -1 && v.f <= 1))
        __builtin_trap();
    if (!Terminated(v.text, sizeof v.text) || !Terminated(v.choice, sizeof v.choice) ||
        !Terminated(v.address, sizeof v.address) || !Terminated(v.date, sizeof v.date) ||
        !Terminated(v.time, sizeof v.time))
        __builtin_trap();
    if (std::strpbrk(v.text, "<>")) __builtin_trap();
    for (ZKFparm* p : g.parms) {
        (void)p->Format(true);
        (void)p->FormatText(false);
    }
    // The single-value reader used before the registry loads parses the same file.
    (void)g.registry.ReadStoredText("fz.text");
    (void)g.registry.ReadStoredText("fz.address");
    return 0;
}
