#pragma once
// One operator account as "users.dat" and "admins.dat" store it: a plain sequence of these
// 64-byte records. The password is kept scrambled (not hashed; the format stays for the
// files already in the field).
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zkf {

static_assert(std::endian::native == std::endian::little, "account records are read in place");

#pragma pack(push, 1)
struct UserRecord {
    static constexpr size_t kNameSize = 32;      // zero-terminated: at most 31 characters
    static constexpr size_t kPasswordSize = 30;  // one scrambled byte per character

    char name[kNameSize];
    uint8_t password[kPasswordSize];
    uint8_t passwordLength;
    int8_t level;  // an administrator's level is stored one lower than the level it gives

    std::string Name() const;
    // Sets the name, password and level; false (record unchanged) when a text does not fit.
    bool Set(std::string_view newName, std::string_view newPassword, int storedLevel);
    bool SetPassword(std::string_view newPassword);
    bool HasPassword(std::string_view password) const;
    bool HasScrambledPassword(const UserRecord& other) const;
};
#pragma pack(pop)

static_assert(sizeof(UserRecord) == 64);
static_assert(offsetof(UserRecord, password) == 32);
static_assert(offsetof(UserRecord, passwordLength) == 62);
static_assert(offsetof(UserRecord, level) == 63);

// The stored byte for character i of a password.
uint8_t ScramblePasswordByte(char c, size_t i);

}  // namespace zkf
