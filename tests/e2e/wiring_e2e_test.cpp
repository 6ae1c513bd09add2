// The program's own store across a restart: jobs received through its data port are listed
// again after the next start, and the start's catalogue check finds a job whose files are gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/queues/QueueDatabase.h"
#include "engine/store/DiskArray.h"
#include "tests/e2e/startup_support.h"

using namespace jx;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Address(int second) {
    return "127." + std::to_string(second) + "." + std::to_string(getpid() % 250 + 1) + "." +
           std::to_string(getpid() / 250 % 250 + 1);
}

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

std::string JobJson(int seed) {
    return "{\"seed\": " + std::to_string(seed) + ", \"width\": 300, \"lines\": 12, \"channels\": [0, 2], " +
           "\"title\": \"Wiring " + std::to_string(seed) + "\", \"dpd\": 3, \"xdpi\": 600, \"ydpi\": 600, " +
           "\"p\": [1, 1, 0, 0]}";
}

size_t Count(const std::string& text, const std::string& fragment) {
    size_t n = 0;
    for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++n;
    return n;
}

class Program {
public:
    Program() : folder_(JX_BINARY_DIR "/jovarex") {
        for (const auto& entry : fs::directory_iterator(fs::path(JX_SOURCE_DIR) / "data"))
            if (entry.path().filename().string().rfind("XR_", 0) == 0)
                fs::copy_file(entry.path(), folder_ / entry.path().filename().string());
        for (const char* letter : {"D", "E", "F"}) fs::create_directories(Disk(letter) + "/Jovarex");
    }
    ~Program() { Stop(); }

    void Start() {
        pid_ = startup::Start(folder_, {"-no_printer"}, folder_.root(),
                              {{"JX_LISTEN_ADDRESS", host},
                               {"JX_PRINTER_ADDRESS", Address(61)},
                               {"JX_RIP_FIRST_TIMEOUT_MS", "3000"},
                               {"JX_RIP_LINE_TIMEOUT_MS", "2000"}});
    }
    int Stop() {
        if (pid_ <= 0) return startup::kTimedOut;
        kill(pid_, SIGTERM);
        const int code = startup::WaitExit(pid_, 10s);
        pid_ = -1;
        return code;
    }
    // Every log file of every run, oldest first.
    std::string Log() const {
        std::vector<std::string> files = startup::LogFiles(folder_);
        std::sort(files.begin(), files.end());
        std::string text;
        for (const std::string& file : files) text += startup::ReadText(file);
        return text;
    }
    bool WaitForLog(const std::string& fragment, size_t times) const {
        for (int i = 0; i < 500; ++i) {
            if (Count(Log(), fragment) >= times) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    std::string Disk(const char* letter) const { return folder_ / (std::string("Disks/") + letter); }

    const std::string host = Address(60);

private:
    startup::ProgramFolder folder_;
    pid_t pid_ = -1;
};

}  // namespace

TEST(WiringEndToEnd, ReceivedJobsAreListedAgainAfterARestartAndAJobMissingFilesFailsTheCheck) {
    Program program;
    program.Start();
    ASSERT_TRUE(program.WaitForLog("JX-DataPort: waiting connection", 1)) << program.Log();
    const std::vector<std::string> sent =
        Rip("send --host " + program.host + " --job '" + JobJson(1) + "' --job '" + JobJson(2) + "'");
    ASSERT_EQ(sent.size(), 2u);
    for (const std::string& line : sent) EXPECT_NE(line.find("\"sent\": true"), std::string::npos) << line;
    EXPECT_EQ(program.Stop(), 0);

    std::string lost;
    {
        DiskArrayOptions options;
        options.driveFolder = [&](char letter) {
            const std::string folder = program.Disk(std::string(1, letter).c_str());
            return fs::exists(folder) ? folder : std::string();
        };
        DiskArray array(options);
        array.SetupDiskArray();
        QueueDatabase source(QueueDatabase::kRankSource);
        source.Open(&array, "Source.db", true, false);
        ASSERT_EQ(source.Count(), 2);
        for (int32_t r = 0; r < source.Count(); ++r)
            if (std::string(source.At(r)->Source().title) == "Wiring 2") lost = std::string(source.At(r)->Name());
    }
    ASSERT_FALSE(lost.empty());
    ASSERT_TRUE(fs::remove(program.Disk("E") + "/Jovarex/data/" + lost + ".data"));

    program.Start();
    ASSERT_TRUE(program.WaitForLog("JX-DataPort: waiting connection", 2)) << program.Log();
    EXPECT_EQ(program.Stop(), 0);
    const std::string log = program.Log();
    // The second start found the array the first one made.
    EXPECT_EQ(Count(log, "Creating the disks array"), 1u) << log;
    EXPECT_EQ(Count(log, "Array disk available/configured [3/3]"), 2u) << log;
    EXPECT_NE(log.find("Queues loaded: source 2,"), std::string::npos) << log;
    // The load's check finds the lost member file: one source entry fails, nothing else does.
    EXPECT_EQ(Count(log, "entries failed"), 1u) << log;
    EXPECT_NE(log.find("1 entries failed"), std::string::npos) << log;
    EXPECT_GT(log.find("1 entries failed"), log.rfind("Checking Source.db...")) << log;
    EXPECT_LT(log.find("1 entries failed"), log.rfind("Checking Source_Archive.db...")) << log;
}
