#pragma once
// Where the composer's images and layouts live: the job store it opens images from, the layout
// files and the two tables a finished layout goes to.
#include <functional>
#include <memory>
#include <string>

#include "engine/queues/LayoutEnvironment.h"
#include "engine/queues/QueueDatabase.h"
#include "engine/store/JobEnvironment.h"
#include "engine/store/StoredJob.h"

namespace jx {

// A stored job opened with the print-mode check; null unless it is stored complete.
using JobOpener = std::function<std::unique_ptr<StoredJob>(const std::string& name)>;

std::unique_ptr<StoredJob> OpenStoredJob(JobEnvironment& environment, const std::string& name);

struct ComposerStore {
    JobOpener openJob;
    LayoutEnvironment* layouts = nullptr;
    QueueDatabase* jobQueue = nullptr;  // Out.db
    QueueDatabase* archive = nullptr;   // Out_Archive.db
};

}  // namespace jx
