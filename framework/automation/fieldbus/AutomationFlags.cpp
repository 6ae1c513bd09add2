/*
 * Hands out the one process-wide AutomationFlags, built on its first use.
 */
#include "framework/automation/fieldbus/AutomationFlags.h"

namespace zkf {

AutomationFlags& TheAutomationFlags() {
    static AutomationFlags flags;
    return flags;
}

}  // namespace zkf
