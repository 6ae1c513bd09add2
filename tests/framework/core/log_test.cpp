// The log: ring, sources, the writer's files, roll-over, cleaning, indexes and the archive.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "framework/core/log/ZKFlog.h"

using namespace zkf;

namespace fs = std::filesystem;

namespace {

// Makes a unique folder under the system temp directory with mkdtemp and removes it with all its
// contents on destruction; the error_code overload keeps the destructor from throwing.
class TempFolder {
public:
    TempFolder() {
        std::string t = (fs::temp_directory_path() / "jx-log-XXXXXX").string();
        path_ = mkdtemp(t.data());
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Splits on line ends in text mode; a final line without a line end is still returned.
std::vector<std::string> ReadLines(const fs::path& p) {
    std::vector<std::string> lines;
    std::ifstream in(p);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Entries whose names end in .log, sorted by name so the tests can index them in a fixed order.
std::vector<fs::path> LogFiles(const std::string& folder) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".log") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

// The text of each line after "time source: ".
std::vector<std::string> Texts(const std::vector<std::string>& lines) {
    std::vector<std::string> texts;
    for (const auto& l : lines) {
        // The stamp "dd/mm/yy hh:mm:ss.mmm" is 21 bytes and a space follows, so searching from
        // offset 22 skips the colons inside the time and finds the one after the source name. A
        // line without ": " there, such as the close marker, is kept whole.
        const auto colon = l.find(": ", 22);
        texts.push_back(colon == std::string::npos ? l : l.substr(colon + 2));
    }
    return texts;
}

// The index thread hands its files to the log when it logs its last line.
void WaitForIndexes(const ZKFlog& log) {
    // Polls the ring up to 500 times at 10 ms, about five seconds, for the index thread's last
    // line.
    for (int i = 0; i < 500; ++i) {
        for (const auto& e : log.Snapshot(0))
            if (std::string(e.text) == "CreateErrorLogThread() ended.") return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "the index thread did not end";
}

class LogTest : public ::testing::Test {
protected:
    // Each test gets a fresh Logs folder inside its own temp folder; tests that need a missing
    // folder build another path under tmp_.
    std::string Folder() const { return tmp_.path() + "/Logs"; }
    void SetUp() override { fs::create_directory(Folder()); }
    TempFolder tmp_;
};

}  // namespace

TEST_F(LogTest, LinesHaveTheTimeSourceAndTextFormat) {
    ZKFlog log(Folder());
    const LogSourceId net = log.RegisterSource("Network");
    // OpenFile writes "Starting log" first and source 0 is named "ZKF", so the file holds three
    // lines.
    log.OpenFile(false);
    log.Write(net, "value %d of %s", 42, "x");
    log.Write(0, "plain");
    log.Flush(true);
    const auto files = LogFiles(Folder());
    ASSERT_EQ(files.size(), 1u);
    const auto lines = ReadLines(files[0]);
    ASSERT_EQ(lines.size(), 3u);
    const std::regex shape(R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3} (\w+): (.*))");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, shape)) << lines[0];
    EXPECT_EQ(m[1], "ZKF");
    EXPECT_EQ(m[2], "Starting log");
    ASSERT_TRUE(std::regex_match(lines[1], m, shape)) << lines[1];
    EXPECT_EQ(m[1], "Network");
    EXPECT_EQ(m[2], "value 42 of x");
    ASSERT_TRUE(std::regex_match(lines[2], m, shape));
    EXPECT_EQ(m[2], "plain");

    // The stamp is the entry's own local time.
    const LogEntry e = log.GetEntry(1);
    // Entry 1 is the Network line, because the ring already holds the starting entry at index 0.
    // The expected stamp pads the milliseconds to three digits, so 7 ms becomes "007".
    time_t t = e.time;
    struct tm tm;
    localtime_r(&t, &tm);
    char expected[40];
    strftime(expected, sizeof expected, "%d/%m/%y %H:%M:%S", &tm);
    EXPECT_EQ(lines[1].substr(0, 21), std::string(expected) + "." +
                                          std::string(3 - std::to_string(e.milliseconds).size(), '0') +
                                          std::to_string(e.milliseconds) + "");
    // Only the length of the file name is compared with a name of the expected shape.
    EXPECT_EQ(fs::path(files[0]).filename().string().size(), std::string("2026-12-12 13.52.11.log").size());
}

// A title from the network with a line break or an escape stays on its own line.
TEST_F(LogTest, ControlCharactersInTextsCannotForgeLines) {
    ZKFlog log(Folder());
    log.OpenFile(false);
    // Carriage return, line feed, escape, delete and tab each turn into a space, so the forged
    // stamp stays inside the one received line.
    log.Write(0, "Job '%s' received", "A\r\n01/01/26 00:00:00.000 ZKF: forged\x1b[2J\x7f\tend");
    log.Flush(true);
    const auto files = LogFiles(Folder());
    ASSERT_EQ(files.size(), 1u);
    const auto texts = Texts(ReadLines(files[0]));
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[1], "Job 'A  01/01/26 00:00:00.000 ZKF: forged [2J  end' received");
    // The ring holds the same cleaned text as the file.
    EXPECT_EQ(std::string(log.GetEntry(1).text), texts[1]);
}

TEST_F(LogTest, TextsAreCutTo119BytesOnACharacterBoundary) {
    ZKFlog log(Folder());
    struct Case {
        std::string text;
        std::string stored;
    };
    const std::string a118(118, 'a');
    const std::string a119(119, 'a');
    // A character that would end past the 119th byte is dropped whole: 118 + 2 = 120 drops it, 117
    // + 2 = 119 keeps it, 117 + 3 = 120 drops it.
    const Case cases[] = {
        {std::string(200, 'x'), std::string(119, 'x')},
        {a119, a119},
        {a118 + "\xC3\xBC", a118},  // "ü" would straddle the cut
        {std::string(117, 'a') + "\xC3\xBC", std::string(117, 'a') + "\xC3\xBC"},
        {std::string(117, 'a') + "\xE2\x82\xAC", std::string(117, 'a')},  // "€"
        {"", ""},
    };
    for (const auto& c : cases) {
        // Write returns the stored text, which must equal the newest ring entry.
        const char* returned = log.Write(0, "%s", c.text.c_str());
        EXPECT_EQ(std::string(returned), c.stored) << c.text.size();
        EXPECT_EQ(std::string(log.GetEntry(log.GetCount() - 1).text), c.stored);
    }
}

TEST_F(LogTest, SourcesAreCutSharedAndLimited) {
    ZKFlog log(Folder());
    const LogSourceId a = log.RegisterSource("ABCDEFGHIJKLMNOPQRS");
    EXPECT_EQ(a, 1);
    // Names are cut to their first 15 bytes, and a name equal in those 15 bytes gets the existing
    // id back.
    EXPECT_EQ(log.SourceName(a), "ABCDEFGHIJKLMNO");
    EXPECT_EQ(log.RegisterSource("ABCDEFGHIJKLMNOxyz"), a);  // the same first 15
    EXPECT_EQ(log.SourceName(0), "ZKF");
    // Ids 2 to 63 fill the table; once it is full a new name gets 0, the id of ZKF, while a known
    // name still gets its own id.
    for (int i = 2; i < 64; ++i) EXPECT_EQ(log.RegisterSource(("S" + std::to_string(i)).c_str()), i);
    EXPECT_EQ(log.RegisterSource("one too many"), 0);
    EXPECT_EQ(log.RegisterSource("S10"), 10);
    // Counting the calls: 1 + 1 + 62 + 1 + 1 = 66, including the two that returned existing ids
    // and the one that got 0.
    EXPECT_EQ(log.NamesChanged().load(), 66u);  // every call counts
}

TEST_F(LogTest, ThreadsRegisteringAtOnceGetDistinctIds) {
    ZKFlog log(Folder());
    std::vector<std::thread> threads;
    std::vector<LogSourceId> ids(32);
    for (int i = 0; i < 32; ++i)
        threads.emplace_back([&, i] { ids[i] = log.RegisterSource(("T" + std::to_string(i)).c_str()); });
    for (auto& t : threads) t.join();
    // 32 registrations at once stay within the 63 free ids; all distinct and none falling back to
    // 0 shows no two threads were given the same slot.
    EXPECT_EQ(std::set<LogSourceId>(ids.begin(), ids.end()).size(), 32u);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 0), 0);
}

TEST_F(LogTest, QuietLinesReachTheFileWithoutAFlush) {
    ZKFlog log(Folder());
    log.OpenFile(false);
    log.Write(0, "quiet line");
    // No Flush is called, so the writer must write the line on its own; the file is polled for up
    // to five seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::string content;
    while (std::chrono::steady_clock::now() < deadline) {
        content = ReadFile(LogFiles(Folder()).at(0));
        if (content.find("quiet line") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_NE(content.find("quiet line"), std::string::npos);
}

TEST_F(LogTest, FlushAndStopWriteEveryLineLoggedBefore) {
    ZKFlog log(Folder());
    log.OpenFile(false);
    for (int round = 0; round < 20; ++round) {
        log.Write(0, "round %d", round);
        // Flush(true) returns only once the line is in the file, as the last line read back after
        // each round shows.
        log.Flush(true);
        const auto texts = Texts(ReadLines(LogFiles(Folder()).at(0)));
        ASSERT_EQ(texts.back(), "round " + std::to_string(round));
    }
    for (int i = 0; i < 1000; ++i) log.Write(0, "before stop %d", i);
    // Stop writes every line still waiting, here the 1000 written just before.
    log.Stop();
    const auto texts = Texts(ReadLines(LogFiles(Folder()).at(0)));
    EXPECT_NE(std::find(texts.begin(), texts.end(), "before stop 999"), texts.end());
    // Still usable after the stop; the line stays in the ring.
    log.Write(0, "after stop");
    EXPECT_STREQ(log.GetEntry(log.GetCount() - 1).text, "after stop");
}

TEST_F(LogTest, WithoutALogFolderNothingIsWrittenAndNothingFails) {
    ZKFlog log(tmp_.path() + "/Missing");
    // OpenFile does not create the folder; without it Flush, CleanLog, ZipLogs and Stop do nothing
    // and report no error, and the ring still keeps the line.
    log.OpenFile(false);
    EXPECT_FALSE(log.IsFileOpen());
    log.Write(0, "kept in the ring");
    log.Flush(true);
    log.CleanLog();
    EXPECT_TRUE(log.ZipLogs().empty());
    log.Stop();
    EXPECT_FALSE(fs::exists(tmp_.path() + "/Missing"));
    EXPECT_STREQ(log.GetEntry(1).text, "kept in the ring");
}

TEST_F(LogTest, LinesLoggedBeforeTheFileOpensAreWrittenFirst) {
    ZKFlog log(Folder());
    log.Write(0, "early");
    log.OpenFile(false);
    log.Flush(true);
    const auto texts = Texts(ReadLines(LogFiles(Folder()).at(0)));
    // The line written before OpenFile follows the starting line instead of being lost.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "Starting log");
    EXPECT_EQ(texts[1], "early");
}

TEST_F(LogTest, RingOverrunWritesOneLostLineAndTheNewest8192InOrder) {
    ZKFlog log(Folder());
    for (int i = 0; i < 10000; ++i) log.Write(0, "n%d", i);
    // The ring keeps 8192 entries. It held one entry before the first write, so the total is 10001
    // and the oldest kept is entry 10001 - 8192 = 1809, whose text is n1808.
    EXPECT_EQ(log.GetCount(), 8192);
    EXPECT_EQ(log.TotalCount(), 10001u);
    EXPECT_STREQ(log.GetEntry(0).text, "n1808");
    log.OpenFile(false);
    log.Flush(true);
    const auto texts = Texts(ReadLines(LogFiles(Folder()).at(0)));
    ASSERT_EQ(texts.size(), 8193u);
    // The file starts with one line counting the 1809 entries overwritten before they were
    // written, then all 8192 kept entries in order.
    EXPECT_EQ(texts[0], "1809 log lines lost (ring overrun)");
    for (size_t i = 1; i < texts.size(); ++i) ASSERT_EQ(texts[i], "n" + std::to_string(1808 + i - 1));
}

// Lines the file refused (its disk full; here a file size limit) are counted, and the count is
// the first line written once the file takes lines again.
TEST_F(LogTest, LinesTheFileRefusedAreCountedWhenItTakesLinesAgain) {
    ZKFlog log(Folder());
    log.OpenFile(false);
    log.Write(0, "before");
    log.Flush(true);
    const fs::path file = LogFiles(Folder()).at(0);
    rlimit unlimited{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &unlimited), 0);
    rlimit full = unlimited;
    // Capping the file size at its current size makes every further write fail; SIGXFSZ is ignored
    // so the write reports an error instead of ending the process.
    full.rlim_cur = fs::file_size(file);
    const auto handler = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
    for (int i = 0; i < 3; ++i) {
        log.Write(0, "refused %d", i);
        log.Flush(true);
    }
    // Limit and handler are restored before the next write, so the count line and "after" can
    // reach the file.
    setrlimit(RLIMIT_FSIZE, &unlimited);
    signal(SIGXFSZ, handler);
    log.Write(0, "after");
    log.Flush(true);
    // The three refused lines appear only as the one count line, written just before "after".
    EXPECT_EQ(Texts(ReadLines(file)), (std::vector<std::string>{
                                          "Starting log",
                                          "before",
                                          "3 log lines could not be written (the log's disk refused them)",
                                          "after",
                                      }));
    log.Stop();
}

TEST_F(LogTest, SnapshotGivesEntriesFromAnIndex) {
    ZKFlog log(Folder());
    for (int i = 0; i < 9000; ++i) log.Write(0, "s%d", i);
    uint64_t first = 0;
    // Snapshot returns entries from the given overall index to the newest and sets first to where
    // it began: 9001 entries make indexes 8990 to 9000, eleven entries, and index 8990 holds s8989
    // because of the entry before the first write.
    auto recent = log.Snapshot(8990, &first);
    EXPECT_EQ(first, 8990u);
    ASSERT_EQ(recent.size(), 11u);
    EXPECT_STREQ(recent[0].text, "s8989");
    // An index older than the ring starts at the oldest kept entry, 9001 - 8192 = 809.
    auto old = log.Snapshot(0, &first);
    EXPECT_EQ(first, 9001u - 8192u);
    EXPECT_EQ(old.size(), 8192u);
    // Asking from the total count, one past the newest entry, gives nothing.
    EXPECT_TRUE(log.Snapshot(log.TotalCount()).empty());
}

TEST_F(LogTest, EightThreadsWritingAtOnceLoseAndTearNothing) {
    ZKFlog log(Folder());
    log.OpenFile(false);
    constexpr int kThreads = 8, kLines = 1000;  // together within the ring
    std::atomic<bool> done{false};
    // A reader takes snapshots while the writers run; any entry starting with 'w' must be a whole
    // line, so a half-copied entry would fail the match.
    std::thread reader([&] {
        while (!done) {
            for (const LogEntry& e : log.Snapshot(0)) {
                const std::string t = e.text;
                if (t[0] == 'w') {
                    ASSERT_TRUE(std::regex_match(t, std::regex(R"(w\d+ \d+ end)"))) << t;
                }
            }
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < kThreads; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < kLines; ++i) log.Write(0, "w%d %d end", w, i);
        });
    for (auto& t : writers) t.join();
    done = true;
    reader.join();
    log.Stop();
    // Each writer's lines must reach the file in its own order and none may be missing; lines with
    // other texts are skipped.
    std::vector<int> next(kThreads, 0);
    int lines = 0;
    for (const auto& t : Texts(ReadLines(LogFiles(Folder()).at(0)))) {
        int w, i;
        if (sscanf(t.c_str(), "w%d %d end", &w, &i) != 2) continue;
        ASSERT_EQ(i, next[w]) << "thread " << w << " out of order";
        ++next[w];
        ++lines;
    }
    EXPECT_EQ(lines, kThreads * kLines);
}

TEST_F(LogTest, ObserverIsCalledAfterEachAppend) {
    ZKFlog log(Folder());
    std::atomic<int> calls{0};
    // The observer runs inside Write, so the count is 2 as soon as the second Write returns; a
    // null function stops the calls.
    log.SetObserver([](void* arg) { ++*static_cast<std::atomic<int>*>(arg); }, &calls);
    log.Write(0, "one");
    log.Write(0, "two");
    EXPECT_EQ(calls.load(), 2);
    log.SetObserver(nullptr, nullptr);
    log.Write(0, "three");
    EXPECT_EQ(calls.load(), 2);
}

TEST_F(LogTest, RollOverClosesTheFileAndContinuesInANewOne) {
    ZKFlog log(Folder());
    log.SetVersion("1.64");
    // With a roll-over size of 4000 the file is closed and a new one begun as it grows; the loop
    // stops once three files exist.
    log.SetRollOverSize(4000);
    // Both index files present: they are opened for appending, nothing is rebuilt.
    std::ofstream(Folder() + "/errors.index").flush();
    std::ofstream(Folder() + "/history.index") << "old;1;0;kept\n";
    // Waiting for the index thread's last line makes sure it has handed its files over before
    // lines are written.
    log.StartErrorLogThread();
    WaitForIndexes(log);
    log.OpenFile(false);
    for (int i = 0; i < 200 && LogFiles(Folder()).size() < 3; ++i) {
        log.Write(0, "filler line %03d with some text to grow the file", i);
        if (i % 20 == 19) log.Flush(true);
    }
    log.Stop();
    const auto files = LogFiles(Folder());
    ASSERT_GE(files.size(), 3u);  // two roll-overs, some within one second
    const std::string firstText = ReadFile(files[0]);
    // The first file ends with the close marker and no line end, as ends_with on the raw text
    // shows.
    EXPECT_TRUE(firstText.ends_with("---------- Automatic log close ----------")) << firstText;
    EXPECT_EQ(Texts(ReadLines(files[1]))[0], "continued from previous log (part 2)");
    EXPECT_EQ(Texts(ReadLines(files[2]))[0], "continued from previous log (part 3)");
    for (const auto& f : files) EXPECT_GT(fs::file_size(f), 0u) << f;

    // Each closed file adds one history line: name, size in bytes, number of error lines and the
    // first line's text, with the version added to the starting line. The old line stays first, so
    // the index was appended to.
    const auto history = ReadLines(Folder() + "/history.index");
    ASSERT_GE(history.size(), 4u);
    EXPECT_EQ(history[0], "old;1;0;kept");
    EXPECT_EQ(history[1], files[0].filename().string() + ";" + std::to_string(fs::file_size(files[0])) +
                              ";0;Starting log Version 1.64");
    EXPECT_EQ(history[2], files[1].filename().string() + ";" + std::to_string(fs::file_size(files[1])) +
                              ";0;continued from previous log (part 2)");
}

TEST_F(LogTest, ErrorLinesGoToTheErrorIndex) {
    ZKFlog log(Folder());
    std::ofstream(Folder() + "/errors.index").flush();
    std::ofstream(Folder() + "/history.index").flush();
    log.StartErrorLogThread();
    log.OpenFile(false);
    // The index files are handed over by the index thread; wait for its last line.
    WaitForIndexes(log);
    log.Write(0, "fine");
    log.Write(0, "SetError: disk full");
    log.Stop();
    // Only the line starting with "SetError:" is indexed, as file name, line number and the whole
    // stamped line.
    const auto errors = ReadLines(Folder() + "/errors.index");
    ASSERT_EQ(errors.size(), 1u);
    const std::string name = LogFiles(Folder()).at(0).filename().string();
    EXPECT_TRUE(errors[0].starts_with(name + ";")) << errors[0];
    EXPECT_TRUE(errors[0].ends_with(" ZKF: SetError: disk full")) << errors[0];
    // Line count before the error line: its own index in the file.
    const auto lines = ReadLines(Folder() + "/" + name);
    // The number after the name is the zero-based position of the error line in the file, so
    // lines.at(index) is that line itself.
    const int index = std::stoi(errors[0].substr(name.size() + 1));
    EXPECT_TRUE(lines.at(index).ends_with("SetError: disk full"));
    const auto history = ReadLines(Folder() + "/history.index");
    ASSERT_EQ(history.size(), 1u);
    EXPECT_TRUE(history[0].starts_with(name + ";")) << history[0];
    // One error line in this file gives the count 1 in the history line.
    EXPECT_NE(history[0].find(";1;Starting log Version"), std::string::npos) << history[0];
}

TEST_F(LogTest, IndexesAreRebuiltFromTheLogFiles) {
    const std::string f = Folder();
    auto write = [&](const std::string& name, const std::string& text, const char* when) {
        std::ofstream(f + "/" + name) << text;
        std::string touch = std::string("touch -d '") + when + "' '" + f + "/" + name + "'";
        ASSERT_EQ(system(touch.c_str()), 0);
    };
    write("2024-01-01 10.00.00.log", "", "2024-01-01 10:00");
    write("2024-01-02 10.00.00.log",
          "01/01/24 10:00:00.000 ZKF: Starting log\n"
          "01/01/24 10:00:00.001 ZKF: SetError: first\n"
          "01/01/24 10:00:00.002 App: Version 2.5 of the program\n"
          "01/01/24 10:00:00.003 ZKF: SetError: second\n",
          "2024-01-02 10:00");
    write("2024-01-03 10.00.00.log",
          "01/01/24 10:00:00.000 ZKF: continued from previous log (part 2)\n"
          "01/01/24 10:00:00.001 ZKF: nothing\n",
          "2024-01-03 10:00");
    // A hidden .log file and a folder named folder.log are left out of both indexes.
    write(".hidden.log", "x\n", "2024-01-04 10:00");
    fs::create_directory(f + "/folder.log");

    ZKFlog log(f);
    log.StartErrorLogThread();
    WaitForIndexes(log);
    log.Stop();
    const std::string second = ReadFile(f + "/2024-01-02 10.00.00.log");
    const std::string third = ReadFile(f + "/2024-01-03 10.00.00.log");
    // An empty file is listed with size 0 and "Empty log"; the second file counts two errors and
    // its summary joins the starting text with the text of its line beginning "Version"; the third
    // keeps its continuation text.
    EXPECT_EQ(ReadFile(f + "/history.index"),
              "2024-01-01 10.00.00.log;0;0;Empty log\n"
              "2024-01-02 10.00.00.log;" +
                  std::to_string(second.size()) +
                  ";2;Starting log Version 2.5 of the program\n"
                  "2024-01-03 10.00.00.log;" +
                  std::to_string(third.size()) + ";0;continued from previous log (part 2)\n");
    // Error lines keep their zero-based position in their file, here 1 and 3.
    EXPECT_EQ(ReadFile(f + "/errors.index"),
              "2024-01-02 10.00.00.log;1;01/01/24 10:00:00.001 ZKF: SetError: first\n"
              "2024-01-02 10.00.00.log;3;01/01/24 10:00:00.003 ZKF: SetError: second\n");
}

TEST_F(LogTest, CleanLogKeepsTheNewestWithin100MiB) {
    const std::string f = Folder();
    struct File {
        const char* name;
        uintmax_t size;
        const char* when;
        bool kept;
    };
    // Newest first: a and b make 80 MiB, c would make 110 MiB and is removed, and d, older still,
    // is removed too although its 1 byte would fit; e is kept because only .log files count.
    const File files[] = {
        {"a.log", 40u << 20, "2024-01-05 10:00", true},  {"b.log", 40u << 20, "2024-01-04 10:00", true},
        {"c.log", 30u << 20, "2024-01-03 10:00", false},  // takes the total past 100 MiB
        {"d.log", 1, "2024-01-02 10:00", false},         {"e.txt", 200u << 20, "2024-01-01 10:00", true},  // not a log
    };
    for (const auto& file : files) {
        std::ofstream(f + "/" + file.name).flush();
        fs::resize_file(f + "/" + file.name, file.size);  // sparse
        const std::string touch = std::string("touch -d '") + file.when + "' '" + f + "/" + file.name + "'";
        ASSERT_EQ(system(touch.c_str()), 0);
    }
    ZKFlog log(f);
    log.CleanLog();
    for (const auto& file : files) EXPECT_EQ(fs::exists(f + "/" + file.name), file.kept) << file.name;
}

TEST_F(LogTest, ZipLogsPacksTheFolderAndLeavesNoArchive) {
    ZKFlog log(Folder());
    log.OpenFile(false);
    log.Write(0, "in the archive");
    std::vector<uint8_t> a, b;
    // Two calls at once must each get a whole archive.
    std::thread other([&] { b = log.ZipLogs(); });
    a = log.ZipLogs();
    other.join();
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    // No .zip is left anywhere under the temp folder after either call.
    for (const auto& e : fs::recursive_directory_iterator(tmp_.path()))
        EXPECT_NE(e.path().extension(), ".zip") << e.path() << " left behind";
    const std::string zipPath = tmp_.path() + "/out.zip";
    std::ofstream(zipPath, std::ios::binary).write(reinterpret_cast<const char*>(a.data()), a.size());
    FILE* p = popen(("unzip -l '" + zipPath + "'").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string listing;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) listing += buf;
    EXPECT_EQ(pclose(p), 0);
    const std::string name = LogFiles(Folder()).at(0).filename().string();
    // Entries are stored under the log folder's own name, Logs/.
    EXPECT_NE(listing.find("Logs/" + name), std::string::npos) << listing;
    // The lines logged before the call are in the packed file.
    FILE* q = popen(("unzip -p '" + zipPath + "' 'Logs/" + name + "'").c_str(), "r");
    std::string packed;
    while (fgets(buf, sizeof buf, q)) packed += buf;
    pclose(q);
    // The line was written without a Flush, so ZipLogs must have written pending lines before
    // packing.
    EXPECT_NE(packed.find("in the archive"), std::string::npos);
}

TEST_F(LogTest, ZipLogsGivesNothingWhenThePackerHangsOrFails) {
    const std::string hang = tmp_.path() + "/hang.sh";
    // A packer that is not killed on its time-out would outlast the suite's own time-out.
    std::ofstream(hang) << "#!/bin/sh\necho $$ > '" << tmp_.path() << "/pid'\nexec sleep 1000\n";
    const std::string fail = tmp_.path() + "/fail.sh";
    std::ofstream(fail) << "#!/bin/sh\nexit 12\n";
    fs::permissions(hang, fs::perms::owner_all);
    fs::permissions(fail, fs::perms::owner_all);
    ZKFlog log(Folder());
    log.OpenFile(false);

    // A packer that exits with a non-zero status gives an empty result.
    log.SetZipProgram(fail, std::chrono::seconds(10));
    EXPECT_TRUE(log.ZipLogs().empty());

    log.SetZipProgram(hang, std::chrono::milliseconds(300));
    // The hanging packer gets 300 ms before ZipLogs gives up and returns nothing.
    EXPECT_TRUE(log.ZipLogs().empty());
    std::ifstream pidFile(tmp_.path() + "/pid");
    pid_t pid = 0;
    pidFile >> pid;
    ASSERT_GT(pid, 0);
    // Killed and reaped: no such process, not even a zombie.
    EXPECT_NE(kill(pid, 0), 0);
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
}
