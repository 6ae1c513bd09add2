#pragma once
// The framework's automation switches from the command line ("-no_auto", "-debug_auto"). They are
// atomics because the fieldbus start reads "-no_auto" again while it retries.
#include <atomic>

namespace zkf {

struct AutomationFlags {
    std::atomic<bool> noAuto{false};
    std::atomic<bool> debugAuto{false};
};

AutomationFlags& TheAutomationFlags();

}  // namespace zkf
