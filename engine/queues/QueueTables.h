#pragma once
// The nine queue tables of the print server, each with its lock rank, and their opening as
// the queue loaders do it at start-up.
#include "engine/queues/QueueDatabase.h"

namespace jx {

class DiskArray;

class QueueTables {
public:
    // Memory only: jobs arriving from the RIP.
    QueueDatabase receiving{QueueDatabase::kRankReceiving};
    QueueDatabase source{QueueDatabase::kRankSource};
    QueueDatabase sourceArchive{QueueDatabase::kRankSourceArchive};
    QueueDatabase sourceTrash{QueueDatabase::kRankSourceTrash};
    QueueDatabase out{QueueDatabase::kRankOut};
    QueueDatabase outActive{QueueDatabase::kRankOutActive};
    QueueDatabase outPrinted{QueueDatabase::kRankOutPrinted};
    QueueDatabase outArchive{QueueDatabase::kRankOutArchive};
    QueueDatabase outTrash{QueueDatabase::kRankOutTrash};

    // Run-time bytes read from a file mean nothing after a start, so every file-backed
    // table is opened with clearing. False when a table file was damaged.
    bool OpenSourceTables(const DiskArray& array);
    // A name that a cut move left in two tables of a side is kept where the move put it. The
    // active table starts empty after every start, its record (a print the program's end cut)
    // back at the head of the job queue, paused; the printed table shows newest first.
    void OpenJobTables(const DiskArray& array);

private:
    void PutBackActive();
};

}  // namespace jx
