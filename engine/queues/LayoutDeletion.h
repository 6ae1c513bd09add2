#pragma once
// The operator's deletion of layouts. Their files go before their records: a power cut in
// between leaves at worst a record whose file is gone (invalid, purgeable), never a layout file
// that no table lists, which the next start would file again.
#include <string>
#include <vector>

namespace jx {

class DiskArray;
class QueueDatabase;
class QueueTables;

// Drops the records of the job table whose selected byte is set, and saves the table. A
// layout's file goes with them only when no record left in any job table names it: copies of a
// layout share its file, in one table or across tables.
void DeleteSelectedLayouts(const DiskArray& array, QueueTables& tables, QueueDatabase& table);

// The same for every record of the table named like one of the layouts.
void DeleteLayouts(const DiskArray& array, QueueTables& tables, QueueDatabase& table,
                   const std::vector<std::string>& names);

}  // namespace jx
