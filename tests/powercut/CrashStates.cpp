/*
 * Replays a recorded list of file-system operations over a starting snapshot to produce the trees
 * a power cut could leave behind. For a cut point, Model splits the operations before it into
 * those made durable by a later fsync or folder sync and those still pending. Pending folder
 * changes are grouped by folder and pending data writes by inode. Variants chooses which pending
 * operations survive, and Build replays the operations under one choice into a CrashState with a
 * readable description. ForEachState walks every cut, skipping states it has already produced, and
 * Materialise writes one state onto disk.
 */
#include "CrashStates.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <unordered_set>

namespace powercut {
namespace {

namespace fs = std::filesystem;

// A path with no slash, or only a leading one, has "/" as its parent. For example, "/a/b" gives
// "/a", while "/a" and "a" both give "/".
std::string ParentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

// These change folder entries and become durable through a sync of the folder. Data operations
// become durable through an fsync of the inode.
bool IsNamespaceOp(FsOp::Kind kind) {
    return kind == FsOp::kCreate || kind == FsOp::kMkdir || kind == FsOp::kRename || kind == FsOp::kUnlink ||
           kind == FsOp::kRmdir;
}

bool IsDataOp(FsOp::Kind kind) {
    return kind == FsOp::kWrite || kind == FsOp::kTruncate;
}

std::vector<std::string> ParentsOf(const FsOp& op) {
    // For a rename across folders, both parents are listed with the source first, so back() is the
    // folder the entry enters.
    std::vector<std::string> parents{ParentOf(op.path)};
    if (op.kind == FsOp::kRename && ParentOf(op.target) != parents[0]) parents.push_back(ParentOf(op.target));
    return parents;
}

// A truncate sets the length to op.offset, filling with zeros when the file grows. A write of
// bytes, which may be fewer than op.data, first zero-fills the gap. For example, writing "xy" at 5
// into "abc" gives "abc\0\0xy".
void ApplyData(std::string& data, const FsOp& op, uint64_t bytes) {
    if (op.kind == FsOp::kTruncate) {
        data.resize(op.offset, '\0');
        return;
    }
    const uint64_t end = op.offset + bytes;
    if (data.size() < end) data.resize(end, '\0');
    data.replace(op.offset, bytes, op.data, 0, bytes);
}

uint64_t Fnv(uint64_t hash, const std::string& text) {
    for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
    // FNV-1a steps. The extra 0xFF step closes each string, so the boundary between strings such
    // as a path and its data affects the hash.
    return (hash ^ 0xFF) * 1099511628211ull;
}

uint64_t HashOf(const CrashState& state) {
    uint64_t hash = 1469598103934665603ull;
    for (const std::string& folder : state.folders) hash = Fnv(hash, folder);
    // Only paths and contents are hashed, never mtimes, so states that differ only in times count
    // as one.
    for (const auto& [path, file] : state.files) hash = Fnv(Fnv(hash, path), file.data);
    for (const std::string& mark : state.marks) hash = Fnv(hash, "#" + mark);
    return hash;
}

// The block boundaries strictly inside a write, as byte counts of it: the first, the middle
// and the last.
std::vector<uint64_t> BlockCuts(const FsOp& op, uint64_t block) {
    std::vector<uint64_t> cuts;
    const uint64_t end = op.offset + op.data.size();
    const uint64_t first = (op.offset / block + 1) * block;
    if (first >= end) return cuts;
    const uint64_t last = ((end - 1) / block) * block;
    // For offset 1000, size 10000 and block 4096, the end is 11000, first is 4096, last is 8192
    // and middle is 4096. The cuts are therefore 3096 and 7192, because the repeated boundary is
    // dropped. A write inside one block gives no cuts.
    const uint64_t middle = first + ((last - first) / block / 2) * block;
    for (uint64_t at : {first, middle, last})
        if (cuts.empty() || cuts.back() != at - op.offset) cuts.push_back(at - op.offset);
    return cuts;
}

}  // namespace

CrashReplayer::CrashReplayer(Snapshot snapshot, std::vector<FsOp> ops, ReplayOptions options)
    : snapshot_(std::move(snapshot)), ops_(std::move(ops)), options_(options) {}

std::string CrashReplayer::Describe(size_t i) const {
    if (i >= ops_.size()) return "end";
    const FsOp& op = ops_[i];
    auto rel = [&](const std::string& path) {
        // Paths under the root are shown relative to it, and the root itself as ".". Paths
        // elsewhere are left unchanged.
        if (path == snapshot_.root) return std::string(".");
        return path.compare(0, snapshot_.root.size() + 1, snapshot_.root + "/") == 0
                   ? path.substr(snapshot_.root.size() + 1)
                   : path;
    };
    // Indexed by op.kind, so the order must match FsOp::Kind.
    static const char* const kNames[] = {"create",  "mkdir",  "write",  "truncate", "fsync",
                                         "dirsync", "rename", "unlink", "rmdir",    "mark"};
    // For example "#3 write a/f @0+12". An index past the last operation reads "end".
    std::string text = "#" + std::to_string(i) + " " + kNames[op.kind] + " " + rel(op.path);
    if (op.kind == FsOp::kRename) text += " -> " + rel(op.target);
    if (op.kind == FsOp::kWrite) text += " @" + std::to_string(op.offset) + "+" + std::to_string(op.data.size());
    return text;
}

CrashReplayer::CutModel CrashReplayer::Model(size_t cut) const {
    CutModel model;
    model.cut = cut;
    std::map<std::string, size_t> folderSynced;
    std::map<uint64_t, size_t> inodeSynced;
    // Later syncs overwrite earlier ones, so each entry holds the index of the last sync before
    // the cut. An operation is durable exactly when that index lies after it.
    for (size_t i = 0; i < cut; ++i) {
        if (ops_[i].kind == FsOp::kDirSync) folderSynced[ops_[i].path] = i;
        if (ops_[i].kind == FsOp::kFsync) inodeSynced[ops_[i].inode] = i;
    }
    for (size_t i = 0; i < cut; ++i) {
        const FsOp& op = ops_[i];
        if (IsNamespaceOp(op.kind)) {
            // A rename between folders is one journal entry: a sync of either folder makes it
            // durable, and until then it belongs to the folder it enters.
            const std::vector<std::string> parents = ParentsOf(op);
            const bool durable = std::any_of(parents.begin(), parents.end(), [&](const std::string& parent) {
                auto synced = folderSynced.find(parent);
                return synced != folderSynced.end() && synced->second > i;
            });
            if (!durable) model.pendingByFolder[parents.back()].push_back(i);
        } else if (IsDataOp(op.kind)) {
            auto synced = inodeSynced.find(op.inode);
            if (synced == inodeSynced.end() || synced->second < i) model.pendingByInode[op.inode].push_back(i);
        }
    }
    // syncedUpTo lets Build repeat the durable or pending test for data without searching the
    // lists.
    for (const auto& [inode, at] : inodeSynced) model.syncedUpTo[inode] = at;
    return model;
}

CrashReplayer::Choice CrashReplayer::AllKept(const CutModel& model) const {
    Choice choice;
    for (const auto& [folder, ops] : model.pendingByFolder) choice.folderPrefix[folder] = ops.size();
    // In each data choice, the first number is how many pending writes are applied whole, and the
    // second is how many bytes of the next write are applied in part.
    for (const auto& [inode, ops] : model.pendingByInode) choice.data[inode] = {ops.size(), 0};
    return choice;
}

CrashReplayer::Choice CrashReplayer::NoneKept(const CutModel& model) const {
    Choice choice;
    for (const auto& [folder, ops] : model.pendingByFolder) choice.folderPrefix[folder] = 0;
    for (const auto& [inode, ops] : model.pendingByInode) choice.data[inode] = {0, 0};
    return choice;
}

std::vector<CrashReplayer::Choice> CrashReplayer::Variants(const CutModel& model, uint32_t seed) const {
    // All-kept and none-kept always come first and are never dropped by the cap below.
    std::vector<Choice> out{AllKept(model), NoneKept(model)};
    std::vector<Choice> more;
    for (const auto& [folder, ops] : model.pendingByFolder) {
        // For each folder, the choices are: every shorter prefix with everything else kept, this
        // folder alone fully kept, and each operation but the last lost on its own. Losing the
        // last alone equals the prefix of n-1. For 3 pending operations this gives 3+1+2 = 6
        // choices.
        for (size_t p = 0; p < ops.size(); ++p) {
            Choice c = AllKept(model);
            c.folderPrefix[folder] = p;
            more.push_back(c);
        }
        Choice only = NoneKept(model);
        only.folderPrefix[folder] = ops.size();
        more.push_back(only);
        for (size_t p = 0; p + 1 < ops.size(); ++p) {
            Choice c = AllKept(model);
            c.lostAlone.insert(ops[p]);
            more.push_back(c);
        }
    }
    for (const auto& [inode, ops] : model.pendingByInode) {
        for (size_t j = 0; j < ops.size(); ++j) {
            Choice c = AllKept(model);
            c.data[inode] = {j, 0};
            more.push_back(c);
            // Only writes are split at block boundaries; truncates are either applied whole or not
            // at all.
            if (ops_[ops[j]].kind != FsOp::kWrite) continue;
            for (uint64_t bytes : BlockCuts(ops_[ops[j]], options_.blockSize)) {
                c.data[inode] = {j, bytes};
                more.push_back(c);
            }
        }
    }
    std::mt19937 random(seed);
    // Skipped when nothing is pending, since every random choice would repeat all-kept.
    for (size_t r = 0; r < options_.randomVariants && (!model.pendingByFolder.empty() || !model.pendingByInode.empty());
         ++r) {
        Choice c;
        for (const auto& [folder, ops] : model.pendingByFolder) c.folderPrefix[folder] = random() % (ops.size() + 1);
        for (const auto& [inode, ops] : model.pendingByInode) {
            DataChoice d{random() % (ops.size() + 1), 0};
            if (d.applied < ops.size() && ops_[ops[d.applied]].kind == FsOp::kWrite && random() % 2) {
                const auto cuts = BlockCuts(ops_[ops[d.applied]], options_.blockSize);
                if (!cuts.empty()) d.partialBytes = cuts[random() % cuts.size()];
            }
            c.data[inode] = d;
        }
        more.push_back(c);
    }
    // Once the extras exceed what maxStatesPerCut leaves, a seeded shuffle picks which survive.
    // This keeps runs reproducible for one seed.
    const size_t room = options_.maxStatesPerCut > out.size() ? options_.maxStatesPerCut - out.size() : 0;
    if (more.size() > room) {
        std::shuffle(more.begin(), more.end(), random);
        more.resize(room);
    }
    out.insert(out.end(), more.begin(), more.end());
    return out;
}

bool CrashReplayer::NamespaceOpApplied(size_t op, const CutModel& model, const Choice& choice) const {
    // folderPrefix needs an entry for every folder with pending operations, or at() throws. Each
    // choice from Variants has one.
    if (choice.lostAlone.count(op)) return false;
    for (const std::string& parent : ParentsOf(ops_[op])) {
        auto pending = model.pendingByFolder.find(parent);
        if (pending == model.pendingByFolder.end()) continue;
        const auto& list = pending->second;
        const auto at = std::find(list.begin(), list.end(), op);
        if (at == list.end()) continue;
        if (static_cast<size_t>(at - list.begin()) >= choice.folderPrefix.at(parent)) return false;
    }
    return true;
}

CrashState CrashReplayer::Build(const CutModel& model, const Choice& choice) const {
    CrashState state;
    state.cut = model.cut;
    state.folders.insert(snapshot_.folders.begin(), snapshot_.folders.end());
    std::map<std::string, uint64_t> names;
    std::map<uint64_t, CrashState::File> inodes;
    for (const auto& [path, file] : snapshot_.files) {
        names[path] = file.inode;
        inodes[file.inode] = {file.data, file.mtimeNs};
    }
    std::map<uint64_t, size_t> pendingSeen;
    std::string dropped;
    for (size_t i = 0; i < model.cut; ++i) {
        const FsOp& op = ops_[i];
        if (op.kind == FsOp::kMark) state.marks.insert(op.path);
        // The inode's record starts empty even when its create entry is lost, so a later rename of
        // it still finds its contents.
        if (op.kind == FsOp::kCreate) inodes[op.inode] = {std::string(), op.timeNs};
        if (IsDataOp(op.kind)) {
            auto synced = model.syncedUpTo.find(op.inode);
            uint64_t bytes = op.data.size();
            if (synced == model.syncedUpTo.end() || synced->second < i) {
                const size_t position = pendingSeen[op.inode]++;
                const DataChoice& d = choice.data.at(op.inode);
                // For d = {2, 100}, the first two pending writes apply whole, the third applies
                // its first 100 bytes, and later ones are skipped. Writes already synced always
                // apply whole.
                if (position > d.applied || (position == d.applied && d.partialBytes == 0)) continue;
                if (position == d.applied) {
                    bytes = d.partialBytes;
                    dropped += " [" + Describe(i) + " cut to " + std::to_string(bytes) + "]";
                }
            }
            CrashState::File& file = inodes[op.inode];
            ApplyData(file.data, op, bytes);
            file.mtimeNs = op.timeNs;
        }
        if (!IsNamespaceOp(op.kind)) continue;
        if (!NamespaceOpApplied(i, model, choice)) {
            dropped += " [" + Describe(i) + " lost]";
            continue;
        }
        switch (op.kind) {
            case FsOp::kCreate:
                names[op.path] = op.inode;
                break;
            case FsOp::kMkdir:
                state.folders.insert(op.path);
                break;
            case FsOp::kRename: {
                // The file's inode is linked under the new name even when the entry it was
                // created under never became durable.
                if (op.inode) {
                    names[op.target] = op.inode;
                    names.erase(op.path);
                } else if (state.folders.count(op.path)) {
                    state.folders.erase(op.path);
                    state.folders.insert(op.target);
                }
                break;
            }
            case FsOp::kUnlink:
                names.erase(op.path);
                break;
            case FsOp::kRmdir:
                state.folders.erase(op.path);
                break;
            default:
                break;
        }
    }
    // Data written and never kept by the cut is counted in the description as lost writes.
    for (const auto& [inode, list] : model.pendingByInode) {
        const DataChoice& d = choice.data.at(inode);
        // Cut-short writes are already described in the loop; only whole lost writes are counted
        // here.
        if (d.applied < list.size() && d.partialBytes == 0)
            dropped += " [" + std::to_string(list.size() - d.applied) + " unsynced writes from " +
                       Describe(list[d.applied]) + " lost]";
    }
    const auto reachable = [&](const std::string& path) {
        // Every ancestor below the root must exist. For root "/r", the file "/r/a/b/f" needs both
        // "/r/a/b" and "/r/a".
        for (std::string folder = ParentOf(path); folder.size() > snapshot_.root.size(); folder = ParentOf(folder))
            if (!state.folders.count(folder)) return false;
        return true;
    };
    for (const auto& [path, inode] : names)
        if (reachable(path)) state.files[path] = inodes[inode];
    // Folders are filtered the same way, so losing a folder drops everything beneath it.
    for (auto it = state.folders.begin(); it != state.folders.end();)
        it = reachable(*it) ? std::next(it) : state.folders.erase(it);
    // For example "power cut before #5 rename a -> b; [#3 create a lost]".
    state.description = "power cut before " + Describe(model.cut) + (dropped.empty() ? "; all kept" : ";" + dropped);
    return state;
}

CrashState CrashReplayer::Harshest(size_t cut) const {
    // Harshest loses every pending operation, while Kept applies them all.
    const CutModel model = Model(cut);
    return Build(model, NoneKept(model));
}

CrashState CrashReplayer::Kept(size_t cut) const {
    const CutModel model = Model(cut);
    return Build(model, AllKept(model));
}

size_t CrashReplayer::ForEachState(const std::function<void(const CrashState&)>& visit) {
    std::unordered_set<uint64_t> seen;
    size_t visited = 0;
    // A cut equal to ops_.size() is the state after every operation.
    for (size_t cut = 0; cut <= ops_.size(); ++cut) {
        // Between two cuts that differ only by data writes, the later cut's variants already
        // hold every state of the earlier one (its pending writes applied in part).
        if (cut < ops_.size() && ops_[cut].kind == FsOp::kWrite) continue;
        const CutModel model = Model(cut);
        // Seeding with seed plus the cut index gives each cut its own reproducible random choices.
        for (const Choice& choice : Variants(model, options_.seed + static_cast<uint32_t>(cut))) {
            CrashState state = Build(model, choice);
            // Equal hashes are skipped across cuts too, so the return value counts only the
            // distinct states that were visited.
            if (!seen.insert(HashOf(state)).second) continue;
            ++visited;
            visit(state);
        }
    }
    return visited;
}

// Only root is emptied; folders and files are created at their recorded paths. root must therefore
// be the folder those paths lie under. Errors are ignored throughout.
void CrashReplayer::Materialise(const CrashState& state, const std::string& root) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(root, error)) fs::remove_all(entry.path(), error);
    // create_directories makes any missing parents, so the order of the folders does not matter.
    for (const std::string& folder : state.folders) fs::create_directories(folder, error);
    for (const auto& [path, file] : state.files) {
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(file.data.data(), static_cast<std::streamsize>(file.data.size()));
        }
        // Nanoseconds are split into seconds and remainder, and both the access and modification
        // times are set to the recorded mtime.
        const timespec times[2] = {{file.mtimeNs / 1000000000, file.mtimeNs % 1000000000},
                                   {file.mtimeNs / 1000000000, file.mtimeNs % 1000000000}};
        utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
}

}  // namespace powercut
