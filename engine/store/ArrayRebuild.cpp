#include "engine/store/ArrayRebuild.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/store/DiskArray.h"
#include "engine/store/JobEnvironment.h"
#include "engine/store/StoreLog.h"
#include "engine/store/StoredJob.h"
#include "platform/os/FileList.h"

namespace jx {

bool RebuildArrayPass(DiskArray& array) {
    const int from = array.ReadFromIndex();
    const int to = array.MissingIndex();
    if (to < 0) return true;
    zkf::TheLog().Write(JovarexLogSource(), "Rebuilding RAID...");
    std::vector<plat::FileInfo> files = plat::ListMatchingFiles(array.MemberFolder(from) + "/data/*.data");
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    array.SetRebuildPhase(DiskArray::kAnalysing, static_cast<int32_t>(files.size()));
    WorkProgress& progress = array.Progress();
    JobEnvironment environment;
    environment.array = &array;
    std::vector<std::string> pending;
    int64_t work = 0;
    for (size_t i = 0; i < files.size() && !array.RebuildStopRequested(); ++i) {
        progress.SetDone(static_cast<int32_t>(i + 1));
        const std::string name = files[i].name.substr(0, files[i].name.size() - 5);
        StoredJob job(environment);
        if (!job.Init(name.c_str(), true)) {
            pending.push_back(name);
            ++work;
        } else if (!job.DataFilesPresent()) {
            pending.push_back(name);
            work += job.Header().lines;
        }
    }
    if (array.RebuildStopRequested()) {
        array.SetRebuildPhase(DiskArray::kNoRebuild, 0);
        return true;
    }
    if (work == 0) {
        // No job data to rebuild, but the layouts and images still belong on the new member.
        array.CopyCatalogues(from, to);
        array.SetRebuildPhase(DiskArray::kNoRebuild, 0);
        return true;
    }
    array.SetRebuildPhase(DiskArray::kProcessing, static_cast<int32_t>(std::min<int64_t>(work, INT32_MAX)));
    int rebuilt = 0;
    std::vector<std::string> failed;
    for (const std::string& name : pending) {
        if (array.RebuildStopRequested()) break;
        StoredJob job(environment);
        uint64_t bytes = 0;
        const bool ok = job.Init(name.c_str(), true) && job.OpenForRead(&bytes, 0) && !job.DataFilesPresent() &&
                        job.RestoreMissingDisk([&progress](int32_t lines) { progress.Advance(lines); });
        job.Commit();
        if (ok) {
            ++rebuilt;
        } else {
            failed.push_back(name);
        }
    }
    if (array.RebuildStopRequested()) {
        array.SetRebuildPhase(DiskArray::kNoRebuild, 0);
        return true;
    }
    array.CopyCatalogues(from, to);
    array.SetRebuildPhase(DiskArray::kNoRebuild, 0);
    if (rebuilt > 0) return false;
    // Nothing could be rebuilt: these jobs lost data with a second failure, and another pass
    // would not change that.
    for (const std::string& name : failed)
        zkf::TheLog().Write(JovarexLogSource(), "Rebuild: job %s cannot be rebuilt", name.c_str());
    return true;
}

}  // namespace jx
