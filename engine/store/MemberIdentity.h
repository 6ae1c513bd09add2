#pragma once
// A member's identity file ("RozIza"): its index counted from 1 and the array's disk count, and
// since the array first ran without one of its members, the membership generation the disk is
// up to date with and the member the array ran without.
//
// A disk that comes back after the array ran without it holds a valid identity like any member
// but lacks the jobs received meanwhile. It is told from an up-to-date member by these two
// fields: every start that runs the array degraded writes, before any job can arrive, a new
// generation naming the absent member on every member present; the end of a rebuild writes a
// newer one naming none, the rebuilt member first. A disk is behind when a member present names
// it absent in a generation not older than its own, or when its generation is two or more
// behind the newest (a spare took its place and was rebuilt since). One generation behind
// without being named is a write cut by a power cut, before any job could arrive.
//
// The array's identifier, drawn when it is created (or, for an array made before identifiers,
// at its first whole start), follows as a fifth field, and a CRC-32 of the text before it as a
// sixth: "%d %d %u %d %016llx %08x". The check makes a changed character a damaged record, not
// another array's; a record without it (written by an earlier version) is taken at its word
// and gets it at the next write. A reader of the first two numbers alone still takes the text.
// Without an identifier the text stays "%d %d", or "%d %d %u %d" with a generation.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace jx {

inline constexpr const char* kIdentityFile = "/RozIza";
// The first copy of an identity file, put in place once every member has one.
inline constexpr const char* kNewIdentityFile = "/RozIza.new";

struct MemberIdentity {
    static constexpr int kMaxDisks = 8;
    static constexpr uint32_t kMaxGeneration = 0x7fffffff;

    int index = 0;  // from 1
    int count = 0;
    uint32_t generation = 0;
    int absent = 0;        // from 1: the member the array ran without in this generation; 0 none
    uint64_t arrayId = 0;  // 0: none (an array made before identifiers, or a damaged record)
    // Index and count were read but what follows them was not, or the check does not hold (a
    // damaged record): its generation and identifier are unknown, its index and count unsure.
    bool damaged = false;
    // The identifier came with a check that holds.
    bool checked = false;
    // A record whose check alone fails: the identifier it carries (arrayId is then 0).
    uint64_t uncheckedId = 0;

    bool SameMembership(const MemberIdentity& other) const {
        return !damaged && !other.damaged && generation == other.generation && absent == other.absent;
    }
};

enum class IdentityRead { kNone, kValid, kInvalid, kUnreadable };

// Index 1..count and count 1..8 make a valid file. Anything after them other than two, three
// or four well-formed fields (generation, absent member, the identifier, its check), or a
// check that does not hold, makes it damaged: the generation fields then read as 0 and the
// identifier as none.
IdentityRead ParseMemberIdentity(const char* text, MemberIdentity* identity);
// text (optional) receives what the file holds, for a report.
IdentityRead ReadMemberIdentity(const std::string& path, MemberIdentity* identity, std::string* text = nullptr);
// With an identifier the record carries its check.
std::string FormatMemberIdentity(const MemberIdentity& identity);
// A new array identifier, never 0.
uint64_t DrawArrayId();

// found[i]: what the disk that holds index i + 1 says, or nothing when no disk holds it.
using FoundIdentities = std::array<std::optional<MemberIdentity>, MemberIdentity::kMaxDisks>;

// The disks present that missed a run of the array, by member index. A damaged record's own
// generation is unknown: it is behind only when a member names it absent.
std::array<bool, MemberIdentity::kMaxDisks> MembersBehind(const FoundIdentities& found);

}  // namespace jx
