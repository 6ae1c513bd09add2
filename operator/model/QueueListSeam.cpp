/*
 * Maps a toolbar widget id to an action code, with play, pause and skip depending on the shown job
 * table. For example, id 15 with "Out_Trash.db" shown gives 3 + 1 = 4.
 */
#include "operator/model/QueueListSeam.h"

namespace jx {

int ToolbarAction(uint32_t id, const std::string& shownJobTable) {
    switch (id) {
        case 10:
        case 26:
            return 2;
        case 11:
        case 27:
            return 1;
        case 12:
        case 28:
            return 6;
        case 13:
        case 29:
            return 7;
        case 14:
        case 15:
        case 16: {
            const int k = int(id) - 14;
            if (shownJobTable == "Out.db") return 8 + k;
            if (shownJobTable == "Out_Trash.db") return 3 + k;
            return 11 + k;
        }
        default:
            return 0;
    }
}

}  // namespace jx
