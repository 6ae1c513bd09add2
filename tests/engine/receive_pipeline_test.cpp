#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/queues/QueueDatabase.h"
#include "engine/rip/DataReceiver.h"
#include "engine/store/JobContent.h"
#include "jobstore_fixture.h"
#include "rip_test_support.h"

using namespace jx;
using namespace storetest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

enum class Fill { kRandom, kRuns, kZeros, kSparse };

struct JobRaster {
    const char* name;
    Fill fill;
    uint32_t width;
    int dpd;
    std::vector<int> channels;
    uint32_t lines;
};

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes Frame(char letter, const Bytes& payload) {
    Bytes out = {'X', uint8_t(letter), uint8_t(payload.size())};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

void Le(Bytes& out, uint32_t value, int size) {
    for (int i = 0; i < size; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

uint32_t BytesPerLine(const JobRaster& r) {
    return r.dpd >= 4 ? (r.width + 1) / 2 : (r.width + 3) / 4;
}

Bytes Header(const JobRaster& r) {
    Bytes size;
    Le(size, r.width, 4);
    Le(size, r.lines, 4);
    return Frame('A', Bytes(16, 0)) + Frame('J', Bytes(r.name, r.name + std::strlen(r.name))) + Frame('S', size) +
           Frame('R', {0x58, 0x02, 0x58, 0x02}) +
           (r.dpd >= 4 ? Frame('G', {4, 1, 2, 3, 4}) : Frame('G', {3, 1, 2, 3})) + Frame('P', {1, 1, 0, 0});
}

// One line's frames: every channel's data, a line short by a few bytes now and then, and L.
void AddLine(Bytes& out, const JobRaster& r, uint32_t line, std::mt19937& random) {
    const uint32_t bpl = BytesPerLine(r);
    for (int c : r.channels) {
        uint32_t count = bpl;
        if (line % 7 == 3 && bpl > 4) count = bpl - 3;
        Bytes d = {uint8_t(c), 0};
        Le(d, count, 3);
        const Bytes frame = Frame('D', d);
        out.insert(out.end(), frame.begin(), frame.end());
        for (uint32_t i = 0; i < count; ++i) {
            switch (r.fill) {
                case Fill::kRandom:
                    out.push_back(uint8_t(random()));
                    break;
                case Fill::kRuns:
                    out.push_back(uint8_t((i / (1 + (line + c) % 150)) * 0x35));
                    break;
                case Fill::kZeros:
                    out.push_back(0);
                    break;
                case Fill::kSparse:
                    out.push_back(random() % 23 == 0 ? uint8_t(random()) : 0);
                    break;
            }
        }
    }
    out.insert(out.end(), {'X', 'L', 1, 0});
}

Bytes Stream(const JobRaster& r) {
    std::mt19937 random(r.width * 31 + r.lines);
    Bytes out = Header(r);
    for (uint32_t line = 0; line < r.lines; ++line) AddLine(out, r, line, random);
    return out + Frame('E', {0});
}

// An array with a data receiver on it; names come from a fixed clock, so two receivers given the
// same jobs store them under the same names.
class Receiver : public ArrayFixture {
public:
    Receiver(int disks, bool removeSecond, const std::function<void(DataReceiverSettings&)>& adjust) {
        modes = std::make_shared<std::vector<PrintModeRecord>>(std::vector<PrintModeRecord>{Mode(3), Mode(4)});
        CreateArray(disks);
        if (removeSecond) {
            RemoveDisk('E');
            Setup();
        }
        environment.now = [] { return int64_t{1700000000}; };
        DataReceiverSettings settings;
        settings.environment = &environment;
        settings.receiving = &receiving;
        settings.source = &source;
        settings.jobEnded = [this](const StoredJob& job) {
            std::lock_guard lock(mutex);
            ended.push_back({job.GetState(), job.Message(), PipelineThreads()});
        };
        settings.firstTimeoutMs = 2000;
        settings.lineTimeoutMs = 300;
        adjust(settings);
        receiver = std::make_unique<DataReceiver>(settings);
        EXPECT_TRUE(receiver->Listen(DataReceiver::kListenerName, 0, true, false));
    }
    ~Receiver() {
        receiver->Close();
        receiver->CloseConnections();
    }

    static PrintModeRecord Mode(uint8_t depth) {
        PrintModeRecord mode = TestMode(depth);
        mode.parameter1 = 1;
        return mode;
    }

    // Threads of this process that pack or write a job's lines.
    static int PipelineThreads() {
        int count = 0;
        for (const auto& task : fs::directory_iterator("/proc/self/task")) {
            const std::string name = ReadText(task.path().string() + "/comm");
            if (name.rfind("jx-pack", 0) == 0 || name.rfind("jx-write", 0) == 0) ++count;
        }
        return count;
    }

    struct Ended {
        uint8_t state;
        std::string message;
        int threadsLeft;
    };

    // Sends the bytes (the sender may stop early) and waits for the job's end.
    Ended Send(const Bytes& bytes, bool closeEarly = false) {
        {
            riptest::Client client(receiver->LocalPort());
            EXPECT_EQ(client.Receive(DataReceiver::kGreetingSize).size(), size_t(DataReceiver::kGreetingSize));
            client.Send(bytes);
            if (!closeEarly) riptest::PeerClosed(client.fd, 10000);
        }
        for (int i = 0; i < 1000; ++i) {
            {
                std::lock_guard lock(mutex);
                if (!ended.empty()) {
                    const Ended end = ended.back();
                    ended.clear();
                    return end;
                }
            }
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "the job never ended";
        return {};
    }

    // Every file in the members' data folders: member, name, bytes.
    std::vector<std::tuple<int, std::string, std::string>> DataFiles() const {
        std::vector<std::tuple<int, std::string, std::string>> files;
        for (int m = 0; m < array->ConfiguredDisks(); ++m) {
            const fs::path folder = array->MemberFolder(m) + "/data";
            if (!fs::exists(folder)) continue;
            for (const auto& entry : fs::directory_iterator(folder))
                files.emplace_back(m, entry.path().filename().string(), ReadText(entry.path().string()));
        }
        std::sort(files.begin(), files.end());
        return files;
    }

    size_t FilesIn(const char* sub) const {
        size_t count = 0;
        for (int m = 0; m < array->ConfiguredDisks(); ++m) {
            const fs::path folder = array->MemberFolder(m) + "/" + sub;
            if (fs::exists(folder)) count += size_t(std::distance(fs::directory_iterator(folder), {}));
        }
        return count;
    }

    QueueDatabase receiving{QueueDatabase::kRankReceiving};
    QueueDatabase source{QueueDatabase::kRankSource};
    std::mutex mutex;
    std::vector<Ended> ended;
    std::unique_ptr<DataReceiver> receiver;
};

void OneThread(DataReceiverSettings& s) {
    s.packThreads = 0;
    s.receiveIntoLines = false;
}

// Small slots and a short ring, so jobs wrap around it many times.
void Staged(DataReceiverSettings& s) {
    s.packThreads = 3;
    s.receiveIntoLines = true;
    s.pipelineBytes = 64 << 10;
}

const JobRaster kRasters[] = {
    {"random", Fill::kRandom, 4001, 3, {0, 1, 2, 3}, 97},
    {"runs", Fill::kRuns, 20000, 3, {0, 2, 5, 7}, 64},
    {"zeros", Fill::kZeros, 1003, 4, {1, 3}, 40},
    {"sparse, one channel", Fill::kSparse, 8191, 4, {6}, 123},
    {"random, every channel, narrow", Fill::kRandom, 13, 3, {0, 1, 2, 3, 4, 5, 6, 7}, 301},
    {"one line", Fill::kRuns, 777, 3, {0}, 1},
};

}  // namespace

TEST(ReceivePipeline, StoresTheSameBytesAsTheSingleThread) {
    struct Array {
        int disks;
        bool degraded;
    };
    for (const Array a : {Array{1, false}, Array{2, false}, Array{5, false}, Array{4, true}}) {
        Receiver single(a.disks, a.degraded, OneThread);
        Receiver staged(a.disks, a.degraded, Staged);
        ASSERT_EQ(single.array->Health(), a.degraded ? DiskArray::kDataDiskMissing : DiskArray::kWhole);
        for (const JobRaster& r : kRasters) {
            const Bytes stream = Stream(r);
            for (Receiver* receiver : {&single, &staged}) {
                const Receiver::Ended end = receiver->Send(stream);
                ASSERT_EQ(end.state, StoredJob::kStored) << r.name << ", " << a.disks << " disks: " << end.message;
            }
        }
        const auto expected = single.DataFiles();
        // Data, index and content record: the staged writer's checksums are the single thread's.
        ASSERT_EQ(expected.size(), std::size(kRasters) * 3 * (a.disks - (a.degraded ? 1 : 0))) << a.disks;
        const auto got = staged.DataFiles();
        ASSERT_EQ(got.size(), expected.size()) << a.disks;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(std::get<0>(got[i]), std::get<0>(expected[i]));
            EXPECT_EQ(std::get<1>(got[i]), std::get<1>(expected[i]));
            // A record's info checksum covers the preview, coloured at random without one.
            const bool record = std::get<1>(got[i]).ends_with(".content");
            const auto& bytes = std::get<2>(got[i]);
            const auto& want = std::get<2>(expected[i]);
            const size_t compared = record ? offsetof(JobContentRecord, info) : want.size();
            EXPECT_TRUE(bytes.size() == want.size() && std::equal(want.begin(), want.begin() + compared, bytes.begin()))
                << std::get<1>(got[i]) << " on member " << std::get<0>(got[i]) << ", " << a.disks << " disks";
        }
    }
}

// A sender that stops inside a line, by closing or by going silent, and a member that stops
// taking bytes: the job ends in state 4 with its files gone and none of its threads left.
TEST(ReceivePipeline, FailuresEndTheJobCleanly) {
    const JobRaster raster{"random", Fill::kRandom, 40000, 3, {0, 1, 2, 3}, 200};
    const Bytes stream = Stream(raster);
    // Cut inside the data of a line well past the first slots.
    const Bytes cut(stream.begin(), stream.begin() + long(stream.size() * 3 / 5) + 5);
    struct Case {
        const char* name;
        void (*adjust)(DataReceiverSettings&);
        int fault;  // 0 closes mid-line, 1 goes silent mid-line, 2 a member's writes fail
        const char* message;
    };
    const Case cases[] = {
        {"one thread, sender closes", OneThread, 0, "<Job aborted by RIP!>"},
        {"stages, sender closes", Staged, 0, "<Job aborted by RIP!>"},
        // Silence inside a frame leaves the stream out of step: the job is ended as broken off.
        {"one thread, sender silent", OneThread, 1, "<Job aborted by RIP!>"},
        {"stages, sender silent", Staged, 1, "<Job aborted by RIP!>"},
        {"one thread, member full", OneThread, 2, "<Error writing data file!>"},
        {"stages, member full", Staged, 2, "<Error writing data file!>"},
    };
    for (const Case& c : cases) {
        Receiver f(5, false, c.adjust);
        Receiver::Ended end;
        if (c.fault == 2) {
            // Files may not grow past 256 KiB for the length of the job: a member's data file
            // (about 1.2 MB) fails part way, as on a full disk.
            rlimit saved{};
            getrlimit(RLIMIT_FSIZE, &saved);
            const sighandler_t previous = signal(SIGXFSZ, SIG_IGN);
            rlimit small = saved;
            small.rlim_cur = 256 << 10;
            setrlimit(RLIMIT_FSIZE, &small);
            end = f.Send(stream);
            setrlimit(RLIMIT_FSIZE, &saved);
            signal(SIGXFSZ, previous);
        } else {
            end = f.Send(cut, c.fault == 0);
        }
        EXPECT_EQ(end.state, StoredJob::kError) << c.name;
        EXPECT_EQ(end.message, c.message) << c.name;
        EXPECT_EQ(end.threadsLeft, 0) << c.name;
        EXPECT_EQ(f.FilesIn("receiving") + f.FilesIn("data") + f.FilesIn("source"), 0u) << c.name;
        EXPECT_EQ(f.source.Count(), 0) << c.name;
    }
}
