#include "engine/store/MemberIdentity.h"

#include <cerrno>
#include <cstdio>

namespace jx {

IdentityRead ParseMemberIdentity(const char* text, MemberIdentity* identity) {
    int index = 0;
    int count = 0;
    long long generation = 0;
    int absent = 0;
    const int fields = std::sscanf(text, "%d %d %lld %d", &index, &count, &generation, &absent);
    if (fields < 2) return IdentityRead::kInvalid;
    // Arrays of up to eight disks are made, so counts up to eight are valid.
    if (count < 1 || count > MemberIdentity::kMaxDisks || index < 1 || index > count) return IdentityRead::kInvalid;
    const bool membershipValid = fields == 4 && generation >= 0 && generation <= MemberIdentity::kMaxGeneration &&
                                 absent >= 0 && absent <= count;
    identity->index = index;
    identity->count = count;
    identity->generation = membershipValid ? static_cast<uint32_t>(generation) : 0;
    identity->absent = membershipValid ? absent : 0;
    return IdentityRead::kValid;
}

IdentityRead ReadMemberIdentity(const std::string& path, MemberIdentity* identity) {
    FILE* file = std::fopen(path.c_str(), "re");
    if (!file) return errno == ENOENT ? IdentityRead::kNone : IdentityRead::kUnreadable;
    char text[64] = {};
    const size_t n = std::fread(text, 1, sizeof text - 1, file);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return IdentityRead::kUnreadable;
    text[n] = 0;
    return ParseMemberIdentity(text, identity);
}

std::string FormatMemberIdentity(const MemberIdentity& identity) {
    char text[64];
    if (identity.generation == 0 && identity.absent == 0)
        std::snprintf(text, sizeof text, "%d %d", identity.index, identity.count);
    else
        std::snprintf(text, sizeof text, "%d %d %u %d", identity.index, identity.count, identity.generation,
                      identity.absent);
    return text;
}

std::array<bool, MemberIdentity::kMaxDisks> MembersBehind(const FoundIdentities& found) {
    std::array<bool, MemberIdentity::kMaxDisks> behind{};
    uint32_t newest = 0;
    for (const auto& identity : found)
        if (identity && identity->generation > newest) newest = identity->generation;
    const auto carriers = [&found](const MemberIdentity& record) {
        int n = 0;
        for (const auto& identity : found) n += identity && identity->SameMembership(record) ? 1 : 0;
        return n;
    };
    for (size_t i = 0; i < found.size(); ++i) {
        if (!found[i]) continue;
        const MemberIdentity& own = *found[i];
        behind[i] = own.generation + 1 < newest;
        for (size_t j = 0; j < found.size() && !behind[i]; ++j) {
            if (j == i || !found[j] || found[j]->absent != static_cast<int>(i) + 1) continue;
            // Two starts can write the same generation when the first was cut after reaching a
            // single member that was away at the second: the record more members carry is the
            // one the array ran with.
            behind[i] = found[j]->generation > own.generation ||
                        (found[j]->generation == own.generation && carriers(*found[j]) >= carriers(own));
        }
    }
    return behind;
}

}  // namespace jx
