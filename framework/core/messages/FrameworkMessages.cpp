/*
 * Registers the framework's messages 900 to 905, all with flags 32, each text built around the
 * "$m" escape that takes the raiser's custom text.
 */
#include "framework/core/messages/FrameworkMessages.h"

#include "framework/core/messages/MessageTable.h"

namespace zkf {

void RegisterFrameworkMessages(MessageTable& table) {
    constexpr uint32_t kFlags = 32;
    // Code 900 holds only "$m", so its message is exactly the custom text.
    table.RegisterMessage(900, "$m", kFlags);
    table.RegisterMessage(901, "Shared Object Not Found!|$m", kFlags);
    table.RegisterMessage(902, "Shared Object Type Mismatch!|$m", kFlags);
    table.RegisterMessage(903, "Shared Object Bad Access!|$m", kFlags);
    table.RegisterMessage(904, "$m|Queue Overrun!", kFlags);
    table.RegisterMessage(905, "$m|Connection Lost!", kFlags);
}

}  // namespace zkf
