#pragma once
// The two account lists, users and administrators, each kept in its own file of 64-byte
// records. The panel and the web threads use them at once; every call takes one lock.
// Login is by password alone, so no two accounts may share a password.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/accounts/UserRecord.h"

namespace zkf {

class OperatorAccounts {
public:
    enum List : int { kUsers = 0, kAdministrators = 1 };

    // AddUser results; the negative ones are message codes with texts of their own.
    static constexpr int kAdded = 0;
    static constexpr int kNameTaken = -1;           // "<Username already taken>"
    static constexpr int kDuplicatedPassword = -2;  // "<Duplicated password>"
    static constexpr int kPasswordMismatch = -3;    // "<Password mismatch>"
    static constexpr int kInvalidName = -4;         // empty, or longer than 31 bytes
    static constexpr int kInvalidPassword = -5;     // longer than 30 bytes
    static constexpr int kInvalidLevel = -6;        // not 1 to 5

    static constexpr int kMaxAccounts = 32767;  // per list, as the count is 16 bits

    // Reads each file that exists and creates each missing one empty. An existing file
    // that cannot be read is left as it is and its list stays empty; only whole records
    // are taken. Both paths are kept for later saves.
    void LoadAccounts(const std::string& adminsPath = "admins.dat", const std::string& usersPath = "users.dat");
    // Writes the administrators' file and then the users' file, each through a temporary
    // file that is made durable and renamed. False when either could not be written. A file
    // that existed but could not be read at load is never replaced, and nothing is written
    // while a restored backup waits for the restart (the parameter registry's suspension).
    bool SaveUsers();
    // A change whose save failed waits in memory: true until a save writes both files.
    bool SavePending() const;
    // Saves again when a change waits (the parameter saver calls it until the stop); true when
    // nothing waits any more.
    bool RetryPendingSave();

    std::optional<UserRecord> FindAccount(std::string_view name, List* list = nullptr) const;
    bool AccountExists(std::string_view name) const;
    int AddUser(List list, std::string_view name, std::string_view password, std::string_view confirmation, int level);
    // 1 when an account had the name (administrators searched first), else 0.
    int DeleteUser(std::string_view name);
    // False when index is past the list's end; level is the level the account gives.
    bool GetUser(List list, int index, std::string* name, int* level) const;
    // 1 when done; 0 when no account has the name, or the password is too long or is
    // another account's.
    int ChangePassword(std::string_view name, std::string_view newPassword);
    // The level the password gives (0 = denied). An empty name receives the account's
    // name; a non-empty one must be the account's.
    int LoginUser(std::string* name, std::string_view password) const;

    int Count(List list) const;

private:
    const std::vector<UserRecord>& Records(List list) const { return list == kAdministrators ? admins_ : users_; }
    std::vector<UserRecord>& Records(List list) { return list == kAdministrators ? admins_ : users_; }
    const UserRecord* FindLocked(std::string_view name, List* list) const;
    bool PasswordInUseLocked(const UserRecord& scrambled, const UserRecord* except) const;
    bool SaveLocked();

    mutable std::mutex mutex_;
    std::vector<UserRecord> admins_;
    std::vector<UserRecord> users_;
    std::string adminsPath_ = "admins.dat";
    std::string usersPath_ = "users.dat";
    bool unreadable_[2] = {false, false};  // by List: the file existed but could not be read
    bool savePending_ = false;
};

// The program's accounts, built on first use and never destroyed.
OperatorAccounts& TheAccounts();

}  // namespace zkf
