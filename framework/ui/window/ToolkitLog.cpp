/*
 * Forwards printf-style toolkit messages to the program log's `WriteV` under source 0.
 */
#include "framework/ui/window/ToolkitLog.h"

#include <cstdarg>

#include "framework/core/log/ZKFlog.h"

namespace zkf {

void ToolkitLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    TheLog().WriteV(0, format, args);
    va_end(args);
}

}  // namespace zkf
