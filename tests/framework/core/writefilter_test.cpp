#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/application/WriteFilter.h"
#include "framework/core/log/ZKFlog.h"
#include "platform/os/WriteFilterBackend.h"

using namespace zkf;

namespace fs = std::filesystem;

namespace {

// Texts logged since mark, whatever their source.
std::vector<std::string> LoggedSince(uint64_t mark) {
    std::vector<std::string> texts;
    for (const LogEntry& entry : TheLog().Snapshot(mark)) texts.push_back(entry.text);
    return texts;
}

bool Contains(const std::vector<std::string>& texts, const std::string& text) {
    for (const auto& t : texts)
        if (t == text) return true;
    return false;
}

class WriteFilterTest : public ::testing::Test {
protected:
    void TearDown() override { WriteFilter::UseBackend(std::make_shared<plat::AbsentWriteFilter>()); }

    std::shared_ptr<plat::RecordingWriteFilter> Record(plat::RecordingWriteFilter::Options options) {
        auto backend = std::make_shared<plat::RecordingWriteFilter>(std::move(options));
        WriteFilter::UseBackend(backend);
        return backend;
    }
};

TEST_F(WriteFilterTest, LinuxHasNoFilterButCommitSyncsAndSucceeds) {
    WriteFilter::UseBackend(std::make_shared<plat::AbsentWriteFilter>());
    uint64_t mark = TheLog().TotalCount();
    WriteFilter::Load();
    EXPECT_TRUE(Contains(LoggedSince(mark), "Loading library..."));
    EXPECT_TRUE(Contains(LoggedSince(mark), "Write Filter not available!"));
    EXPECT_FALSE(WriteFilter::IsAvailable());
    EXPECT_FALSE(WriteFilter::IsEnabled());

    fs::path file = fs::temp_directory_path() / ("writefilter_" + std::to_string(getpid()) + ".dat");
    std::ofstream(file) << "kept";
    EXPECT_EQ(WriteFilter::CommitFile(file.string()), 0);
    EXPECT_EQ(WriteFilter::CommitFile(file.string(), true), 0);
    EXPECT_EQ(WriteFilter::CommitDirectory("\\Firmware"), 0);
    std::string contents;
    std::getline(std::ifstream(file), contents);
    EXPECT_EQ(contents, "kept");
    fs::remove(file);

    // A file that cannot be synced is logged; the result stays success.
    mark = TheLog().TotalCount();
    std::string missing = "/nonexistent-writefilter-dir/users.dat";
    EXPECT_EQ(WriteFilter::CommitFile(missing), 0);
    EXPECT_TRUE(Contains(LoggedSince(mark), missing + " Commit failed: 2"));
}

TEST_F(WriteFilterTest, AbsentFilterStillMakesEveryCommitDurable) {
    auto backend = Record({});
    EXPECT_EQ(WriteFilter::CommitFile("users.dat"), 0);
    EXPECT_EQ(backend->MadeDurable(), std::vector<std::string>{"users.dat"});
    EXPECT_TRUE(backend->Committed().empty());
}

TEST_F(WriteFilterTest, PathsBecomeVolumePaths) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    std::string cwdOnVolume = cwd;
    for (char& c : cwdOnVolume)
        if (c == '/') c = '\\';
    struct Case {
        std::string path, expected;
    } cases[] = {
        {"D:/Jovarex/Parms/ZKF.par", "\\Jovarex\\Parms\\ZKF.par"},
        {"c:\\Firmware\\fw.bin", "\\Firmware\\fw.bin"},
        {"/opt/jovarex/admins.dat", "\\opt\\jovarex\\admins.dat"},
        {"users.dat", cwdOnVolume + "\\users.dat"},
        {"Fonts/a.ttf", "Fonts\\a.ttf"},
    };
    plat::RecordingWriteFilter::Options options;
    options.available = true;
    auto backend = Record(options);
    for (const Case& c : cases) {
        EXPECT_EQ(WriteFilter::VolumePath(c.path), c.expected) << c.path;
        backend->Clear();
        EXPECT_EQ(WriteFilter::CommitFile(c.path), 0);
        EXPECT_EQ(backend->Committed(), std::vector<std::string>{c.expected});
        EXPECT_EQ(backend->MadeDurable(), std::vector<std::string>{c.path});
    }
}

TEST_F(WriteFilterTest, FailedCommitIsLoggedAndRestoreResultReturned) {
    plat::RecordingWriteFilter::Options options;
    options.available = options.enabled = true;
    options.commitResult = 5;
    options.restoreResult = 7;
    auto backend = Record(options);
    EXPECT_TRUE(WriteFilter::IsAvailable());
    EXPECT_TRUE(WriteFilter::IsEnabled());
    uint64_t mark = TheLog().TotalCount();
    EXPECT_EQ(WriteFilter::CommitFile("C:/x/a.par"), 5);
    EXPECT_TRUE(Contains(LoggedSince(mark), "C:/x/a.par Commit failed: 5"));
    EXPECT_EQ(WriteFilter::CommitFile("C:/x/a.par", true), 7);
    EXPECT_EQ(backend->Restored(), std::vector<std::string>{"\\x\\a.par"});
}

TEST_F(WriteFilterTest, CommitDirectoryCommitsAndDropsCachedFilesUnderPrefix) {
    plat::RecordingWriteFilter::Options options;
    options.available = true;
    options.cachedFiles = {"\\Firmware\\a.bin", "\\Other\\b.bin", "\\Firmware\\sub\\c.bin"};
    auto backend = Record(options);
    EXPECT_EQ(WriteFilter::CommitDirectory("C:/Firmware"), 0);
    std::vector<std::string> expected{"\\Firmware\\a.bin", "\\Firmware\\sub\\c.bin"};
    EXPECT_EQ(backend->Committed(), expected);
    EXPECT_EQ(backend->Restored(), expected);

    options.enumerationFails = true;
    Record(options);
    uint64_t mark = TheLog().TotalCount();
    EXPECT_EQ(WriteFilter::CommitDirectory("\\Firmware"), 0);
    EXPECT_TRUE(Contains(LoggedSince(mark), "DL_FbwfFindFirst failed 2"));
}

}  // namespace
