#include "engine/queues/SourceDeletion.h"

#include <algorithm>

#include "engine/queues/QueueDatabase.h"
#include "engine/store/StoredJob.h"

namespace jx {

void DeleteSourceJobs(const DiskArray& array, QueueDatabase& table, const std::vector<std::string>& names) {
    for (const std::string& name : names) StoredJob::DeleteJobFiles(array, name.c_str());
    QueueDatabase::Guard guard({&table});
    for (int32_t i = 0; i < table.Count(); ++i) {
        QueueRecord& record = *table.At(i);
        record.selected = std::find(names.begin(), names.end(), record.Name()) != names.end() ? 1 : 0;
    }
    table.Compact(true);
}

}  // namespace jx
