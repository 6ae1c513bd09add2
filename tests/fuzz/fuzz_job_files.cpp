// The job store trusts nothing it reads back from its disks. The first byte picks the reader:
//   0  RleUnpack of arbitrary packed bytes into a line of a given size;
//   1  RlePack then RleUnpack of an arbitrary line, which must give the line back;
//   2  the info-file reader over arbitrary file contents;
//   3  a stored job's index and data files on an array of 2, 3 or 4 members, opened for
//      reading and every line fetched (a missing data file is rebuilt from parity).
// Job layout after the selector: config, width (u16), lines, drop levels, repeat width, then
// per member a length-prefixed (u16) index file and data file; a file the input does not
// reach is absent. (config & 3) % 3 gives 2, 3 or 4 members; (config >> 2) & 7 names a member
// whose data file is left out; bit 5 rewrites the missing member's files from the others.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/store/DiskArray.h"
#include "engine/store/JobEnvironment.h"
#include "engine/store/JobInfoFile.h"
#include "engine/store/LineCodec.h"
#include "engine/store/StoredJob.h"

using namespace jx;

namespace {

constexpr const char* kJobName = "fuzzjob";

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Empty() const { return at_ >= size_; }
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t Word() {
        const uint16_t low = Byte();
        return static_cast<uint16_t>(low | Byte() << 8);
    }
    // Up to n bytes; fewer where the input ends.
    std::pair<const uint8_t*, size_t> Take(size_t n) {
        const size_t left = size_ - std::min(at_, size_);
        n = std::min(n, left);
        const uint8_t* p = data_ + std::min(at_, size_);
        at_ += n;
        return {p, n};
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

bool WriteFile(const std::string& path, const void* data, size_t size) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool ok = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && ok;
}

// Folders made for the run, removed when the fuzzer exits.
struct TempFolders {
    ~TempFolders() {
        for (const std::string& folder : folders) std::filesystem::remove_all(folder);
    }
    std::vector<std::string> folders;
};

std::string TempFolder(const char* kind) {
    static TempFolders made;
    std::string name = std::string("/tmp/fuzz_jobs_") + kind + "_XXXXXX";
    if (!mkdtemp(name.data())) std::abort();
    made.folders.push_back(name);
    return name;
}

void FuzzUnpack(Input& in) {
    const size_t outSize = in.Word();
    const auto [packed, size] = in.Take(SIZE_MAX);
    // Exact-size copies so a read or write past either end is caught.
    std::vector<uint8_t> input(packed, packed + size);
    std::vector<uint8_t> out(outSize);
    size_t consumed = SIZE_MAX;
    const size_t produced = RleUnpack(input.data(), input.size(), out.data(), out.size(), &consumed);
    if (produced > outSize || consumed > size) __builtin_trap();
    if (produced < outSize && consumed != size) __builtin_trap();
}

void FuzzRoundTrip(Input& in) {
    const auto [bytes, size] = in.Take(SIZE_MAX);
    std::vector<uint8_t> line(bytes, bytes + size);
    std::vector<uint8_t> packed(RleMaxPackedSize(size));
    const size_t packedSize = RlePack(line.data(), line.size(), packed.data());
    if (packedSize == 0) {
        for (size_t i = 1; i < size; ++i)
            if (line[i] != 0) __builtin_trap();
        return;
    }
    if (packedSize > packed.size()) __builtin_trap();
    std::vector<uint8_t> out(size);
    size_t consumed = 0;
    const size_t produced = RleUnpack(packed.data(), packedSize, out.data(), out.size(), &consumed);
    if (produced != size || consumed != packedSize || out != line) __builtin_trap();
}

struct Store;
Store& StoreOf(int members);
void ReadAsStoredJob(Store& store, const std::string& path);

void FuzzInfoFile(Input& in) {
    static const std::string folder = TempFolder("info");
    const std::string path = folder + "/job.image";
    const auto [bytes, size] = in.Take(SIZE_MAX);
    if (!WriteFile(path, bytes, size)) return;
    JobInfo info;
    if (!ReadJobInfoFile(path, &info)) return;
    const int64_t previewBytes = JobInfoPreviewBytes(info.prefix.header);
    if (previewBytes < 0 || info.preview.size() != static_cast<uint64_t>(previewBytes)) __builtin_trap();
    if (!memchr(info.prefix.name, 0, sizeof info.prefix.name)) __builtin_trap();
    // A job without a usable preview gets a made-up one as large as 1000 x 5000; keep runs fast.
    const JobHeader& header = info.prefix.header;
    if (previewBytes > 0 || (header.width <= 512 && header.lines <= 512)) ReadAsStoredJob(StoreOf(2), path);
}

// An array of `members` empty disks under a temporary root, made once per size.
struct Store {
    explicit Store(int members) : root(TempFolder("array")) {
        for (int m = 0; m < members; ++m) {
            const std::string jovarex = root + "/" + static_cast<char>('D' + m) + "/Jovarex";
            const std::string drive = root + "/" + static_cast<char>('D' + m);
            if (mkdir(drive.c_str(), 0700) != 0 || mkdir(jovarex.c_str(), 0700) != 0) std::abort();
        }
        DiskArrayOptions options;
        options.driveFolder = [this](char letter) { return root + "/" + letter; };
        options.listDiskIdentifiers = [] { return std::vector<std::string>{}; };
        array = std::make_unique<DiskArray>(options);
        array->SetupDiskArray();
        if (array->ConfiguredDisks() != members) std::abort();
        environment.array = array.get();
        PrintModeRecord mode;
        mode.id = 'B';
        mode.xDpi = mode.yDpi = 600;
        mode.depth = 2;
        mode.levelMask = 6;
        PrintModeRecord fourBit = mode;
        fourBit.id = 'C';
        fourBit.depth = 4;
        fourBit.levelMask = 0;
        auto modes = std::make_shared<const std::vector<PrintModeRecord>>(
            std::vector<PrintModeRecord>{mode, fourBit, PrintModeRecord{}});
        environment.printModes = [modes] { return modes; };
    }

    std::string File(int member, const char* sub, const char* extension) const {
        return array->MemberPath(member, sub, std::string(kJobName) + extension);
    }

    std::string root;
    std::unique_ptr<DiskArray> array;
    JobEnvironment environment;
};

Store& StoreOf(int members) {
    static Store* stores[5] = {};
    if (!stores[members]) stores[members] = new Store(members);
    return *stores[members];
}

// The job's own reading of its info file: the print mode chosen and the thumbnail made from
// the preview, whose size must be the header's.
void ReadAsStoredJob(Store& store, const std::string& path) {
    StoredJob job(store.environment);
    if (!job.ReadInfo(path, false)) return;
    const JobHeader& header = job.Header();
    const plat::Bitmap& thumbnail = job.Thumbnail();
    if (thumbnail.Empty() != job.Preview().empty()) __builtin_trap();
    if (!thumbnail.Empty() && (thumbnail.Width() != header.previewWidth || thumbnail.Height() != header.previewHeight ||
                               job.Preview().size() != static_cast<size_t>(thumbnail.Width()) * thumbnail.Height() * 3))
        __builtin_trap();
}

void FuzzStoredJob(Input& in) {
    const uint8_t config = in.Byte();
    const int members = 2 + (config & 3) % 3;
    const int leftOut = (config >> 2) & 7;
    Store& store = StoreOf(members);

    JobInfoPrefix prefix;
    std::snprintf(prefix.name, sizeof prefix.name, "%s", kJobName);
    prefix.state = StoredJob::kStored;
    prefix.header.width = in.Word();
    prefix.header.lines = in.Byte();
    prefix.header.dpd = in.Byte();
    const uint32_t repeatWidth = in.Byte();

    for (int m = 0; m < members; ++m) {
        for (const char* extension : {".index", ".data"}) unlink(store.File(m, "data", extension).c_str());
        unlink(store.File(m, "source", ".image").c_str());
    }
    if (!WriteJobInfoFile(store.File(store.array->ReadFromIndex(), "source", ".image"), prefix, {})) return;
    for (int m = 0; m < members; ++m) {
        for (const char* extension : {".index", ".data"}) {
            if (in.Empty()) break;
            const auto [bytes, size] = in.Take(in.Word());
            if (m == leftOut && std::strcmp(extension, ".data") == 0) continue;
            WriteFile(store.File(m, "data", extension), bytes, size);
        }
    }

    StoredJob job(store.environment);
    if (!job.Init(kJobName, true)) return;
    uint64_t mapped = 0;
    if (!job.OpenForRead(&mapped, repeatWidth)) return;
    // A fetched channel is its flag byte, then bytes-per-line pixel bytes when the flag is 1.
    const uint32_t bpl = job.BytesPerLine();
    const uint32_t columns = std::min(job.CopyCount(), StoredJob::kMaxCopyColumns);
    uint32_t sum = 0;
    for (uint32_t line = 0; line < job.Header().lines; ++line) {
        const FetchedLine fetched = job.FetchLine(line, line % columns, line % StoredJob::kCacheSlots);
        for (const uint8_t* channel : fetched.channels) {
            if (!channel) __builtin_trap();
            sum += channel[0];
            if (channel[0] == 1)
                for (uint32_t i = 1; i <= bpl; ++i) sum += channel[i];
        }
    }
    // Out-of-range requests are refused, not served.
    if (job.FetchLine(job.Header().lines, 0, 0).ok || job.FetchLine(0, columns, 0).ok ||
        job.FetchLine(0, 0, StoredJob::kCacheSlots).ok)
        __builtin_trap();
    volatile uint32_t sink = sum;
    (void)sink;
    if (config & 0x20) job.RestoreMissingDisk();
    job.Commit();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    switch (in.Byte() % 4) {
        case 0:
            FuzzUnpack(in);
            break;
        case 1:
            FuzzRoundTrip(in);
            break;
        case 2:
            FuzzInfoFile(in);
            break;
        default:
            FuzzStoredJob(in);
            break;
    }
    return 0;
}
