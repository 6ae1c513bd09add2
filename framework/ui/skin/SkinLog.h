#pragma once
// The toolkit's log source for refused skin names, missing images and drawing refusals.
#include <cstdarg>

namespace zkf {

void SkinLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zkf
