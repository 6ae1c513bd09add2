// Reads arbitrary bytes as an account file, then logs in and changes the lists.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "framework/core/accounts/OperatorAccounts.h"

using namespace zkf;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The folder name carries the process id, so fuzzing processes running side by side write
    // different files; being static, it is built only once per process.
    static const std::string folder = "/tmp/fuzz_accounts_" + std::to_string(getpid());
    // The static initializer runs mkdir once per process and discards its result through the comma
    // operator, so a folder that already exists does not stop the run.
    static const bool made = (mkdir(folder.c_str(), 0700), true);
    (void)made;
    const std::string admins = folder + "/admins.dat";
    const std::string users = folder + "/users.dat";
    // Both account lists get the same input bytes.
    for (const std::string& path : {admins, users}) {
        FILE* file = std::fopen(path.c_str(), "wb");
        // If either file cannot be created, the input is skipped.
        if (!file) return 0;
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    }

    OperatorAccounts accounts;
    accounts.LoadAccounts(admins, users);
    // The password is at most the first 30 input bytes, so it can match text the loaded files
    // hold.
    std::string password(reinterpret_cast<const char*>(data), std::min<size_t>(size, 30));
    std::string name;
    accounts.LoginUser(&name, password);
    for (int i = 0; i < 3; ++i) {
        std::string found;
        int level = 0;
        // Only administrator slots 0 to 2 are tried; each one found has its password changed and
        // is then deleted.
        if (accounts.GetUser(OperatorAccounts::kAdministrators, i, &found, &level)) {
            accounts.ChangePassword(found, "fuzz");
            accounts.DeleteUser(found);
        }
    }
    // A user is added after the deletions, on the lists as they were changed.
    accounts.AddUser(OperatorAccounts::kUsers, "fuzz", "fuzz-pass", "fuzz-pass", 1);
    return 0;
}
