/*
 * Turns a dropped record file into a plan and then carries it out. PlanDroppedFile picks the table
 * from the file name, takes the job key after the last underscore and collects the sibling files
 * named for that key on present array members. DroppedFileExecutor::Execute reads one raw
 * QueueRecord from the file, checks its name, tidies its fields, refuses duplicates, copies the
 * sibling files into the array and appends the record, after which the table's catalogue check
 * runs. Nothing is read or copied for a refused plan.
 */
#include "operator/model/DroppedFiles.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>

#include "engine/queues/CatalogueMaintenance.h"
#include "engine/queues/QueueRecord.h"
#include "engine/queues/QueueTables.h"
#include "engine/store/DiskArray.h"

namespace jx {

namespace fs = std::filesystem;

namespace {

// Indexed by DropTable, so this order must follow the enum's; the first name found as a substring
// of the file name wins.
constexpr const char* kTableNames[] = {"Source.db",      "Source_Archive.db", "Source_Trash.db", "Out.db",
                                       "Out_Printed.db", "Out_Archive.db",    "Out_Trash.db"};

// The folder a stored file of the key lives in, by its name; "" for a name that is none of them.
std::string FolderFor(const std::string& name, const std::string& key) {
    if (name == key + ".data" || name == key + ".index") return "data";
    if (name == key + ".image") return "source";
    if (name == key + ".layout") return "layout";
    return "";
}

bool AllDigits(std::string_view s) {
    // At most four digits, which keeps the stoi below in range.
    if (s.empty() || s.size() > 4) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// Job names are "<number>-<number>"; anything else could name a path.
bool ValidJobName(std::string_view name) {
    const size_t dash = name.find('-');
    // Example: "12-3-4" fails, since the second half "3-4" holds a dash, which is no digit.
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == name.size()) return false;
    auto digits = [](std::string_view s) {
        for (char c : s)
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        return true;
    };
    return digits(name.substr(0, dash)) && digits(name.substr(dash + 1));
}

}  // namespace

DroppedFilePlan PlanDroppedFile(const std::string& path, const std::function<bool(int member)>& hasMember) {
    DroppedFilePlan plan;
    plan.path = path;
    const fs::path p(path);
    const std::string name = p.filename().string();
    int found = -1;
    for (int i = 0; i < 7 && found < 0; ++i)
        if (name.find(kTableNames[i]) != std::string::npos) found = i;
    if (found < 0) {
        plan.refusal = "names no queue table";
        return plan;
    }
    plan.table = DropTable(found);
    // Example: "Out_Archive.db_12-7" gives key "12-7"; "Source_Archive.db" gives "Archive.db",
    // which the next check clears.
    const size_t underscore = name.rfind('_');
    if (underscore != std::string::npos) plan.key = name.substr(underscore + 1);
    // A cleared key only drops the sibling search; the record is still accepted and gets its own
    // checks when executed.
    if (!plan.key.empty() && !ValidJobName(plan.key)) plan.key.clear();
    if (!plan.key.empty()) {
        std::error_code ec;
        // With the error code an unreadable folder yields no entries instead of throwing.
        for (const fs::directory_entry& entry : fs::directory_iterator(p.parent_path(), ec)) {
            const std::string sibling = entry.path().filename().string();
            // "<file>+<disk>_<folder>", as the web's download names the job's files.
            const size_t plus = sibling.find('+');
            if (plus == std::string::npos) continue;
            const std::string file = sibling.substr(0, plus);
            const std::string folder = FolderFor(file, plan.key);
            const std::string rest = sibling.substr(plus + 1);
            const size_t sep = rest.find('_');
            if (folder.empty() || sep == std::string::npos || !AllDigits(rest.substr(0, sep)) ||
                rest.substr(sep + 1) != folder)
                continue;
            const int member = std::stoi(rest.substr(0, sep));
            // Members past the array's limit or not present are skipped, so no path is made for
            // them.
            if (member >= DiskArray::kMaxDisks || !hasMember(member)) continue;
            plan.copies.push_back({entry.path().string(), member, folder, file});
        }
    }
    plan.accepted = true;
    return plan;
}

QueueDatabase& DroppedFileExecutor::Table(DropTable table) {
    QueueDatabase* tables[] = {&tables_.source,     &tables_.sourceArchive, &tables_.sourceTrash, &tables_.out,
                               &tables_.outPrinted, &tables_.outArchive,    &tables_.outTrash};
    return *tables[int(table)];
}

DropResult DroppedFileExecutor::Execute(const DroppedFilePlan& plan) {
    DropResult result;
    // Set before any refusal, so the caller knows which list a refused drop was meant for.
    result.sourceTable = plan.ToSourceTable();
    if (!plan.accepted) {
        result.refusal = plan.refusal;
        return result;
    }
    auto record = std::make_unique<QueueRecord>();
    {
        std::ifstream in(plan.path, std::ios::binary);
        if (!in) {
            result.refusal = "cannot be read";
            return result;
        }
        in.read(reinterpret_cast<char*>(record.get()), sizeof(QueueRecord));
        if (size_t(in.gcount()) != sizeof(QueueRecord)) {
            result.refusal = "is not a whole record";
            return result;
        }
    }
    // Terminating the last byte keeps Name() inside the buffer whatever the file held.
    record->name[QueueRecord::kNameSize - 1] = 0;
    const std::string name(record->Name());
    if (!ValidJobName(name)) {
        result.refusal = "holds no valid job name";
        return result;
    }
    // Title, text and state are job-table fields, left untouched for source tables.
    if (!result.sourceTable) {
        QueueJobFields& job = record->Job();
        job.title[QueueJobFields::kTitleSize - 1] = 0;
        job.text[QueueJobFields::kTextSize - 1] = 0;
        // A waiting job must be one the queue can show and start.
        if (plan.table == DropTable::kOut && job.state != kJobReady && job.state != kJobPaused &&
            job.state != kJobSkipped)
            job.state = kJobPaused;
    }
    record->ClearRunTime();
    QueueDatabase& table = Table(plan.table);
    // Refused before any file is copied, so a duplicate leaves the array as it was.
    if (table.FindCopy(name.c_str())) {
        result.refusal = "is already in " + table.Name();
        return result;
    }
    for (const SiblingCopy& copy : plan.copies) {
        // Only files of this record: the key must be the record's own name.
        if (plan.key != name) break;
        const std::string to = array_.MemberPath(copy.member, copy.folder.c_str(), copy.file);
        if (to.empty()) continue;
        std::error_code ec;
        // A failed copy is ignored and an existing file is overwritten; the record is appended
        // either way.
        fs::copy_file(copy.from, to, fs::copy_options::overwrite_existing, ec);
    }
    table.Append(*record, true);
    if (result.sourceTable)
        maintenance_.CheckSourceDatabase(table);
    else
        maintenance_.CheckJobDatabase(table);
    result.appended = true;
    return result;
}

}  // namespace jx
