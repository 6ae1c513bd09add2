// The queue tables and layout files are read back from disks that may hold anything. The
// first byte picks the reader:
//   even  a ".layout" file: with bit 1 of the second byte the rest is the whole file;
//         otherwise a zeroed header whose placement count (u32), copies (i16) and dpi (2 x u16)
//         come from the next bytes, followed by the rest as placements. A file that reads is
//         also rendered, each placement given a small job of its image size;
//   odd   a ".db" file (the rest), opened and then reordered, compacted and emptied; with bit 1
//         the first bytes of the rest are the stamp file beside it instead: 28 (the records'
//         count and checksum), or with bit 2 too 24 (the versions before, no checksum).
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/queues/Layout.h"
#include "engine/queues/LayoutEnvironment.h"
#include "engine/queues/QueueDatabase.h"
#include "engine/queues/QueueTableStamp.h"
#include "engine/store/DiskArray.h"
#include "engine/store/JobEnvironment.h"
#include "engine/store/StoredJob.h"

using namespace jx;

namespace {

constexpr const char* kLayoutName = "1-1";

struct World {
    std::string root;
    std::unique_ptr<DiskArray> array;
    JobEnvironment jobs;
    LayoutEnvironment layouts;

    World() {
        char name[] = "/tmp/jx_fuzz_queue_XXXXXX";
        root = mkdtemp(name);
        std::filesystem::create_directories(root + "/D/Jovarex");
        DiskArrayOptions options;
        options.driveFolder = [this](char letter) { return letter == 'D' ? root + "/D" : std::string(); };
        options.listDiskIdentifiers = [] { return std::vector<std::string>{}; };
        array = std::make_unique<DiskArray>(options);
        array->SetupDiskArray();
        jobs.array = array.get();
        layouts.array = array.get();
    }
    ~World() {
        array.reset();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    std::string Folder() const { return array->MemberFolder(0); }
};

World& TheWorld() {
    static World world;
    return world;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

uint32_t U32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void FuzzLayout(World& world, const uint8_t* data, size_t size) {
    const std::string path = world.Folder() + "/layout/" + kLayoutName + ".layout";
    if (size >= 1 && (data[0] & 2)) {
        WriteFile(path, data + 1, size - 1);
    } else {
        if (size < 11) return;
        auto header = std::make_unique<LayoutFileHeader>();
        header->placementCount = U32(data + 1);
        std::memcpy(&header->copies, data + 5, 2);
        std::memcpy(&header->printMode.xDpi, data + 7, 2);
        std::memcpy(&header->printMode.yDpi, data + 9, 2);
        std::vector<uint8_t> file(sizeof(LayoutFileHeader));
        std::memcpy(file.data(), header.get(), file.size());
        file.insert(file.end(), data + 11, data + size);
        WriteFile(path, file.data(), file.size());
    }
    Layout layout(world.layouts);
    if (!layout.Init(kLayoutName)) return;
    layout.ImagesPresent();

    Layout rendered(world.layouts);
    rendered.Init(nullptr);
    rendered.printMode = layout.printMode;
    std::vector<std::unique_ptr<StoredJob>> jobs;
    for (const LayoutPlacement& p : layout.Placements()) {
        auto job = std::make_unique<StoredJob>(world.jobs);
        job->Init(nullptr, true);
        job->Header().width = p.imageWidth;
        job->Header().lines = p.imageLines;
        job->Header().previewWidth = job->Header().previewHeight = 2;
        job->Preview().assign(12, 0x80);
        job->MakeThumbnail();
        rendered.AddPlacement(job.get(), p.x, p.y, p.repeatWidth, p.length, p.step, p.drop);
        jobs.push_back(std::move(job));
    }
    rendered.RenderThumbnail();
}

void FuzzTable(World& world, bool withStamp, bool earlierStamp, const uint8_t* data, size_t size) {
    const std::string stamp = world.Folder() + "/Out.db" + QueueTableStamp::kFileSuffix;
    std::error_code ignored;
    std::filesystem::remove(stamp, ignored);
    if (withStamp) {
        const size_t stampSize = std::min(size, earlierStamp ? sizeof(QueueTableStampV1) : sizeof(QueueTableStamp));
        WriteFile(stamp, data, stampSize);
        data += stampSize;
        size -= stampSize;
    }
    WriteFile(world.Folder() + "/Out.db", data, size);
    QueueDatabase table;
    table.SetErrorHandler([](int32_t, const char*) {});
    table.Open(world.array.get(), "Out.db", true, false);
    QueueDatabase::Guard lock({&table});
    const int32_t count = table.Count();
    if (count > 1) {
        table.Move(0, count - 1);
        table.Swap(0, count / 2);
    }
    table.SetSelectedState(0, count, kJobPaused, false);
    if (count > 0) table.At(0)->selected = 1;
    table.Compact(false);
    table.Clear(false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    World& world = TheWorld();
    std::error_code ignored;
    std::filesystem::remove(world.Folder() + "/Out.db.damaged", ignored);
    if (data[0] & 1)
        FuzzTable(world, (data[0] & 2) != 0, (data[0] & 4) != 0, data + 1, size - 1);
    else
        FuzzLayout(world, data + 1, size - 1);
    return 0;
}
