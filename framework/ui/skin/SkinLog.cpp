/*
 * Formats a message into a 256-byte buffer, cutting longer text, and writes it to the log under a
 * source registered once on first use.
 */
#include "framework/ui/skin/SkinLog.h"

#include <cstdio>

#include "framework/core/log/ZKFlog.h"

namespace zkf {

void SkinLog(const char* format, ...) {
    static const LogSourceId source = TheLog().RegisterSource("Skin");
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    TheLog().Write(source, "%s", text);
}

}  // namespace zkf
