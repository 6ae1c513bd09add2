/*
 * Reads environment variables as text, bounded integers or yes/no flags, with an unset or empty
 * variable giving the caller's fallback.
 */
#include "platform/os/Environment.h"

#include <cerrno>
#include <cstdlib>

namespace plat {

std::string EnvironmentText(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : fallback;
}

int64_t EnvironmentNumber(const char* name, int64_t fallback, int64_t min, int64_t max) {
    const char* value = std::getenv(name);
    if (!value || !*value) return fallback;
    char* end = nullptr;
    // Cleared first because strtoll sets errno only on failure; "12abc", an overflowing value, or
    // one outside min..max (inclusive) gives the fallback.
    errno = 0;
    const long long number = std::strtoll(value, &end, 10);
    if (errno != 0 || *end != 0 || number < min || number > max) return fallback;
    return number;
}

bool EnvironmentFlag(const char* name, bool fallback) {
    const char* value = std::getenv(name);
    if (!value || !*value) return fallback;
    return value[0] == '1' || value[0] == 'y' || value[0] == 'Y' || value[0] == 't' || value[0] == 'T';
}

}  // namespace plat
