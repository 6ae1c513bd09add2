#include "engine/queues/LayoutDeletion.h"

#include <algorithm>

#include "engine/queues/Layout.h"
#include "engine/queues/QueueTables.h"

namespace jx {

void DeleteLayouts(const DiskArray& array, QueueTables& tables, QueueDatabase& table,
                   const std::vector<std::string>& names) {
    QueueDatabase::Guard guard(
        {&tables.out, &tables.outActive, &tables.outPrinted, &tables.outArchive, &tables.outTrash});
    for (const std::string& name : names) {
        bool held = false;
        for (QueueDatabase* other :
             {&tables.out, &tables.outActive, &tables.outPrinted, &tables.outArchive, &tables.outTrash})
            held = held || (other != &table && other->IndexOf(name.c_str()) >= 0);
        if (!held) Layout::DeleteLayoutFiles(array, name.c_str());
    }
    for (int32_t i = 0; i < table.Count(); ++i) {
        QueueRecord& record = *table.At(i);
        record.selected = std::find(names.begin(), names.end(), record.Name()) != names.end() ? 1 : 0;
    }
    table.Compact(true);
}

}  // namespace jx
