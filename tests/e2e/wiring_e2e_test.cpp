// The program's own store across a restart: jobs received through its data port are listed
// again after the next start, and the start's catalogue check finds a job whose files are gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/queues/QueueDatabase.h"
#include "engine/store/DiskArray.h"
#include "engine/store/JobEnvironment.h"
#include "engine/store/StoredJob.h"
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

    void Start() { pid_ = StartCopy(); }
    // Another copy in the same folder, run to its end beside this one: its exit code.
    int RunAnotherCopy() { return startup::WaitExit(StartCopy(), 120s); }
    int Stop() {
        if (pid_ <= 0) return startup::kTimedOut;
        kill(pid_, SIGTERM);
        const int code = startup::WaitExit(pid_, 60s);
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
    // The bound is for a program that hangs, not for a slow machine: a run under a sanitizer
    // on a loaded host may take many seconds to start. A program that ended gives up at once.
    bool WaitForLog(const std::string& fragment, size_t times) const {
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (Count(Log(), fragment) >= times) return true;
            if (pid_ > 0 && !startup::Running(pid_)) return Count(Log(), fragment) >= times;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    std::string Disk(const char* letter) const { return folder_ / (std::string("Disks/") + letter); }

    const std::string host = Address(60);

private:
    pid_t StartCopy() {
        return startup::Start(folder_, {"-no_printer"}, folder_.root(),
                              {{"JX_LISTEN_ADDRESS", host},
                               {"JX_PRINTER_ADDRESS", Address(61)},
                               {"JX_RIP_FIRST_TIMEOUT_MS", "3000"},
                               {"JX_RIP_LINE_TIMEOUT_MS", "2000"}});
    }

    startup::ProgramFolder folder_;
    pid_t pid_ = -1;
};

// The array as the program finds it, with the source list read from it.
struct ArrayOnDisk {
    explicit ArrayOnDisk(const Program& program) : array(Options(program)) {
        array.SetupDiskArray();
        environment.array = &array;
        source.Open(&array, "Source.db", true, false);
    }
    static DiskArrayOptions Options(const Program& program) {
        DiskArrayOptions options;
        options.driveFolder = [&program](char letter) {
            const std::string folder = program.Disk(std::string(1, letter).c_str());
            return fs::exists(folder) ? folder : std::string();
        };
        return options;
    }
    // Every listed job's title with all its lines, channel after channel, as read through the array.
    std::map<std::string, std::string> Jobs() {
        std::map<std::string, std::string> jobs;
        for (int32_t r = 0; r < source.Count(); ++r) {
            const std::string name(source.At(r)->Name());
            std::string& bytes = jobs[std::string(source.At(r)->Source().title)];
            StoredJob job(environment);
            uint64_t mapped = 0;
            if (!job.Init(name.c_str(), true) || !job.OpenForRead(&mapped, 0)) {
                bytes = "unreadable";
                continue;
            }
            for (uint32_t line = 0; line < job.Header().lines; ++line) {
                const FetchedLine fetched = job.FetchLine(line, 0, 0);
                if (!fetched.ok) bytes += "<line lost>";
                // A channel the job does not have is a one-byte marker whose first byte is 0.
                for (const uint8_t* channel : fetched.channels) {
                    if (channel && channel[0] != 0)
                        bytes.append(reinterpret_cast<const char*>(channel), job.BytesPerLine());
                    else
                        bytes += '-';
                }
            }
            job.Commit();
        }
        return jobs;
    }
    DiskArray array;
    JobEnvironment environment;
    QueueDatabase source{QueueDatabase::kRankSource};
};

}  // namespace

// Disk D is replaced by a spare and rebuilt; then E, the other disk holding the tables, goes.
// The rebuilt disk must carry the tables, so the jobs stay listed and read back the same.
TEST(WiringEndToEnd, ASpareRebuiltInPlaceOfATableDiskHoldsTheTablesWhenTheOtherOneGoes) {
    Program program;
    program.Start();
    ASSERT_TRUE(program.WaitForLog("JX-DataPort: waiting connection", 1)) << program.Log();
    const std::vector<std::string> sent =
        Rip("send --host " + program.host + " --job '" + JobJson(1) + "' --job '" + JobJson(2) + "'");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(program.Stop(), 0);

    fs::remove_all(program.Disk("D"));
    fs::create_directories(program.Disk("G") + "/Jovarex");
    program.Start();
    ASSERT_TRUE(program.WaitForLog("RAID rebuilt", 1)) << program.Log();
    EXPECT_EQ(program.Stop(), 0);
    std::map<std::string, std::string> before;
    {
        ArrayOnDisk whole(program);
        ASSERT_EQ(whole.array.Health(), DiskArray::kWhole);
        before = whole.Jobs();
    }
    ASSERT_EQ(before.size(), 2u);
    for (const auto& [title, bytes] : before) EXPECT_GT(bytes.size(), 0u) << title;

    // The array as the next start finds it: the list is read from the rebuilt disk.
    fs::remove_all(program.Disk("E"));
    ArrayOnDisk degraded(program);
    EXPECT_EQ(degraded.array.Health(), DiskArray::kDataDiskMissing);
    EXPECT_EQ(degraded.Jobs(), before);
}

// A third job's data file on E is cut short: the start reads it through the parity and
// restores it byte for byte.
TEST(WiringEndToEnd, ReceivedJobsAreListedAgainAfterARestartAndAJobMissingFilesFailsTheCheck) {
    Program program;
    program.Start();
    ASSERT_TRUE(program.WaitForLog("JX-DataPort: waiting connection", 1)) << program.Log();
    const std::vector<std::string> sent = Rip("send --host " + program.host + " --job '" + JobJson(1) + "' --job '" +
                                              JobJson(2) + "' --job '" + JobJson(3) + "'");
    ASSERT_EQ(sent.size(), 3u);
    for (const std::string& line : sent) EXPECT_NE(line.find("\"sent\": true"), std::string::npos) << line;
    EXPECT_EQ(program.Stop(), 0);

    std::string lost;
    std::string cut;
    std::string first;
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
        ASSERT_EQ(source.Count(), 3);
        for (int32_t r = 0; r < source.Count(); ++r) {
            const std::string title = source.At(r)->Source().title;
            if (title == "Wiring 2") lost = std::string(source.At(r)->Name());
            if (title == "Wiring 3") cut = std::string(source.At(r)->Name());
            if (title == "Wiring 1") first = std::string(source.At(r)->Name());
        }
    }
    ASSERT_FALSE(lost.empty());
    ASSERT_FALSE(cut.empty());
    // One member's file alone would be read through the parity (and restored): two are lost.
    ASSERT_TRUE(fs::remove(program.Disk("E") + "/Jovarex/data/" + lost + ".data"));
    ASSERT_TRUE(fs::remove(program.Disk("F") + "/Jovarex/data/" + lost + ".data"));
    const std::string cutFile = program.Disk("E") + "/Jovarex/data/" + cut + ".data";
    const std::string whole = startup::ReadText(cutFile);
    ASSERT_GT(whole.size(), 1u);
    fs::resize_file(cutFile, whole.size() / 2);
    // Not what the job's content record says: restored from a copy whose checksum is the record's.
    const std::string indexFile = program.Disk("D") + "/Jovarex/data/" + first + ".index";
    const std::string wholeIndex = startup::ReadText(indexFile);
    fs::resize_file(indexFile, 16);
    const std::string infoFile = program.Disk("E") + "/Jovarex/source/" + first + ".image";
    const std::string wholeInfo = startup::ReadText(infoFile);
    fs::resize_file(infoFile, 0);

    program.Start();
    ASSERT_TRUE(program.WaitForLog("JX-DataPort: waiting connection", 2)) << program.Log();
    ASSERT_TRUE(program.WaitForLog("Job " + cut + ": its files on disk [E] restored from the other members", 1))
        << program.Log();
    EXPECT_EQ(program.Stop(), 0);
    const std::string log = program.Log();
    EXPECT_EQ(startup::ReadText(cutFile), whole);
    EXPECT_EQ(startup::ReadText(indexFile), wholeIndex);
    EXPECT_EQ(startup::ReadText(infoFile), wholeInfo);
    EXPECT_EQ(Count(log, "Job " + first + ": its index file on disk [D] is short: restored from the other members"), 1u)
        << log;
    EXPECT_EQ(Count(log, "Job " + first + ": its info file on disk [E] is short: restored from the other members"), 1u)
        << log;
    EXPECT_EQ(
        Count(log, "Job " + cut + ": redundancy lost (its data file on disk [E] is short: read through the parity)"),
        1u)
        << log;
    EXPECT_EQ(Count(log, "Job " + lost +
                             " cannot be read: its data file on disk [E] is missing, its parity file on disk [F] is "
                             "missing"),
              1u)
        << log;
    // The second start found the array the first one made.
    EXPECT_EQ(Count(log, "Creating the disks array"), 1u) << log;
    EXPECT_EQ(Count(log, "Array disk available/configured [3/3]"), 2u) << log;
    EXPECT_NE(log.find("Queues loaded: source 3,"), std::string::npos) << log;
    // The program loads its queues through the lists' loaders.
    // The program loads its queues through the lists' loaders, at each start.
    EXPECT_EQ(Count(log, "SourceQ_Load: begin"), 2u) << log;
    EXPECT_EQ(Count(log, "SourceQ_Load: end (3 items)"), 1u) << log;
    EXPECT_EQ(Count(log, "OutQ_Load: begin"), 2u) << log;
    EXPECT_EQ(Count(log, "OutQ_Load: end (0 items)"), 2u) << log;
    // The load's check finds the lost member files: one source entry fails, nothing else does.
    EXPECT_EQ(Count(log, "entries failed"), 1u) << log;
    EXPECT_NE(log.find("1 entries failed"), std::string::npos) << log;
    EXPECT_GT(log.find("1 entries failed"), log.rfind("Checking Source.db...")) << log;
    EXPECT_LT(log.find("1 entries failed"), log.rfind("Checking Source_Archive.db...")) << log;
}

// Disk E misses a run in which a job arrives, and one bit of the count of D's last save of
// Source.db is flipped before E comes back: D's whole records are still read. Then Source.db is
// lost on both disks: the next start files every stored job again. After each, every job is
// listed and reads back, and every table file is whole records.
TEST(WiringEndToEnd, NoJobIsLostForATablesSake) {
    Program program;
    program.Start();
    ASSERT_TRUE(program.WaitForLog("JX-DataPort: waiting connection", 1)) << program.Log();
    ASSERT_EQ(Rip("send --host " + program.host + " --job '" + JobJson(1) + "' --job '" + JobJson(2) + "'").size(), 2u);
    EXPECT_EQ(program.Stop(), 0);

    const std::string away = program.Disk("E") + "-away";
    fs::rename(program.Disk("E"), away);
    program.Start();
    ASSERT_TRUE(program.WaitForLog("JX-DataPort: waiting connection", 2)) << program.Log();
    ASSERT_EQ(Rip("send --host " + program.host + " --job '" + JobJson(3) + "'").size(), 1u);
    EXPECT_EQ(program.Stop(), 0);
    fs::rename(away, program.Disk("E"));

    const std::string stamp = program.Disk("D") + "/Jovarex/Source.db.gen";
    std::string bytes = startup::ReadText(stamp);
    ASSERT_EQ(bytes.size(), 28u);
    bytes.back() ^= 0x04;
    std::ofstream(stamp, std::ios::binary | std::ios::trunc) << bytes;

    const auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        ArrayOnDisk whole(program);
        ASSERT_EQ(whole.array.Health(), DiskArray::kWhole);
        const std::map<std::string, std::string> jobs = whole.Jobs();
        EXPECT_EQ(jobs.size(), 3u);
        for (const auto& [title, read] : jobs) {
            EXPECT_NE(read, "unreadable") << title;
            EXPECT_EQ(read.find("<line lost>"), std::string::npos) << title;
        }
        for (const char* letter : {"D", "E"})
            for (const auto& entry : fs::directory_iterator(program.Disk(letter) + "/Jovarex")) {
                if (entry.path().extension() == ".db") {
                    EXPECT_EQ(entry.file_size() % sizeof(QueueRecord), 0u) << entry.path();
                }
            }
    };
    program.Start();
    ASSERT_TRUE(program.WaitForLog("RAID rebuilt", 1)) << program.Log();
    EXPECT_EQ(program.Stop(), 0);
    program.Start();
    ASSERT_TRUE(program.WaitForLog("JX-DataPort: waiting connection", 4)) << program.Log();
    EXPECT_EQ(program.Stop(), 0);
    std::string log = program.Log();
    EXPECT_EQ(Count(log, "Source.db: the save count of the copy on member 0 cannot be read"), 1u) << log;
    EXPECT_EQ(Count(log, "SourceQ_Load: end (3 items)"), 2u) << log;
    check("a save count damaged");

    // D's copy cut to fewer whole records: it is not the save its count names, so E's is read
    // and D's kept aside; no job needs filing again.
    const std::string sourceOnD = program.Disk("D") + "/Jovarex/Source.db";
    const std::string cut = startup::ReadText(sourceOnD).substr(0, 2 * sizeof(QueueRecord));
    std::ofstream(sourceOnD, std::ios::binary | std::ios::trunc) << cut;
    program.Start();
    ASSERT_TRUE(program.WaitForLog("JX-DataPort: waiting connection", 5)) << program.Log();
    EXPECT_EQ(program.Stop(), 0);
    log = program.Log();
    EXPECT_EQ(Count(log, "Source.db: the copy on member 0 is damaged (its records are not those its save wrote)"), 1u)
        << log;
    EXPECT_EQ(Count(log, "was stored but not listed"), 0u) << log;
    EXPECT_EQ(startup::ReadText(sourceOnD + ".damaged"), cut);
    EXPECT_EQ(startup::ReadText(sourceOnD), startup::ReadText(program.Disk("E") + "/Jovarex/Source.db"));
    check("a copy cut to fewer records");

    for (const char* letter : {"D", "E"})
        for (const char* file : {"/Jovarex/Source.db", "/Jovarex/Source.db.gen"})
            fs::remove(program.Disk(letter) + file);
    program.Start();
    ASSERT_TRUE(program.WaitForLog("JX-DataPort: waiting connection", 6)) << program.Log();
    EXPECT_EQ(program.Stop(), 0);
    log = program.Log();
    EXPECT_EQ(Count(log, "was stored but not listed: filed again in Source.db"), 3u) << log;
    // Filed before the printer's modes were known, each got its mode when they came, saved.
    EXPECT_EQ(Count(log, ": print mode "), 3u) << log;
    {
        ArrayOnDisk refiled(program);
        for (int32_t r = 0; r < refiled.source.Count(); ++r) EXPECT_NE(refiled.source.At(r)->printMode.id, 0) << r;
    }
    EXPECT_EQ(Count(log, "its files are removed"), 0u) << log;
    check("Source.db lost");
}

// Every file under the program's disks with its bytes.
std::map<std::string, std::string> DiskTree(const Program& program) {
    std::map<std::string, std::string> files;
    const fs::path disks = fs::path(program.Disk("D")).parent_path();
    for (const auto& e : fs::recursive_directory_iterator(disks))
        files[fs::relative(e.path(), disks).string()] =
            e.is_regular_file() ? startup::ReadText(e.path().string()) : "/";
    return files;
}

// A second program started on the same folder while the first runs, without "-run_once": it
// says so and ends, and writes nothing on the disks the first one holds.
TEST(WiringEndToEnd, ASecondProgramOnTheSameDisksWritesNothingAndEnds) {
    Program program;
    program.Start();
    ASSERT_TRUE(program.WaitForLog("JX-DataPort: waiting connection", 1)) << program.Log();
    const std::vector<std::string> sent = Rip("send --host " + program.host + " --job '" + JobJson(1) + "'");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("\"sent\": true"), std::string::npos) << sent[0];
    // Something for the second copy to act on: a cut job's file, dropped at every start.
    std::ofstream(program.Disk("D") + "/Jovarex/receiving/cut.data") << "half";
    const auto before = DiskTree(program);
    EXPECT_EQ(program.RunAnotherCopy(), 0);
    EXPECT_EQ(DiskTree(program), before);
    const std::string log = program.Log();
    EXPECT_EQ(Count(log, "is used by another running copy of the program (process "), 1u) << log;
    EXPECT_EQ(Count(log, "This copy ends: one disk array serves one program"), 1u) << log;
    EXPECT_EQ(Count(log, "Queues loaded"), 1u) << log;
    // The first goes on with its array.
    const std::vector<std::string> again = Rip("send --host " + program.host + " --job '" + JobJson(2) + "'");
    ASSERT_EQ(again.size(), 1u);
    EXPECT_NE(again[0].find("\"sent\": true"), std::string::npos) << again[0];
    EXPECT_EQ(program.Stop(), 0);
}
