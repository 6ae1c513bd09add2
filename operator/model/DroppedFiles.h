#pragma once
// Record files dropped on the panel (a queue record downloaded from the web pages, with the
// job's stored files beside it) go back into their queue table. Everything taken from the
// dropped names is checked before it names a table, a member or a folder, and the files are
// copied before the record that points at them is added.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace jx {

class CatalogueMaintenance;
class DiskArray;
class QueueDatabase;
class QueueTables;

// Tables a dropped record may go to, in the order their names are tried.
enum class DropTable { kSource, kSourceArchive, kSourceTrash, kOut, kOutPrinted, kOutArchive, kOutTrash };

struct SiblingCopy {
    std::string from;    // the dropped folder's file
    int member = 0;      // array member
    std::string folder;  // "data", "source" or "layout"
    std::string file;    // name in that folder
};

struct DroppedFilePlan {
    std::string path;
    bool accepted = false;
    std::string refusal;  // why not, for the log and the operator
    DropTable table = DropTable::kSource;
    std::string key;
    std::vector<SiblingCopy> copies;

    bool ToSourceTable() const { return table <= DropTable::kSourceTrash; }
};

// members: the array's members; hasMember(d) tells whether member d is present.
DroppedFilePlan PlanDroppedFile(const std::string& path, const std::function<bool(int member)>& hasMember);

struct DropResult {
    bool appended = false;
    bool sourceTable = false;
    std::string refusal;
};

class DroppedFileExecutor {
public:
    DroppedFileExecutor(DiskArray& array, QueueTables& tables, CatalogueMaintenance& maintenance)
        : array_(array), tables_(tables), maintenance_(maintenance) {}

    // Checks the record, copies its files, appends it (saved) and recomputes its invalid flag.
    DropResult Execute(const DroppedFilePlan& plan);
    QueueDatabase& Table(DropTable table);

private:
    DiskArray& array_;
    QueueTables& tables_;
    CatalogueMaintenance& maintenance_;
};

}  // namespace jx
