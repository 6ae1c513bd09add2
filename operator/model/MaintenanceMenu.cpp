/*
 * Maps a chosen maintenance item to an action. The item's confirmation questions go to the
 * caller's confirm function in order, and the item list is built once as a static. Separators
 * (items 2, 5 and 8) and unknown indexes lead to kNone.
 */
#include "operator/model/MaintenanceMenu.h"

namespace jx {

const std::vector<std::string>& MaintenanceMenu::Items() {
    static const std::vector<std::string> items = {
        "Empty 'Source images' trashcan",
        "Empty 'Job queue' trashcan",
        "",
        "Rebuild 'Source images' database",
        "Rebuild 'Job queue' database",
        "",
        "Purge invalid 'Source images'",
        "Purge incomplete 'Job queue'",
        "",
        "Exit to shell",
    };
    return items;
}

MaintenanceAction MaintenanceMenu::Choose(int item, bool maintenanceRunning,
                                          const std::function<bool(const std::string&)>& confirm) {
    // Stops at the first question answered no, so a later question is not asked after a refusal.
    auto ask = [&](std::initializer_list<const char*> questions, MaintenanceAction action) {
        for (const char* q : questions)
            if (!confirm(q)) return MaintenanceAction::kNone;
        return action;
    };
    // Only the six acting items are refused while maintenance runs; exit, separators and cancel
    // (−1) pass through.
    const bool acts = item == 0 || item == 1 || item == 3 || item == 4 || item == 6 || item == 7;
    if (acts && maintenanceRunning) return MaintenanceAction::kBusy;
    switch (item) {
        // Emptying a trashcan asks no question.
        case 0:
            return MaintenanceAction::kEmptySourceTrash;
        case 1:
            return MaintenanceAction::kEmptyJobTrash;
        case 3:
            // Both questions must be answered yes before the rebuild.
            return ask({"<Rebuild 'Source images' database?>",
                        "<This operation will move all 'Source images' into 'Current' queue!> |<Continue anyway?>"},
                       MaintenanceAction::kRebuildSourceDatabase);
        case 4:
            return ask({"<Rebuild 'Job queue' database?>",
                        "<This operation will move all 'Job queue' into 'Archive' queue!> |<Continue anyway?>"},
                       MaintenanceAction::kRebuildJobDatabase);
        case 6:
            return ask({"<This operation will remove all images from the 'Source images' queue!> |<Continue anyway?>"},
                       MaintenanceAction::kPurgeSourceImages);
        case 7:
            return ask({"<This operation will remove all incomplete jobs from the 'Job queue'> |<Continue anyway?>"},
                       MaintenanceAction::kPurgeJobs);
        case 9:
            return MaintenanceAction::kExitToShell;
        default:
            return MaintenanceAction::kNone;
    }
}

}  // namespace jx
