/*
 * Exercises UpdatePackage against package files that an external Python writer builds from JSON
 * descriptions. Each test writes a description into a fresh temporary folder and turns it into a
 * package. It then opens the package and checks the listed entries, the version, extraction into a
 * target folder, required entries and the messages logged for damaged packages. Open must succeed
 * before the entry accessors or extraction mean anything. SetTargetDir changes how stored paths
 * map onto files; without it, stored paths are resolved against the working directory.
 */
#include "framework/core/application/WriteFilter.h"
#include "framework/core/update/UpdatePackage.h"
#include "platform/os/WriteFilterBackend.h"

#include "tests/framework/core/package_log_probe.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace zkf;

namespace fs = std::filesystem;

namespace {

// Packages are written by an independent Python writer so a misreading of the
// format shows up as a disagreement rather than a shared mistake.
class PackageReader : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, so the array must be writable, and the
        // folder name is read back from it only after success.
        char pattern[] = "/tmp/jx-package-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    // Removes everything the test wrote: descriptions, packages and target folders.
    void TearDown() override { fs::remove_all(dir_); }

    std::string Write(const std::string& name, const std::string& description) {
        std::string json = dir_ + "/" + name + ".json";
        // The temporary ofstream is flushed and closed at the end of this statement, so the file
        // is complete before python3 reads it.
        std::ofstream(json) << description;
        std::string package = dir_ + "/" + name + ".pkg";
        // JX_SOURCE_DIR has to expand to a string literal, since the compiler joins it to the
        // neighbouring literals; the two paths are wrapped in single quotes for the shell.
        std::string command = "python3 '" JX_SOURCE_DIR "/tests/framework/core/fixtures/update_package_writer.py' '" +
                              json + "' '" + package + "'";
        // EXPECT rather than ASSERT, because gtest's ASSERT cannot be used in a function that
        // returns a value; after a failure the path is still returned and the following Open
        // fails.
        EXPECT_EQ(std::system(command.c_str()), 0) << description;
        return package;
    }

    std::string MakeFolder(const std::string& name) {
        std::string path = dir_ + "/" + name;
        fs::create_directories(path);
        return path;
    }

    // Reads the whole file as binary; a missing file gives an empty string rather than an error.
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static std::string Repeat(const std::string& text, int times) {
        std::string result;
        for (int i = 0; i < times; ++i) result += text;
        return result;
    }

    // Lists only the direct children of folder, sorted so comparisons do not depend on directory
    // order; any stray file left by an extraction shows up here.
    static std::vector<std::string> Names(const std::string& folder) {
        std::vector<std::string> names;
        for (auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string dir_;
};

// Version "2.345" is read as hundredths, rounded to 235. The JSON "bin\\tool.exe" holds one
// backslash, which comes back as a slash. Index 3, one past the last entry, gives an empty path.
TEST_F(PackageReader, ListsEntriesAndVersion) {
    std::string package = Write("list", R"({"version": "2.345", "entries": [
        {"type": 5, "path": "system/required.dll"},
        {"type": 7, "path": "bin\\tool.exe", "data": "x"},
        {"type": 7, "path": "readme.txt", "data": "hello"}]})");
    UpdatePackage reader;
    ASSERT_TRUE(reader.Open(package));
    EXPECT_EQ(reader.Version(), 235);
    ASSERT_EQ(reader.Count(), 3u);
    // Entry type 5 is reported as kRequired and type 7 as kInstall.
    EXPECT_EQ(reader.Type(0), UpdatePackage::kRequired);
    EXPECT_EQ(reader.Type(2), UpdatePackage::kInstall);
    EXPECT_EQ(reader.StoredPath(0), "system/required.dll");
    EXPECT_EQ(reader.StoredPath(1), "bin/tool.exe");
    EXPECT_EQ(reader.StoredPath(3), "");
}

// Versions are hundredths of the text's number: "3.14159" gives 314, "1.999" rounds up to 200, a
// leading space is skipped, and text with no number gives 0; an empty entry list still opens.
TEST_F(PackageReader, VersionTexts) {
    const std::pair<const char*, int> cases[] = {
        {"1", 100}, {"1.5", 150}, {"3.14159", 314}, {"2.5", 250}, {"1.999", 200}, {" 2.1", 210}, {"abc", 0}, {"", 0},
    };
    for (auto [text, expected] : cases) {
        // Each case rewrites version.json and version.pkg under the same names.
        std::string package = Write("version", std::string(R"({"version": ")") + text + R"(", "entries": []})");
        UpdatePackage reader;
        ASSERT_TRUE(reader.Open(package)) << text;
        EXPECT_EQ(reader.Version(), expected) << text;
    }
}

TEST_F(PackageReader, ExtractsInstallEntriesIntoTargetFolder) {
    // The large entry spans several input and output buffers.
    std::string package = Write("install", R"({"entries": [
        {"type": 7, "path": "firmware/deep/big.bin", "data": "0123456789abcdef-", "repeat": 40000},
        {"type": 5, "path": "required.dll"},
        {"type": 7, "path": "empty.txt", "data": ""},
        {"type": 7, "path": "small.txt", "data": "small file"}]})");
    std::string target = MakeFolder("target");
    UpdatePackage reader;
    ASSERT_TRUE(reader.Open(package));
    reader.SetTargetDir(target);
    // Under a target folder only the file name of the stored path is kept, so
    // "firmware/deep/big.bin" lands as target/big.bin.
    EXPECT_EQ(reader.TargetPath(0), target + "/big.bin");
    ASSERT_TRUE(reader.ExtractAll(false));
    // 17 bytes repeated 40000 times gives 680000 bytes, compared byte for byte.
    EXPECT_EQ(Read(target + "/big.bin"), Repeat("0123456789abcdef-", 40000));
    EXPECT_EQ(Read(target + "/small.txt"), "small file");
    // The required entry yields no file, while the entry with empty data still creates an empty
    // file.
    EXPECT_EQ(Names(target), (std::vector<std::string>{"big.bin", "empty.txt", "small.txt"}));
}

// The recording backend, marked available, keeps each commit and restore request so the test can
// read them back.
TEST_F(PackageReader, CommitsEveryExtractedFileWhenAsked) {
    std::string package = Write("commit", R"({"entries": [
        {"type": 7, "path": "a.txt", "data": "a"},
        {"type": 5, "path": "required.dll"},
        {"type": 7, "path": "sub/b.txt", "data": "b"}]})");
    std::string target = MakeFolder("target");
    plat::RecordingWriteFilter::Options options;
    options.available = true;
    auto filter = std::make_shared<plat::RecordingWriteFilter>(options);
    // UseBackend replaces a process-wide backend, which is why an absent backend is put back at
    // the end of the test.
    WriteFilter::UseBackend(filter);
    UpdatePackage reader;
    ASSERT_TRUE(reader.Open(package));
    reader.SetTargetDir(target);
    ASSERT_TRUE(reader.ExtractAll(false));
    // Extracting with false leaves the commit list empty.
    EXPECT_TRUE(filter->Committed().empty());
    // Extracting again with true commits each installed file in entry order; the required entry is
    // not among them, and "sub/b.txt" is committed under its target name b.txt.
    ASSERT_TRUE(reader.ExtractAll(true));
    const std::vector<std::string> expected = {WriteFilter::VolumePath(target + "/a.txt"),
                                               WriteFilter::VolumePath(target + "/b.txt")};
    EXPECT_EQ(filter->Committed(), expected);
    // The test expects the same two paths in the restored list as in the committed one.
    EXPECT_EQ(filter->Restored(), expected);
    WriteFilter::UseBackend(std::make_shared<plat::AbsentWriteFilter>());
}

// Without SetTargetDir the stored path, folders included, is resolved against the working
// directory.
TEST_F(PackageReader, WithoutTargetFolderUsesStoredPathsBelowWorkingDirectory) {
    std::string package = Write("stored", R"({"entries": [
        {"type": 7, "path": "sub/file.txt", "data": "stored path"}]})");
    std::string work = MakeFolder("work/sub");
    std::string previous = fs::current_path();
    // Results are kept in locals and the working directory is restored before any ASSERT, because
    // a failing ASSERT returns at once and would leave the process inside a folder that TearDown
    // deletes.
    ASSERT_EQ(chdir((dir_ + "/work").c_str()), 0);
    UpdatePackage reader;
    bool opened = reader.Open(package);
    bool extracted = opened && reader.ExtractAll(false);
    ASSERT_EQ(chdir(previous.c_str()), 0);
    ASSERT_TRUE(extracted);
    EXPECT_EQ(Read(work + "/file.txt"), "stored path");
}

// MissingRequired stays true while any required entry's file name is absent from the target;
// "lib/one.dll" is looked for as target/one.dll.
TEST_F(PackageReader, RequiredEntriesAreCheckedAndNeverExtracted) {
    std::string package = Write("required", R"({"entries": [
        {"type": 5, "path": "lib/one.dll", "data": "not for extraction"},
        {"type": 5, "path": "two.dll"}]})");
    std::string target = MakeFolder("target");
    UpdatePackage reader;
    ASSERT_TRUE(reader.Open(package));
    reader.SetTargetDir(target);
    EXPECT_TRUE(reader.MissingRequired());
    std::ofstream(target + "/one.dll") << "present";
    EXPECT_TRUE(reader.MissingRequired());
    std::ofstream(target + "/two.dll") << "present";
    EXPECT_FALSE(reader.MissingRequired());
    // ExtractAll succeeds yet writes nothing for required entries, even one carrying data, so the
    // existing one.dll keeps "present".
    EXPECT_TRUE(reader.ExtractAll(false));
    EXPECT_EQ(Read(target + "/one.dll"), "present");
    EXPECT_EQ(Names(target), (std::vector<std::string>{"one.dll", "two.dll"}));
}

// Each damaged package must fail to open, leave the reader closed with no entries, and log the
// listed line prefixed with the package path.
TEST_F(PackageReader, RefusesDamagedPackagesWithTheirMessage) {
    struct Case {
        const char* name;
        const char* description;
        const char* message;  // printf format of the expected line, %s = package path
    };
    // The keys magic, truncate, dir_offset and count are read by the Python writer to damage the
    // header or directory; the expected message names the check that fires: a bad magic, a seek
    // past the end of the file, or a directory that cannot be read in full, as when count claims 2
    // entries and only 1 exists.
    const Case cases[] = {
        {"magic", R"({"magic": "HBQINSX\u0000", "entries": []})", "%s: invalid update package!"},
        {"magic-unterminated", R"({"magic": "HBQINSTX", "entries": []})", "%s: invalid update package!"},
        {"short", R"({"entries": [], "truncate": 100})", "%s: seek failed!"},
        {"offset-past-end", R"({"dir_offset": 4000000000, "entries": []})", "%s: seek failed!"},
        {"count-huge", R"({"count": 4000000000, "entries": []})", "%s: can't read directory!"},
        {"count-one-too-many", R"({"count": 2, "entries": [{"path": "a", "data": "a"}]})", "%s: can't read directory!"},
    };
    for (const Case& c : cases) {
        std::string package = Write(c.name, c.description);
        LogProbe log;
        UpdatePackage reader;
        EXPECT_FALSE(reader.Open(package)) << c.name;
        EXPECT_FALSE(reader.IsOpen());
        EXPECT_EQ(reader.Count(), 0u);
        char expected[512];
        // message is the printf format, and its single %s takes the package path.
        snprintf(expected, sizeof expected, c.message, package.c_str());
        EXPECT_TRUE(log.Saw(expected)) << c.name << ": " << log.Lines();
    }
    // A file that does not exist is reported like a bad magic, as an invalid package.
    LogProbe log;
    UpdatePackage reader;
    std::string missing = dir_ + "/missing.pkg";
    EXPECT_FALSE(reader.Open(missing));
    EXPECT_TRUE(log.Saw(missing + ": invalid update package!"));
}

// Each broken entry is followed by a good one; ExtractAll reports failure but carries on, and the
// broken entry leaves no partial bad.bin in the target.
TEST_F(PackageReader, FailedEntriesLeaveNoFileBehind) {
    struct Case {
        const char* name;
        const char* entry;
        const char* message;
    };
    // The writer keys corrupt, cut, size and offset each break the entry in one way, and the
    // expected message names the failing step: inflate, read or seek.
    const Case cases[] = {
        {"corrupt", R"({"type": 7, "path": "bad.bin", "data": "payload", "repeat": 100, "corrupt": true})",
         "inflate error"},
        {"truncated", R"({"type": 7, "path": "bad.bin", "data": "payload", "repeat": 100, "cut": 6})", "can't read"},
        {"size-too-small", R"({"type": 7, "path": "bad.bin", "data": "payload", "repeat": 100, "size": 5})",
         "can't read"},
        {"offset-past-end", R"({"type": 7, "path": "bad.bin", "data": "x", "offset": 3000000000})", "can't seek"},
    };
    for (const Case& c : cases) {
        std::string package = Write(c.name, std::string(R"({"entries": [)") + c.entry +
                                                R"(, {"type": 7, "path": "good.txt", "data": "good"}]})");
        // A separate folder per case keeps one case's leftovers from hiding another case's result.
        std::string target = MakeFolder(std::string("out-") + c.name);
        LogProbe log;
        UpdatePackage reader;
        ASSERT_TRUE(reader.Open(package)) << c.name;
        reader.SetTargetDir(target);
        EXPECT_FALSE(reader.ExtractAll(false)) << c.name;
        EXPECT_TRUE(log.Saw(c.message)) << c.name << ": " << log.Lines();
        // The good entry after the failed one is still installed; nothing else is left.
        EXPECT_EQ(Names(target), std::vector<std::string>{"good.txt"}) << c.name;
    }
}

// A failed ExtractEntry onto an existing file must leave the old contents in place, not a
// truncated or partly written file.
TEST_F(PackageReader, FailedEntryKeepsThePreviousFile) {
    std::string package = Write("replace", R"({"entries": [
        {"type": 7, "path": "config.txt", "data": "new", "repeat": 50, "corrupt": true}]})");
    std::string target = MakeFolder("target");
    std::ofstream(target + "/config.txt") << "old";
    UpdatePackage reader;
    ASSERT_TRUE(reader.Open(package));
    // ExtractEntry takes an explicit destination path instead of the target folder mapping.
    EXPECT_FALSE(reader.ExtractEntry(0, target + "/config.txt"));
    EXPECT_EQ(Read(target + "/config.txt"), "old");
}

TEST_F(PackageReader, UnwritableTargetIsReported) {
    std::string package = Write("unwritable", R"({"entries": [{"path": "a.txt", "data": "a"}]})");
    LogProbe log;
    UpdatePackage reader;
    ASSERT_TRUE(reader.Open(package));
    // The parent folder does not exist, so opening the output fails and the full path appears in
    // the log.
    std::string path = dir_ + "/no-such-folder/a.txt";
    EXPECT_FALSE(reader.ExtractEntry(0, path));
    EXPECT_TRUE(log.Saw("can't open " + path + " for write"));
    // Index 1 is past the single entry and is refused.
    EXPECT_FALSE(reader.ExtractEntry(1, dir_ + "/a.txt"));
}

// Without a target folder a stored path is used whole and must be plainly relative. Parent steps,
// absolute or drive paths, backslash steps, empty or "." components, a trailing slash and an empty
// path are all refused, giving an empty TargetPath and a failed ExtractAll. With a target folder
// only the last component is kept, so "/tmp/ok.txt" and "..\\..\\ok.txt" both become ok.txt, while
// a last component of ".." is still refused.
TEST_F(PackageReader, HostilePathsStayInsideTheFolder) {
    struct Case {
        const char* stored;
        bool withTarget;
        const char* expected;  // target path relative to the folder, "" when refused
    };
    const Case cases[] = {
        {"../evil.txt", false, ""},
        {"/tmp/evil.txt", false, ""},
        {"C:/evil.txt", false, ""},
        {"C:evil.txt", false, ""},
        {"a/../../evil.txt", false, ""},
        {"..\\\\evil.txt", false, ""},
        {"a//evil.txt", false, ""},
        {"a/./evil.txt", false, ""},
        {"folder/", false, ""},
        {"", false, ""},
        {"..", true, ""},
        {"a/..", true, ""},
        {"a\\\\..", true, ""},
        {"/tmp/ok.txt", true, "ok.txt"},
        {"..\\\\..\\\\ok.txt", true, "ok.txt"},
    };
    for (const Case& c : cases) {
        std::string package =
            Write("hostile", std::string(R"({"entries": [{"path": ")") + c.stored + R"(", "data": "evil"}]})");
        // hostile/target is made afresh each round because the previous round removes the whole
        // hostile folder.
        std::string target = MakeFolder("hostile/target");
        UpdatePackage reader;
        ASSERT_TRUE(reader.Open(package)) << c.stored;
        if (c.withTarget) reader.SetTargetDir(target);
        std::string previous = fs::current_path();
        // With the target as working directory, a relative path that escaped would land in
        // dir_/hostile beside target and be caught below.
        ASSERT_EQ(chdir(target.c_str()), 0);
        std::string path = reader.TargetPath(0);
        bool extracted = reader.ExtractAll(false);
        ASSERT_EQ(chdir(previous.c_str()), 0);
        // An empty expected text means the path must be refused.
        if (*c.expected == '\0') {
            EXPECT_EQ(path, "") << c.stored;
            EXPECT_FALSE(extracted) << c.stored;
        } else {
            EXPECT_EQ(path, target + "/" + c.expected) << c.stored;
            EXPECT_TRUE(extracted) << c.stored;
        }
        // Nothing may appear anywhere but inside the target folder.
        fs::remove_all(target);
        // Once the target is removed, anything still in dir_/hostile was written outside the
        // target folder.
        EXPECT_EQ(Names(dir_ + "/hostile"), std::vector<std::string>{}) << c.stored;
        fs::remove_all(dir_ + "/hostile");
    }
}

// A 500-character stored path must come back whole, and the version text of 44 nines is placed
// after the entries in the JSON.
TEST_F(PackageReader, FullLengthPathIsReadWithinItsField) {
    std::string name(500, 'n');
    std::string package = Write("long", R"({"entries": [{"path": ")" + name + R"(", "data": "x"}], "version": ")" +
                                            std::string(44, '9') + R"("})");
    UpdatePackage reader;
    ASSERT_TRUE(reader.Open(package));
    EXPECT_EQ(reader.StoredPath(0), name);
    EXPECT_EQ(reader.Version(), 0);  // 44 nines is no sensible version
}

// Close returns the reader to the state of a never-opened one, with no entries and failing
// extraction; the same object can then open a package again.
TEST_F(PackageReader, CloseReleasesEverything) {
    std::string package = Write("close", R"({"entries": [{"path": "a.txt", "data": "a"}]})");
    UpdatePackage reader;
    ASSERT_TRUE(reader.Open(package));
    reader.Close();
    EXPECT_FALSE(reader.IsOpen());
    EXPECT_EQ(reader.Count(), 0u);
    EXPECT_FALSE(reader.ExtractAll(false));
    ASSERT_TRUE(reader.Open(package));  // reopening after Close works
    EXPECT_EQ(reader.Count(), 1u);
}

}  // namespace
