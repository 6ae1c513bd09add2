#include "engine/store/ArrayRebuild.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/store/DiskArray.h"
#include "engine/store/JobContent.h"
#include "engine/store/JobEnvironment.h"
#include "engine/store/JobStripes.h"
#include "engine/store/StoreLog.h"
#include "engine/store/StoredJob.h"
#include "platform/os/FileList.h"
#include "platform/os/FileOps.h"

namespace jx {

namespace {

// The whole of a small catalogue file; false when it cannot be read.
bool ReadWhole(const std::string& path, std::string* bytes) {
    const int fd = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0;
    if (ok) {
        bytes->resize(static_cast<size_t>(st.st_size));
        ok = plat::ReadAll(fd, bytes->data(), bytes->size());
    }
    close(fd);
    return ok;
}

bool SameFile(const std::string& a, const std::string& b) {
    std::string x, y;
    return ReadWhole(a, &x) && ReadWhole(b, &y) && x == y;
}

// The info file, by which the files are told from the job the others hold, goes last and only
// once the others are gone for good: a cut leaves either every file of the job or no info file.
void RemoveJobFiles(const DiskArray& array, int member, const std::string& name) {
    unlink(array.MemberPath(member, "data", name + ".data").c_str());
    unlink(array.MemberPath(member, "data", name + ".index").c_str());
    unlink(JobContent::Path(array, member, name).c_str());
    plat::SyncFolder(array.MemberFolder(member) + "/data");
    unlink(array.MemberPath(member, "source", name + ".image").c_str());
    plat::SyncFolder(array.MemberFolder(member) + "/source");
}

void RemoveLayoutFile(const std::string& path) {
    unlink(path.c_str());
    plat::SyncFolder(plat::FolderOf(path));
}

// Names of the files in one folder of a member, without their extension.
std::set<std::string> NamesIn(const DiskArray& array, int member, const char* pattern) {
    std::set<std::string> names;
    for (const plat::FileInfo& file : plat::ListMatchingFiles(array.MemberFolder(member) + pattern))
        names.insert(file.name.substr(0, file.name.find('.')));
    return names;
}

// The first member other than `to`, the read-from one first, that holds the file.
std::string Reference(const DiskArray& array, int to, const char* sub, const std::string& file, bool dataOnly) {
    std::vector<int> order{array.ReadFromIndex()};
    for (int m = 0; m < array.ConfiguredDisks(); ++m) order.push_back(m);
    for (int m : order) {
        if (m == to || (dataOnly && array.HasParity() && m == array.ParityIndex())) continue;
        const std::string path = array.MemberPath(m, sub, file);
        if (JobFileSize(path) >= 0) return path;
    }
    return {};
}

// With a record, a file the member holds is kept only when its size and checksum are what the
// record says that member's file holds: a spare that was another member, or whose file changed
// at the same size, has it rewritten.
bool FilesMatchRecord(const DiskArray& array, const JobContent& content, int to, const std::string& name) {
    using Kind = JobContent::Kind;
    for (const auto& [sub, extension, kind] :
         {std::tuple{"data", ".data", Kind::kData}, std::tuple{"data", ".index", Kind::kIndex},
          std::tuple{"source", ".image", Kind::kInfo}}) {
        const std::string path = array.MemberPath(to, sub, name + extension);
        if (JobFileSize(path) < 0) continue;
        if (content.CheckWhole(path, to, kind) != FileMatch::kMatch) return false;
    }
    return true;
}

// Whether the member's files of the job are those of the job the others hold.
bool SameJob(const DiskArray& array, int to, const std::string& name) {
    const JobContent content = JobContent::Load(array, name, to);
    // A member the record does not know (a parity away while the job arrived) is judged as before.
    if (content.Sound() && content.Expected(to, JobContent::Kind::kData))
        return FilesMatchRecord(array, content, to, name);
    const std::string image = array.MemberPath(to, "source", name + ".image");
    const std::string otherImage = Reference(array, to, "source", name + ".image", false);
    if (JobFileSize(image) >= 0 && !otherImage.empty() && !SameFile(image, otherImage)) return false;
    const std::string index = array.MemberPath(to, "data", name + ".index");
    const bool parity = array.HasParity() && to == array.ParityIndex();
    if (!parity) {
        const std::string otherIndex = Reference(array, to, "data", name + ".index", true);
        if (JobFileSize(index) >= 0 && !otherIndex.empty() && !SameFile(index, otherIndex)) return false;
    }
    const int64_t data = JobFileSize(array.MemberPath(to, "data", name + ".data"));
    if (data < 0) return true;
    // A data file without the files that tell which job it belongs to cannot be vouched for.
    if (JobFileSize(index) < 0 || JobFileSize(image) < 0) return false;
    // Exactly what its index places on it: the size the job was written with.
    std::vector<uint64_t> ends;
    const uint32_t stride = parity ? 1 : static_cast<uint32_t>(array.DataDisks());
    return DataEndsFromIndex(index, stride, &ends) && static_cast<uint64_t>(data) == ends[parity ? 0 : to];
}

// A job being written while the rebuild runs has its files on the new member too: none of them
// is the rebuild's business. Asked before its stored files are looked at: a file is moved out of
// "receiving" whole, so once none is left there, every one it has is in place.
bool JobArriving(const DiskArray& array, const std::string& name) {
    for (int m = 0; m < array.ConfiguredDisks(); ++m)
        for (const char* extension : {".data", ".image"})
            if (JobFileSize(array.MemberPath(m, "receiving", name + extension)) >= 0) return true;
    return false;
}

// A job stored before content records: only files a member lacks are copied.
bool CopyLackingCatalogueFiles(const DiskArray& array, const std::string& name) {
    bool copied = false;
    for (int m = 0; m < array.ConfiguredDisks(); ++m) {
        for (const auto& [sub, extension] : {std::pair{"data", ".index"}, std::pair{"source", ".image"}}) {
            const bool index = std::string(extension) == ".index";
            if (index && m == array.ParityIndex()) continue;
            const std::string target = array.MemberPath(m, sub, name + extension);
            const std::string source = Reference(array, m, sub, name + extension, index);
            if (target.empty() || JobFileSize(target) >= 0 || source.empty()) continue;
            copied = plat::CopyFileExclusive(source, target) || copied;
        }
    }
    return copied;
}

struct CatalogueOutcome {
    bool copied = false;
    // A member present still lacks its sound copy: no member holds one.
    bool unsound = false;
};

// Every data member's index and every member's info file that is not what the record says is
// replaced by a copy whose checksum is the record's, logged with the job and the disk. The start
// judges the files by size (cheap), the rebuild by checksum (`whole`): they are small. The
// member being rebuilt (`rebuilt`) is given the files it lacks without a word.
CatalogueOutcome RestoreCatalogueFiles(const DiskArray& array, const JobContent& content, const std::string& name,
                                       bool whole, int rebuilt = -1) {
    using Kind = JobContent::Kind;
    CatalogueOutcome outcome;
    const int members = array.ConfiguredDisks();
    for (int m = 0; m < members; ++m) {
        for (const Kind kind : {Kind::kIndex, Kind::kInfo}) {
            const bool index = kind == Kind::kIndex;
            if (index && array.HasParity() && m == array.ParityIndex()) continue;
            const char* sub = index ? "data" : "source";
            const std::string file = name + (index ? ".index" : ".image");
            const std::string target = array.MemberPath(m, sub, file);
            if (target.empty()) continue;
            const FileMatch state = whole ? content.CheckWhole(target, m, kind) : content.CheckSize(target, m, kind);
            if (state == FileMatch::kMatch) continue;
            std::string source;
            for (int o = 0; o < members && source.empty(); ++o) {
                if (o == m || (index && array.HasParity() && o == array.ParityIndex())) continue;
                const std::string candidate = array.MemberPath(o, sub, file);
                if (!candidate.empty() && content.CheckWhole(candidate, o, kind) == FileMatch::kMatch)
                    source = candidate;
            }
            const char* what = index ? "index" : "info";
            if (source.empty()) {
                zkf::TheLog().Write(JovarexLogSource(),
                                    "Job %s: its %s file on disk [%c] %s and no member holds a sound copy",
                                    name.c_str(), what, array.Letter(m), FileMatchText(state));
                outcome.unsound = true;
                continue;
            }
            const std::string fresh = target + ".new";
            unlink(fresh.c_str());
            const bool done = plat::CopyFileExclusive(source, fresh) && plat::MoveFileDurably(fresh, target);
            if (!done) unlink(fresh.c_str());
            if (m != rebuilt || state != FileMatch::kMissing || !done)
                zkf::TheLog().Write(JovarexLogSource(), "Job %s: its %s file on disk [%c] %s: %s", name.c_str(), what,
                                    array.Letter(m), FileMatchText(state),
                                    done ? "restored from the other members" : "could not be restored");
            outcome.copied = outcome.copied || done;
            outcome.unsound = outcome.unsound || !done;
        }
    }
    return outcome;
}

// The new member gets a job's index or info file from the read-from member only when the
// record owns that copy: a damaged one would be disowned, and the job rewritten, by the next pass.
bool CatalogueCopyOwned(const DiskArray& array, int from, int to, const std::string& source) {
    using Kind = JobContent::Kind;
    const std::string file = source.substr(source.find_last_of('/') + 1);
    const size_t dot = file.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : file.substr(dot);
    if (extension != ".index" && extension != ".image") return true;
    const Kind kind = extension == ".index" ? Kind::kIndex : Kind::kInfo;
    const JobContent content = JobContent::Load(array, file.substr(0, dot), to);
    return content.CheckWhole(source, from, kind) == FileMatch::kMatch &&
           content.CheckWhole(source, to, kind) == FileMatch::kMatch;
}

}  // namespace

void ReconcileRebuiltMember(DiskArray& array, int to) {
    const char letter = array.Letter(to);
    if (!letter) return;
    std::set<std::string> jobs = NamesIn(array, to, "/data/*");
    for (const std::string& name : NamesIn(array, to, "/source/*.image")) jobs.insert(name);
    for (const std::string& name : jobs) {
        if (array.RebuildStopRequested()) return;
        if (!StoredJob::IsValidName(name.c_str()) || JobArriving(array, name)) continue;
        bool heldElsewhere = false;
        for (const auto& [sub, extension] :
             {std::pair{"data", ".data"}, std::pair{"data", ".index"}, std::pair{"source", ".image"}})
            heldElsewhere = heldElsewhere || !Reference(array, to, sub, name + extension, false).empty();
        if (!heldElsewhere) {
            zkf::TheLog().Write(JovarexLogSource(),
                                "Rebuild: job %s is no longer stored: its files on disk [%c] removed", name.c_str(),
                                letter);
            RemoveJobFiles(array, to, name);
        } else if (!SameJob(array, to, name)) {
            zkf::TheLog().Write(JovarexLogSource(),
                                "Rebuild: job %s on disk [%c] is not the job the array holds: rewritten", name.c_str(),
                                letter);
            RemoveJobFiles(array, to, name);
        }
    }
    for (const std::string& name : NamesIn(array, to, "/layout/*.layout")) {
        if (array.RebuildStopRequested()) return;
        const std::string file = name + ".layout";
        const std::string own = array.MemberPath(to, "layout", file);
        const std::string other = Reference(array, to, "layout", file, false);
        if (other.empty()) {
            zkf::TheLog().Write(JovarexLogSource(), "Rebuild: layout %s is no longer stored: removed from disk [%c]",
                                name.c_str(), letter);
            RemoveLayoutFile(own);
        } else if (!SameFile(own, other)) {
            zkf::TheLog().Write(JovarexLogSource(), "Rebuild: layout %s on disk [%c] differs: rewritten", name.c_str(),
                                letter);
            RemoveLayoutFile(own);
        }
    }
}

void RestoreLackingFiles(DiskArray& array) {
    if (!array.HasParity() || array.Health() != DiskArray::kWhole) return;
    std::set<std::string> names;
    for (int m = 0; m < array.ConfiguredDisks(); ++m)
        for (const std::string& name : NamesIn(array, m, "/data/*.data")) names.insert(name);
    JobEnvironment environment;
    environment.array = &array;
    for (const std::string& name : names) {
        if (array.RebuildStopRequested()) return;
        if (!StoredJob::IsValidName(name.c_str())) continue;
        // Looked at before its stored files: a job whose files are still being moved into place.
        bool arriving = false;
        for (int m = 0; m < array.ConfiguredDisks(); ++m)
            arriving = arriving || JobFileSize(array.MemberPath(m, "receiving", name + ".data")) >= 0;
        bool parityLost = false;
        int lacking = -1;
        if (arriving || !StoredJob::CheckJobFiles(array, name.c_str(), nullptr, &parityLost, &lacking)) continue;
        if (parityLost) lacking = array.ParityIndex();
        // The catalogue files first: a data file is what makes a member's copy of the job count.
        const JobContent content = JobContent::Load(array, name);
        bool copied = content.Sound() ? RestoreCatalogueFiles(array, content, name, false).copied
                                      : CopyLackingCatalogueFiles(array, name);
        if (content.Sound() && !content.Spread(array, name))
            zkf::TheLog().Write(JovarexLogSource(), "Job %s: its content record could not be given to every member",
                                name.c_str());
        if (!content.Sound() && lacking < 0) {
            StoredJob job(environment);
            uint64_t bytes = 0;
            if (job.Init(name.c_str(), true) && job.OpenForRead(&bytes, 0) && job.GiveContentRecord())
                zkf::TheLog().Write(JovarexLogSource(), "Job %s: its files agree: given its content record",
                                    name.c_str());
            job.Commit();
        }
        bool restored = false;
        if (lacking >= 0) {
            StoredJob job(environment);
            uint64_t bytes = 0;
            restored = job.Init(name.c_str(), true) && job.OpenForRead(&bytes, 0) && job.RestoreMissingDisk();
            job.Commit();
        }
        if (restored)
            zkf::TheLog().Write(JovarexLogSource(), "Job %s: its files on disk [%c] restored from the other members",
                                name.c_str(), array.Letter(lacking));
        else if (copied)
            zkf::TheLog().Write(JovarexLogSource(),
                                "Job %s: its index or info files copied to the members lacking them", name.c_str());
    }
}

bool RebuildArrayPass(DiskArray& array) {
    const int from = array.ReadFromIndex();
    const int to = array.MissingIndex();
    if (to < 0) return true;
    zkf::TheLog().Write(JovarexLogSource(), "Rebuilding RAID...");
    ReconcileRebuiltMember(array, to);
    std::vector<plat::FileInfo> files = plat::ListMatchingFiles(array.MemberFolder(from) + "/data/*.data");
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    array.SetRebuildPhase(DiskArray::kAnalysing, static_cast<int32_t>(files.size()));
    WorkProgress& progress = array.Progress();
    JobEnvironment environment;
    environment.array = &array;
    std::vector<std::string> pending;
    // Jobs this pass cannot make whole on every member, in name order: flagged, and never a
    // reason for another pass.
    std::set<std::string> failed;
    int64_t work = 0;
    for (size_t i = 0; i < files.size() && !array.RebuildStopRequested(); ++i) {
        progress.SetDone(static_cast<int32_t>(i + 1));
        const std::string name = files[i].name.substr(0, files[i].name.size() - 5);
        if (JobArriving(array, name)) continue;
        // The small files first, each from a copy the record owns, on every member.
        const JobContent content = JobContent::Load(array, name, to);
        if (content.Sound() && RestoreCatalogueFiles(array, content, name, true, to).unsound) failed.insert(name);
        if (!content.Sound()) CopyLackingCatalogueFiles(array, name);
        StoredJob job(environment);
        if (!job.Init(name.c_str(), true)) {
            pending.push_back(name);
            ++work;
        } else if (!job.DataFilesPresent()) {
            pending.push_back(name);
            work += job.Header().lines;
        } else {
            content.Spread(array, name);
        }
    }
    if (array.RebuildStopRequested()) {
        array.SetRebuildPhase(DiskArray::kNoRebuild, 0);
        return true;
    }
    const auto owned = [&array, from, to](const std::string& source, const std::string&) {
        return CatalogueCopyOwned(array, from, to, source);
    };
    if (work == 0) {
        // No job data to rebuild, but the layouts and images still belong on the new member.
        const bool newlyFailed = array.NoteUnrebuiltJobs({failed.begin(), failed.end()});
        array.CopyCatalogues(from, to, newlyFailed, owned);
        array.SetRebuildPhase(DiskArray::kNoRebuild, 0);
        for (const std::string& name : failed)
            zkf::TheLog().Write(JovarexLogSource(), "Rebuild: job %s cannot be rebuilt", name.c_str());
        return true;
    }
    array.SetRebuildPhase(DiskArray::kProcessing, static_cast<int32_t>(std::min<int64_t>(work, INT32_MAX)));
    int rebuilt = 0;
    for (const std::string& name : pending) {
        if (array.RebuildStopRequested()) break;
        StoredJob job(environment);
        uint64_t bytes = 0;
        bool ok = job.Init(name.c_str(), true) && job.OpenForRead(&bytes, 0) && !job.DataFilesPresent() &&
                  job.RestoreMissingDisk([&progress](int32_t lines) { progress.Advance(lines); });
        job.Commit();
        const JobContent content = JobContent::Load(array, name, to);
        if (ok) content.Spread(array, name);
        // What the next pass would rewrite is not rebuilt: counted so, it would start the passes
        // over for good. A record that knows the member let only its own files be written.
        if (ok && !(content.Sound() && content.Expected(to, JobContent::Kind::kData)) && !SameJob(array, to, name)) {
            zkf::TheLog().Write(JovarexLogSource(), "Rebuild: job %s on disk [%c] is still not the job the array holds",
                                name.c_str(), array.Letter(to));
            ok = false;
        }
        if (ok && !failed.count(name)) {
            ++rebuilt;
        } else {
            failed.insert(name);
        }
    }
    if (array.RebuildStopRequested()) {
        array.SetRebuildPhase(DiskArray::kNoRebuild, 0);
        return true;
    }
    // Noted before the tables are checked, which flags them failed.
    const bool newlyFailed = array.NoteUnrebuiltJobs({failed.begin(), failed.end()});
    array.CopyCatalogues(from, to, rebuilt > 0 || newlyFailed, owned);
    array.SetRebuildPhase(DiskArray::kNoRebuild, 0);
    if (rebuilt > 0) return false;
    // Nothing could be rebuilt: these jobs lost data or every sound copy of a small file with a
    // second failure, and another pass would not change that.
    for (const std::string& name : failed)
        zkf::TheLog().Write(JovarexLogSource(), "Rebuild: job %s cannot be rebuilt", name.c_str());
    return true;
}

}  // namespace jx
