#pragma once
// The rebuild pass that gives a new member of the array the jobs' files it lacks, restored
// from the other members. The array's rebuild thread runs it (DiskArrayOptions::rebuildPass).
namespace jx {

class DiskArray;

// One pass over the jobs stored on the read-from member; true when nothing was left to
// rebuild (or nothing more could be).
bool RebuildArrayPass(DiskArray& array);

}  // namespace jx
