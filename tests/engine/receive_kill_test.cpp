#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/queues/CatalogueMaintenance.h"
#include "engine/queues/LayoutEnvironment.h"
#include "engine/queues/QueueTables.h"
#include "jobstore_fixture.h"
#include "rip_test_support.h"

extern char** environ;

using namespace jx;
using namespace storetest;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kWidth = 120;
constexpr uint32_t kLines = 30;
constexpr uint32_t kBpl = (kWidth + 3) / 4;

void Frame(Bytes& out, char letter, const Bytes& payload) {
    out.insert(out.end(), {'X', uint8_t(letter), uint8_t(payload.size())});
    out.insert(out.end(), payload.begin(), payload.end());
}

// A job of two channels whose pixel bytes follow from line and channel (none is zero).
uint8_t Pixel(uint32_t line, int channel, uint32_t x) {
    return uint8_t(1 + (line * 7 + uint32_t(channel) * 13 + x) % 251);
}

Bytes JobStream() {
    Bytes out;
    Frame(out, 'A', Bytes(16, 0));
    Frame(out, 'J', {'k', 'i', 'l', 'l'});
    Bytes size;
    for (uint32_t value : {kWidth, kLines})
        for (int i = 0; i < 4; ++i) size.push_back(uint8_t(value >> (8 * i)));
    Frame(out, 'S', size);
    Frame(out, 'R', {0x58, 0x02, 0x58, 0x02});
    Frame(out, 'G', {3, 1, 2, 3});
    Frame(out, 'P', {1, 1, 0, 0});
    for (uint32_t line = 0; line < kLines; ++line) {
        for (int c : {0, 2}) {
            Frame(out, 'D', {uint8_t(c), 0, uint8_t(kBpl), 0, 0});
            for (uint32_t x = 0; x < kBpl; ++x) out.push_back(Pixel(line, c, x));
        }
        Frame(out, 'L', {0});
    }
    Frame(out, 'E', {0});
    return out;
}

// Every file of the job folders on every member.
std::vector<std::string> JobFiles(const std::string& root) {
    std::vector<std::string> files;
    for (char letter : {'D', 'E', 'F'})
        for (const char* sub : {"data", "source", "receiving"}) {
            const fs::path folder = root + "/" + letter + "/Jovarex/" + sub;
            if (!fs::exists(folder)) continue;
            for (const auto& entry : fs::directory_iterator(folder))
                files.push_back(std::string(1, letter) + "/" + sub + "/" + entry.path().filename().string());
        }
    return files;
}

// Runs the probe, sends it the job and waits for it to end; its wait status, or -1.
int ReceiveInProbe(const std::string& root, const char* point) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    const std::string probe = JX_BINARY_DIR "/jx_receive_kill_probe";
    std::vector<char*> argv = {const_cast<char*>(probe.c_str()), const_cast<char*>(root.c_str()),
                               const_cast<char*>(point), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, probe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        return -1;
    }
    // The port line; a bound on a probe that never starts, not a measurement.
    std::string line;
    char c = 0;
    pollfd p{pipeFds[0], POLLIN, 0};
    while (line.size() < 8 && poll(&p, 1, 60000) == 1 && read(pipeFds[0], &c, 1) == 1 && c != '\n') line += c;
    close(pipeFds[0]);
    const int port = line.empty() ? 0 : std::atoi(line.c_str());
    if (port > 0 && port < 65536) {
        riptest::Client client{uint16_t(port)};
        uint8_t greeting[32];
        if (client.fd >= 0 && riptest::ReceiveAll(client.fd, greeting, sizeof greeting)) {
            const Bytes stream = JobStream();
            riptest::SendAll(client.fd, stream.data(), stream.size());
            riptest::PeerClosed(client.fd, 60000);
        }
    } else {
        kill(pid, SIGKILL);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return status;
}

// A receive killed before its files are complete, once they are complete but not committed,
// once committed but not filed, and after filing: after a restart the job is either filed with
// every file and reads back, or nothing of it is left. A committed job is whole: the start
// files it.
TEST(ReceiveKill, KilledReceiveLeavesAFiledJobOrNoFiles) {
    struct Case {
        const char* point;
        bool filed;
    };
    const Case cases[] = {{"created", false}, {"received", false}, {"committed", true}, {"filed", true}};
    for (const Case& c : cases) {
        ArrayFixture f;
        PrintModeRecord mode = TestMode(3);
        mode.parameter1 = 1;
        f.modes = std::make_shared<std::vector<PrintModeRecord>>(1, mode);
        f.CreateArray(3);
        const int status = ReceiveInProbe(f.root.path, c.point);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << c.point << " status " << status;

        // The start-up: the array empties "receiving", the loaders file what is whole and remove
        // what is not.
        f.Setup();
        QueueTables tables;
        LayoutEnvironment layouts;
        layouts.array = f.array.get();
        CatalogueMaintenance maintenance(*f.array, f.environment, layouts, tables, [](int) {});
        maintenance.LoadSourceQueues();

        const std::vector<std::string> files = JobFiles(f.root.path);
        if (!c.filed) {
            EXPECT_EQ(tables.source.Count(), 0) << c.point;
            EXPECT_TRUE(files.empty()) << c.point << ": " << (files.empty() ? "" : files.front());
            continue;
        }
        ASSERT_EQ(tables.source.Count(), 1) << c.point;
        const std::string name(tables.source.At(0)->Name());
        EXPECT_EQ(tables.source.At(0)->invalid, 0);
        EXPECT_EQ(files.size(), 12u) << c.point;  // data, index, content and info file on each member
        StoredJob job(f.environment);
        ASSERT_TRUE(job.Init(name.c_str(), false));
        uint64_t mapped = 0;
        ASSERT_TRUE(job.OpenForRead(&mapped, 0)) << job.Message();
        for (uint32_t line = 0; line < kLines; ++line) {
            const FetchedLine fetched = job.FetchLine(line, 0, line % StoredJob::kCacheSlots);
            ASSERT_TRUE(fetched.ok) << line;
            for (int ch : {0, 2}) {
                ASSERT_EQ(fetched.channels[ch][0], 1) << line;
                for (uint32_t x = 0; x < kBpl; ++x) ASSERT_EQ(fetched.channels[ch][1 + x], Pixel(line, ch, x)) << line;
            }
        }
        job.Commit();
    }
}

}  // namespace
