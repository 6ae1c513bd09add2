/*
 * Tests the operator account store: two files of fixed-size records, one for administrators and
 * one for users, loaded into memory and written back after changes. Records are built byte by byte
 * here, and scrambled passwords are compared with bytes computed outside the program, so the file
 * format is checked independently. The fixture gives each test its own folder and a recording
 * write-filter backend, which records which files were committed and made durable. The tests cover
 * damaged or unreadable files, login by password, the checks made before adding, deleting and
 * changing passwords, saving while a restore waits or the disk is full, and use from several
 * threads at once.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/accounts/AccessLevel.h"
#include "framework/core/accounts/OperatorAccounts.h"
#include "framework/core/accounts/UserRecord.h"
#include "framework/core/application/WriteFilter.h"
#include "framework/core/parameters/ZKFparms.h"
#include "platform/os/WriteFilterBackend.h"
#include "tests/platform/os/small_disk.h"

using namespace zkf;

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Turns each pair of hex digits into a byte. An odd final digit is dropped, because the loop needs
// two characters left.
Bytes FromHex(const std::string& hex) {
    Bytes bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Expected bytes from an independent python3 computation of the scrambling.
TEST(AccountsScrambling, KnownPasswords) {
    struct Case {
        std::string password, scrambledHex;
    } cases[] = {
        {"1234", "10e70095"},
        {"a", "4c"},
        {"\xC3\xA9", "6c05"},
        {std::string("\x80\xFF\x7F\x00", 4), "96fb9ae1"},
        {"abcdefghijklmnopqrstuvwxyz0123", "4c234c56bb029d4df362d527b4184826c621db40c8f8f91fe974bbf1fbfe"},
    };
    // Each password goes through Set and must produce exactly the expected bytes and length, and
    // HasPassword must accept the original again. The rows cover one byte, multibyte UTF-8, bytes
    // with the high bit set, an embedded zero byte, and 30 characters, the longest password
    // AddUser accepts.
    for (const Case& c : cases) {
        UserRecord record{};
        ASSERT_TRUE(record.Set("x", c.password, 1));
        Bytes expected = FromHex(c.scrambledHex);
        EXPECT_EQ(record.passwordLength, expected.size());
        EXPECT_EQ(Bytes(record.password, record.password + record.passwordLength), expected) << c.scrambledHex;
        EXPECT_TRUE(record.HasPassword(c.password));
    }
}

// A record as the files hold it, built byte by byte.
Bytes RecordBytes(const std::string& name, const std::string& scrambledHex, int8_t level) {
    // A record is 64 bytes: the name in the first 32, the scrambled password from byte 32, its
    // length at byte 62 and the level byte at 63. Names are cut to 32 bytes with no room kept for
    // a terminator, which lets a test build an unterminated name.
    Bytes bytes(64, 0);
    std::memcpy(bytes.data(), name.data(), std::min<size_t>(name.size(), 32));
    Bytes scrambled = FromHex(scrambledHex);
    std::copy(scrambled.begin(), scrambled.end(), bytes.begin() + 32);
    bytes[62] = static_cast<uint8_t>(scrambled.size());
    bytes[63] = static_cast<uint8_t>(level);
    return bytes;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

class AccountsTest : public ::testing::Test {
protected:
    // The folder name joins the process id and the test's name, so each test, and each run going
    // on at the same time, starts from its own empty folder.
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("accounts_" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        filter_ = std::make_shared<plat::RecordingWriteFilter>();
        // The recording backend lets tests check which files a save committed or made durable.
        // TearDown puts the absent backend back so later tests do not see this one.
        WriteFilter::UseBackend(filter_);
    }
    void TearDown() override {
        WriteFilter::UseBackend(std::make_shared<plat::AbsentWriteFilter>());
        fs::remove_all(dir_);
    }

    std::string Admins() const { return (dir_ / "admins.dat").string(); }
    std::string Users() const { return (dir_ / "users.dat").string(); }
    static void Write(const std::string& path, const Bytes& bytes) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    static Bytes Read(const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        // Reads the whole file, giving an empty vector when the file does not exist.
        return Bytes(std::istreambuf_iterator<char>(file), {});
    }
    void Load() { accounts_.LoadAccounts(Admins(), Users()); }

    // Administrators "boss" (gives 4) and "chief" (gives 3, password "1234"); users "anna"
    // (level 2, password "1234") and "ben" (level 1, password "a").
    void LoadSample() {
        // The level byte written for an administrator is one below the level that account gives;
        // for a user the byte is the level itself.
        Write(Admins(), Concat({RecordBytes("boss", "b33f4c01bb35", 3), RecordBytes("chief", "10e70095", 2)}));
        Write(Users(), Concat({RecordBytes("anna", "10e70095", 2), RecordBytes("ben", "4c", 1)}));
        Load();
    }

    fs::path dir_;
    std::shared_ptr<plat::RecordingWriteFilter> filter_;
    OperatorAccounts accounts_;
};

TEST_F(AccountsTest, LoadKeepsFilesByteIdenticalAndSaveRewritesThemExactly) {
    Bytes admins = Concat({RecordBytes("boss", "b33f4c01bb35", 3), RecordBytes("chief", "10e70095", 2)});
    Bytes users = RecordBytes("anna", "10e70095", 2);
    Write(Admins(), admins);
    Write(Users(), users);
    Load();
    EXPECT_EQ(accounts_.Count(OperatorAccounts::kAdministrators), 2);
    EXPECT_EQ(accounts_.Count(OperatorAccounts::kUsers), 1);
    std::string name;
    int level = 0;
    ASSERT_TRUE(accounts_.GetUser(OperatorAccounts::kAdministrators, 1, &name, &level));
    EXPECT_EQ(name, "chief");
    EXPECT_EQ(level, 3);
    // Index 1 is past the single user and -1 is before the first, so both calls return false.
    EXPECT_FALSE(accounts_.GetUser(OperatorAccounts::kUsers, 1, &name, &level));
    EXPECT_FALSE(accounts_.GetUser(OperatorAccounts::kUsers, -1, &name, &level));
    EXPECT_EQ(Read(Admins()), admins);
    EXPECT_EQ(Read(Users()), users);

    // Saving rewrites both files and leaves no temporary file behind. The bytes come out unchanged
    // because the load kept every record exactly as read.
    EXPECT_TRUE(accounts_.SaveUsers());
    EXPECT_EQ(Read(Admins()), admins);
    EXPECT_EQ(Read(Users()), users);
    EXPECT_FALSE(fs::exists(Admins() + ".tmp"));
    EXPECT_EQ(filter_->Committed(), std::vector<std::string>{});  // no filter on Linux
    EXPECT_EQ(filter_->MadeDurable(), (std::vector<std::string>{Admins(), Users()}));
}

TEST_F(AccountsTest, MissingFilesAreCreatedEmpty) {
    Load();
    EXPECT_TRUE(fs::exists(Admins()));
    // Both missing files are created by the load, and both are empty.
    EXPECT_EQ(fs::file_size(Admins()), 0u);
    EXPECT_EQ(fs::file_size(Users()), 0u);
    EXPECT_EQ(accounts_.Count(OperatorAccounts::kUsers), 0);
}

TEST_F(AccountsTest, UnreadableFileIsNeverOverwritten) {
    // A directory in place of the file makes reading fail while the path still exists. The load
    // then keeps no administrators and must leave the directory alone, while the readable users
    // file loads normally.
    fs::create_directories(Admins());  // exists, but reading it fails
    Bytes users = RecordBytes("anna", "10e70095", 2);
    Write(Users(), users);
    Load();
    EXPECT_TRUE(fs::is_directory(Admins()));
    EXPECT_EQ(accounts_.Count(OperatorAccounts::kAdministrators), 0);
    EXPECT_EQ(accounts_.Count(OperatorAccounts::kUsers), 1);
    EXPECT_EQ(Read(Users()), users);
    // A later save cannot replace it either, and says so.
    EXPECT_FALSE(accounts_.SaveUsers());
    EXPECT_TRUE(fs::is_directory(Admins()));
}

// A file that open() refuses but rename() would replace: an account change must still not
// write the empty list over it.
TEST_F(AccountsTest, AccountChangeNeverReplacesAFileThatCouldNotBeRead) {
    fs::create_symlink("admins.dat", Admins());  // a loop: reading fails with ELOOP
    Write(Users(), RecordBytes("anna", "10e70095", 2));
    Load();
    ASSERT_EQ(accounts_.Count(OperatorAccounts::kAdministrators), 0);
    // Adding a user still succeeds and rewrites users.dat with both records. The administrators
    // path, whose read failed, stays the same link, and SaveUsers then reports false.
    EXPECT_EQ(accounts_.AddUser(OperatorAccounts::kUsers, "ben", "a", "a", 1), OperatorAccounts::kAdded);
    EXPECT_TRUE(fs::is_symlink(Admins()));
    EXPECT_EQ(fs::read_symlink(Admins()), "admins.dat");
    EXPECT_EQ(Read(Users()), Concat({RecordBytes("anna", "10e70095", 2), RecordBytes("ben", "4c", 1)}));
    EXPECT_FALSE(accounts_.SaveUsers());
    EXPECT_TRUE(fs::is_symlink(Admins()));
}

// After a restore the restored "users.dat" waits for the restart; account changes in the
// meantime must not write the lists in memory over it.
TEST_F(AccountsTest, NothingIsSavedWhileARestoreWaitsForTheRestart) {
    // The sample is loaded before the registry, so the lists in memory hold it. Then users.dat is
    // overwritten with the restored record and saving is suspended, which is the state a restore
    // leaves behind.
    LoadSample();
    ZKFparms registry(ZKFparms::Settings{dir_.string()});
    ZKFparms::ScopedCurrent current(registry);
    const Bytes restored = RecordBytes("restored", "4c", 1);
    Write(Users(), restored);
    registry.SuspendSaving();
    const Bytes admins = Read(Admins());

    // Each change is accepted in memory and reports success, yet neither file changes, and
    // SaveUsers returns false while saving stays suspended.
    EXPECT_EQ(accounts_.AddUser(OperatorAccounts::kUsers, "carl", "xyz", "xyz", 1), OperatorAccounts::kAdded);
    EXPECT_EQ(accounts_.DeleteUser("boss"), 1);
    EXPECT_EQ(accounts_.ChangePassword("ben", "new"), 1);
    EXPECT_FALSE(accounts_.SaveUsers());
    EXPECT_EQ(Read(Users()), restored);
    EXPECT_EQ(Read(Admins()), admins);
}

// A change made while the folder is full is not lost: it waits in memory, is reported as not
// saved, and the parameter saver writes it once there is room again (the last try at the stop).
TEST_F(AccountsTest, AChangeTheFullFolderRefusedIsSavedOnceThereIsRoom) {
    const std::string folder = (dir_ / "full").string();
    // A 64 KiB file system mounted at the folder. Mounting it needs the right to mount, hence the
    // skip below.
    testdisk::SmallDisk disk(folder, 64 << 10);
    if (!disk.Mounted()) GTEST_SKIP() << "a small disk needs the right to mount";
    const std::string admins = folder + "/admins.dat";
    const std::string users = folder + "/users.dat";
    Write(users, RecordBytes("anna", "10e70095", 2));
    accounts_.LoadAccounts(admins, users);
    ZKFparms registry(ZKFparms::Settings{folder});
    ZKFparms::ScopedCurrent current(registry);
    // The saver calls this callback during SaveModified, which is how a write the full disk
    // refused is tried again later.
    registry.AddRetriedSave([this] { return accounts_.RetryPendingSave(); });
    // Nothing is pending right after a load.
    EXPECT_FALSE(accounts_.SavePending());

    struct Case {
        const char* change;
        std::function<void()> make;
        Bytes saved;  // users.dat once there is room
    };
    const Case cases[] = {
        {"created",
         [&] { EXPECT_EQ(accounts_.AddUser(OperatorAccounts::kUsers, "ben", "a", "a", 1), OperatorAccounts::kAdded); },
         Concat({RecordBytes("anna", "10e70095", 2), RecordBytes("ben", "4c", 1)})},
        {"deleted", [&] { EXPECT_EQ(accounts_.DeleteUser("anna"), 1); }, RecordBytes("ben", "4c", 1)},
    };
    // Each case starts from the file the previous case left, so "deleted" removes "anna" after
    // "ben" was added and leaves only "ben". A forced save that fails keeps the change pending;
    // after the disk is freed the next forced save writes it and clears the flag.
    for (const Case& c : cases) {
        const Bytes before = Read(users);
        disk.FillLeaving(0);
        c.make();
        EXPECT_TRUE(accounts_.SavePending()) << c.change;
        EXPECT_EQ(Read(users), before) << c.change;
        EXPECT_FALSE(registry.SaveModified(true)) << c.change;  // still full: tried, kept waiting
        EXPECT_TRUE(accounts_.SavePending()) << c.change;
        disk.Free();
        EXPECT_TRUE(registry.SaveModified(true)) << c.change;
        EXPECT_FALSE(accounts_.SavePending()) << c.change;
        EXPECT_EQ(Read(users), c.saved) << c.change;
        EXPECT_FALSE(fs::exists(users + ".tmp")) << c.change;
    }
}

TEST_F(AccountsTest, DamagedFilesLoadWholeRecordsOnly) {
    // The administrator has level byte 0 and a 32-byte name with no terminator, and the load keeps
    // the first 31 characters. users.dat holds one whole record plus 10 stray bytes, and only the
    // whole record loads.
    Bytes admins = RecordBytes(std::string(32, 'A'), "4c", 0);  // name without a terminator
    Bytes users = Concat({RecordBytes("anna", "10e70095", 2), Bytes(10, 0x55)});
    Write(Admins(), admins);
    Write(Users(), users);
    Load();
    EXPECT_EQ(accounts_.Count(OperatorAccounts::kUsers), 1);
    std::string name;
    ASSERT_TRUE(accounts_.GetUser(OperatorAccounts::kAdministrators, 0, &name, nullptr));
    EXPECT_EQ(name, std::string(31, 'A'));
    EXPECT_EQ(Read(Users()), users);  // the stray bytes stay until the next change
}

// With an empty name LoginUser searches by password and writes the found account's name back, and
// administrators are searched first. A given name limits the search to that account and is left as
// given even when the login fails with 0. An empty password finds nothing here, and neither does a
// 40-character one.
TEST_F(AccountsTest, LoginByPassword) {
    LoadSample();
    struct Case {
        std::string name, password;
        int level;
        std::string nameAfter;
    } cases[] = {
        {"", "1234", 3, "chief"},  // an administrator wins over the user with the same password
        {"", "a", 1, "ben"},          {"", "secret", 4, "boss"},         {"", "wrong", 0, ""}, {"", "", 0, ""},
        {"anna", "1234", 2, "anna"},  // a given name picks the account
        {"ben", "1234", 0, "ben"},    // and must own the password
        {"nobody", "a", 0, "nobody"}, {"", std::string(40, 'x'), 0, ""},
    };
    for (const Case& c : cases) {
        std::string name = c.name;
        EXPECT_EQ(accounts_.LoginUser(&name, c.password), c.level) << c.name << "/" << c.password;
        EXPECT_EQ(name, c.nameAfter);
    }
}

TEST_F(AccountsTest, EmptyPasswordMatchesAnAccountWithoutPassword) {
    Load();
    // An account added with an empty password and confirmation is found by logging in with an
    // empty password. The sample is not loaded, so no other account can match first.
    ASSERT_EQ(accounts_.AddUser(OperatorAccounts::kUsers, "guest", "", "", kAccessUser), 0);
    std::string name;
    EXPECT_EQ(accounts_.LoginUser(&name, ""), kAccessUser);
    EXPECT_EQ(name, "guest");
}

// Every refusal leaves the count and users.dat as they were. Names are checked across both lists
// ("chief" is an administrator, "ben" a user), and "1234" already belongs to "anna" and "chief". A
// 32-character name and a 31-character password are one too long, level 0 is too low, and level 6
// is too high.
TEST_F(AccountsTest, AddUserChecksEverythingBeforeAdding) {
    LoadSample();
    const Bytes usersBefore = Read(Users());
    struct Case {
        OperatorAccounts::List list;
        std::string name, password, confirmation;
        int level, result;
    } refused[] = {
        {OperatorAccounts::kUsers, "chief", "new1", "new1", 1, OperatorAccounts::kNameTaken},
        {OperatorAccounts::kAdministrators, "ben", "new1", "new1", 3, OperatorAccounts::kNameTaken},
        {OperatorAccounts::kUsers, "carl", "new1", "new2", 1, OperatorAccounts::kPasswordMismatch},
        {OperatorAccounts::kUsers, "carl", "1234", "1234", 1, OperatorAccounts::kDuplicatedPassword},
        {OperatorAccounts::kUsers, "", "new1", "new1", 1, OperatorAccounts::kInvalidName},
        {OperatorAccounts::kUsers, std::string(32, 'n'), "new1", "new1", 1, OperatorAccounts::kInvalidName},
        {OperatorAccounts::kUsers, "carl", std::string(31, 'p'), std::string(31, 'p'), 1,
         OperatorAccounts::kInvalidPassword},
        {OperatorAccounts::kUsers, "carl", "new1", "new1", 0, OperatorAccounts::kInvalidLevel},
        {OperatorAccounts::kAdministrators, "carl", "new1", "new1", 6, OperatorAccounts::kInvalidLevel},
    };
    for (const Case& c : refused)
        EXPECT_EQ(accounts_.AddUser(c.list, c.name, c.password, c.confirmation, c.level), c.result) << c.name;
    EXPECT_EQ(accounts_.Count(OperatorAccounts::kUsers), 2);
    EXPECT_EQ(Read(Users()), usersBefore);

    // Clearing the recorded paths means the next check sees only this add, which makes both files
    // durable, administrators first. The 31-character name and 30-character password are the
    // longest accepted, and the new record is the third 64-byte record in admins.dat.
    filter_->Clear();
    EXPECT_EQ(accounts_.AddUser(OperatorAccounts::kAdministrators, std::string(31, 'n'), std::string(30, 'p'),
                                std::string(30, 'p'), kAccessAdmin),
              0);
    EXPECT_EQ(filter_->MadeDurable(), (std::vector<std::string>{Admins(), Users()}));
    Bytes admins = Read(Admins());
    ASSERT_EQ(admins.size(), 3u * 64);
    // Byte 2 × 64 + 63 is the new record's level byte.
    EXPECT_EQ(static_cast<int8_t>(admins[2 * 64 + 63]), kAccessAdmin - 1);  // stored one lower
    std::string name;
    EXPECT_EQ(accounts_.LoginUser(&name, std::string(30, 'p')), kAccessAdmin);
}

// Delete looks among the administrators first. The first call removes the administrator "same" and
// leaves admins.dat at 0 bytes, the second removes the user, and a third finds nothing and returns
// 0.
TEST_F(AccountsTest, DeleteUserPrefersAdministratorsAndEmptiesTheFile) {
    Write(Admins(), RecordBytes("same", "4c", 2));
    Write(Users(), Concat({RecordBytes("same", "10e70095", 1)}));
    Load();
    EXPECT_EQ(accounts_.DeleteUser("same"), 1);
    EXPECT_EQ(fs::file_size(Admins()), 0u);
    EXPECT_EQ(accounts_.Count(OperatorAccounts::kUsers), 1);
    EXPECT_EQ(accounts_.DeleteUser("same"), 1);
    EXPECT_EQ(fs::file_size(Users()), 0u);
    EXPECT_EQ(accounts_.DeleteUser("same"), 0);
    EXPECT_FALSE(accounts_.AccountExists("same"));
}

// Removing the first user moves "ben" to the front, so users.dat becomes exactly his record.
// FindAccount overwrites its list argument with the list where the account was found.
TEST_F(AccountsTest, DeleteMovesLaterRecordsDown) {
    LoadSample();
    EXPECT_EQ(accounts_.DeleteUser("anna"), 1);
    EXPECT_EQ(Read(Users()), RecordBytes("ben", "4c", 1));
    OperatorAccounts::List list = OperatorAccounts::kAdministrators;
    ASSERT_TRUE(accounts_.FindAccount("ben", &list).has_value());
    EXPECT_EQ(list, OperatorAccounts::kUsers);
}

// Another account's password and a 31-character password are refused, and an unknown name gives 0.
// An account may set its current password again. Once "fresh" is set, the old password "a" no
// longer logs in.
TEST_F(AccountsTest, ChangePasswordRefusesAnotherAccountsPassword) {
    LoadSample();
    struct Case {
        std::string name, password;
        int result;
    } cases[] = {
        {"ben", "1234", 0},  // anna's and chief's
        {"ben", std::string(31, 'x'), 0},
        {"nobody", "fresh", 0},
        {"ben", "a", 1},  // his own
        {"ben", "fresh", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(accounts_.ChangePassword(c.name, c.password), c.result) << c.password;
    std::string name;
    EXPECT_EQ(accounts_.LoginUser(&name, "fresh"), 1);
    EXPECT_EQ(name, "ben");
    EXPECT_EQ(accounts_.LoginUser(&name, "a"), 0);
}

TEST(AccountsLevels, Names) {
    // The array index is the level. Levels from 0 to kHighestAccessLevel map to these names, with
    // an empty string for 0, and 6 and -1 both give an empty string.
    const char* expected[] = {"", "User", "PowerUser", "Admin", "ZK-Admin", "Developer"};
    for (int level = 0; level <= kHighestAccessLevel; ++level) EXPECT_STREQ(AccessLevelName(level), expected[level]);
    EXPECT_STREQ(AccessLevelName(6), "");
    EXPECT_STREQ(AccessLevelName(-1), "");
}

// Web threads add and delete while the panel logs in; the sanitizer build checks the lock.
TEST_F(AccountsTest, PanelAndWebThreadsShareTheLists) {
    LoadSample();
    // The panel thread keeps logging in as "boss" and reads user slot 2, which exists only while a
    // web account is present. Three web threads each add and delete 20 accounts with unique names,
    // so every add must return 0 and every delete 1, and afterwards only the two sample users
    // remain.
    std::atomic<bool> stop{false};
    std::thread panel([&] {
        while (!stop) {
            std::string name;
            EXPECT_EQ(accounts_.LoginUser(&name, "secret"), 4);
            accounts_.GetUser(OperatorAccounts::kUsers, 2, &name, nullptr);
        }
    });
    std::vector<std::thread> web;
    for (int t = 0; t < 3; ++t) {
        web.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                std::string name = "w" + std::to_string(t) + "_" + std::to_string(i);
                EXPECT_EQ(accounts_.AddUser(OperatorAccounts::kUsers, name, name, name, 1), 0);
                EXPECT_EQ(accounts_.DeleteUser(name), 1);
            }
        });
    }
    // The web threads are joined before the panel is stopped, so the panel keeps logging in for
    // the whole time the lists change.
    for (auto& thread : web) thread.join();
    stop = true;
    panel.join();
    EXPECT_EQ(accounts_.Count(OperatorAccounts::kUsers), 2);
}

}  // namespace
