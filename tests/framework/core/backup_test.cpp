/*
 * Tests reading, restoring and making parameter backups against an independent Python script,
 * which writes fixtures from JSON descriptions and reads made backups back. Reading covers the
 * current and the older format, from a file and from memory, damaged inputs with the exact message
 * each gives, and the cutting of fixed-size text fields. Restoring writes the selected entries of
 * a read listing into a program folder. It refuses unsafe paths, never writes the administrators
 * file, and suspends parameter saving so the restored files survive until the restart. Making
 * builds an image from a file list, writes it out, and checks it with both readers.
 */
#include "framework/core/backup/ParameterBackup.h"
#include "tests/framework/core/parm_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace zkf;

namespace {

namespace fs = std::filesystem;

// A scratch folder with the fixture writer at hand.
class BackupFolder {
public:
    BackupFolder() {
        // mkdtemp replaces the X's to make a unique name and creates the folder, which the
        // destructor removes with everything in it.
        char pattern[] = "/tmp/backup_test_XXXXXX";
        dir = mkdtemp(pattern);
    }
    ~BackupFolder() { fs::remove_all(dir); }

    std::string Path(const std::string& name) const { return dir + "/" + name; }
    void Write(const std::string& name, const std::string& content) const {
        fs::create_directories(fs::path(Path(name)).parent_path());
        std::ofstream(Path(name), std::ios::binary) << content;
    }
    std::string Read(const std::string& name) const {
        std::ifstream in(Path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool Exists(const std::string& name) const { return fs::exists(Path(name)); }

    // Runs the independent Python writer on a JSON description; returns the file's path.
    std::string Fixture(const std::string& json, const std::string& name = "fixture.zkfbk") const {
        Write("desc.json", json);
        std::string out = Path(name);
        // The paths are wrapped in single quotes for the shell, and a non-zero exit status fails
        // the test with the command shown.
        std::string command = "python3 '" JX_SOURCE_DIR "/tests/framework/core/fixtures/backup_writer.py' write '" +
                              Path("desc.json") + "' '" + out + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return out;
    }
    std::string PythonRead(const std::string& file) const {
        std::string command = "python3 '" JX_SOURCE_DIR "/tests/framework/core/fixtures/backup_writer.py' read '" +
                              file + "' > '" + Path("read.json") + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return Read("read.json");
    }
    std::vector<uint8_t> Bytes(const std::string& file) const {
        std::ifstream in(file, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }

    std::string dir;
};

// Four entries: a section title, a parameter file with data and a modification time, a column
// break, and a media file whose path uses a backslash.
const char* kListing = R"({"title": "Machine 7", "created": 1700000000, "entries": [
    {"path": "[TITLE]", "label": "Parameters"},
    {"path": "Print.par", "label": "Printing", "data": "Print.Speed=5\n", "mtime": 1600000000},
    {"path": "[COLUMN]"},
    {"path": "Media\\paper.txt", "label": "Paper", "data": "xyz"}]})";

TEST(backup_reader, ReadsTheCurrentFormatFromFileAndMemory) {
    BackupFolder f;
    std::string file = f.Fixture(kListing);
    std::string message;
    auto fromFile = ParameterBackup::ReadBackup(file, message);
    auto bytes = f.Bytes(file);
    auto fromMemory = ParameterBackup::ReadBackupMemory(bytes.data(), bytes.size(), message);
    // Both readers must give the same listing. Section marks keep their label, and files keep
    // their path, label and time. The contents are every file's data joined in entry order:
    // "Print.Speed=5\n", then "xyz".
    for (auto* listing : {fromFile.get(), fromMemory.get()}) {
        ASSERT_NE(listing, nullptr) << message;
        EXPECT_EQ(listing->Count(), 4u);
        EXPECT_EQ(listing->Title(), "Machine 7");
        EXPECT_EQ(listing->Header().created, 1700000000u);
        EXPECT_TRUE(listing->IsSectionMark(0));
        EXPECT_EQ(listing->Label(0), "Parameters");
        EXPECT_EQ(listing->Path(1), "Print.par");
        EXPECT_EQ(listing->Label(1), "Printing");
        EXPECT_EQ(listing->Entry(1).modified, 1600000000u);
        EXPECT_EQ(listing->Path(3), "Media\\paper.txt");
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(listing->Contents()), listing->ContentsSize()),
                  "Print.Speed=5\nxyz");
        // The contents start after a 136-byte header and one 88-byte record per entry, here 136 +
        // 4 × 88 = 488.
        EXPECT_EQ(listing->ContentsOffset(), 136u + 88u * 4);
    }
}

// The older format has no section marks. Reading it adds a "Parameters" title before the files,
// then a column break and a "Media Settings" title before the media, which are placed under
// "Media/". Every file gets the backup's creation time as its modified time.
TEST(backup_reader, ConvertsTheOlderFormat) {
    BackupFolder f;
    std::string file = f.Fixture(R"({"format": "old", "title": "Old one", "created": 1234,
        "files": [{"path": "Print.par", "label": "Printing", "data": "A=1\n"},
                  {"path": "Net.par", "label": "Network", "data": "B=2\n"}],
        "media": [{"name": "Paper1", "data": "m"}]})");
    std::string message;
    auto listing = ParameterBackup::ReadBackup(file, message);
    ASSERT_NE(listing, nullptr) << message;
    const struct {
        const char* path;
        const char* label;
        uint32_t time, size;
    } expected[] = {
        {"[TITLE]", "Parameters", 0, 0}, {"Print.par", "Printing", 1234, 4},  {"Net.par", "Network", 1234, 4},
        {"[COLUMN]", "", 0, 0},          {"[TITLE]", "Media Settings", 0, 0}, {"Media/Paper1", "Paper1", 1234, 1},
    };
    ASSERT_EQ(listing->Count(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(listing->Path(i), expected[i].path) << i;
        EXPECT_EQ(listing->Label(i), expected[i].label) << i;
        EXPECT_EQ(listing->Entry(i).modified, expected[i].time) << i;
        EXPECT_EQ(listing->Entry(i).size, expected[i].size) << i;
    }
    EXPECT_EQ(listing->Header().version, 100);
    EXPECT_EQ(listing->Title(), "Old one");
    EXPECT_EQ(listing->Header().compressedSize, fs::file_size(file) - 3884);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(listing->Contents()), listing->ContentsSize()), "A=1\nB=2\nm");
}

// Each damaged fixture must fail in both readers with the same message. The limit is 64 MiB,
// 67108864 bytes, so 67108865 is one byte over. The older format reports its own messages, without
// angle brackets.
TEST(backup_reader, DamagedInputsGiveTheirMessages) {
    const struct {
        const char* what;
        std::string json;
        const char* message;
    } rows[] = {
        {"short header", R"({"entries": [], "truncate": 100})", "<Invalid backup file header>"},
        {"count beyond the file", R"({"entries": [{"path": "a", "data": "1"}], "count": 60})",
         "<Invalid backup file list>"},
        {"short data", R"({"entries": [{"path": "a", "data": "0123456789abcdef"}], "truncate": 230})",
         "<Invalid backup file data>"},
        {"compressed size beyond the file", R"({"entries": [{"path": "a", "data": "1"}], "compressed": 4294967295})",
         "<Invalid backup file data>"},
        {"huge declared contents", R"({"entries": [{"path": "a", "data": "1", "size": 2147483647}],
          "uncompressed": 2147483647})",
         "<The backup's files hold more than 64 MiB, the most a restore takes>"},
        {"contents a byte over the limit", R"({"entries": [{"path": "a", "data": "1", "size": 67108865}],
          "uncompressed": 67108865})",
         "<The backup's files hold more than 64 MiB, the most a restore takes>"},
        {"entry sizes disagree with the total", R"({"entries": [{"path": "a", "data": "1", "size": 5}]})",
         "<Invalid backup file list>"},
        {"stream shorter than declared", R"({"entries": [{"path": "a", "data": "1", "size": 5}], "uncompressed": 5})",
         "<Backup file decompression error>"},
        {"stream longer than declared",
         R"({"entries": [{"path": "a", "data": "12345", "size": 2}], "uncompressed": 2})",
         "<Backup file decompression error>"},
        {"corrupt stream", R"({"entries": [{"path": "a", "data": "some text for the stream"}], "corrupt": true})",
         "<Backup file decompression error>"},
        {"older format, corrupt", R"({"format": "old", "files": [{"path": "a", "data": "12"}], "corrupt": true})",
         "Parameter file decompression error!"},
        {"older format, short", R"({"format": "old", "files": [{"path": "a", "data": "12"}], "truncate": 3000})",
         "Invalid parameter file length!"},
        {"older format, sizes disagree", R"({"format": "old", "files": [{"path": "a", "data": "12", "size": 9}]})",
         "Invalid parameter file!"},
    };
    // Each row gets a fresh folder, so one row's files cannot affect the next.
    for (const auto& r : rows) {
        BackupFolder f;
        std::string file = f.Fixture(r.json);
        std::string fileMessage, memoryMessage;
        EXPECT_EQ(ParameterBackup::ReadBackup(file, fileMessage), nullptr) << r.what;
        EXPECT_EQ(fileMessage, r.message) << r.what;
        auto bytes = f.Bytes(file);
        EXPECT_EQ(ParameterBackup::ReadBackupMemory(bytes.data(), bytes.size(), memoryMessage), nullptr) << r.what;
        EXPECT_EQ(memoryMessage, r.message) << r.what;
    }
    std::string message;
    EXPECT_EQ(ParameterBackup::ReadBackup("/nonexistent/x.zkfbk", message), nullptr);
    EXPECT_EQ(message, "<Backup file not found>");
    // A null buffer of size 0 counts as a short header.
    EXPECT_EQ(ParameterBackup::ReadBackupMemory(nullptr, 0, message), nullptr);
    EXPECT_EQ(message, "<Invalid backup file header>");
}

TEST(backup_reader, FixedFieldsAreAlwaysTerminated) {
    BackupFolder f;
    // Each text comes back one character shorter than given, so every stored field keeps a
    // terminating zero.
    std::string longPath(36, 'p'), longLabel(44, 'l'), longTitle(32, 't');
    std::string file = f.Fixture(R"({"title": ")" + longTitle + R"(", "entries": [{"path": ")" + longPath +
                                 R"(", "label": ")" + longLabel + R"(", "data": "x"}]})");
    std::string message;
    auto listing = ParameterBackup::ReadBackup(file, message);
    ASSERT_NE(listing, nullptr) << message;
    EXPECT_EQ(listing->Title(), std::string(31, 't'));
    EXPECT_EQ(listing->Path(0), std::string(35, 'p'));
    EXPECT_EQ(strlen(listing->Entry(0).label), 43u);
}

// ---- restore ----

const char* kRestoreListing = R"({"entries": [
    {"path": "a.par", "data": "A=1\n"},
    {"path": "[TITLE]", "label": "Between"},
    {"path": "b.par", "data": "B=2\n"},
    {"path": "admins.dat", "data": "secret"},
    {"path": "sub\\ADMINS.DAT", "data": "secret"},
    {"path": "Media\\paper.txt", "data": "paper"},
    {"path": "users.dat", "data": "users"}]})";

// A selection holds one byte per listing index, counting the title at index 1, and nullptr
// restores everything. Entries past the selection's end count as unselected, so {1, 0, 1} writes
// only a.par and b.par. admins.dat is never written, whatever its letter case or folder. Restoring
// returns true, and suspends saving, only when at least one file was written.
TEST(backup_restore, SelectionsAndTheProtectedFile) {
    const struct {
        const char* what;
        std::vector<uint8_t> selection;
        bool all;
        std::vector<std::string> written;
    } rows[] = {
        {"everything", {}, true, {"a.par", "b.par", "Media/paper.txt", "users.dat"}},
        {"flagged only", {0, 0, 1, 1, 1, 0, 1}, false, {"b.par", "users.dat"}},
        {"short selection", {1, 0, 1}, false, {"a.par", "b.par"}},
        // Nothing chosen is no restore: the program would restart as if it had restored something.
        {"nothing", {0, 0, 0, 0, 0, 0, 0}, false, {}},
        {"the protected file only", {0, 0, 0, 1, 1, 0, 0}, false, {}},
    };
    const std::vector<std::string> all = {"a.par",          "b.par",           "admins.dat",
                                          "sub/ADMINS.DAT", "Media/paper.txt", "users.dat"};
    const std::map<std::string, std::string> contents = {
        {"a.par", "A=1\n"}, {"b.par", "B=2\n"}, {"Media/paper.txt", "paper"}, {"users.dat", "users"}};
    for (const auto& r : rows) {
        BackupFolder f;
        ParmWorld parms;
        std::string message;
        auto listing = ParameterBackup::ReadBackup(f.Fixture(kRestoreListing), message);
        ASSERT_NE(listing, nullptr) << message;
        fs::create_directory(f.Path("program"));
        const uint8_t* selection = r.all ? nullptr : r.selection.data();
        EXPECT_EQ(ParameterBackup::RestoreFiles(*listing, selection, r.selection.size(), &message, f.Path("program")),
                  !r.written.empty())
            << r.what << ": " << message;
        // Checks every name, so a file written beyond the expected list also fails. A backslash in
        // an entry path becomes a "/" folder on disk.
        for (const auto& name : all) {
            bool expected = std::find(r.written.begin(), r.written.end(), name) != r.written.end();
            EXPECT_EQ(f.Exists("program/" + name), expected) << r.what << ": " << name;
            if (expected) {
                EXPECT_EQ(f.Read("program/" + name), contents.at(name)) << r.what << ": " << name;
            }
        }
        EXPECT_EQ(parms.registry->SavingSuspended(), !r.written.empty()) << r.what;
    }
}

TEST(backup_restore, HostilePathsRefuseTheWholeRestore) {
    // These paths climb out of the folder, are absolute, drive-relative or network names, or
    // contain an empty or "." part.
    const char* hostile[] = {"../x", "/etc/x", "C:\\x", "a/../../x", "\\\\server\\x",
                             "a//b", "./x",    "dir/",  "a\\..\\x",  "c:x"};
    for (const char* path : hostile) {
        BackupFolder f;
        ParmWorld parms;
        std::string json = R"({"entries": [{"path": "good.par", "data": "G"}, {"path": ")";
        // Doubles each backslash so the path survives as JSON text.
        for (const char* c = path; *c; ++c) json += *c == '\\' ? std::string("\\\\") : std::string(1, *c);
        json += R"(", "data": "evil"}]})";
        std::string message;
        auto listing = ParameterBackup::ReadBackup(f.Fixture(json), message);
        ASSERT_NE(listing, nullptr) << path << ": " << message;
        // program/a exists, so paths starting "a/" have a real folder to climb out of.
        fs::create_directories(f.Path("program/a"));
        // A single hostile entry, even after a good one, makes the whole restore fail before
        // anything is written, and the message names that entry. Saving stays allowed.
        EXPECT_FALSE(ParameterBackup::RestoreFiles(*listing, nullptr, 0, &message, f.Path("program"))) << path;
        EXPECT_NE(message.find(listing->Path(1)), std::string::npos) << message;
        EXPECT_FALSE(f.Exists("program/good.par")) << path << ": nothing is written";
        EXPECT_FALSE(f.Exists("x")) << path;
        EXPECT_FALSE(parms.registry->SavingSuspended());
        // Nothing chosen is no restore (the program would restart for nothing).
        const uint8_t none[] = {0, 0};
        EXPECT_FALSE(ParameterBackup::RestoreFiles(*listing, none, 2, &message, f.Path("program"))) << path;
        EXPECT_FALSE(parms.registry->SavingSuspended());
        // Left unselected, the hostile entry does not stop the others; the message names what was restored.
        const uint8_t only[] = {1, 0};
        EXPECT_TRUE(ParameterBackup::RestoreFiles(*listing, only, 2, &message, f.Path("program"))) << path;
        EXPECT_EQ(f.Read("program/good.par"), "G");
        EXPECT_NE(message.find("good.par"), std::string::npos) << message;
    }
}

TEST(backup_restore, RestoreBackupFromAFile) {
    BackupFolder f;
    ParmWorld parms;
    std::string file = f.Fixture(R"({"entries": [{"path": "x.par", "data": "X=1\n"}]})");
    fs::create_directory(f.Path("program"));
    std::string message = "stale";
    // The message starts as "stale", so the test shows it is replaced by the name of the restored
    // file.
    EXPECT_TRUE(ParameterBackup::RestoreBackup(file, nullptr, 0, message, f.Path("program")));
    EXPECT_EQ(message, "x.par");  // what was restored
    EXPECT_EQ(f.Read("program/x.par"), "X=1\n");
    EXPECT_FALSE(ParameterBackup::RestoreBackup(f.Path("missing"), nullptr, 0, message, f.Path("program")));
    EXPECT_EQ(message, "<Backup file not found>");
}

// A change made before the restore through SetText, and one made after it by writing the variable,
// must not reach Print.par at the forced save. The file keeps the restored 77, not 20 or 30.
TEST(backup_restore, RestoredGroupIsNotOverwrittenBeforeTheRestart) {
    BackupFolder f;
    ParmWorld parms;
    int32_t speed = 0;
    parms.Make("Print.Speed", 0, 1, 100, &speed, 0u, "%d");
    parms.WriteFile("Print.par", "Print.Speed=10\n");
    ASSERT_TRUE(parms.registry->Load());
    std::string message;
    auto listing = ParameterBackup::ReadBackup(f.Fixture(R"({"entries": [{"path": "Print.par",
        "data": "Print.Speed=77\n"}]})"),
                                               message);
    ASSERT_NE(listing, nullptr);
    parms.registry->Find("Print.Speed").SetText("20");  // a change still waiting for the saver
    ASSERT_TRUE(ParameterBackup::RestoreFiles(*listing, nullptr, 0, &message, parms.folder));
    speed = 30;
    EXPECT_TRUE(parms.registry->SaveModified(true));
    EXPECT_EQ(parms.ReadFile("Print.par"), "Print.Speed=77\n");
}

// ---- making a backup ----

TEST(backup_writer, MakeBackupIsReadByAnIndependentReader) {
    BackupFolder f;
    f.Write("Print.par", "Print.Speed=5\n");
    f.Write("Media/a.txt", std::string(5000, 'q'));
    // Missing.par does not exist and is left out, and the empty path with a null label ends the
    // list. The image therefore holds four entries and 14 + 5000 = 5014 bytes of contents.
    const ParameterBackup::FileSpec files[] = {
        {"[TITLE]", "Parameters"}, {"Print.par", "Printing"}, {"Missing.par", "Gone"},
        {"[COLUMN]", ""},          {"Media/a.txt", "Paper"},  {"", nullptr},
    };
    auto image = ParameterBackup::MakeBackup("Backup title", files, f.dir);
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(ParameterBackup::BackupImageSize(image), image.size());
    ASSERT_TRUE(ParameterBackup::WriteBackupFile(f.Path("out.zkfbk"), image));
    std::string json = f.PythonRead(f.Path("out.zkfbk"));
    for (const char* part :
         {R"("count": 4)", R"("version": 100)", R"("title": "Backup title")", R"("terminator_empty": true)",
          R"("uncompressed": 5014)", R"({"label": "Printing", "mtime": )", R"("path": "Media/a.txt", "size": 5000})"})
        EXPECT_NE(json.find(part), std::string::npos) << part << " in " << json;
    // The missing file leaves no trace anywhere in the listing.
    EXPECT_EQ(json.find("Missing"), std::string::npos);

    std::string message;
    auto listing = ParameterBackup::ReadBackupMemory(image.data(), image.size(), message);
    ASSERT_NE(listing, nullptr) << message;
    EXPECT_EQ(listing->Count(), 4u);
    EXPECT_EQ(listing->ContentsSize(), 5014u);
}

// The name depends on the clock, so only its form is checked: eight digits beginning "20".
TEST(backup_writer, FileNameIsTodaysDate) {
    std::string name, extension;
    ParameterBackup::GetBackupFileName(name, extension);
    EXPECT_EQ(extension, ".zkfbk");
    ASSERT_EQ(name.size(), 8u);
    EXPECT_EQ(name.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(name.substr(0, 2), "20");
}

}  // namespace
