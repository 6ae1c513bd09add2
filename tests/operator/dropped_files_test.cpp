/*
 * Checks that dropping a saved queue record file appends the record to the table its file name
 * names, and copies onto the array only those sibling files that belong to that record and to a
 * member the array has. Anything else is refused with a specific reason. Each case builds a fresh
 * three-disk bench and writes the record, possibly cut short, with its siblings into a temporary
 * download folder. It then plans and executes the drop and compares the table's count, the
 * appended record and every new file on the array with the case. A second test shows that a path
 * longer than 250 characters is still accepted.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "operator/model/DroppedFiles.h"
#include "tests/engine/queue_fixture.h"

using namespace jx;

namespace {

using namespace queuetest;

// One file expected on the array after a drop: the member index, the folder on that member, the
// file's name there, and the dropped sibling whose "payload " text it must hold.
struct Copied {
    int member;
    const char* folder;
    const char* file;
    const char* from;  // the sibling it is a copy of
};

// One drop scenario and its expected outcome; an empty refusal means the record must be appended
// to table, and copied lists every file the drop may add besides table files.
struct DropCase {
    const char* what;
    std::string folder;                 // below the download folder
    std::string file;                   // the dropped file's name
    std::string recordName;             // the name the record holds
    size_t bytes;                       // how much of the record the file holds
    std::vector<std::string> siblings;  // files beside it
    bool alreadyQueued;                 // the target table holds the name before the drop
    std::string refusal;                // "" = appended
    DropTable table;
    std::vector<Copied> copied;  // expected on the array
};

// Every file below the array's drives, relative to the store root.
std::vector<std::string> StoreFiles(const std::string& root) {
    // Paths are made relative to the root and sorted, so files listed before the drop can be
    // matched by name against files listed after it.
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), root).string());
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

TEST(DroppedFiles, RecordsGoToTheirTableWithOnlyTheirOwnFiles) {
    constexpr size_t kWhole = sizeof(QueueRecord);
    // Sibling names take the form "<name>.<kind>+<member>_<folder>". For example
    // "12-34.data+1_data" lands on member 1 in folder "data" as "12-34.data", while "+9", "_.." or
    // a folder of the wrong kind, and the prefix "12-340", must all be left behind.
    const std::vector<DropCase> cases = {
        {"source record with its data file on member 1",
         "",
         "job_Source.db_12-34",
         "12-34",
         kWhole,
         {"12-34.data+1_data"},
         false,
         "",
         DropTable::kSource,
         {{1, "data", "12-34.data", "12-34.data+1_data"}}},
        {"archived job; image and layout files go to their own folders",
         "",
         "x_Out_Archive.db_5-6",
         "5-6",
         kWhole,
         {"5-6.image+0_source", "5-6.layout+2_layout"},
         false,
         "",
         DropTable::kOutArchive,
         {{0, "source", "5-6.image", "5-6.image+0_source"}, {2, "layout", "5-6.layout", "5-6.layout+2_layout"}}},
        {"waiting job in a state the queue cannot show",
         "",
         "job_Out.db_3-4",
         "3-4",
         kWhole,
         {},
         false,
         "",
         DropTable::kOut,
         {}},
        {"member beyond the array, a folder not the file's, a key prefix",
         "",
         "job_Source.db_12-34",
         "12-34",
         kWhole,
         {"12-34.data+9_data", "12-34.data+1_..", "12-34.data+1_source", "12-340.data+1_data"},
         false,
         "",
         DropTable::kSource,
         {}},
        {"files of another record are not taken",
         "",
         "job_Source.db_12-34",
         "99-1",
         kWhole,
         {"12-34.data+1_data"},
         false,
         "",
         DropTable::kSource,
         {}},
        {"a file naming no table",
         "",
         "notes.txt",
         "12-34",
         kWhole,
         {"12-34.data+1_data"},
         false,
         "names no queue table",
         DropTable::kSource,
         {}},
        {"a table name only in the folder's name",
         "Source.db",
         "record.bin",
         "12-34",
         kWhole,
         {},
         false,
         "names no queue table",
         DropTable::kSource,
         {}},
        {"a short record",
         "",
         "job_Source.db_12-34",
         "12-34",
         100,
         {"12-34.data+1_data"},
         false,
         "is not a whole record",
         DropTable::kSource,
         {}},
        {"a record whose name could be a path",
         "",
         "job_Source.db_12-34",
         "../../x",
         kWhole,
         {"12-34.data+1_data"},
         false,
         "holds no valid job name",
         DropTable::kSource,
         {}},
        {"a name the table already holds",
         "",
         "job_Out.db_7-8",
         "7-8",
         kWhole,
         {"7-8.layout+1_layout"},
         true,
         "is already in Out.db",
         DropTable::kOut,
         {}},
    };
    for (const DropCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new bench for every case keeps tables and files from one case out of the next.
        Bench bench(3);
        bench.tables.OpenSourceTables(*bench.array);
        bench.tables.OpenJobTables(*bench.array);
        // Taken before anything is dropped, so table files the bench creates itself are not
        // counted as copies.
        const std::vector<std::string> before = StoreFiles(bench.root.path);
        TempFolder download;
        const std::string folder = download.path + "/" + c.folder;
        fs::create_directories(folder);
        const std::string path = folder + "/" + c.file;
        QueueRecord record = MakeRecord(c.recordName, 1);
        // State 9 is stored in the dropped record; the Out table is expected to turn it into
        // kJobPaused on append.
        record.Job().state = 9;
        // Only c.bytes of the record are written, so the 100-byte case leaves a file shorter than
        // one QueueRecord.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(&record), std::streamsize(c.bytes));
        for (const std::string& s : c.siblings) WriteText(folder + "/" + s, "payload " + s);
        DroppedFileExecutor executor(*bench.array, bench.tables, *bench.maintenance);
        QueueDatabase& table = executor.Table(c.table);
        // The duplicate is appended before the count is taken, so a refused drop must leave the
        // count unchanged.
        if (c.alreadyQueued) table.Append(MakeRecord(c.recordName, 1), true);
        const int32_t count = table.Count();

        // The planner treats a member as present when the array gives it a nonzero letter; with
        // three disks, member 9 has none.
        const DropResult result =
            executor.Execute(PlanDroppedFile(path, [&](int m) { return bench.array->Letter(m) != 0; }));

        EXPECT_EQ(result.appended, c.refusal.empty());
        EXPECT_EQ(result.refusal, c.refusal);
        // The table grows by exactly one on acceptance and not at all on refusal.
        ASSERT_EQ(table.Count(), count + (c.refusal.empty() ? 1 : 0));
        if (c.refusal.empty()) {
            QueueDatabase::Guard lock({&table});
            const QueueRecord& added = *table.At(table.Count() - 1);
            EXPECT_EQ(std::string(added.Name()), c.recordName);
            if (c.table == DropTable::kOut) {
                EXPECT_EQ(added.Job().state, kJobPaused);
            }
        }
        // Nothing but the expected copies (and table files) is written on the array.
        std::vector<std::string> expected;
        // Each expected copy must exist on its member with the sibling's exact text.
        for (const Copied& copy : c.copied) {
            const std::string target = bench.MemberFile(copy.member, copy.folder, copy.file);
            EXPECT_EQ(ReadText(target), std::string("payload ") + copy.from) << target;
            expected.push_back(fs::relative(target, bench.root.path).string());
        }
        // Every file that is new since the start, other than .db and .db.gen table files, must be
        // one of the expected copies.
        for (const std::string& file : StoreFiles(bench.root.path)) {
            if (std::find(before.begin(), before.end(), file) != before.end()) continue;
            if (file.ends_with(".db") || file.ends_with(".db.gen")) continue;
            EXPECT_NE(std::find(expected.begin(), expected.end(), file), expected.end()) << "written: " << file;
        }
    }
}

TEST(DroppedFiles, ALongPathIsNoLimit) {
    Bench bench(3);
    TempFolder download;
    const std::string folder = download.path + "/" + std::string(120, 'a') + "/" + std::string(120, 'b');
    fs::create_directories(folder);
    // The file name names the Source_Trash table and the sibling "+2_source" sends its image to
    // member 2's source folder.
    const std::string path = folder + "/job_Source_Trash.db_1-2";
    const QueueRecord record = MakeRecord("1-2", 1);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(&record), sizeof record);
    WriteText(folder + "/1-2.image+2_source", "image");
    // Two 120-character folders plus the file name keep the path above 250 characters whatever the
    // download folder's own length.
    ASSERT_GT(path.size(), 250u);
    DroppedFileExecutor executor(*bench.array, bench.tables, *bench.maintenance);
    const DropResult result =
        executor.Execute(PlanDroppedFile(path, [&](int m) { return bench.array->Letter(m) != 0; }));
    EXPECT_TRUE(result.appended) << result.refusal;
    EXPECT_EQ(bench.tables.sourceTrash.Count(), 1);
    EXPECT_EQ(ReadText(bench.MemberFile(2, "source", "1-2.image")), "image");
}
