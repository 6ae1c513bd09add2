#pragma once
// The one reader of settings from the service's environment. An unset or empty variable, or a
// number that does not parse whole or lies outside its range, gives the fallback.
#include <cstdint>
#include <string>

namespace plat {

std::string EnvironmentText(const char* name, const std::string& fallback);
int64_t EnvironmentNumber(const char* name, int64_t fallback, int64_t min, int64_t max);
bool EnvironmentFlag(const char* name, bool fallback);

}  // namespace plat
