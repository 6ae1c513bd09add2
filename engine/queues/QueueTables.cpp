#include "engine/queues/QueueTables.h"

namespace jx {

void QueueTables::OpenSourceTables(const DiskArray& array) {
    receiving.Open(&array, nullptr, true, false);
    source.Open(&array, "Source.db", true, false);
    sourceArchive.Open(&array, "Source_Archive.db", true, false);
    sourceTrash.Open(&array, "Source_Trash.db", true, false);
}

void QueueTables::OpenJobTables(const DiskArray& array) {
    out.Open(&array, "Out.db", true, false);
    outActive.Open(&array, "Out_Active.db", true, true);
    outPrinted.Open(&array, "Out_Printed.db", true, false);
    outPrinted.SetOrder(QueueDatabase::kReversed);
    outArchive.Open(&array, "Out_Archive.db", true, false);
    outTrash.Open(&array, "Out_Trash.db", true, false);
}

}  // namespace jx
