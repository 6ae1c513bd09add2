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
// The text stays "%d %d" while both fields are 0, so an array that never ran degraded keeps
// the files it always had; the fields follow as "%d %d %u %d" otherwise, which a reader of
// the two numbers alone still takes.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace jx {

struct MemberIdentity {
    static constexpr int kMaxDisks = 8;
    static constexpr uint32_t kMaxGeneration = 0x7fffffff;

    int index = 0;  // from 1
    int count = 0;
    uint32_t generation = 0;
    int absent = 0;  // from 1: the member the array ran without in this generation; 0 none

    bool SameMembership(const MemberIdentity& other) const {
        return generation == other.generation && absent == other.absent;
    }
};

enum class IdentityRead { kNone, kValid, kInvalid, kUnreadable };

// Index 1..count and count 1..8 make a valid file; generation fields out of range, or not both
// there, read as 0 (at worst the disk is brought up to date once more).
IdentityRead ParseMemberIdentity(const char* text, MemberIdentity* identity);
IdentityRead ReadMemberIdentity(const std::string& path, MemberIdentity* identity);
std::string FormatMemberIdentity(const MemberIdentity& identity);

// found[i]: what the disk that holds index i + 1 says, or nothing when no disk holds it.
using FoundIdentities = std::array<std::optional<MemberIdentity>, MemberIdentity::kMaxDisks>;

// The disks present that missed a run of the array, by member index.
std::array<bool, MemberIdentity::kMaxDisks> MembersBehind(const FoundIdentities& found);

}  // namespace jx
