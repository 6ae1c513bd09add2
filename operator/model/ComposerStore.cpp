/*
 * Opens a named job from the job store; null when there is no array, Init fails or the job is not
 * stored.
 */
#include "operator/model/ComposerStore.h"

namespace jx {

std::unique_ptr<StoredJob> OpenStoredJob(JobEnvironment& environment, const std::string& name) {
    if (!environment.array) return nullptr;
    auto job = std::make_unique<StoredJob>(environment);
    if (!job->Init(name.c_str(), false) || job->GetState() != StoredJob::kStored) return nullptr;
    return job;
}

}  // namespace jx
