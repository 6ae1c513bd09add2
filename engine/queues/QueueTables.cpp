#include "engine/queues/QueueTables.h"

namespace jx {

bool QueueTables::OpenSourceTables(const DiskArray& array) {
    receiving.Open(&array, nullptr, true, false);
    bool sound = source.Open(&array, "Source.db", true, false);
    sound = sourceArchive.Open(&array, "Source_Archive.db", true, false) && sound;
    return sourceTrash.Open(&array, "Source_Trash.db", true, false) && sound;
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
