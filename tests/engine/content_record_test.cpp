// The content record of a stored job: what it lets the start restore, what a read heals, and
// which of a spare's files a rebuild keeps.
#include <gtest/gtest.h>

#include "engine/store/JobContent.h"
#include "engine/store/JobIndexEntry.h"
#include "framework/core/log/ZKFlog.h"
#include "tests/engine/jobstore_fixture.h"

using namespace storetest;

namespace {

using Kind = JobContent::Kind;

constexpr uint32_t kLines = 12;

std::string File(ArrayFixture& f, int member, const std::string& name, const char* extension) {
    return f.MemberFile(member, extension == std::string(".image") ? "source" : "data", name + extension);
}

void FlipByte(const std::string& path, size_t at) {
    std::string bytes = ReadText(path);
    bytes[at % bytes.size()] ^= 0x5A;
    WriteText(path, bytes);
}

// One byte of the job's title in its info file, at the same size.
void ChangeTitle(const std::string& path) {
    std::string bytes = ReadText(path);
    const size_t at = bytes.find("Test job");
    ASSERT_NE(at, std::string::npos);
    bytes[at] = 'B';
    WriteText(path, bytes);
}

// The channel mask of the first line in a data member's index, at the same size.
void ChangeMask(const std::string& path) {
    FlipByte(path, offsetof(LineIndexEntry, channelMask));
}

std::vector<std::string> LogSince(uint64_t from) {
    std::vector<std::string> lines;
    for (const zkf::LogEntry& e : zkf::TheLog().Snapshot(from)) lines.emplace_back(e.text);
    return lines;
}

bool Logged(const std::vector<std::string>& lines, const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

bool LoggedPart(const std::vector<std::string>& lines, const std::string& part) {
    for (const std::string& line : lines)
        if (line.find(part) != std::string::npos) return true;
    return false;
}

// Every member's data, index and info file is what the record says.
std::string Mismatches(ArrayFixture& f, const std::string& name) {
    const JobContent content = JobContent::Load(*f.array, name);
    if (!content.Sound()) return "no record";
    std::string found;
    for (int m = 0; m < f.array->ConfiguredDisks(); ++m)
        for (const auto& [extension, kind] :
             {std::pair{".data", Kind::kData}, std::pair{".index", Kind::kIndex}, std::pair{".image", Kind::kInfo}}) {
            const FileMatch match = content.CheckWhole(File(f, m, name, extension), m, kind);
            if (match != FileMatch::kMatch)
                found += std::string(1, f.array->Letter(m)) + extension + " " + FileMatchText(match) + "; ";
        }
    return found;
}

// The job read back with each member's data file out of the reader's sight in turn.
std::string ReadWithEachDiskHidden(ArrayFixture& f, const std::string& name, const Raster& raster) {
    for (int m = 0; m < f.array->ConfiguredDisks(); ++m) {
        const std::string data = File(f, m, name, ".data");
        fs::rename(data, data + ".hidden");
        const std::string read = CompareJob(f, name, raster);
        fs::rename(data + ".hidden", data);
        if (!read.empty()) return std::string("disk ") + f.array->Letter(m) + " hidden: " + read;
    }
    return {};
}

}  // namespace

// A fault on a member's file, as the next start finds it: readable and restored from the
// others (at start by size, on the first whole read by checksum), or not readable and kept.
TEST(content_Record, StartFindsAndRestoresWhatTheRecordDisowns) {
    struct Case {
        const char* name;
        std::function<void(ArrayFixture&, const std::string&)> change;
        bool readable;
    };
    const auto cut = [](const std::string& path, uint64_t size) { fs::resize_file(path, size); };
    const Case cases[] = {
        {"a data file cut short", [&](ArrayFixture& f, const std::string& n) { cut(File(f, 1, n, ".data"), 10); },
         true},
        {"a data file too long",
         [&](ArrayFixture& f, const std::string& n) {
             cut(File(f, 0, n, ".data"), fs::file_size(File(f, 0, n, ".data")) + 3);
         },
         true},
        {"a data file changed by one byte",
         [](ArrayFixture& f, const std::string& n) { FlipByte(File(f, 1, n, ".data"), 7); }, true},
        {"the read-from member's index cut",
         [&](ArrayFixture& f, const std::string& n) { cut(File(f, 0, n, ".index"), 32); }, true},
        {"the parity's index emptied", [&](ArrayFixture& f, const std::string& n) { cut(File(f, 2, n, ".index"), 0); },
         true},
        {"the parity's data changed by one byte",
         [](ArrayFixture& f, const std::string& n) { FlipByte(File(f, 2, n, ".data"), 3); }, true},
        {"the read-from member's info cut",
         [&](ArrayFixture& f, const std::string& n) { cut(File(f, 0, n, ".image"), 100); }, true},
        {"an info file emptied", [&](ArrayFixture& f, const std::string& n) { cut(File(f, 1, n, ".image"), 0); }, true},
        // Passed over by the reader, which writes the copy it read over them.
        {"the read-from member's index changed by one byte",
         [](ArrayFixture& f, const std::string& n) { ChangeMask(File(f, 0, n, ".index")); }, true},
        {"the other data member's index changed by one byte",
         [](ArrayFixture& f, const std::string& n) { ChangeMask(File(f, 1, n, ".index")); }, true},
        {"the parity's index changed by one byte",
         [](ArrayFixture& f, const std::string& n) { FlipByte(File(f, 2, n, ".index"), 12); }, true},
        {"a record damaged",
         [](ArrayFixture& f, const std::string& n) { FlipByte(JobContent::Path(*f.array, 0, n), 40); }, true},
        // Nothing can read it: listed flagged, its files kept.
        {"both data indexes cut",
         [&](ArrayFixture& f, const std::string& n) {
             cut(File(f, 0, n, ".index"), 16);
             cut(File(f, 1, n, ".index"), 0);
         },
         false},
        {"two data files short",
         [&](ArrayFixture& f, const std::string& n) {
             cut(File(f, 0, n, ".data"), 5);
             cut(File(f, 1, n, ".data"), 5);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArrayFixture f;
        f.rebuilds = false;
        f.CreateArray(3);
        const JobHeader header = MakeHeader(300, kLines);
        const Raster raster(kLines, header.BytesPerLine(), Pattern::kMixed, 5);
        const std::string name = StoreJob(f, header, raster, kLines);
        ASSERT_FALSE(name.empty());
        ASSERT_EQ(Mismatches(f, name), "");
        c.change(f, name);
        f.Setup();
        EXPECT_EQ(StoredJob::CheckJobFiles(*f.array, name.c_str(), nullptr), c.readable);
        RestoreLackingFiles(*f.array);
        if (!c.readable) {
            EXPECT_NE(CompareJob(f, name, raster), "");
            EXPECT_TRUE(fs::exists(File(f, 0, name, ".image")));
            continue;
        }
        // A change at the same size passes the start's size check: the first whole read heals it.
        EXPECT_EQ(CompareJob(f, name, raster), "");
        EXPECT_EQ(Mismatches(f, name), "");
        EXPECT_EQ(ReadWithEachDiskHidden(f, name, raster), "");
    }
}

// A print reads every data file whole: one changed at the same size is read through the
// parity, pixel for pixel, and written again from the others.
TEST(content_Record, ReadHealsADataFileChangedInPlace) {
    ArrayFixture f;
    f.rebuilds = false;
    f.CreateArray(3);
    const JobHeader header = MakeHeader(300, kLines);
    const Raster raster(kLines, header.BytesPerLine(), Pattern::kRandom, 9);
    const std::string name = StoreJob(f, header, raster, kLines);
    ASSERT_FALSE(name.empty());
    FlipByte(File(f, 0, name, ".data"), 20);
    EXPECT_TRUE(StoredJob::CheckJobFiles(*f.array, name.c_str(), nullptr));  // by size it looks whole
    EXPECT_EQ(CompareJob(f, name, raster), "");
    EXPECT_EQ(Mismatches(f, name), "");
}

// A spare that was a member, or whose file differs by one byte at the same size: the rebuild
// keeps none of its files the record disowns, and the rebuilt member reads back as sent.
TEST(content_Record, RebuildKeepsOnlyTheSparesFilesTheRecordOwns) {
    struct Case {
        const char* name;
        std::function<void(ArrayFixture&, const std::string&, const std::string&)> spare;
    };
    const Case cases[] = {
        {"a copy of the other data member",
         [](ArrayFixture& f, const std::string& kept, const std::string&) {
             fs::remove_all(f.Jovarex('E'));
             fs::copy(kept, f.Jovarex('E'), fs::copy_options::recursive);
             fs::remove(f.Jovarex('E') + "/RozIza");
         }},
        {"its own files, one byte changed",
         [](ArrayFixture& f, const std::string&, const std::string& n) {
             fs::remove(f.Jovarex('E') + "/RozIza");
             FlipByte(f.Jovarex('E') + "/data/" + n + ".data", 11);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArrayFixture f;
        f.CreateArray(3);
        const JobHeader header = MakeHeader(300, kLines);
        // Stripes of one size on D and E, so a copy of D's file has E's size.
        const Raster raster(kLines, header.BytesPerLine(), Pattern::kSparse, 3);
        const std::string name = StoreJob(f, header, raster, kLines);
        ASSERT_FALSE(name.empty());
        const std::string dCopy = f.root.path + "/Dcopy";
        fs::copy(f.Jovarex('D'), dCopy, fs::copy_options::recursive);
        c.spare(f, dCopy, name);
        DiskArray& array = f.Setup();
        array.WaitForRebuild();
        EXPECT_EQ(array.Health(), DiskArray::kWhole);
        EXPECT_EQ(Mismatches(f, name), "");
        EXPECT_EQ(ReadWithEachDiskHidden(f, name, raster), "");
    }
}

// A rebuild onto a blank disk while another member's file is damaged at the same size: the
// small files are copied only from copies the record owns and the damaged one is restored; a
// job no member holds soundly is flagged and named; and the passes end either way.
TEST(content_Record, RebuildCopiesOnlySoundFilesAndEnds) {
    struct Case {
        const char* name;
        std::function<void(ArrayFixture&, const std::string&)> damage;
        char blank;
        bool flagged;
        std::vector<std::string> logged;  // "%s" stands for the job's name
    };
    const Case cases[] = {
        {"an info file changed on D, E blank",
         [](ArrayFixture& f, const std::string& n) { ChangeTitle(File(f, 0, n, ".image")); },
         'E',
         false,
         {"Job %s: its info file on disk [D] does not hold what was stored: restored from the other members"}},
        {"an info file changed on D, F blank",
         [](ArrayFixture& f, const std::string& n) { ChangeTitle(File(f, 0, n, ".image")); },
         'F',
         false,
         {"Job %s: its info file on disk [D] does not hold what was stored: restored from the other members"}},
        {"an index changed on D, F blank",
         [](ArrayFixture& f, const std::string& n) { ChangeMask(File(f, 0, n, ".index")); },
         'F',
         false,
         {"Job %s: its index file on disk [D] does not hold what was stored: restored from the other members"}},
        {"the info file changed on D and F, E blank",
         [](ArrayFixture& f, const std::string& n) {
             ChangeTitle(File(f, 0, n, ".image"));
             ChangeTitle(File(f, 2, n, ".image"));
         },
         'E',
         true,
         {"Job %s: its info file on disk [D] does not hold what was stored and no member holds a sound copy",
          "RAID rebuilt but for jobs that could not be rebuilt, flagged failed: %s"}},
        {"a data file changed on E, D blank",
         [](ArrayFixture& f, const std::string& n) { FlipByte(File(f, 1, n, ".data"), 9); },
         'D',
         true,
         {"OpenForRead: %s: its data file on disk [E] does not hold what was stored, and no parity stands in for it",
          "RAID rebuilt but for jobs that could not be rebuilt, flagged failed: %s"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArrayFixture f;
        // A pass that never settles would run for good: the count shows it, the cap ends it.
        int passes = 0;
        f.rebuildPass = [&passes](DiskArray& array) { return ++passes > 8 || RebuildArrayPass(array); };
        f.CreateArray(3);
        const JobHeader header = MakeHeader(300, kLines);
        const Raster raster(kLines, header.BytesPerLine(), Pattern::kMixed, 6);
        const std::string name = StoreJob(f, header, raster, kLines);
        ASSERT_FALSE(name.empty());
        c.damage(f, name);
        f.array.reset();
        f.RemoveDisk(c.blank);
        f.AddDisk(c.blank);
        const uint64_t from = zkf::TheLog().TotalCount();
        DiskArray& array = f.Setup();
        array.WaitForRebuild();
        EXPECT_LE(passes, 2);
        EXPECT_EQ(array.Health(), DiskArray::kWhole);
        EXPECT_EQ(array.NotRebuilt(name), c.flagged);
        const std::vector<std::string> log = LogSince(from);
        for (std::string line : c.logged) {
            line.replace(line.find("%s"), 2, name);
            EXPECT_TRUE(Logged(log, line)) << line;
        }
        EXPECT_FALSE(LoggedPart(log, "is not the job the array holds"));
        EXPECT_FALSE(LoggedPart(log, "is short"));
        if (c.flagged) {
            EXPECT_FALSE(Logged(log, "RAID rebuilt"));
            for (int m = 0; m < 3; ++m) {
                if (f.array->Letter(m) == c.blank) continue;
                EXPECT_TRUE(fs::exists(File(f, m, name, ".image"))) << m;
            }
            continue;
        }
        EXPECT_TRUE(Logged(log, "RAID rebuilt"));
        EXPECT_EQ(Mismatches(f, name), "");
        EXPECT_EQ(ReadWithEachDiskHidden(f, name, raster), "");
    }
}

// A job stored before content records gets one at the first start where its parity checks;
// one whose files disagree is judged as before and gets none.
TEST(content_Record, EarlierVersionsJobGetsItsRecordOnlyWhenItsParityChecks) {
    for (const bool parityDamaged : {false, true}) {
        SCOPED_TRACE(parityDamaged ? "parity damaged" : "files agree");
        ArrayFixture f;
        f.rebuilds = false;
        f.CreateArray(3);
        const JobHeader header = MakeHeader(300, kLines);
        const Raster raster(kLines, header.BytesPerLine(), Pattern::kMixed, 4);
        const std::string name = StoreJob(f, header, raster, kLines);
        ASSERT_FALSE(name.empty());
        for (int m = 0; m < 3; ++m) fs::remove(JobContent::Path(*f.array, m, name));
        if (parityDamaged) FlipByte(File(f, 2, name, ".data"), 5);
        f.Setup();
        RestoreLackingFiles(*f.array);
        for (int m = 0; m < 3; ++m) {
            JobContentRecord record;
            EXPECT_EQ(JobContent::ReadRecord(JobContent::Path(*f.array, m, name), &record), !parityDamaged) << m;
        }
        if (!parityDamaged) {
            EXPECT_EQ(Mismatches(f, name), "");
        }
        EXPECT_EQ(CompareJob(f, name, raster), "");
    }
}
