#pragma once
// Records the file-system operations this test program makes below one folder, with their
// data: the C library's calls are interposed in this executable, so the code under test runs
// unchanged and every call still reaches the kernel.
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace powercut {

struct FsOp {
    enum Kind {
        kCreate,    // path, inode (a new empty file)
        kMkdir,     // path
        kWrite,     // inode, offset, data
        kTruncate,  // inode, size
        kFsync,     // inode: its data is durable
        kDirSync,   // path: the folder's entries are durable
        kRename,    // path -> target, inode (0 for a folder)
        kUnlink,    // path
        kRmdir,     // path
        kMark,      // path: a milestone the scenario reached
    };
    FsOp(Kind k, std::string p, std::string t = {}, uint64_t i = 0, uint64_t o = 0, std::string d = {})
        : kind(k), path(std::move(p)), target(std::move(t)), inode(i), offset(o), data(std::move(d)) {}
    Kind kind;
    std::string path;
    std::string target;
    uint64_t inode = 0;
    uint64_t offset = 0;
    std::string data;
    int64_t timeNs = 0;  // when it happened, for the files' modification times
};

// The folder's tree before the recorded run, taken as durable.
struct Snapshot {
    std::string root;
    struct File {
        uint64_t inode;
        std::string data;
        int64_t mtimeNs;
    };
    std::vector<std::string> folders;   // absolute, parents first
    std::map<std::string, File> files;  // absolute path -> file
};

class FsRecorder {
public:
    // Starts recording below root (absolute, no trailing slash) and snapshots it.
    static Snapshot Start(const std::string& root);
    // Stops and hands over what was recorded.
    static std::vector<FsOp> Stop();
    // A named milestone in the log (e.g. "filed"), for the checker.
    static void Mark(const std::string& name);
    // Files below the root opened for writing through a C stream while recording: their
    // writes are not in the record.
    static std::vector<std::string> UntrackedWrites();
};

}  // namespace powercut
