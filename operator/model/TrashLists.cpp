/*
 * Empties the trash tables of the job and source lists: each deletes the files of every trashed
 * record by name, then clears the records.
 */
#include "operator/model/TrashLists.h"

#include <string>
#include <vector>

#include "engine/queues/Layout.h"
#include "engine/queues/QueueDatabase.h"
#include "engine/queues/QueueRecord.h"
#include "engine/store/StoredJob.h"

namespace jx {

namespace {

template <typename DeleteFiles>
void EmptyTable(QueueDatabase& trash, DeleteFiles deleteFiles) {
    // The table stays under its guard for the whole pass, and the names are copied out first so
    // every record's files are deleted before Clear removes the records.
    QueueDatabase::Guard guard({&trash});
    std::vector<std::string> names;
    for (int32_t i = 0; i < trash.Count(); ++i) names.emplace_back(trash.At(i)->Name());
    for (const std::string& name : names) deleteFiles(name.c_str());
    trash.Clear(true);
}

}  // namespace

void PlainJobList::EmptyTrash() {
    EmptyTable(trash_, [this](const char* name) { Layout::DeleteLayoutFiles(array_, name); });
}

void PlainSourceList::EmptyTrash() {
    EmptyTable(trash_, [this](const char* name) { StoredJob::DeleteJobFiles(array_, name); });
}

}  // namespace jx
