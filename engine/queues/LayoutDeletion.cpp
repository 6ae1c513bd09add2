/*
 * Deletes layouts picked in one job table. Under a guard on all five job tables, it collects the
 * distinct selected names and removes each layout's files only when no record that stays in any
 * job table names it. It then compacts the table with true, which the header describes as dropping
 * the selected records and saving. Deletion by name first sets each record's selected byte by
 * whether its name is in the list, then takes the same path.
 */
#include "engine/queues/LayoutDeletion.h"

#include <algorithm>
#include <array>

#include "engine/queues/Layout.h"
#include "engine/queues/QueueTables.h"

namespace jx {

namespace {

std::array<QueueDatabase*, 5> JobTables(QueueTables& tables) {
    return {&tables.out, &tables.outActive, &tables.outPrinted, &tables.outArchive, &tables.outTrash};
}

// Whether a record that stays names the layout: any of another table, or an unselected one of
// the table the selection is dropped from.
bool NamedByARecordLeft(QueueTables& tables, const QueueDatabase& table, std::string_view name) {
    for (QueueDatabase* t : JobTables(tables))
        for (int32_t i = 0; i < t->Count(); ++i)
            if (const QueueRecord& r = *t->At(i); r.Name() == name && (t != &table || !r.selected)) return true;
    return false;
}

}  // namespace

void DeleteSelectedLayouts(const DiskArray& array, QueueTables& tables, QueueDatabase& table) {
    QueueDatabase::Guard guard(
        {&tables.out, &tables.outActive, &tables.outPrinted, &tables.outArchive, &tables.outTrash});
    std::vector<std::string> names;
    for (int32_t i = 0; i < table.Count(); ++i) {
        const QueueRecord& r = *table.At(i);
        // Duplicate names are dropped, so each layout is checked and deleted once.
        if (r.selected && std::find(names.begin(), names.end(), r.Name()) == names.end()) names.emplace_back(r.Name());
    }
    for (const std::string& name : names)
        if (!NamedByARecordLeft(tables, table, name)) Layout::DeleteLayoutFiles(array, name.c_str());
    table.Compact(true);
}

void DeleteLayouts(const DiskArray& array, QueueTables& tables, QueueDatabase& table,
                   const std::vector<std::string>& names) {
    QueueDatabase::Guard guard(
        {&tables.out, &tables.outActive, &tables.outPrinted, &tables.outArchive, &tables.outTrash});
    for (int32_t i = 0; i < table.Count(); ++i) {
        QueueRecord& record = *table.At(i);
        // Every record's selected byte is overwritten, so an earlier selection of other records is
        // cleared.
        record.selected = std::find(names.begin(), names.end(), record.Name()) != names.end() ? 1 : 0;
    }
    DeleteSelectedLayouts(array, tables, table);
}

}  // namespace jx
