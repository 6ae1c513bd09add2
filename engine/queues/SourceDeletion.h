#pragma once
// The operator's deletion of stored jobs (source images). Their files go before their records:
// a power cut in between leaves at worst a record whose files are gone (invalid, purgeable),
// never a whole job that no table lists, which the next start would file again.
#include <string>
#include <vector>

namespace jx {

class DiskArray;
class QueueDatabase;
class QueueTables;

// Deletes the jobs' files, then drops every record of the table named like one of them and
// saves the table. The files of a job another source table still lists stay: that record is
// the job's, not a leftover.
void DeleteSourceJobs(const DiskArray& array, QueueTables& tables, QueueDatabase& table,
                      const std::vector<std::string>& names);

}  // namespace jx
