#include "engine/queues/QueueTables.h"

#include <string>

#include "engine/store/StoreLog.h"
#include "framework/core/log/ZKFlog.h"

namespace jx {

bool QueueTables::OpenSourceTables(const DiskArray& array) {
    receiving.Open(&array, nullptr, true, false);
    bool sound = source.Open(&array, "Source.db", true, false);
    sound = sourceArchive.Open(&array, "Source_Archive.db", true, false) && sound;
    sound = sourceTrash.Open(&array, "Source_Trash.db", true, false) && sound;
    QueueDatabase::DropMovedAway({&source, &sourceArchive, &sourceTrash});
    return sound;
}

void QueueTables::OpenJobTables(const DiskArray& array) {
    out.Open(&array, "Out.db", true, false);
    outActive.Open(&array, "Out_Active.db", true, false);
    outPrinted.Open(&array, "Out_Printed.db", true, false);
    outPrinted.SetOrder(QueueDatabase::kReversed);
    outArchive.Open(&array, "Out_Archive.db", true, false);
    outTrash.Open(&array, "Out_Trash.db", true, false);
    QueueDatabase::DropMovedAway({&out, &outActive, &outPrinted, &outArchive, &outTrash});
    PutBackActive();
}

// Nothing starts printing by itself after a start. A print that had ended (printed, or aborted
// and its copy already on the printed list) stays there; any other goes back to the head of the
// job queue, paused, for the operator. The job queue is saved before the active table is
// emptied: a cut in between leaves the record queued, marked as moved from the active table, so
// the next start drops the active one.
void QueueTables::PutBackActive() {
    QueueDatabase::Guard guard({&out, &outActive, &outPrinted});
    bool queued = true;
    for (int32_t i = 0, head = 0; i < outActive.Count(); ++i) {
        QueueRecord record = *outActive.At(i);
        record.ClearLiveBytes();
        const std::string name(record.Name());
        const uint8_t state = record.Job().state;
        if ((state == kJobPrinted || state == kJobAborted) && outPrinted.IndexOf(name.c_str()) >= 0) {
            zkf::TheLog().Write(JovarexLogSource(),
                                "Layout %s (%.60s) had ended printing when the program ended: left on the printed list",
                                name.c_str(), record.Job().title);
            continue;
        }
        zkf::TheLog().Write(JovarexLogSource(),
                            "Layout %s (%.60s) was printing when the program ended: back at the head of the job "
                            "queue, paused",
                            name.c_str(), record.Job().title);
        record.Job().state = kJobPaused;
        outActive.MarkMovedFrom(record);
        out.InsertAt(record, head++, false);
        queued = false;
    }
    if (outActive.Count() == 0) return;
    if (!queued) queued = out.Save();
    // Kept on disk when the job queue could not be saved: the next start puts it back again.
    outActive.Clear(queued);
}

}  // namespace jx
