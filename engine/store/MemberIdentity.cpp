/*
 * Turns a member's identity text into a MemberIdentity and back, and decides from all members'
 * records which disks missed a run of the array. ReadMemberIdentity reads at most 63 bytes and
 * passes them to ParseMemberIdentity. That function takes the index and count, then the generation
 * and absent member, then ParseIdentifier's identifier and check, and stops at the first remainder
 * that holds only blanks. FormatMemberIdentity writes the fields back through CheckedText, so the
 * CRC a writer appends covers exactly the text a reader checks again.
 */
#include "engine/store/MemberIdentity.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <random>

#include "framework/core/util/Crc32.h"

namespace jx {

namespace {

// Only blanks may follow the last field: anything else is a record cut or overwritten.
bool OnlyBlanks(const char* text) {
    // An empty remainder counts as blank, so a record that ends right after a field is whole.
    for (; *text; ++text)
        if (!std::strchr(" \t\r\n", *text)) return false;
    return true;
}

// The fields before the check, as they are written.
std::string CheckedText(const MemberIdentity& identity) {
    char text[64];
    // The identifier is zero-padded to sixteen hex digits, so the same fields give the same text,
    // and the same CRC, when writing and when checking.
    std::snprintf(text, sizeof text, "%d %d %u %d %016" PRIx64, identity.index, identity.count, identity.generation,
                  identity.absent, identity.arrayId);
    return text;
}

uint32_t CheckOf(const MemberIdentity& identity) {
    const std::string text = CheckedText(identity);
    return zkf::Crc32(text.data(), static_cast<int64_t>(text.size()));
}

// The identifier, and the check when one follows; false when they are not well formed or the
// check does not hold.
bool ParseIdentifier(const char* rest, MemberIdentity* identity) {
    char digits[17] = {};
    int idEnd = 0;
    // Exactly sixteen lowercase hex digits are needed: %16[...] stops at sixteen, and the length
    // test turns fewer into a failure; uppercase digits do not match.
    if (std::sscanf(rest, " %16[0-9a-f]%n", digits, &idEnd) != 1 || std::strlen(digits) != 16) return false;
    identity->arrayId = std::strtoull(digits, nullptr, 16);
    // An identifier of zero is refused, since zero means none in MemberIdentity.
    if (identity->arrayId == 0) return false;
    rest += idEnd;
    // An identifier with nothing after it is a record without a check, taken as it is with checked
    // left false.
    if (OnlyBlanks(rest)) return true;
    char check[9] = {};
    int checkEnd = 0;
    // The check must be eight hex digits followed only by blanks, and must equal the CRC of the
    // fields formatted again from the parsed values, not of the raw text.
    identity->checked = std::sscanf(rest, " %8[0-9a-f]%n", check, &checkEnd) == 1 && std::strlen(check) == 8 &&
                        OnlyBlanks(rest + checkEnd) && std::strtoul(check, nullptr, 16) == CheckOf(*identity);
    // A failed check keeps the identifier in uncheckedId; the caller then clears arrayId.
    if (!identity->checked) identity->uncheckedId = identity->arrayId;
    return identity->checked;
}

}  // namespace

IdentityRead ParseMemberIdentity(const char* text, MemberIdentity* identity) {
    int index = 0;
    int count = 0;
    int consumed = 0;
    // %n records the position only once both numbers were read; with fewer than two numbers there
    // is no record.
    if (std::sscanf(text, "%d %d%n", &index, &count, &consumed) < 2) return IdentityRead::kInvalid;
    // Arrays of up to eight disks are made, so counts up to eight are valid.
    if (count < 1 || count > MemberIdentity::kMaxDisks || index < 1 || index > count) return IdentityRead::kInvalid;
    *identity = MemberIdentity{};
    identity->index = index;
    identity->count = count;
    const char* rest = text + consumed;
    // Only index and count: a valid record that is not damaged, with no generation.
    if (OnlyBlanks(rest)) return IdentityRead::kValid;
    long long generation = 0;
    int absent = 0;
    int membershipEnd = 0;
    // The absent member ranges from 0 (none) to count; a negative generation or one above
    // kMaxGeneration makes the record damaged, not invalid.
    const bool membership = std::sscanf(rest, " %lld %d%n", &generation, &absent, &membershipEnd) == 2 &&
                            generation >= 0 && generation <= MemberIdentity::kMaxGeneration && absent >= 0 &&
                            absent <= count;
    if (!membership) {
        identity->damaged = true;
        return IdentityRead::kValid;
    }
    identity->generation = static_cast<uint32_t>(generation);
    identity->absent = absent;
    rest += membershipEnd;
    if (OnlyBlanks(rest)) return IdentityRead::kValid;
    // A bad identifier or check also discards the generation fields, but keeps index and count and
    // leaves uncheckedId as ParseIdentifier set it.
    if (!ParseIdentifier(rest, identity)) {
        identity->generation = 0;
        identity->absent = 0;
        identity->arrayId = 0;
        identity->checked = false;
        identity->damaged = true;
    }
    return IdentityRead::kValid;
}

IdentityRead ReadMemberIdentity(const std::string& path, MemberIdentity* identity, std::string* text) {
    FILE* file = std::fopen(path.c_str(), "re");
    // A missing file is kNone, which differs from one that exists but cannot be opened.
    if (!file) return errno == ENOENT ? IdentityRead::kNone : IdentityRead::kUnreadable;
    char bytes[64] = {};
    // One byte is kept for the terminator; a longer file is read only up to 63 bytes.
    const size_t n = std::fread(bytes, 1, sizeof bytes - 1, file);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return IdentityRead::kUnreadable;
    bytes[n] = 0;
    if (text) *text = std::string(bytes, strnlen(bytes, n));
    // A NUL inside the record is damage, not its end.
    if (std::strlen(bytes) != n) {
        const IdentityRead read = ParseMemberIdentity(bytes, identity);
        identity->uncheckedId = 0;
        if (read == IdentityRead::kValid && !identity->damaged) {
            identity->generation = 0;
            identity->absent = 0;
            identity->arrayId = 0;
            identity->checked = false;
            identity->damaged = true;
        }
        return read;
    }
    return ParseMemberIdentity(bytes, identity);
}

std::string FormatMemberIdentity(const MemberIdentity& identity) {
    char text[64];
    // There are three forms: with an identifier, the checked text plus its CRC; without one, only
    // index and count while generation and absent are both 0, else the four fields.
    if (identity.arrayId != 0)
        std::snprintf(text, sizeof text, "%s %08" PRIx32, CheckedText(identity).c_str(), CheckOf(identity));
    else if (identity.generation == 0 && identity.absent == 0)
        std::snprintf(text, sizeof text, "%d %d", identity.index, identity.count);
    else
        std::snprintf(text, sizeof text, "%d %d %u %d", identity.index, identity.count, identity.generation,
                      identity.absent);
    return text;
}

uint64_t DrawArrayId() {
    std::random_device device;
    uint64_t id = 0;
    while (id == 0) id = (uint64_t{device()} << 32) ^ device();
    return id;
}

std::array<bool, MemberIdentity::kMaxDisks> MembersBehind(const FoundIdentities& found) {
    std::array<bool, MemberIdentity::kMaxDisks> behind{};
    uint32_t newest = 0;
    // The newest generation among records that are not damaged; damaged ones read as 0 and do not
    // count.
    for (const auto& identity : found)
        if (identity && !identity->damaged && identity->generation > newest) newest = identity->generation;
    // Counts the records that share a given membership, the record itself included; damaged
    // records share none.
    const auto carriers = [&found](const MemberIdentity& record) {
        int n = 0;
        for (const auto& identity : found) n += identity && identity->SameMembership(record) ? 1 : 0;
        return n;
    };
    for (size_t i = 0; i < found.size(); ++i) {
        if (!found[i]) continue;
        const MemberIdentity& own = *found[i];
        // A disk two or more behind the newest is behind: with newest 5, a disk at 3 is behind (3
        // + 1 < 5), and one at 4 is not.
        behind[i] = !own.damaged && own.generation + 1 < newest;
        for (size_t j = 0; j < found.size() && !behind[i]; ++j) {
            if (j == i || !found[j] || found[j]->damaged || found[j]->absent != static_cast<int>(i) + 1) continue;
            // Two starts can write the same generation when the first was cut after reaching a
            // single member that was away at the second: the record more members carry is the
            // one the array ran with.
            behind[i] = own.damaged || found[j]->generation > own.generation ||
                        (found[j]->generation == own.generation && carriers(*found[j]) >= carriers(own));
        }
    }
    return behind;
}

}  // namespace jx
