/*
 * Keeps two lists of operator accounts, administrators and users, each read from a file of
 * fixed-size UserRecord entries and guarded by one mutex. LoadAccounts sets both paths and must
 * come before any save; each change then writes both lists again through SaveLocked. A failed
 * write marks a save as pending, which RetryPendingSave repeats, while a file that could not be
 * read is never written. Administrators are stored one level below the level callers see, and
 * GetUser and LoginUser add it back.
 */
#include "framework/core/accounts/OperatorAccounts.h"
#include "platform/os/FileOps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "framework/core/accounts/AccessLevel.h"
#include "framework/core/application/WriteFilter.h"
#include "framework/core/log/ZKFlog.h"
#include "framework/core/parameters/ZKFparms.h"

namespace zkf {

namespace {

LogSourceId SystemSource() {
    // Registered once, on first use; a function-local static is initialised once even under
    // concurrent calls.
    static const LogSourceId source = TheLog().RegisterSource("System");
    return source;
}

enum class ReadResult { kRead, kMissing, kFailed };

ReadResult ReadRecords(const std::string& path, std::vector<UserRecord>* records, int* error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    *error = errno;
    if (fd < 0) return *error == ENOENT ? ReadResult::kMissing : ReadResult::kFailed;
    std::vector<uint8_t> bytes;
    uint8_t chunk[8192];
    ssize_t n;
    // Reads until read returns 0 at end of file; an interrupted read is tried again.
    while ((n = ::read(fd, chunk, sizeof chunk)) != 0) {
        if (n < 0) {
            if (errno == EINTR) continue;
            *error = errno;
            ::close(fd);
            return ReadResult::kFailed;
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    ::close(fd);

    // Only whole records count: bytes for two and a half records give 2 records and a log line for
    // the leftover half.
    size_t count = bytes.size() / sizeof(UserRecord);
    if (bytes.size() % sizeof(UserRecord) != 0)
        TheLog().Write(SystemSource(), "%s: %zu bytes after the last whole record ignored", path.c_str(),
                       bytes.size() % sizeof(UserRecord));
    if (count > static_cast<size_t>(OperatorAccounts::kMaxAccounts)) {
        TheLog().Write(SystemSource(), "%s: only the first %d of %zu accounts used", path.c_str(),
                       OperatorAccounts::kMaxAccounts, count);
        count = OperatorAccounts::kMaxAccounts;
    }
    records->resize(count);
    if (count == 0) return ReadResult::kRead;  // an empty file: memcpy must not see a null pointer
    std::memcpy(records->data(), bytes.data(), count * sizeof(UserRecord));
    // The last byte of each name is forced to a terminator, so Name() stays within the record
    // whatever the file held.
    for (UserRecord& record : *records) record.name[UserRecord::kNameSize - 1] = '\0';
    return ReadResult::kRead;
}

// Never leaves a half-written account file: the records go to a temporary file, which
// replaces the old one only once it is complete and on disk.
bool WriteRecords(const std::string& path, const std::vector<UserRecord>& records) {
    const bool written = plat::WriteFileDurably(path, records.data(), records.size() * sizeof(UserRecord));
    // errno is logged straight after the failed call.
    if (!written) TheLog().Write(SystemSource(), "Cannot write %s: error %d", path.c_str(), errno);
    WriteFilter::CommitFile(path);
    return written;
}

}  // namespace

OperatorAccounts& TheAccounts() {
    // Made on the first call and never deleted, so no destructor runs at exit.
    static OperatorAccounts* accounts = new OperatorAccounts;
    return *accounts;
}

void OperatorAccounts::LoadAccounts(const std::string& adminsPath, const std::string& usersPath) {
    std::lock_guard lock(mutex_);
    adminsPath_ = adminsPath;
    usersPath_ = usersPath;
    // Cleared because the paths may be new; a failed create below sets it again.
    savePending_ = false;
    for (List list : {kAdministrators, kUsers}) {
        const std::string& path = list == kAdministrators ? adminsPath_ : usersPath_;
        std::vector<UserRecord> records;
        int error = 0;
        unreadable_[list] = false;
        switch (ReadRecords(path, &records, &error)) {
            case ReadResult::kRead:
                Records(list) = std::move(records);
                break;
            case ReadResult::kMissing:
                // A missing file is created from the list in memory, empty on a first load; a
                // failure leaves a save pending.
                if (!WriteRecords(path, Records(list))) savePending_ = true;
                break;
            case ReadResult::kFailed:
                // The list in memory stays as it was, and SaveLocked will skip this file.
                unreadable_[list] = true;
                TheLog().Write(SystemSource(), "Cannot read %s: error %d; the file is left as it is", path.c_str(),
                               error);
                break;
        }
    }
    TheLog().Write(SystemSource(), "Accounts loaded: %zu administrators from %s, %zu users from %s", admins_.size(),
                   adminsPath_.c_str(), users_.size(), usersPath_.c_str());
}

bool OperatorAccounts::SaveUsers() {
    std::lock_guard lock(mutex_);
    return SaveLocked();
}

bool OperatorAccounts::SavePending() const {
    std::lock_guard lock(mutex_);
    return savePending_;
}

bool OperatorAccounts::RetryPendingSave() {
    std::lock_guard lock(mutex_);
    return !savePending_ || SaveLocked();
}

bool OperatorAccounts::SaveLocked() {
    // A restore has just written the settings files, "users.dat" among them: the lists in
    // memory must not replace them before the restart loads them.
    if (ZKFparms::Current().SavingSuspended()) {
        TheLog().Write(SystemSource(), "Accounts not saved: restored files wait for the restart");
        savePending_ = true;
        return false;
    }
    // saved is false when a list was skipped, written when a write failed; only written feeds
    // savePending_, so an unreadable file does not cause endless retries.
    bool saved = true;
    bool written = true;
    for (List list : {kAdministrators, kUsers}) {
        const std::string& path = list == kAdministrators ? adminsPath_ : usersPath_;
        if (unreadable_[list]) {
            // Its accounts were never read, so the list in memory is not the file's.
            TheLog().Write(SystemSource(), "%s not saved: it could not be read at start", path.c_str());
            saved = false;
            continue;
        }
        // WriteRecords is called first, so a failure on the first list does not stop the second
        // from being written.
        written = WriteRecords(path, Records(list)) && written;
    }
    // A write that failed (a full folder) is tried again until it succeeds or the program ends.
    if (written && savePending_) TheLog().Write(SystemSource(), "Accounts saved after an earlier failure");
    savePending_ = !written;
    return saved && written;
}

const UserRecord* OperatorAccounts::FindLocked(std::string_view name, List* list) const {
    // Administrators are searched first. The pointer points into a list and is valid only under
    // the lock until that list changes.
    for (List l : {kAdministrators, kUsers}) {
        for (const UserRecord& record : Records(l)) {
            if (record.Name() != name) continue;
            if (list) *list = l;
            return &record;
        }
    }
    return nullptr;
}

std::optional<UserRecord> OperatorAccounts::FindAccount(std::string_view name, List* list) const {
    std::lock_guard lock(mutex_);
    const UserRecord* record = FindLocked(name, list);
    if (!record) return std::nullopt;
    // A copy, so no pointer into the lists outlives the lock.
    return *record;
}

bool OperatorAccounts::AccountExists(std::string_view name) const {
    std::lock_guard lock(mutex_);
    return FindLocked(name, nullptr) != nullptr;
}

bool OperatorAccounts::PasswordInUseLocked(const UserRecord& scrambled, const UserRecord* except) const {
    for (List l : {kAdministrators, kUsers})
        for (const UserRecord& record : Records(l))
            if (&record != except && record.HasScrambledPassword(scrambled)) return true;
    return false;
}

int OperatorAccounts::AddUser(List list, std::string_view name, std::string_view password,
                              std::string_view confirmation, int level) {
    // Checked before the lock. The name must be shorter than kNameSize to leave room for the
    // terminator, and an embedded NUL would cut it short.
    if (name.empty() || name.size() >= UserRecord::kNameSize || name.find('\0') != std::string_view::npos)
        return kInvalidName;
    std::lock_guard lock(mutex_);
    // The order of the checks decides the code returned: a taken name whose passwords also differ
    // gives kNameTaken.
    if (FindLocked(name, nullptr)) return kNameTaken;
    if (confirmation != password) return kPasswordMismatch;
    if (password.size() > UserRecord::kPasswordSize) return kInvalidPassword;
    if (level < kAccessUser || level > kHighestAccessLevel) return kInvalidLevel;

    UserRecord record{};
    // An administrator of level 3 is stored as 2; GetUser and LoginUser report 3.
    record.Set(name, password, list == kAdministrators ? level - 1 : level);
    if (PasswordInUseLocked(record, nullptr)) return kDuplicatedPassword;
    std::vector<UserRecord>& records = Records(list);
    if (records.size() >= static_cast<size_t>(kMaxAccounts)) return kInvalidName;
    records.push_back(record);
    // The save result is not returned; a failed write leaves a pending save to retry.
    SaveLocked();
    return kAdded;
}

int OperatorAccounts::DeleteUser(std::string_view name) {
    std::lock_guard lock(mutex_);
    List list = kUsers;
    const UserRecord* record = FindLocked(name, &list);
    if (!record) return 0;
    std::vector<UserRecord>& records = Records(list);
    // The index is recovered from the pointer's distance to the start of the same list.
    records.erase(records.begin() + (record - records.data()));
    SaveLocked();
    return 1;
}

bool OperatorAccounts::GetUser(List list, int index, std::string* name, int* level) const {
    std::lock_guard lock(mutex_);
    const std::vector<UserRecord>& records = Records(list);
    if (index < 0 || static_cast<size_t>(index) >= records.size()) return false;
    const UserRecord& record = records[static_cast<size_t>(index)];
    if (name) *name = record.Name();
    if (level) *level = record.level + (list == kAdministrators ? 1 : 0);
    return true;
}

int OperatorAccounts::ChangePassword(std::string_view name, std::string_view newPassword) {
    std::lock_guard lock(mutex_);
    List list = kUsers;
    const UserRecord* found = FindLocked(name, &list);
    if (!found) return 0;
    UserRecord changed = *found;
    // Changes a copy, so a rejected password leaves the stored record untouched.
    if (!changed.SetPassword(newPassword) || PasswordInUseLocked(changed, found)) return 0;
    Records(list)[static_cast<size_t>(found - Records(list).data())] = changed;
    SaveLocked();
    return 1;
}

int OperatorAccounts::LoginUser(std::string* name, std::string_view password) const {
    std::lock_guard lock(mutex_);
    // A null or empty name matches any account with the password.
    const bool anyName = name == nullptr || name->empty();
    int level = 0;
    const UserRecord* match = nullptr;
    // Administrators are searched last so that they win over a user with the same password.
    for (List list : {kUsers, kAdministrators}) {
        for (const UserRecord& record : Records(list)) {
            if (!record.HasPassword(password) || (!anyName && record.Name() != *name)) continue;
            match = &record;
            level = record.level + (list == kAdministrators ? 1 : 0);
            // break ends only the inner loop, so the administrators are still searched and their
            // match replaces a user's; the level stays 0 when nothing matches.
            break;
        }
    }
    // The name is filled in only when the caller passed an empty string, not for a null one.
    if (match && name && name->empty()) *name = match->Name();
    return level;
}

int OperatorAccounts::Count(List list) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(Records(list).size());
}

}  // namespace zkf
