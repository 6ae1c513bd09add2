/*
 * Deletes stored jobs' files first and then their records from one source table. It holds the
 * locks of the three source tables and of that table for the whole run, so no record can move
 * between them in the meantime.
 */
#include "engine/queues/SourceDeletion.h"

#include <algorithm>

#include "engine/queues/QueueDatabase.h"
#include "engine/queues/QueueTables.h"
#include "engine/store/StoreLog.h"
#include "engine/store/StoredJob.h"
#include "framework/core/log/ZKFlog.h"

namespace jx {

void DeleteSourceJobs(const DiskArray& array, QueueTables& tables, QueueDatabase& table,
                      const std::vector<std::string>& names) {
    QueueDatabase::Guard guard({&tables.source, &tables.sourceArchive, &tables.sourceTrash, &table});
    for (const std::string& name : names) {
        const QueueDatabase* holder = nullptr;
        // Only the other source tables are searched; the first one still listing the name is
        // logged, and that job's files are kept.
        for (const QueueDatabase* other : {&tables.source, &tables.sourceArchive, &tables.sourceTrash})
            if (!holder && other != &table && other->IndexOf(name.c_str()) >= 0) holder = other;
        if (holder) {
            zkf::TheLog().Write(JovarexLogSource(), "Job %s is still listed in %s: its files are kept", name.c_str(),
                                holder->Name().c_str());
            continue;
        }
        StoredJob::DeleteJobFiles(array, name.c_str());
    }
    for (int32_t i = 0; i < table.Count(); ++i) {
        QueueRecord& record = *table.At(i);
        // Each named record is marked selected and every other record is cleared, so the
        // compaction drops exactly those records and then saves the table.
        record.selected = std::find(names.begin(), names.end(), record.Name()) != names.end() ? 1 : 0;
    }
    table.Compact(true);
}

}  // namespace jx
