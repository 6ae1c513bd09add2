#pragma once
// The states a power cut may leave after each prefix of a recorded run, under the usual Linux
// model (ext4 data=ordered as the baseline): what was synced stays; data written to a file
// after its last fsync may be missing or cut at a block boundary, in the order it was
// written; a create, rename, unlink or mkdir not followed by an fsync of its folder may not
// have happened. Folders on different disks are independent, so every folder is its own
// journal here: mostly its changes persist in their order, and the harsher case of one change
// lost while later ones stayed is tried too. A rename between two folders is atomic and made
// durable by a sync of either.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "FsRecorder.h"

namespace powercut {

struct CrashState {
    size_t cut = 0;               // operations issued before the power went
    std::set<std::string> marks;  // milestones reached before the cut
    std::string description;      // what the cut dropped, for a report
    std::set<std::string> folders;
    struct File {
        std::string data;
        int64_t mtimeNs = 0;
    };
    std::map<std::string, File> files;
};

struct ReplayOptions {
    // Past this many distinct variants at one cut, a deterministic sample is kept.
    size_t maxStatesPerCut = 64;
    size_t randomVariants = 24;
    uint32_t seed = 1;
    uint64_t blockSize = 4096;
};

class CrashReplayer {
public:
    CrashReplayer(Snapshot snapshot, std::vector<FsOp> ops, ReplayOptions options = {});

    // Every distinct state (tree and milestones) over every cut; the number visited.
    size_t ForEachState(const std::function<void(const CrashState&)>& visit);
    // The state at one cut with everything unsynced dropped (the harshest cut), or with
    // everything kept (what a killed process leaves).
    CrashState Harshest(size_t cut) const;
    CrashState Kept(size_t cut) const;

    size_t OpCount() const { return ops_.size(); }
    std::string Describe(size_t op) const;

    // Replaces root's contents with the state's tree.
    static void Materialise(const CrashState& state, const std::string& root);

private:
    struct DataChoice {
        size_t applied = 0;         // pending data operations applied whole
        uint64_t partialBytes = 0;  // then this many bytes of the next write (block boundary)
    };
    struct CutModel {
        size_t cut = 0;
        std::map<std::string, std::vector<size_t>> pendingByFolder;  // namespace ops not synced
        std::map<uint64_t, std::vector<size_t>> pendingByInode;      // data ops not synced
        std::map<uint64_t, size_t> syncedUpTo;                       // data ops before: durable
    };
    struct Choice {
        std::map<std::string, size_t> folderPrefix;
        std::set<size_t> lostAlone;  // namespace ops lost while later ones of their folder stayed
        std::map<uint64_t, DataChoice> data;
    };

    CutModel Model(size_t cut) const;
    Choice AllKept(const CutModel& model) const;
    Choice NoneKept(const CutModel& model) const;
    std::vector<Choice> Variants(const CutModel& model, uint32_t seed) const;
    CrashState Build(const CutModel& model, const Choice& choice) const;
    bool NamespaceOpApplied(size_t op, const CutModel& model, const Choice& choice) const;

    Snapshot snapshot_;
    std::vector<FsOp> ops_;
    ReplayOptions options_;
};

}  // namespace powercut
