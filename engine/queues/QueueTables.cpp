#include "engine/queues/QueueTables.h"

#include <string>

#include "engine/store/StoreLog.h"
#include "framework/core/log/ZKFlog.h"

namespace jx {

bool QueueTables::OpenSourceTables(const DiskArray& array) {
    receiving.Open(&array, nullptr, true, false);
    bool sound = source.Open(&array, "Source.db", true, false);
    sound = sourceArchive.Open(&array, "Source_Archive.db", true, false) && sound;
    return sourceTrash.Open(&array, "Source_Trash.db", true, false) && sound;
}

void QueueTables::OpenJobTables(const DiskArray& array) {
    out.Open(&array, "Out.db", true, false);
    outActive.Open(&array, "Out_Active.db", true, false);
    PutBackActive();
    outPrinted.Open(&array, "Out_Printed.db", true, false);
    outPrinted.SetOrder(QueueDatabase::kReversed);
    outArchive.Open(&array, "Out_Archive.db", true, false);
    outTrash.Open(&array, "Out_Trash.db", true, false);
}

// Nothing starts printing by itself after a start: a print the program's end cut goes back to
// the head of the job queue, paused, for the operator. The job queue is saved before the
// active table is emptied, so a power cut in between finds the record in both; then the copy
// already queued (by name) is kept and no second one is added.
void QueueTables::PutBackActive() {
    QueueDatabase::Guard guard({&out, &outActive});
    bool queued = true;
    for (int32_t i = 0, head = 0; i < outActive.Count(); ++i) {
        QueueRecord record = *outActive.At(i);
        record.ClearLiveBytes();
        const std::string name(record.Name());
        zkf::TheLog().Write(JovarexLogSource(),
                            "Layout %s (%.60s) was printing when the program ended: back at the head of the job "
                            "queue, paused",
                            name.c_str(), record.Job().title);
        if (out.IndexOf(name.c_str()) >= 0) continue;
        record.Job().state = kJobPaused;
        out.InsertAt(record, head++, false);
        queued = false;
    }
    if (outActive.Count() == 0) return;
    if (!queued) queued = out.Save();
    // Kept on disk when the job queue could not be saved: the next start puts it back again.
    outActive.Clear(queued);
}

}  // namespace jx
