#pragma once

namespace zkf {
// What an operator may do: 0 is nobody, each higher level may do all a lower one may.
enum AccessLevel : int {
    kAccessNone = 0,
    kAccessUser = 1,
    kAccessPowerUser = 2,
    kAccessAdmin = 3,
    kAccessZkAdmin = 4,
    kAccessDeveloper = 5,
};

inline constexpr int kHighestAccessLevel = kAccessDeveloper;

// "User", "PowerUser", "Admin", "ZK-Admin", "Developer"; the empty text for nobody or a
// level out of range.
constexpr const char* AccessLevelName(int level) {
    constexpr const char* kNames[] = {"", "User", "PowerUser", "Admin", "ZK-Admin", "Developer"};
    return level >= 0 && level <= kHighestAccessLevel ? kNames[level] : "";
}

}  // namespace zkf
