#pragma once
// The rebuild pass that gives a new member of the array the jobs' files it lacks, restored
// from the other members. The array's rebuild thread runs it (DiskArrayOptions::rebuildPass).
namespace jx {

class DiskArray;

// Makes the member being rebuilt hold only what the others hold: files of jobs and layouts
// they no longer have are removed, and those that are not what they hold (a job's name used
// again, a layout rewritten while the member was away) are removed for the pass to rebuild
// and copy.
void ReconcileRebuiltMember(DiskArray& array, int to);

// On a whole parity array: the files a member present lacks of a job the others can read (a
// member back from an absence that its damaged identity file could not tell, a file lost) are
// restored from the others. Jobs still arriving are left alone.
void RestoreLackingFiles(DiskArray& array);

// One pass over the jobs stored on the read-from member; true when nothing was left to
// rebuild (or nothing more could be).
bool RebuildArrayPass(DiskArray& array);

}  // namespace jx
