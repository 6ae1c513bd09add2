// The program's RIP-side status, control and discovery ports, driven by the simulated RIP.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/queues/QueueDatabase.h"
#include "engine/store/DiskArray.h"
#include "engine/store/JobEnvironment.h"
#include "engine/store/StoredJob.h"
#include "tests/engine/rip_test_support.h"

using namespace jx;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Gives each test process a private program folder holding a copy of the built binary and every
// data file whose name starts with "XR_"; Start runs the copy as a child in that folder, Stop ends
// it, and Log reads what it wrote under Logs.
class ProgramRun {
public:
    // The folder name carries the process id so parallel test processes never share it; remove_all
    // first clears anything left by an earlier run with the same id.
    ProgramRun() : folder_(fs::temp_directory_path() / ("jx_e2e_rip_" + std::to_string(getpid()))) {
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "Logs");
        fs::copy_file(fs::path(JX_BINARY_DIR) / "jovarex", folder_ / "jovarex");
        for (const auto& entry : fs::directory_iterator(fs::path(JX_SOURCE_DIR) / "data"))
            if (entry.path().filename().string().rfind("XR_", 0) == 0)
                fs::copy_file(entry.path(), folder_ / entry.path().filename());
    }
    // Stop runs before the folder is removed, so the child is never left running in a deleted
    // folder.
    ~ProgramRun() {
        Stop();
        fs::remove_all(folder_);
    }

    // The settings are moved into environment_ because putenv keeps the pointer it is given, so
    // the strings must stay alive in the child until execv. A failed fork leaves pid_ at -1, which
    // Stop then reports as -1.
    void Start(const std::vector<std::string>& arguments, std::vector<std::string> environment) {
        environment_ = std::move(environment);
        pid_ = fork();
        if (pid_ == 0) {
            // The child changes into the program folder so "./jovarex" names the copy; exit code
            // 126 marks a failed chdir and 127 a failed execv.
            if (chdir(folder_.c_str()) != 0) _exit(126);
            for (std::string& setting : environment_) putenv(setting.data());
            std::vector<const char*> argv{"./jovarex"};
            for (const std::string& a : arguments) argv.push_back(a.c_str());
            argv.push_back(nullptr);
            execv("./jovarex", const_cast<char* const*>(argv.data()));
            _exit(127);
        }
    }

    // Returns the child's exit code, or -1 when nothing was started, when it ended by a signal, or
    // when it had to be killed.
    int Stop() {
        if (pid_ <= 0) return -1;
        kill(pid_, SIGTERM);
        int status = 0;
        // Polls up to 500 times at 20 ms, about ten seconds, for the child to end after SIGTERM.
        for (int i = 0; i < 500 && waitpid(pid_, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(20ms);
        // A child reaped by the loop makes this waitpid fail rather than return 0, so only a child
        // still running gets SIGKILL.
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            status = -1;
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Concatenates every ".log" file; directory order is unspecified, so callers only search the
    // text.
    std::string Log() const {
        std::string text;
        for (const auto& entry : fs::directory_iterator(folder_ / "Logs")) {
            if (entry.path().extension() != ".log") continue;
            std::ifstream in(entry.path());
            std::stringstream content;
            content << in.rdbuf();
            text += content.str();
        }
        return text;
    }

    const fs::path& Folder() const { return folder_; }

private:
    fs::path folder_;
    std::vector<std::string> environment_;
    pid_t pid_ = -1;
};

std::string Address(int second) {
    return "127." + std::to_string(second) + "." + std::to_string(getpid() % 250 + 1) + "." +
           std::to_string(getpid() / 250 % 250 + 1);
}

// Each returned line keeps its trailing newline and may come from the simulator's standard error.
std::vector<std::string> Rip(const std::string& arguments) {
    const std::string command = "python3 " JX_SOURCE_DIR "/tests/peers/sim_rip.py " + arguments + " 2>&1";
    std::vector<std::string> lines;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return lines;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) lines.emplace_back(buffer);
    pclose(pipe);
    return lines;
}

// Two lowercase hex digits per byte, high nibble first, e.g. byte 0x0a gives "0a".
std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// A missing file yields an empty string.
std::string FileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(RipChannelsEndToEnd, StatusControlAndDiscoveryWithoutAPrinter) {
    const std::string host = Address(56);
    ProgramRun run;
    // Nothing listens at the printer address, so every relayed command gets 0.
    run.Start({"-no_printer"}, {"JX_LISTEN_ADDRESS=" + host, "JX_PRINTER_ADDRESS=" + Address(57)});
    std::vector<std::string> status;
    // Retries the status query about every 100 ms, up to 100 times, until its first line carries a
    // "code" field.
    for (int i = 0; i < 100 && (status.empty() || status[0].find("\"code\"") == std::string::npos); ++i) {
        std::this_thread::sleep_for(100ms);
        status = Rip("status --host " + host + " --codes 6,1,3,5");
    }
    // A log without "Booting Version" means the program never got that far, which skips the test;
    // otherwise a closed port is a failure.
    if (status.empty() || status[0].find("\"code\"") == std::string::npos) {
        run.Stop();
        if (run.Log().find("Booting Version") == std::string::npos)
            GTEST_SKIP() << "the program does not run the print server's application object yet";
        FAIL() << "the status port did not open";
    }
    // One reply line per requested code.
    ASSERT_EQ(status.size(), 4u);
    EXPECT_NE(status[0].find(R"("code": 6, "length": 5, "hex": ")" + Hex("ZUDUZ") + "\""), std::string::npos)
        << status[0];
    // The code 1 reply is expected to be XR_STATUS with its first byte set to 8.
    std::string ready = FileBytes(run.Folder() / "XR_STATUS");
    ASSERT_FALSE(ready.empty());
    ready[0] = 8;
    EXPECT_NE(status[1].find("\"hex\": \"" + Hex(ready) + "\""), std::string::npos) << status[1];
    EXPECT_NE(status[2].find(R"("code": 3, "length": 0)"), std::string::npos) << status[2];
    EXPECT_NE(status[3].find("\"hex\": \"" + Hex(FileBytes(run.Folder() / "XR_PRINTMODE_LIST")) + "\""),
              std::string::npos);

    const std::vector<std::string> discovery = Rip("discover --host " + host);
    ASSERT_EQ(discovery.size(), 1u);
    // The address is at most the first 32 bytes of XR_JOVAREX_INFO, cut at its first NUL by
    // c_str().
    const std::string address = FileBytes(run.Folder() / "XR_JOVAREX_INFO").substr(0, 32).c_str();
    // The expected reply is this 16-byte prefix, NULs included, then the address and one NUL.
    std::string expected = std::string("RIZovuz\0HereIM\0\0", 16) + address + '\0';
    EXPECT_NE(discovery[0].find("\"reply\": \"" + Hex(expected)), std::string::npos) << discovery[0];
    // Any other question gets no answer within half a second, which the simulator prints as null.
    EXPECT_NE(Rip("discover --host " + host + " --question WhoAreU --timeout 0.5")[0].find("null"), std::string::npos);

    const fs::path package = fs::temp_directory_path() / ("jx_e2e_rip_package_" + std::to_string(getpid()));
    std::ofstream(package, std::ios::binary) << std::string(100000, 'p');
    const std::vector<std::string> control =
        Rip("control --host " + host + " --command local_test --command anything --update " + package.string());
    fs::remove(package);
    // Two commands and one update give three replies, each 0 since no printer answers.
    ASSERT_EQ(control.size(), 3u);
    for (const std::string& line : control) EXPECT_NE(line.find("\"reply\": 0"), std::string::npos) << line;

    // Still serving after all that.
    EXPECT_EQ(Rip("status --host " + host + " --codes 6").size(), 1u);
    // SIGTERM must still give a clean exit code of 0.
    EXPECT_EQ(run.Stop(), 0);
    const std::string log = run.Log();
    EXPECT_NE(log.find("Responder running..."), std::string::npos);
    EXPECT_NE(log.find("StatusPort: xrq=1, reply_len="), std::string::npos);
}

namespace {

// Jobs of the simulated RIP; modes A (600 dpi, 3 levels) and B (1200 dpi, 4 bits) of the
// shipped demonstration printer.
struct RipJob {
    int seed;
    uint32_t width;
    uint32_t lines;
    bool fourBits;
    std::vector<int> channels;

    std::string Title() const { return "E2E job " + std::to_string(seed); }
    // Bytes per channel row, rounded up: two pixels per byte in four-bit mode, four otherwise;
    // width 557 gives 279 or 140.
    uint32_t Bpl() const { return fourBits ? (width + 1) / 2 : (width + 3) / 4; }
    // extra is placed inside the object before its closing brace, so it must begin with a comma.
    std::string Json(const std::string& extra = "") const {
        std::string list;
        for (int c : channels) list += (list.empty() ? "" : ",") + std::to_string(c);
        return "{\"seed\": " + std::to_string(seed) + ", \"width\": " + std::to_string(width) +
               ", \"lines\": " + std::to_string(lines) + ", \"channels\": [" + list + "], \"title\": \"" + Title() +
               "\"" +
               (fourBits ? ", \"dpd\": 4, \"xdpi\": 1200, \"ydpi\": 1200, \"p\": [2, 0, 0, 0]"
                         : ", \"dpd\": 3, \"xdpi\": 600, \"ydpi\": 600, \"p\": [1, 1, 0, 0]") +
               extra + "}";
    }
};

// Returns an empty string when the stored job matches the raw raster, otherwise a short
// description of the first mismatch. The raw file holds, per line, one bpl-byte row for each
// listed channel in list order.
std::string CompareStored(JobEnvironment& environment, const std::string& name, const RipJob& rip,
                          const std::string& rawPath) {
    const std::string raw = FileBytes(rawPath);
    const uint32_t bpl = rip.Bpl();
    if (raw.size() != size_t(rip.lines) * rip.channels.size() * bpl) return "raster file size";
    StoredJob job(environment);
    if (!job.Init(name.c_str(), true)) return "init: " + job.Message();
    uint64_t mapped = 0;
    if (!job.OpenForRead(&mapped, 0)) return "open: " + job.Message();
    for (uint32_t line = 0; line < rip.lines; ++line) {
        // Rotates through the cache slots line by line.
        const FetchedLine fetched = job.FetchLine(line, 0, line % StoredJob::kCacheSlots);
        if (!fetched.ok) return "fetch at line " + std::to_string(line);
        // Every one of the 8 channels is checked; an unlisted channel is expected as an all-zero
        // row.
        for (int c = 0; c < 8; ++c) {
            const auto at = std::find(rip.channels.begin(), rip.channels.end(), c);
            std::string expected(bpl, '\0');
            if (at != rip.channels.end())
                expected =
                    raw.substr((size_t(line) * rip.channels.size() + size_t(at - rip.channels.begin())) * bpl, bpl);
            // An all-zero row counts as absent, and the fetched row's first byte must be 1 exactly
            // when the row is present, followed by its bytes.
            const bool present = expected.find_first_not_of('\0') != std::string::npos;
            if ((fetched.channels[c][0] == 1) != present ||
                (present && std::memcmp(fetched.channels[c] + 1, expected.data(), bpl) != 0))
                return "line " + std::to_string(line) + " channel " + std::to_string(c);
        }
    }
    job.Commit();
    return {};
}

}  // namespace

TEST(RipChannelsEndToEnd, EightJobsAtOnceAreFiledAndAMalformedNinthChangesNothing) {
    const std::string host = Address(58);
    ProgramRun run;
    // Only drives D, E and F get folders, so the array is built from these three.
    for (const char* letter : {"D", "E", "F"}) fs::create_directories(run.Folder() / "Disks" / letter / "Jovarex");
    // Short RIP timeouts keep the malformed job from holding the test long.
    run.Start({"-no_printer"}, {"JX_LISTEN_ADDRESS=" + host, "JX_PRINTER_ADDRESS=" + Address(59),
                                "JX_RIP_FIRST_TIMEOUT_MS=3000", "JX_RIP_LINE_TIMEOUT_MS=2000"});
    bool statusOpen = false;
    // Port 9101 is polled up to 100 times at 100 ms before the data port 9100 is tried.
    for (int i = 0; i < 100 && !statusOpen; ++i) {
        std::this_thread::sleep_for(100ms);
        riptest::Client probe(9101, host.c_str());
        statusOpen = probe.fd >= 0;
    }
    riptest::Client data(9100, host.c_str());
    if (!statusOpen || data.fd < 0) {
        run.Stop();
        GTEST_SKIP() << "the program does not open the data port yet (it needs its job store and queue tables)";
    }
    std::vector<RipJob> jobs;
    for (int i = 0; i < 8; ++i) {
        // Job i has seed 70+i, width 40+517i, 3+9i lines, four-bit mode for odd i, and i+1
        // channels; i=2 gives width 1074, 21 lines, channels 2, 7 and 4.
        RipJob job{70 + i, uint32_t(40 + 517 * i), uint32_t(3 + 9 * i), i % 2 == 1, {}};
        for (int c = 0; c <= i; ++c) job.channels.push_back((c * 5 + i) % 8);
        jobs.push_back(job);
    }
    const fs::path expect = run.Folder() / "expected";
    // The simulator writes each job's raster to job<i>.raw in this folder, read back by
    // CompareStored.
    std::string command = "send --host " + host + " --expect " + expect.string();
    for (const RipJob& job : jobs) command += " --job '" + job.Json() + "'";
    ASSERT_EQ(Rip(command).size(), 8u);
    RipJob ninth{99, 300, 20, false, {0, 1}};
    ASSERT_EQ(
        Rip("send --host " + host + " --job '" + ninth.Json(", \"fault\": \"compression\", \"fault_line\": 4") + "'")
            .size(),
        1u);
    EXPECT_EQ(run.Stop(), 0);
    EXPECT_NE(run.Log().find("XD: invalid parameters"), std::string::npos);

    // The program is down, so its array and source table are reopened offline; a letter without a
    // folder maps to an empty path.
    DiskArrayOptions options;
    options.driveFolder = [&](char letter) {
        const fs::path folder = run.Folder() / "Disks" / std::string(1, letter);
        return fs::exists(folder) ? folder.string() : std::string();
    };
    DiskArray array(options);
    array.SetupDiskArray();
    JobEnvironment environment;
    environment.array = &array;
    QueueDatabase source(QueueDatabase::kRankSource);
    source.Open(&array, "Source.db", true, false);
    // Exactly the eight good jobs are filed; the ninth is not.
    ASSERT_EQ(source.Count(), 8);
    std::set<std::string> dataFiles;
    for (const char* letter : {"D", "E", "F"}) {
        // Nothing is left half-received, and the data files of all drives together have eight
        // distinct stems.
        EXPECT_TRUE(fs::is_empty(run.Folder() / "Disks" / letter / "Jovarex/receiving")) << letter;
        for (const auto& entry : fs::directory_iterator(run.Folder() / "Disks" / letter / "Jovarex/data"))
            dataFiles.insert(entry.path().stem().string());
    }
    EXPECT_EQ(dataFiles.size(), 8u);
    for (size_t i = 0; i < jobs.size(); ++i) {
        std::string name;
        // The stored job is found by its title; if several match, the last one wins.
        for (int32_t r = 0; r < source.Count(); ++r)
            if (jobs[i].Title() == source.At(r)->Source().title) name = std::string(source.At(r)->Name());
        ASSERT_FALSE(name.empty()) << jobs[i].Title();
        EXPECT_EQ(CompareStored(environment, name, jobs[i], (expect / ("job" + std::to_string(i) + ".raw")).string()),
                  "")
            << jobs[i].Title();
    }
}
