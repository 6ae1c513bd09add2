/*
 * Defines how an operator account record is filled in, read back and checked. A password is never
 * stored as typed: each character becomes one byte from ScramblePasswordByte, which depends on the
 * character and its position, so the same text always gives the same bytes. Set, SetPassword and
 * HasPassword all go through that function. HasScrambledPassword compares two records' stored
 * bytes directly, so a duplicate password can be found without the plain text.
 */
#include "framework/core/accounts/UserRecord.h"

#include <cstring>

namespace zkf {

namespace {

constexpr uint8_t kKey[32] = {
    0x9f, 0x3c, 0x27, 0xe1, 0xb8, 0x4d, 0x06, 0xa5, 0xc7, 0xe2, 0x19, 0x3f, 0xd0, 0xa8, 0xb4, 0x6e,
    0x52, 0xc1, 0xf7, 0x38, 0x0d, 0xe9, 0xa4, 0xb6, 0x1c, 0x35, 0xf8, 0x7e, 0x20, 0xd9, 0x4a, 0xb3,
};

}  // namespace

uint8_t ScramblePasswordByte(char c, size_t i) {
    // The character is taken as signed, so bytes above 0x7F wrap through 2^32.
    const auto widened = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(c)));
    // Example for 'a' (97): 97 * 989 = 95933, / 13 = 7379, whose low byte is 211, then XORed with
    // the key byte for position i.
    const uint32_t mixed = (widened * 989u) / 13u;
    return static_cast<uint8_t>(mixed ^ kKey[i % sizeof kKey]);
}

std::string UserRecord::Name() const {
    // strnlen stops at the field's end, so a record read from a file with no terminating zero
    // still gives at most 32 characters.
    return std::string(name, strnlen(name, kNameSize));
}

bool UserRecord::SetPassword(std::string_view newPassword) {
    if (newPassword.size() > kPasswordSize) return false;
    // Zeroing first leaves the bytes past the new length at zero in the saved record.
    std::memset(password, 0, sizeof password);
    for (size_t i = 0; i < newPassword.size(); ++i) password[i] = ScramblePasswordByte(newPassword[i], i);
    passwordLength = static_cast<uint8_t>(newPassword.size());
    return true;
}

bool UserRecord::Set(std::string_view newName, std::string_view newPassword, int storedLevel) {
    // A 32-byte name is refused, which keeps room for the terminating zero.
    if (newName.size() >= kNameSize || newPassword.size() > kPasswordSize) return false;
    std::memset(name, 0, sizeof name);
    std::memcpy(name, newName.data(), newName.size());
    // Its result can be ignored: the password length was already checked above.
    SetPassword(newPassword);
    level = static_cast<int8_t>(storedLevel);
    return true;
}

bool UserRecord::HasPassword(std::string_view candidate) const {
    // A length mismatch rejects before any byte is scrambled.
    if (candidate.size() != passwordLength || candidate.size() > kPasswordSize) return false;
    for (size_t i = 0; i < candidate.size(); ++i)
        if (password[i] != ScramblePasswordByte(candidate[i], i)) return false;
    return true;
}

bool UserRecord::HasScrambledPassword(const UserRecord& other) const {
    return passwordLength == other.passwordLength && passwordLength <= kPasswordSize &&
           std::memcmp(password, other.password, passwordLength) == 0;
}

}  // namespace zkf
