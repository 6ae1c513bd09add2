#pragma once
// The hidden maintenance menu: its items, the questions each asks, and what a chosen item
// leads to. One maintenance action runs at a time; while one runs, every item but the exit
// only tells the operator so.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace jx {

enum class MaintenanceAction {
    kNone,  // cancelled, a separator, or a question answered no
    kEmptySourceTrash,
    kEmptyJobTrash,
    kRebuildSourceDatabase,
    kRebuildJobDatabase,
    kPurgeSourceImages,
    kPurgeJobs,
    kExitToShell,
    kBusy,  // another action still runs: tell the operator, start nothing
};

struct MaintenanceMenu {
    static constexpr const char* kTitle = "Maintenance";
    static constexpr const char* kBusyNotice = "<Maintenance is running. Please wait until it has finished.>";
    static constexpr const char* kRefusedNotice = "<Maintenance cannot start now.>";

    // Item texts in menu order; an empty text is a separator.
    static const std::vector<std::string>& Items();
    // Item index (0-based; -1 = cancelled) → action, asking the item's questions through confirm.
    static MaintenanceAction Choose(int item, bool maintenanceRunning,
                                    const std::function<bool(const std::string&)>& confirm);
};

}  // namespace jx
