#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <thread>

#include "engine/queues/SourceDeletion.h"
#include "framework/core/log/ZKFlog.h"
#include "queue_fixture.h"

using namespace jx;

namespace {

using namespace queuetest;

std::vector<QueueRecord> ReadFileRecords(const std::string& path) {
    const std::string bytes = ReadText(path);
    std::vector<QueueRecord> records(bytes.size() / sizeof(QueueRecord));
    if (!records.empty())
        std::memcpy(static_cast<void*>(records.data()), bytes.data(), records.size() * sizeof(QueueRecord));
    return records;
}

// Every operation on a table shown in normal and in reversed order. The table starts as the
// view "a1 b2 c3 d4 c5" (b and d selected) and is saved; "other" starts empty and saved.
TEST(queue_Operations, EveryOperationInNormalAndReversedOrder) {
    struct Case {
        const char* label;
        std::function<int32_t(QueueDatabase&, QueueDatabase&)> op;
        int32_t result;
        const char* view;
        const char* reversedView;  // null: as view
        const char* other;
        const char* reversedOther;  // null: as other
        bool tableSaved;
        bool otherSaved;
    };
    const QueueRecord x = MakeRecord("x", 9);
    const Case cases[] = {
        {"remove", [](auto& t, auto&) { return t.Remove(1, true); }, 4, "a1 c3 d4 c5", nullptr, "", nullptr, true,
         false},
        {"remove out of range", [](auto& t, auto&) { return t.Remove(5, true); }, -1, "a1 b2 c3 d4 c5", nullptr, "",
         nullptr, false, false},
        {"swap", [](auto& t, auto&) { return t.Swap(0, 4); }, 5, "c5 b2 c3 d4 a1", nullptr, "", nullptr, false, false},
        {"swap out of range", [](auto& t, auto&) { return t.Swap(0, 5); }, -1, "a1 b2 c3 d4 c5", nullptr, "", nullptr,
         false, false},
        {"move down", [](auto& t, auto&) { return t.Move(0, 3); }, 5, "b2 c3 d4 a1 c5", nullptr, "", nullptr, false,
         false},
        {"move up", [](auto& t, auto&) { return t.Move(4, 1); }, 5, "a1 c5 b2 c3 d4", nullptr, "", nullptr, false,
         false},
        {"move out of range", [](auto& t, auto&) { return t.Move(-1, 0); }, -1, "a1 b2 c3 d4 c5", nullptr, "", nullptr,
         false, false},
        {"compact", [](auto& t, auto&) { return t.Compact(true); }, 3, "a1 c3 c5", nullptr, "", nullptr, true, false},
        {"insert at 0", [x](auto& t, auto&) { return t.InsertAt(x, 0, true); }, 0, "x9 a1 b2 c3 d4 c5",
         "a1 b2 c3 d4 c5 x9", "", nullptr, true, false},
        {"insert past the end", [x](auto& t, auto&) { return t.InsertAt(x, 6, true); }, -1, "a1 b2 c3 d4 c5", nullptr,
         "", nullptr, false, false},
        {"append", [x](auto& t, auto&) { return t.Append(x, false); }, 5, "a1 b2 c3 d4 c5 x9", "x9 a1 b2 c3 d4 c5", "",
         nullptr, false, false},
        {"move to", [](auto& t, auto& o) { return QueueDatabase::MoveTo(t, 1, o, true); }, 4, "a1 c3 d4 c5", nullptr,
         "b2", nullptr, true, true},
        {"move to, source not saved", [](auto& t, auto& o) { return QueueDatabase::MoveTo(t, 0, o, false); }, 4,
         "b2 c3 d4 c5", nullptr, "a1", nullptr, false, true},
        {"move to out of range", [](auto& t, auto& o) { return QueueDatabase::MoveTo(t, 9, o, true); }, -1,
         "a1 b2 c3 d4 c5", nullptr, "", nullptr, false, false},
        {"move by name", [](auto& t, auto& o) { return QueueDatabase::MoveByName(t, "c", o); }, 3, "a1 b2 d4", nullptr,
         "c3 c5", "c5 c3", false, true},
        {"move selected", [](auto& t, auto& o) { return QueueDatabase::MoveSelected(t, 0, 5, o, true); }, 3, "a1 c3 c5",
         nullptr, "b2 d4", nullptr, true, true},
        {"move selected of a part", [](auto& t, auto& o) { return QueueDatabase::MoveSelected(t, 0, 2, o, false); }, 4,
         "a1 c3 d4 c5", nullptr, "b2", nullptr, false, false},
        {"move selected, none selected", [](auto& t, auto& o) { return QueueDatabase::MoveSelected(t, 2, 3, o, true); },
         5, "a1 b2 c3 d4 c5", nullptr, "", nullptr, true, true},
        {"clear", [](auto& t, auto&) { return t.Clear(true); }, 0, "", nullptr, "", nullptr, true, false},
    };
    for (const bool reversed : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.label) + (reversed ? " (reversed)" : ""));
            Bench bench(2);
            QueueDatabase table(QueueDatabase::kRankOut), other(QueueDatabase::kRankOutPrinted);
            table.Open(bench.array.get(), "T.db", false, false);
            other.Open(bench.array.get(), "O.db", false, false);
            std::vector<QueueRecord> start = {MakeRecord("a", 1), MakeRecord("b", 2, 1), MakeRecord("c", 3),
                                              MakeRecord("d", 4, 1), MakeRecord("c", 5)};
            if (reversed) {
                table.SetOrder(QueueDatabase::kReversed);
                std::reverse(start.begin(), start.end());
            }
            for (size_t i = 0; i < start.size(); ++i) table.InsertAt(start[i], static_cast<int32_t>(i), false);
            ASSERT_EQ(ViewText(table), "a1 b2 c3 d4 c5");
            table.Save();
            other.Save();

            EXPECT_EQ(c.op(table, other), c.result);
            EXPECT_EQ(ViewText(table), reversed && c.reversedView ? c.reversedView : c.view);
            EXPECT_EQ(ViewText(other), reversed && c.reversedOther ? c.reversedOther : c.other);

            for (QueueDatabase* t : {&table, &other}) {
                QueueDatabase::Guard lock({t});
                float total = 0;
                for (int32_t i = 0; i < t->Count(); ++i) total += t->At(i)->sizeMB;
                EXPECT_FLOAT_EQ(t->TotalMB(), total);
            }
            // Records that reached another table carry no live bytes; the rest is kept.
            {
                QueueDatabase::Guard lock({&other});
                for (int32_t i = 0; i < other.Count(); ++i) {
                    const QueueRecord& r = *other.At(i);
                    EXPECT_EQ(r.liveJob, 0u);
                    EXPECT_EQ(r.busy + r.selected + r.scratch[0], 0);
                    EXPECT_EQ(r.runTime[0], 9);
                }
            }
            const size_t tableOnDisk = ReadFileRecords(bench.Db(0, "T.db")).size();
            const size_t otherOnDisk = ReadFileRecords(bench.Db(0, "O.db")).size();
            EXPECT_EQ(tableOnDisk, c.tableSaved ? static_cast<size_t>(table.Count()) : 5u);
            EXPECT_EQ(otherOnDisk, c.otherSaved ? static_cast<size_t>(other.Count()) : 0u);
        }
    }
}

TEST(queue_Operations, RunTimeBytesOfAppendInsertAndSelectedState) {
    QueueDatabase table;
    table.Open(nullptr, nullptr, false, false);
    QueueRecord record = MakeRecord("a", 1, 1);
    record.timeAdded = 12;
    table.InsertAt(record, 0, false);
    table.Append(record, false);
    table.Append(MakeRecord("b", 1, 0), false);
    QueueDatabase::Guard lock({&table});
    // InsertAt keeps the record as it is, Append clears its live bytes and stamps it.
    EXPECT_EQ(table.At(0)->busy, 1);
    EXPECT_EQ(table.At(0)->liveJob, 77u);
    EXPECT_EQ(table.At(0)->timeAdded, 12u);
    EXPECT_EQ(table.At(1)->busy, 0);
    EXPECT_EQ(table.At(1)->liveJob, 0u);
    EXPECT_GT(table.At(1)->timeAdded, 1000000000u);
    EXPECT_EQ(table.At(1)->runTime[0], 9);

    table.At(1)->selected = 1;
    table.At(0)->busy = 1;
    EXPECT_EQ(table.SetSelectedState(0, 2, kJobPaused, false), 3);
    EXPECT_EQ(table.At(0)->Job().state, kJobPaused);  // selected
    EXPECT_EQ(table.At(1)->Job().state, kJobPaused);
    EXPECT_EQ(table.At(2)->Job().state, kJobReady);  // outside the range
    for (int i = 0; i < 2; ++i) EXPECT_EQ(table.At(i)->busy + table.At(i)->selected, 0);
    EXPECT_EQ(table.At(2)->busy, 0);  // appended, so already clear

    uint32_t size = 0;
    auto copy = table.FindCopy("b", &size);
    ASSERT_TRUE(copy);
    EXPECT_EQ(size, 40960u);
    EXPECT_EQ(copy->Name(), "b");
    EXPECT_FALSE(table.FindCopy("zz", &size));
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(table.IndexOf("b"), 2);
    EXPECT_EQ(table.IndexOf("zz"), -1);
    EXPECT_EQ(table.Find("zz"), nullptr);
}

TEST(queue_Operations, ReversedTableShowsNewestFirst) {
    QueueDatabase printed(QueueDatabase::kRankOutPrinted);
    printed.Open(nullptr, nullptr, false, false);
    printed.SetOrder(QueueDatabase::kReversed);
    printed.Append(MakeRecord("old", 1), false);
    printed.Append(MakeRecord("new", 1), false);
    QueueDatabase::Guard lock({&printed});
    EXPECT_EQ(printed.At(0)->Name(), "new");
    EXPECT_EQ(printed.Physical(0), 1);
    EXPECT_EQ(printed.Physical(2), -1);
}

TEST(queue_LiveJobs, TheReceivingRecordsJobIsLetGoWhenItLeaves) {
    Bench bench(2);
    bench.tables.OpenSourceTables(*bench.array);
    auto job = std::make_shared<StoredJob>(bench.environment);
    job->Init(nullptr, false);
    std::snprintf(job->Header().title, sizeof job->Header().title, "arriving");
    QueueDatabase& receiving = bench.tables.receiving;
    // The job has no name yet: give the record one the move can find.
    QueueRecord record = MakeRecord("100-1", 0);
    const int32_t index = receiving.Append(record, false);
    receiving.AttachJob(index, job);
    {
        QueueDatabase::Guard lock({&receiving});
        EXPECT_EQ(receiving.LiveJob(*receiving.At(0)), job);
    }
    EXPECT_EQ(job.use_count(), 2);
    EXPECT_EQ(QueueDatabase::MoveByName(receiving, "100-1", bench.tables.source), 0);
    EXPECT_EQ(job.use_count(), 1);
    const std::vector<QueueRecord> stored = ReadFileRecords(bench.Db(0, "Source.db"));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].liveJob, 0u);
    EXPECT_EQ(bench.tables.source.LiveJob(stored[0]), nullptr);

    receiving.AttachJob(receiving.Append(record, false), job);
    EXPECT_EQ(job.use_count(), 2);
    receiving.Remove(0, false);
    EXPECT_EQ(job.use_count(), 1);
}

// ---- Opening and saving ----

TEST(queue_Open, DamagedFileRaises200AndIsKeptAsideWhenNoSoundCopyExists) {
    Bench bench(2);
    WriteText(bench.Db(0, "Out.db"), std::string(40961, 'x'));
    std::vector<int> raised;
    QueueDatabase table;
    table.SetErrorHandler([&](int32_t code, const char*) { raised.push_back(code); });
    EXPECT_FALSE(table.Open(bench.array.get(), "Out.db", true, false));
    EXPECT_EQ(raised, std::vector<int>{200});
    EXPECT_EQ(table.Count(), 0);
    // Still usable, and its first save does not destroy the damaged file.
    table.Lock();
    EXPECT_EQ(table.Append(MakeRecord("a", 1), true), 0);
    table.Unlock();
    EXPECT_EQ(SavedRecords(bench.Db(0, "Out.db")), 1);
    EXPECT_EQ(FileSize(bench.Db(0, "Out.db.damaged")), 40961u);
}

// A failed array's disks are only read at start-up (a missing disk may come back); the damaged
// copy is still kept aside before the first save replaces it.
TEST(queue_Open, AFailedArrayIsOnlyReadAtStartUp) {
    Bench bench(2);
    WriteText(bench.Db(0, "Out.db"), std::string(40961, 'x'));
    bench.RemoveDisk('E');
    bench.Setup();
    ASSERT_EQ(bench.array->Health(), DiskArray::kFailed);
    std::vector<int> raised;
    QueueDatabase table;
    table.SetErrorHandler([&](int32_t code, const char*) { raised.push_back(code); });
    EXPECT_FALSE(table.Open(bench.array.get(), "Out.db", true, false));
    EXPECT_EQ(raised, std::vector<int>{200});
    EXPECT_EQ(FileSize(bench.Db(0, "Out.db")), 40961u);
    EXPECT_FALSE(fs::exists(bench.Db(0, "Out.db.damaged")));
    EXPECT_EQ(table.Append(MakeRecord("a", 1), true), 0);
    EXPECT_EQ(FileSize(bench.Db(0, "Out.db.damaged")), 40961u);
    EXPECT_EQ(SavedRecords(bench.Db(0, "Out.db")), 1);
}

// The read-from member has no copy (a replaced disk) and the only other one is damaged: the
// operator is told, and the damaged file survives the next save.
TEST(queue_Open, DamagedSecondCopyIsReportedWhenTheReadFromMemberHasNone) {
    Bench bench(3);
    WriteText(bench.Db(1, "Out.db"), std::string(40961, 'x'));
    std::vector<int> raised;
    QueueDatabase table;
    table.SetErrorHandler([&](int32_t code, const char*) { raised.push_back(code); });
    EXPECT_FALSE(table.Open(bench.array.get(), "Out.db", true, false));
    EXPECT_EQ(raised, std::vector<int>{200});
    EXPECT_EQ(table.Count(), 0);
    EXPECT_EQ(table.Append(MakeRecord("a", 1), true), 0);
    EXPECT_EQ(SavedRecords(bench.Db(1, "Out.db")), 1);
    EXPECT_EQ(FileSize(bench.Db(1, "Out.db.damaged")), 40961u);
}

TEST(queue_Open, ParityArrayUsesTheSoundCopy) {
    struct Case {
        const char* label;
        bool damageMember0;
        bool removeMember0;
        size_t expected;
        bool raised;
    };
    const Case cases[] = {
        {"damaged on the read-from member", true, false, 2, true},
        {"missing on the read-from member (a replaced disk)", false, true, 2, false},
        {"both sound", false, false, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Bench bench(3);
        QueueDatabase writer;
        writer.Open(bench.array.get(), "Source.db", false, false);
        writer.Append(MakeRecord("a", 1), false);
        writer.Append(MakeRecord("b", 2), true);
        ASSERT_EQ(ReadText(bench.Db(0, "Source.db")), ReadText(bench.Db(1, "Source.db")));
        if (c.damageMember0) WriteText(bench.Db(0, "Source.db"), std::string(100, 'x'));
        if (c.removeMember0) fs::remove(bench.Db(0, "Source.db"));
        std::vector<int> raised;
        QueueDatabase table;
        table.SetErrorHandler([&](int32_t code, const char*) { raised.push_back(code); });
        table.Open(bench.array.get(), "Source.db", true, false);
        EXPECT_EQ(static_cast<size_t>(table.Count()), c.expected);
        EXPECT_EQ(!raised.empty(), c.raised);
        EXPECT_FLOAT_EQ(table.TotalMB(), 3);
        // The next save repairs the first copy.
        table.Save();
        EXPECT_EQ(ReadText(bench.Db(0, "Source.db")), ReadText(bench.Db(1, "Source.db")));
        EXPECT_EQ(SavedRecords(bench.Db(0, "Source.db")), 2);
    }
}

// A power cut between the saves of the two copies: the newer whole copy is the table and the
// other is written from it at once, so losing either disk later loses no record.
TEST(queue_Open, CopiesThatDifferAfterACutAreBroughtLevel) {
    for (const int newer : {0, 1}) {
        SCOPED_TRACE("newer copy on member " + std::to_string(newer));
        Bench bench(3);
        QueueDatabase writer;
        writer.Open(bench.array.get(), "Source.db", false, false);
        writer.Append(MakeRecord("a", 1), true);
        const TableCopy old = TableCopy::Read(bench.Db(0, "Source.db"));
        writer.Append(MakeRecord("b", 2), true);
        const int stale = 1 - newer;
        old.Write(bench.Db(stale, "Source.db"));
        const auto now = fs::last_write_time(bench.Db(newer, "Source.db"));
        fs::last_write_time(bench.Db(stale, "Source.db"), now - std::chrono::seconds(5));
        QueueDatabase table;
        table.Open(bench.array.get(), "Source.db", true, false);
        EXPECT_EQ(ViewText(table), "a1 b2");
        EXPECT_EQ(TableCopy::Read(bench.Db(0, "Source.db")), TableCopy::Read(bench.Db(1, "Source.db")));
        // The disk that held the newer copy is lost.
        fs::remove(bench.Db(newer, "Source.db"));
        QueueDatabase later;
        later.Open(bench.array.get(), "Source.db", true, false);
        EXPECT_EQ(ViewText(later), "a1 b2");
    }
}

// Which copy is the table: the one of the later save, whatever the files' times say (the program
// sets the clock, so a save after a step back looks older), and the read-from member's when both
// hold the same save. A copy whose count cannot be read is read as the oldest save, never taken
// for damaged; one whose records are not those its count's save wrote is not read over one whose
// are. A copy not read is kept aside unless it is a proven save older than the one read. Tables saved before saves were
// counted, those with the stamp after their records, and stamps without the records' checksum (the versions before)
// still load; a save writes every table file as whole records, its stamp with the checksum.
TEST(queue_Open, CopiesAreOrderedByTheirSaveNeverByFileTimes) {
    TableCopy first, second;  // the saves of "a1" and "a1 b2" as the program writes them
    {
        Bench bench(3);
        QueueDatabase writer;
        writer.Open(bench.array.get(), "Source.db", false, false);
        writer.Append(MakeRecord("a", 1), true);
        first = TableCopy::Read(bench.Db(0, "Source.db"));
        writer.Append(MakeRecord("b", 2), true);
        second = TableCopy::Read(bench.Db(0, "Source.db"));
    }
    ASSERT_EQ(first.records.size(), sizeof(QueueRecord));
    ASSERT_EQ(second.stamp.size(), sizeof(QueueTableStamp));
    TableCopy corrupt = second;
    corrupt.stamp.back() ^= 0x01;  // the stamp's check
    TableCopy corruptInFile = second.StampInFile();
    corruptInFile.records.back() ^= 0x01;
    const TableCopy cutShort{second.records.substr(0, second.records.size() - 10), second.stamp};
    // The records of the later save are on the disk, its stamp is not yet.
    const TableCopy cutBeforeStamp{second.records, first.stamp};
    // Records that are not those their stamp's save wrote, on both members.
    TableCopy changedByte = second;
    changedByte.records[100] ^= 0x20;
    const TableCopy fewerRecords{first.records, second.stamp};
    struct Case {
        const char* label;
        TableCopy member0, member1;
        int looksNewer;  // the member whose file has the later time
        const char* view;
        bool readOther;  // "read the copy on member 1" is logged
        bool levelled;   // a copy is brought to the one read
        bool keptAside;  // member 0's file is kept as Source.db.damaged
        bool raised;
        uint64_t nextSave;
    };
    const Case cases[] = {
        {"both saved before saves were counted", second.Uncounted(), first.Uncounted(), 1, "a1 b2", false, true, false,
         false, 1},
        {"a counted save beats an uncounted one", second.Uncounted(), first, 0, "a1", true, true, true, false, 2},
        {"the same save on both", second, second, 1, "a1 b2", false, false, false, false, 3},
        {"the later save on member 0", second, first, 1, "a1 b2", false, true, false, false, 3},
        {"the later save on member 1", first, second, 0, "a1 b2", true, true, false, false, 3},
        {"the later save's stamp fails its check", corrupt, first, 0, "a1", true, true, true, false, 2},
        {"the stamp fails its check, the other holds the same save", corrupt, second, 0, "a1 b2", true, true, false,
         false, 3},
        {"both stamps fail their check", corrupt, corrupt, 1, "a1 b2", false, true, false, false, 1},
        {"the later save is cut short", first, cutShort, 0, "a1", false, true, false, false, 2},
        // Not the save its stamp names: the whole save of before is read, the newer records kept.
        {"cut between the records and the stamp", cutBeforeStamp, first, 1, "a1", true, true, true, false, 2},
        // Both fail: the one with more whole records is read.
        {"neither copy is the save its stamp names", fewerRecords, changedByte, 1, "a1 b2", true, true, true, false, 3},
        {"stamps without the records' checksum, the later on member 1", first.Earlier(), second.Earlier(), 0, "a1 b2",
         true, true, true, false, 3},
        {"stamps without the records' checksum, the same save", second.Earlier(), second.Earlier(), 0, "a1 b2", false,
         false, false, false, 3},
        {"stamps after the records, the later on member 1", first.StampInFile(), second.StampInFile(), 0, "a1 b2", true,
         true, true, false, 3},
        {"stamps after the records, the same save", second.StampInFile(), second.StampInFile(), 0, "a1 b2", false,
         false, false, false, 3},
        {"a stamp after the records fails its check", corruptInFile, first.StampInFile(), 0, "a1", true, true, true,
         false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Bench bench(3);
        c.member0.Write(bench.Db(0, "Source.db"));
        c.member1.Write(bench.Db(1, "Source.db"));
        const auto now = fs::file_time_type::clock::now();
        fs::last_write_time(bench.Db(c.looksNewer, "Source.db"), now);
        fs::last_write_time(bench.Db(1 - c.looksNewer, "Source.db"), now - std::chrono::hours(1));
        const uint64_t logFrom = zkf::TheLog().TotalCount();
        std::vector<int> raised;
        QueueDatabase table;
        table.SetErrorHandler([&](int32_t code, const char*) { raised.push_back(code); });
        table.Open(bench.array.get(), "Source.db", true, false);
        EXPECT_EQ(ViewText(table), c.view);
        EXPECT_EQ(!raised.empty(), c.raised);
        int readOther = 0, levelled = 0;
        for (const zkf::LogEntry& entry : zkf::TheLog().Snapshot(logFrom)) {
            const std::string text = entry.text;
            readOther += text.find("Source.db: read the copy on member 1") != std::string::npos;
            levelled += text.find("Source.db: the copy on member") != std::string::npos ||
                        text.find("Source.db: the save count on member") != std::string::npos;
        }
        EXPECT_EQ(readOther, c.readOther ? 1 : 0);
        EXPECT_EQ(levelled > 0, c.levelled);
        EXPECT_EQ(fs::exists(bench.Db(0, "Source.db.damaged")), c.keptAside);
        if (c.keptAside) {
            EXPECT_EQ(ReadText(bench.Db(0, "Source.db.damaged")), c.member0.records);
        }
        EXPECT_EQ(TableCopy::Read(bench.Db(0, "Source.db")).Normal(),
                  TableCopy::Read(bench.Db(1, "Source.db")).Normal());
        // A second start reads the same and writes nothing more.
        {
            const uint64_t again = zkf::TheLog().TotalCount();
            QueueDatabase reread;
            reread.Open(bench.array.get(), "Source.db", true, false);
            EXPECT_EQ(ViewText(reread), c.view);
            EXPECT_TRUE(zkf::TheLog().Snapshot(again).empty());
        }
        // The count goes on from the latest save found, on both copies, beside whole records.
        table.Save();
        EXPECT_EQ(TableCopy::Read(bench.Db(0, "Source.db")), TableCopy::Read(bench.Db(1, "Source.db")));
        for (int member : {0, 1}) EXPECT_EQ(FileSize(bench.Db(member, "Source.db")) % sizeof(QueueRecord), 0u);
        const std::string read = Reader("db --kind source " + bench.Db(1, "Source.db"));
        EXPECT_TRUE(read.ends_with("\nsave=" + std::to_string(c.nextSave) + "\n")) << read;
    }
}

// Member 0's copy of a table changed after a clean stop: emptied, cut to fewer whole records, or
// one byte of a record changed. Its records are not those its count file says the save wrote,
// so the loaders read member 1's, keep member 0's file as NAME.damaged, log it, and write it from
// member 1; no table is reported damaged (the table itself is whole). Every file-backed table
// the operator sees.
TEST(queue_Open, ACopyThatIsNotItsSaveGivesWayInEveryTable) {
    struct Damage {
        const char* label;
        std::function<std::string(const std::string&)> apply;
    };
    const Damage damages[] = {
        {"emptied", [](const std::string&) { return std::string(); }},
        {"cut to fewer whole records", [](const std::string& bytes) { return bytes.substr(0, sizeof(QueueRecord)); }},
        {"a byte changed",
         [](std::string bytes) {
             bytes[sizeof(QueueRecord) + 40418] ^= 0x4C;  // copies 3 -> 79 in a job table
             return bytes;
         }},
    };
    const char* const tableNames[] = {"Source.db",      "Source_Archive.db", "Source_Trash.db", "Out.db",
                                      "Out_Printed.db", "Out_Archive.db",    "Out_Trash.db"};
    const auto tableOf = [](QueueTables& tables, const std::string& name) -> QueueDatabase& {
        for (QueueDatabase* table : {&tables.source, &tables.sourceArchive, &tables.sourceTrash, &tables.out,
                                     &tables.outPrinted, &tables.outArchive, &tables.outTrash})
            if (table->Name() == name) return *table;
        return tables.receiving;
    };
    for (const char* name : tableNames) {
        for (const Damage& damage : damages) {
            SCOPED_TRACE(std::string(name) + ": " + damage.label);
            Bench bench(3);
            bench.maintenance->LoadSourceQueues();
            bench.maintenance->LoadJobQueues();
            QueueDatabase& written = tableOf(bench.tables, name);
            ASSERT_EQ(written.Name(), name);
            for (const char* record : {"a", "b", "c"}) {
                QueueRecord added = MakeRecord(record, 1);
                added.Job().copiesWanted = 3;
                written.Append(added, false);
            }
            ASSERT_TRUE(written.Save());
            const std::string sound = ReadText(bench.Db(1, name));
            const std::string damaged = damage.apply(ReadText(bench.Db(0, name)));
            WriteText(bench.Db(0, name), damaged);

            const uint64_t logFrom = zkf::TheLog().TotalCount();
            QueueTables tables;
            std::vector<std::string> raised;
            for (QueueDatabase* table : {&tables.source, &tables.sourceArchive, &tables.sourceTrash, &tables.out,
                                         &tables.outPrinted, &tables.outArchive, &tables.outTrash})
                table->SetErrorHandler([&](int32_t, const char* table) { raised.emplace_back(table); });
            CatalogueMaintenance maintenance(*bench.array, bench.environment, bench.layouts, tables, nullptr);
            maintenance.LoadSourceQueues();
            maintenance.LoadJobQueues();
            QueueDatabase& read = tableOf(tables, name);
            EXPECT_EQ(read.Count(), 3);
            {
                QueueDatabase::Guard lock({&read});
                for (int32_t i = 0; i < read.Count(); ++i) EXPECT_EQ(read.At(i)->Job().copiesWanted, 3);
            }
            EXPECT_TRUE(raised.empty());
            EXPECT_EQ(ReadText(bench.Db(0, name)), sound);
            EXPECT_EQ(ReadText(bench.Db(1, name)), sound);
            EXPECT_EQ(SavedRecords(bench.Db(0, name)), 3);
            EXPECT_EQ(SavedRecords(bench.Db(1, name)), 3);
            ASSERT_TRUE(fs::exists(bench.Db(0, std::string(name) + ".damaged")));
            EXPECT_EQ(ReadText(bench.Db(0, std::string(name) + ".damaged")), damaged);
            int logged = 0;
            for (const zkf::LogEntry& entry : zkf::TheLog().Snapshot(logFrom))
                logged += std::string(entry.text) == std::string(name) +
                                                         ": the copy on member 0 is damaged (its records are not "
                                                         "those its save wrote)";
            EXPECT_EQ(logged, 1);
        }
    }
}

// The copies of a table ranked by what proves them, on either member: whole records nothing
// speaks against (no count file, or one of the earlier form counting as many) are read over a
// copy that fails its proof, and of two that fail at the same save the one with more whole
// records is read. The copy not read is kept as NAME.damaged before it is written over.
TEST(queue_Open, TableCopiesAreRankedByWhatProvesThem) {
    const auto byteChanged = [](std::string bytes) {
        bytes[sizeof(QueueRecord) + 100] ^= 0x20;  // a thumbnail byte of the second record
        return bytes;
    };
    struct Case {
        const char* label;
        std::function<TableCopy(const TableCopy&)> read, notRead;
    };
    const Case cases[] = {
        {"no count file; the other emptied", [](const TableCopy& s) { return s.Uncounted(); },
         [](const TableCopy& s) {
             return TableCopy{"", s.stamp};
         }},
        {"no count file; the other cut to one record", [](const TableCopy& s) { return s.Uncounted(); },
         [](const TableCopy& s) {
             return TableCopy{s.records.substr(0, sizeof(QueueRecord)), s.stamp};
         }},
        {"no count file; the other has a byte changed", [](const TableCopy& s) { return s.Uncounted(); },
         [&](const TableCopy& s) {
             return TableCopy{byteChanged(s.records), s.stamp};
         }},
        {"earlier count files; the other emptied beside its count", [](const TableCopy& s) { return s.Earlier(); },
         [](const TableCopy& s) {
             return TableCopy{"", s.EarlierStamp()};
         }},
        {"both fail at the same save; the other emptied",
         [&](const TableCopy& s) {
             return TableCopy{byteChanged(s.records), s.stamp};
         },
         [](const TableCopy& s) {
             return TableCopy{"", s.stamp};
         }},
    };
    const char* const tableNames[] = {"Source.db",      "Source_Archive.db", "Source_Trash.db", "Out.db",
                                      "Out_Printed.db", "Out_Archive.db",    "Out_Trash.db"};
    const auto tableOf = [](QueueTables& tables, const std::string& name) -> QueueDatabase& {
        for (QueueDatabase* table : {&tables.source, &tables.sourceArchive, &tables.sourceTrash, &tables.out,
                                     &tables.outPrinted, &tables.outArchive, &tables.outTrash})
            if (table->Name() == name) return *table;
        return tables.receiving;
    };
    for (const char* name : tableNames) {
        for (const Case& c : cases) {
            for (const int readMember : {0, 1}) {
                SCOPED_TRACE(std::string(name) + ": " + c.label + ", read from member " + std::to_string(readMember));
                Bench bench(3);
                bench.maintenance->LoadSourceQueues();
                bench.maintenance->LoadJobQueues();
                QueueDatabase& written = tableOf(bench.tables, name);
                for (const char* record : {"a", "b", "c"}) written.Append(MakeRecord(record, 1), false);
                ASSERT_TRUE(written.Save());
                const TableCopy sound = TableCopy::Read(bench.Db(0, name));
                const TableCopy read = c.read(sound), notRead = c.notRead(sound);
                read.Write(bench.Db(readMember, name));
                notRead.Write(bench.Db(1 - readMember, name));

                QueueTables tables;
                std::vector<std::string> raised;
                for (QueueDatabase* table : {&tables.source, &tables.sourceArchive, &tables.sourceTrash, &tables.out,
                                             &tables.outPrinted, &tables.outArchive, &tables.outTrash})
                    table->SetErrorHandler([&](int32_t, const char* table) { raised.emplace_back(table); });
                CatalogueMaintenance maintenance(*bench.array, bench.environment, bench.layouts, tables, nullptr);
                maintenance.LoadSourceQueues();
                maintenance.LoadJobQueues();
                EXPECT_EQ(tableOf(tables, name).Count(), 3);
                EXPECT_TRUE(raised.empty());
                for (int member : {0, 1}) EXPECT_EQ(ReadText(bench.Db(member, name)), read.records);
                const std::string aside = bench.Db(1 - readMember, std::string(name) + ".damaged");
                ASSERT_TRUE(fs::exists(aside));
                EXPECT_EQ(ReadText(aside), notRead.records);
                EXPECT_FALSE(fs::exists(bench.Db(readMember, std::string(name) + ".damaged")));
            }
        }
    }
}

// A member back after a run without it holds the table of before that run: it is read only
// when no member present holds whole records, and it is not written while it is behind.
TEST(queue_Open, AReturningMembersCopyIsReadOnlyWhenNoOtherCanBe) {
    struct Case {
        const char* label;
        std::string appendedOnD;
        const char* view;
        bool readBehind;
        uint64_t nextSave;  // past every count that can be read, the one behind included
    };
    const Case cases[] = {
        {"D's copy whole", "", "a1 b2", false, 3},
        {"D's copy whole, its count damaged", "", "a1 b2", false, 2},
        {"D's copy cut short", "xx", "a1", true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Bench bench(3);
        const auto start = [&] {
            DiskArrayOptions options;
            options.driveFolder = [&bench](char letter) {
                return fs::exists(bench.Drive(letter)) ? bench.Drive(letter) : std::string();
            };
            auto array = std::make_unique<DiskArray>(options);
            array->SetupDiskArray();
            return array;
        };
        {
            QueueDatabase writer;
            writer.Open(bench.array.get(), "Source.db", false, false);
            writer.Append(MakeRecord("a", 1), true);
        }
        fs::rename(bench.Drive('E'), bench.Drive('E') + "-away");
        {
            auto degraded = start();
            QueueDatabase writer;
            writer.Open(degraded.get(), "Source.db", false, false);
            writer.Append(MakeRecord("b", 2), true);
        }
        fs::rename(bench.Drive('E') + "-away", bench.Drive('E'));
        const TableCopy onE = TableCopy::Read(bench.Db(1, "Source.db"));
        if (std::string(c.label).find("count damaged") != std::string::npos) {
            std::string stamp = ReadText(bench.Db(0, "Source.db.gen"));
            stamp.back() ^= 0x01;
            WriteText(bench.Db(0, "Source.db.gen"), stamp);
        }
        if (!c.appendedOnD.empty()) WriteText(bench.Db(0, "Source.db"), ReadText(bench.Db(0, "Source.db")) + "xx");
        auto back = start();
        ASSERT_EQ(back->MissingIndex(), 1);
        ASSERT_TRUE(back->MemberBehind(1));
        const uint64_t logFrom = zkf::TheLog().TotalCount();
        QueueDatabase table;
        table.SetErrorHandler([](int32_t, const char*) {});
        table.Open(back.get(), "Source.db", true, false);
        EXPECT_EQ(ViewText(table), c.view);
        int readBehind = 0;
        for (const zkf::LogEntry& entry : zkf::TheLog().Snapshot(logFrom))
            readBehind += std::string(entry.text).find("read the copy on member 1, which missed a run of the array") !=
                          std::string::npos;
        EXPECT_EQ(readBehind, c.readBehind ? 1 : 0);
        EXPECT_EQ(TableCopy::Read(bench.Db(1, "Source.db")), onE);
        table.Save();
        const std::string read = Reader("db --kind source " + bench.Db(0, "Source.db"));
        EXPECT_TRUE(read.ends_with("\nsave=" + std::to_string(c.nextSave) + "\n")) << read;
    }
}

TEST(queue_Open, SkipReadingAndClearing) {
    Bench bench(2);
    QueueRecord filled;
    std::memset(static_cast<void*>(&filled), 0xAB, sizeof filled);
    filled.SetName("f");
    filled.sizeMB = 1;
    std::string bytes(reinterpret_cast<const char*>(&filled), sizeof filled);
    WriteText(bench.Db(0, "Out_Active.db"), bytes + bytes + bytes);

    QueueDatabase active;
    EXPECT_TRUE(active.Open(bench.array.get(), "Out_Active.db", true, true));
    EXPECT_EQ(active.Count(), 0);

    QueueDatabase kept, cleared;
    kept.Open(bench.array.get(), "Out_Active.db", false, false);
    cleared.Open(bench.array.get(), "Out_Active.db", true, false);
    ASSERT_EQ(cleared.Count(), 3);
    QueueDatabase::Guard lock({&kept, &cleared});
    EXPECT_EQ(std::memcmp(kept.At(2), &filled, sizeof filled), 0);
    const auto* raw = reinterpret_cast<const uint8_t*>(cleared.At(2));
    const auto* original = reinterpret_cast<const uint8_t*>(&filled);
    for (size_t i = 0; i < sizeof(QueueRecord); ++i) {
        const bool runTime = i >= 40601 && i <= 40951;
        ASSERT_EQ(raw[i], runTime ? 0 : original[i]) << "byte " << i;
    }
    EXPECT_FLOAT_EQ(cleared.TotalMB(), 3);

    // The active table's file is overwritten at its next save.
    active.Save();
    EXPECT_EQ(SavedRecords(bench.Db(0, "Out_Active.db")), 0);
}

// A record left in the active table by the program's end (a print cut) is back at the head of
// the job queue after a start, paused and logged; the active table starts empty. A cut after the
// queue's save found it in both: it is not queued twice. When the queue cannot be saved the
// active file keeps it for the next start.
// What a start finds in the active table: a print the end cut goes back to the head of the job
// queue, paused; a print that had ended stays on the printed list; a move to the active table
// cut before the queue was saved leaves the layout once, at the head, paused.
TEST(queue_Start, APrintTheEndCutIsBackAtTheHeadOfTheQueuePaused) {
    enum class Active { kPrinting, kMovedQueueNotSaved, kEndedOnPrintedList };
    struct Case {
        const char* name;
        std::vector<std::string> out;  // Out.db before the start
        Active active;
        uint8_t state;  // of the active record
        bool outUnwritable;
        std::vector<std::string> expected;  // Out.db after it
        int activeOnDisk;                   // records Out_Active.db holds after it
        const char* logged;
    };
    const char* const putBack = "L (Poster) was printing when the program ended";
    const Case cases[] = {
        {"cut print", {"a", "b"}, Active::kPrinting, kJobReady, false, {"L", "a", "b"}, 0, putBack},
        {"cut print aborted by the printer", {"a"}, Active::kPrinting, kJobAborted, false, {"L", "a"}, 0, putBack},
        {"empty queue", {}, Active::kPrinting, kJobReady, false, {"L"}, 0, putBack},
        {"move to the active table cut",
         {"L", "a"},
         Active::kMovedQueueNotSaved,
         kJobReady,
         false,
         {"L", "a"},
         0,
         "L was in Out.db and Out_Active.db (a move was cut): kept in Out_Active.db"},
        {"queue not saved", {"a"}, Active::kPrinting, kJobReady, true, {"L", "a"}, 1, putBack},
        {"print ended, active table not saved",
         {"a"},
         Active::kEndedOnPrintedList,
         kJobAborted,
         false,
         {"a"},
         0,
         "L (Poster) had ended printing when the program ended: left on the printed list"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench(3);
        {
            QueueTables before;
            before.out.Open(bench.array.get(), "Out.db", true, false);
            before.outActive.Open(bench.array.get(), "Out_Active.db", true, true);
            before.outPrinted.Open(bench.array.get(), "Out_Printed.db", true, false);
            for (const std::string& name : c.out) {
                QueueRecord record = MakeRecord(name, 1);
                if (name == "L") std::snprintf(record.Job().title, sizeof record.Job().title, "Poster");
                before.out.Append(record, false);
            }
            ASSERT_TRUE(before.out.Save());
            if (c.active == Active::kMovedQueueNotSaved) {
                const TableCopy queued[] = {TableCopy::Read(bench.Db(0, "Out.db")),
                                            TableCopy::Read(bench.Db(1, "Out.db"))};
                QueueDatabase::MoveTo(before.out, 0, before.outActive, true);
                for (int member : {0, 1}) queued[member].Write(bench.Db(member, "Out.db"));
            } else {
                QueueRecord printing = MakeRecord("L", 2);
                printing.Job().state = c.state;
                std::snprintf(printing.Job().title, sizeof printing.Job().title, "Poster");
                before.outActive.Append(printing, true);
                if (c.active == Active::kEndedOnPrintedList) before.outPrinted.Append(printing, true);
            }
        }
        if (c.outUnwritable) fs::create_directory(bench.Db(1, "Out.db.tmp"));
        const uint64_t logFrom = zkf::TheLog().TotalCount();
        bench.tables.OpenJobTables(*bench.array);

        QueueDatabase::Guard lock({&bench.tables.out, &bench.tables.outActive});
        std::vector<std::string> names;
        for (int32_t i = 0; i < bench.tables.out.Count(); ++i) names.emplace_back(bench.tables.out.At(i)->Name());
        EXPECT_EQ(names, c.expected);
        if (const QueueRecord* back = bench.tables.out.Find("L")) {
            EXPECT_EQ(back->Job().state, kJobPaused);
            EXPECT_EQ(back->liveJob, 0u);
        }
        EXPECT_EQ(bench.tables.outActive.Count(), 0);
        EXPECT_EQ(SavedRecords(bench.Db(0, "Out_Active.db")), c.activeOnDisk);
        if (!c.outUnwritable) {
            EXPECT_EQ(ReadFileRecords(bench.Db(0, "Out.db")).size(), c.expected.size());
        }
        bool logged = false;
        for (const zkf::LogEntry& entry : zkf::TheLog().Snapshot(logFrom))
            logged = logged || std::string(entry.text).find(c.logged) != std::string::npos;
        EXPECT_TRUE(logged);
        // The next start finds the same and puts nothing back.
        QueueTables again;
        again.OpenJobTables(*bench.array);
        EXPECT_EQ(again.out.Count(), static_cast<int32_t>(c.expected.size()));
        EXPECT_EQ(again.outActive.Count(), 0);
    }
}

// A name that a move left in two tables of one side (a cut between the move's two saves, or the
// source's copy of before read from a disk restored from a backup) is kept where the move put
// it, logged, and the source saved so the next start finds it once. Copies the operator made
// (a printed layout queued again) stay in both tables.
TEST(queue_Start, ANameAMoveLeftInTwoTablesIsKeptWhereTheMovePutIt) {
    using Tables = std::map<std::string, std::string>;  // table file -> its names in order
    struct Case {
        const char* label;
        std::function<void(Bench&, QueueTables&)> run;  // on tables opened and filled A, B, C
        const char* table;                              // the one filled
        Tables expected;
    };
    const auto restoreCopies = [](Bench& bench, const char* name, const std::function<void()>& between) {
        const TableCopy before[] = {TableCopy::Read(bench.Db(0, name)), TableCopy::Read(bench.Db(1, name))};
        between();
        for (int member : {0, 1}) before[member].Write(bench.Db(member, name));
    };
    const auto select = [](QueueDatabase& table, const char* name) {
        QueueDatabase::Guard lock({&table});
        table.Find(name)->selected = 1;
    };
    const Case cases[] = {
        {"trashed; the source's copy of before restored on D, E's one byte changed",
         [&](Bench& bench, QueueTables& t) {
             const TableCopy before = TableCopy::Read(bench.Db(0, "Source.db"));
             select(t.source, "B");
             QueueDatabase::MoveSelected(t.source, 0, t.source.Count(), t.sourceTrash, true);
             before.Write(bench.Db(0, "Source.db"));
             std::string changed = ReadText(bench.Db(1, "Source.db"));
             changed[50] ^= 0x01;
             WriteText(bench.Db(1, "Source.db"), changed);
         },
         "Source.db",
         {{"Source.db", "AC"}, {"Source_Trash.db", "B"}}},
        {"archived, the source not saved",
         [&](Bench& bench, QueueTables& t) {
             restoreCopies(bench, "Source.db", [&] {
                 select(t.source, "C");
                 QueueDatabase::MoveSelected(t.source, 0, t.source.Count(), t.sourceArchive, true);
             });
         },
         "Source.db",
         {{"Source.db", "AB"}, {"Source_Archive.db", "C"}}},
        {"moved to the job trash, the queue not saved",
         [&](Bench& bench, QueueTables& t) {
             restoreCopies(bench, "Out.db", [&] { QueueDatabase::MoveTo(t.out, 0, t.outTrash, true); });
         },
         "Out.db",
         {{"Out.db", "BC"}, {"Out_Trash.db", "A"}}},
        {"restored from the job trash, the trash not saved",
         [&](Bench& bench, QueueTables& t) {
             restoreCopies(bench, "Out_Trash.db", [&] {
                 {
                     QueueDatabase::Guard lock({&t.outTrash});
                     t.outTrash.Find("B")->Job().state = kJobPaused;
                 }
                 select(t.outTrash, "B");
                 QueueDatabase::MoveSelected(t.outTrash, 0, t.outTrash.Count(), t.out, true);
             });
         },
         "Out_Trash.db",
         {{"Out.db", "B"}, {"Out_Trash.db", "AC"}}},
        {"moved to the printed list, the active table not saved",
         [&](Bench& bench, QueueTables& t) {
             QueueDatabase::MoveTo(t.out, 0, t.outActive, true);
             restoreCopies(bench, "Out_Active.db", [&] { QueueDatabase::MoveTo(t.outActive, 0, t.outPrinted, true); });
         },
         "Out.db",
         {{"Out.db", "BC"}, {"Out_Active.db", ""}, {"Out_Printed.db", "A"}}},
        {"a printed layout queued again",
         [&](Bench&, QueueTables& t) {
             QueueDatabase::MoveTo(t.out, 0, t.outPrinted, true);
             t.out.Append(*t.outPrinted.FindCopy("A"), true);
         },
         "Out.db",
         {{"Out.db", "BCA"}, {"Out_Printed.db", "A"}}},
    };
    const auto names = [](QueueDatabase& table) {
        QueueDatabase::Guard lock({&table});
        std::string text;
        for (int32_t i = 0; i < table.Count(); ++i) text += std::string(table.At(i)->Name());
        return text;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Bench bench(3);
        {
            QueueTables t;
            CatalogueMaintenance maintenance(*bench.array, bench.environment, bench.layouts, t, nullptr);
            maintenance.LoadSourceQueues();
            maintenance.LoadJobQueues();
            QueueDatabase* filled = nullptr;
            for (QueueDatabase* table : {&t.source, &t.sourceArchive, &t.sourceTrash, &t.out, &t.outActive,
                                         &t.outPrinted, &t.outArchive, &t.outTrash})
                if (table->Name() == c.table) filled = table;
            ASSERT_TRUE(filled);
            for (const char* name : {"A", "B", "C"}) filled->Append(MakeRecord(name, 1), false);
            ASSERT_TRUE(filled->Save());
            c.run(bench, t);
        }
        for (int start = 0; start < 2; ++start) {
            const uint64_t logFrom = zkf::TheLog().TotalCount();
            QueueTables t;
            t.sourceTrash.SetErrorHandler([](int32_t, const char*) {});
            t.source.SetErrorHandler([](int32_t, const char*) {});
            t.OpenSourceTables(*bench.array);
            t.OpenJobTables(*bench.array);
            for (const auto& [file, expected] : c.expected)
                for (QueueDatabase* table : {&t.source, &t.sourceArchive, &t.sourceTrash, &t.out, &t.outActive,
                                             &t.outPrinted, &t.outArchive, &t.outTrash})
                    if (table->Name() == file) {
                        EXPECT_EQ(names(*table), expected) << file << ", start " << start;
                    }
            int repaired = 0;
            for (const zkf::LogEntry& entry : zkf::TheLog().Snapshot(logFrom))
                repaired += std::string(entry.text).find("(a move was cut)") != std::string::npos;
            const bool twice = std::string(c.label).find("again") != std::string::npos;
            EXPECT_EQ(repaired, start == 0 && !twice ? 1 : 0) << "start " << start;
        }
    }
}

// Emptying the source trash deletes the files of the jobs only it lists; a job another source
// table lists too (a listing the start could not settle) keeps its files, and its record stays
// there.
TEST(queue_Delete, EmptyingTheTrashKeepsTheFilesOfAJobListedElsewhere) {
    Bench bench(3);
    const Raster raster(8, 40, Pattern::kMixed, 5);
    const std::string trashed = StoreJob(bench, MakeHeader(raster.Bpl() * 4, 8), raster, 8);
    const std::string listedTwice = StoreJob(bench, MakeHeader(raster.Bpl() * 4, 8), raster, 8);
    ASSERT_FALSE(trashed.empty() || listedTwice.empty());
    bench.tables.source.Open(bench.array.get(), "Source.db", true, false);
    bench.tables.sourceArchive.Open(bench.array.get(), "Source_Archive.db", true, false);
    bench.tables.sourceTrash.Open(bench.array.get(), "Source_Trash.db", true, false);
    bench.tables.sourceArchive.Append(MakeRecord(listedTwice, 1), true);
    for (const std::string& name : {trashed, listedTwice}) bench.tables.sourceTrash.Append(MakeRecord(name, 1), true);
    DeleteSourceJobs(*bench.array, bench.tables, bench.tables.sourceTrash, {trashed, listedTwice});
    EXPECT_EQ(bench.tables.sourceTrash.Count(), 0);
    EXPECT_EQ(bench.tables.sourceArchive.Count(), 1);
    EXPECT_EQ(CompareJob(bench, listedTwice, raster), "");
    EXPECT_FALSE(StoredJob::CheckJobFiles(*bench.array, trashed.c_str(), nullptr));
}

TEST(queue_Save, WritesBothCopiesDurablyAndReportsFailure) {
    Bench bench(3);
    QueueDatabase table;
    table.Open(bench.array.get(), "Out.db", false, false);
    table.Append(MakeRecord("a", 1), false);
    EXPECT_TRUE(table.Save());
    const std::string record(reinterpret_cast<const char*>(table.At(0)), sizeof(QueueRecord));
    const std::string expected = ReadText(bench.Db(0, "Out.db"));
    EXPECT_EQ(expected.substr(0, sizeof(QueueRecord)), record);
    EXPECT_EQ(SavedRecords(bench.Db(0, "Out.db")), 1);
    EXPECT_EQ(ReadText(bench.Db(1, "Out.db")), expected);
    EXPECT_FALSE(fs::exists(bench.Db(2, "Out.db")));  // the parity member holds no table
    EXPECT_FALSE(fs::exists(bench.Db(0, "Out.db.tmp")));

    // A save that cannot write keeps the old file and says so.
    fs::create_directory(bench.Db(1, "Out.db.tmp"));
    table.Append(MakeRecord("b", 1), false);
    EXPECT_FALSE(table.Save());
    EXPECT_EQ(ReadText(bench.Db(1, "Out.db")), expected);
    EXPECT_EQ(SavedRecords(bench.Db(0, "Out.db")), 2);

    // Without a name nothing is written.
    QueueDatabase memory;
    memory.Open(bench.array.get(), nullptr, false, false);
    memory.Append(MakeRecord("m", 1), false);
    EXPECT_TRUE(memory.Save());
}

// Two threads move records in opposite directions between the same tables, one of them also
// as the receiver does (receiving -> Source.db) against a reader holding Source.db, then
// the receiving table. Lock order by rank keeps them from deadlocking.
TEST(queue_Locking, OppositeMovesDoNotDeadlock) {
    QueueTables tables;
    for (QueueDatabase* t : {&tables.out, &tables.outPrinted, &tables.source, &tables.receiving})
        t->Open(nullptr, nullptr, false, false);
    for (int i = 0; i < 20; ++i) {
        tables.out.Append(MakeRecord("o", 1), false);
        tables.outPrinted.Append(MakeRecord("p", 1), false);
    }
    constexpr int kRounds = 400;
    std::thread forward([&] {
        for (int i = 0; i < kRounds; ++i) {
            QueueDatabase::MoveTo(tables.out, 0, tables.outPrinted, false);
            tables.receiving.Append(MakeRecord("r", 1), false);
            QueueDatabase::MoveByName(tables.receiving, "r", tables.source);
        }
    });
    std::thread backward([&] {
        for (int i = 0; i < kRounds; ++i) {
            QueueDatabase::MoveTo(tables.outPrinted, 0, tables.out, false);
            QueueDatabase::Guard lock({&tables.source, &tables.receiving});
            if (tables.source.Count() > 10) tables.source.Remove(0, false);
        }
    });
    forward.join();
    backward.join();
    EXPECT_EQ(tables.out.Count() + tables.outPrinted.Count(), 40);
}

}  // namespace
