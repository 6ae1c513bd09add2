/*
 * Drives StoredJob and the disk array under it end to end. Each case builds an ArrayFixture of
 * temporary-folder drives and stores a generated Raster through CreateFiles, WriteLine and Commit.
 * It then reads the job back with CompareJob, inspects member files directly, or damages them and
 * checks reads, CheckJobFiles and the job's message. A stored job has a .data and a .index file on
 * each member, plus an info file (.image) in source, or in receiving while it arrives. In the
 * three-to-five member arrays here the last member holds the parity; one- and two-member arrays
 * have none. Failure paths must end in kError with a fixed message and no job file left under the
 * root.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <thread>

#include "engine/store/JobInfoFile.h"
#include "jobstore_fixture.h"

using namespace jx;

namespace {

using namespace storetest;

// Size of the file, or 0 when stat fails, so a missing file and an empty one look alike.
uint64_t FileBytes(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// An empty path counts as absent without asking the file system.
bool Exists(const std::string& path) {
    return !path.empty() && fs::exists(path);
}

// Every regular file under folder except the RozIza identity files, so an empty result means no
// job file is left while the disks keep their identities.
std::vector<std::string> AllFiles(const std::string& folder) {
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file() && e.path().filename() != "RozIza") files.push_back(e.path().string());
    return files;
}

TEST(jobstore_RoundTrip, EveryDiskCountAndPatternReadsBackIdentical) {
    for (int disks = 1; disks <= 5; ++disks) {
        ArrayFixture f;
        DiskArray& array = f.CreateArray(disks);
        ASSERT_EQ(array.Health(), DiskArray::kWhole);
        for (Pattern pattern : {Pattern::kRandom, Pattern::kSparse, Pattern::kMixed}) {
            const uint32_t width = 397;  // not a multiple of the pixels per byte
            const JobHeader header = MakeHeader(width, 23);
            // Seeded with the disk count, so each array size stores different bytes.
            const Raster raster(23, header.BytesPerLine(), pattern, disks);
            const std::string name = StoreJob(f, header, raster, 23);
            ASSERT_FALSE(name.empty()) << disks;
            EXPECT_EQ(CompareJob(f, name, raster), "") << "disks " << disks << " pattern " << int(pattern);
        }
    }
}

TEST(jobstore_RoundTrip, BlankLinesHaveEmptyBlocksAndStillCount) {
    ArrayFixture f;
    f.CreateArray(4);
    const JobHeader header = MakeHeader(64, 14);
    const Raster raster(14, header.BytesPerLine(), Pattern::kMixed);
    const std::string name = StoreJob(f, header, raster, 14);
    ASSERT_FALSE(name.empty());
    // One LineIndexEntry per line, read straight from member 0's index.
    std::vector<LineIndexEntry> index(14);
    std::ifstream(f.MemberFile(0, "data", name + ".index"), std::ios::binary)
        .read(reinterpret_cast<char*>(index.data()), 14 * sizeof(LineIndexEntry));
    for (uint32_t line = 0; line < 14; ++line) {
        uint8_t mask = 0;
        for (int c = 0; c < 8; ++c)
            if (raster.Present(line, c)) mask |= 1 << c;
        EXPECT_EQ(index[line].channelMask, mask) << line;
        if (line % 7 == 3) {
            EXPECT_EQ(index[line].size, 0u);
            EXPECT_EQ(index[line].channelMask, 0);
        }
    }
}

TEST(jobstore_Files, SevenLinesOnFourMembersUseThreeParityEntries) {
    ArrayFixture f;
    f.CreateArray(4);
    const JobHeader header = MakeHeader(40, 7);
    const Raster raster(7, header.BytesPerLine(), Pattern::kRandom);
    const std::string name = StoreJob(f, header, raster, 7);
    ASSERT_FALSE(name.empty());
    // Each member's index has one 16-byte entry per line, the parity member's included: 7 × 16 =
    // 112 bytes. After commit the info file sits in source and no data file is left in receiving.
    for (int m = 0; m < 4; ++m) {
        EXPECT_EQ(FileBytes(f.MemberFile(m, "data", name + ".index")), 7u * 16) << m;
        EXPECT_TRUE(Exists(f.MemberFile(m, "source", name + ".image"))) << m;
        EXPECT_FALSE(Exists(f.MemberFile(m, "receiving", name + ".data"))) << m;
    }
    // Member 3 holds the parity; its index is read as ParityIndexEntry records.
    std::vector<ParityIndexEntry> parity(7);
    std::ifstream(f.MemberFile(3, "data", name + ".index"), std::ios::binary)
        .read(reinterpret_cast<char*>(parity.data()), 7 * sizeof(ParityIndexEntry));
    // Seven lines over three data members need ceil(7 / 3) = 3 parity blocks, stored back to back.
    // Each offset is the sum of the sizes before it, sizes are multiples of 8, and the remaining
    // four entries are empty.
    uint64_t offset = 0;
    for (int s = 0; s < 3; ++s) {
        EXPECT_EQ(parity[s].offset, offset);
        EXPECT_EQ(parity[s].size % 8, 0u);
        EXPECT_GT(parity[s].size, 0u);
        offset += parity[s].size;
    }
    for (int s = 3; s < 7; ++s) EXPECT_EQ(parity[s].size, 0u);
    // The parity data file holds exactly those three blocks, so its length equals the final
    // offset.
    EXPECT_EQ(FileBytes(f.MemberFile(3, "data", name + ".data")), offset);
}

// An independent reader (Python, from the file formats) recomputes every parity block and
// unpacks every line.
TEST(jobstore_Files, IndependentReaderAgreesWithTheStore) {
    // Disk counts 1, 3, 4 and 5 cover no parity and parity over two, three and four data members.
    for (int disks : {1, 3, 4, 5}) {
        ArrayFixture f;
        f.CreateArray(disks);
        const JobHeader header = MakeHeader(203, 11);
        const Raster raster(11, header.BytesPerLine(), Pattern::kMixed, disks);
        const std::string name = StoreJob(f, header, raster, 11);
        ASSERT_FALSE(name.empty());
        const std::string out = f.root.path + "/lines.raw";
        std::string command =
            "python3 " JX_SOURCE_DIR "/tests/engine/tools/jobstore_reader.py --name " + name + " --out " + out;
        // Member folders are passed in member order; the reader writes 8 × (bpl + 1) bytes per
        // line.
        for (int m = 0; m < disks; ++m) command += " " + f.array->MemberFolder(m);
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const std::string lines = ReadText(out);
        const size_t lineBytes = 8 * (header.BytesPerLine() + 1);
        ASSERT_EQ(lines.size(), 11 * lineBytes);
        for (uint32_t line = 0; line < 11; ++line)
            for (int c = 0; c < 8; ++c) {
                // An absent channel, flag-set all-zero ones included, must come back as bpl + 1
                // zero bytes, flag included.
                std::string expected(header.BytesPerLine() + 1, '\0');
                if (raster.Present(line, c))
                    expected.assign(reinterpret_cast<const char*>(raster.At(line, c)), header.BytesPerLine() + 1);
                EXPECT_EQ(lines.substr(line * lineBytes + c * (header.BytesPerLine() + 1), expected.size()), expected)
                    << "disks " << disks << " line " << line << " channel " << c;
            }
    }
}

TEST(jobstore_Degraded, ReadsWithAnyOneDataFileGone) {
    ArrayFixture f;
    f.CreateArray(4);
    const JobHeader header = MakeHeader(301, 19);
    const Raster raster(19, header.BytesPerLine(), Pattern::kMixed);
    const std::string name = StoreJob(f, header, raster, 19);
    ASSERT_FALSE(name.empty());
    // Each member's data file, the parity member's included, is moved aside in turn and then
    // restored; a single loss is read through the parity.
    for (int m = 0; m < 4; ++m) {
        const std::string path = f.MemberFile(m, "data", name + ".data");
        const std::string kept = f.root.path + "/kept";
        fs::rename(path, kept);
        EXPECT_EQ(CompareJob(f, name, raster), "") << "member " << m << " gone";
        fs::rename(kept, path);
    }
    // Two gone: nothing can be rebuilt.
    fs::remove(f.MemberFile(0, "data", name + ".data"));
    fs::remove(f.MemberFile(2, "data", name + ".data"));
    // Members 0 and 2 are both data members, so the job cannot be read with both gone.
    StoredJob job(f.environment);
    ASSERT_TRUE(job.Init(name.c_str(), true));
    uint64_t bytes = 0;
    // The failure comes at OpenForRead, not at a later fetch.
    EXPECT_FALSE(job.OpenForRead(&bytes, 0));
    EXPECT_EQ(job.Message(), "<Cannot open data file>");
}

TEST(jobstore_Degraded, WithoutParityAMissingFileCannotBeRead) {
    ArrayFixture f;
    f.CreateArray(2);
    const JobHeader header = MakeHeader(100, 6);
    const Raster raster(6, header.BytesPerLine(), Pattern::kRandom);
    const std::string name = StoreJob(f, header, raster, 6);
    ASSERT_FALSE(name.empty());
    // Two members have no parity, so one missing data file is fatal at open and also moves the job
    // to kError.
    fs::remove(f.MemberFile(1, "data", name + ".data"));
    StoredJob job(f.environment);
    ASSERT_TRUE(job.Init(name.c_str(), true));
    uint64_t bytes = 0;
    EXPECT_FALSE(job.OpenForRead(&bytes, 0));
    EXPECT_EQ(job.Message(), "<Cannot open data file>");
    EXPECT_EQ(job.GetState(), StoredJob::kError);
}

TEST(jobstore_Write, IncompleteJobLeavesNoFiles) {
    ArrayFixture f;
    f.CreateArray(3);
    const JobHeader header = MakeHeader(80, 10);
    const Raster raster(10, header.BytesPerLine(), Pattern::kRandom);
    std::string message;
    // With nine of ten lines written, Commit refuses the job as incomplete and removes everything
    // it wrote.
    EXPECT_EQ(StoreJob(f, header, raster, 9, &message), "");
    EXPECT_EQ(message, "<Incomplete job!>");
    EXPECT_TRUE(AllFiles(f.root.path).empty());
}

TEST(jobstore_Write, CreateFailuresAreCountedWithTheArraysMissingMember) {
    struct Case {
        const char* name;
        int disks;
        std::vector<int> brokenMembers;  // their "receiving" folder is gone
        char removedDrive;               // a member removed before set-up (0: none)
        bool stored;
    };
    // A broken member fails file creation. Redundancy covers one failure, counted together with a
    // member already missing. So only the whole parity array with one failure and the degraded
    // array with none store the job.
    const Case cases[] = {
        {"whole, one failure, parity", 4, {1}, 0, true}, {"whole, one failure, no parity", 2, {1}, 0, false},
        {"whole, two failures", 4, {0, 2}, 0, false},    {"degraded, one more failure", 4, {0}, 'F', false},
        {"degraded, no failure", 4, {}, 'F', true},
    };
    for (const Case& c : cases) {
        ArrayFixture f;
        f.CreateArray(c.disks);
        if (c.removedDrive) {
            f.RemoveDisk(c.removedDrive);
            // Setup again so the array sees F gone and runs degraded with it as the missing
            // member.
            f.Setup();
        }
        // Removing a member's receiving folder makes creating that member's files fail.
        for (int m : c.brokenMembers) fs::remove_all(f.array->MemberFolder(m) + "/receiving");
        const JobHeader header = MakeHeader(50, 8);
        const Raster raster(8, header.BytesPerLine(), Pattern::kRandom);
        std::string message;
        const std::string name = StoreJob(f, header, raster, 8, &message);
        EXPECT_EQ(!name.empty(), c.stored) << c.name;
        if (c.stored) {
            EXPECT_EQ(CompareJob(f, name, raster), "") << c.name;
        } else {
            EXPECT_EQ(message, "<Cannot create storage file>") << c.name;
            // A refused job leaves nothing behind, not even the files created on the working
            // members.
            EXPECT_TRUE(AllFiles(f.root.path).empty()) << c.name;
        }
    }
}

TEST(jobstore_Write, NoDataDiskOrAFailedArrayRefusesTheJob) {
    ArrayFixture none;
    // Setup with no drive folders at all yields an array with no configured disk.
    none.Setup();
    ASSERT_EQ(none.array->ConfiguredDisks(), 0);
    const JobHeader header = MakeHeader(50, 4);
    const Raster raster(4, header.BytesPerLine(), Pattern::kRandom);
    std::string message;
    EXPECT_EQ(StoreJob(none, header, raster, 4, &message), "");
    EXPECT_EQ(message, "<Cannot create storage file>");

    ArrayFixture failed;
    failed.CreateArray(2);
    // Two members have no parity, so losing E makes the array kFailed rather than degraded.
    failed.RemoveDisk('E');
    failed.Setup();
    ASSERT_EQ(failed.array->Health(), DiskArray::kFailed);
    EXPECT_EQ(StoreJob(failed, header, raster, 4, &message), "");
    EXPECT_EQ(message, "<Cannot create storage file>");
}

TEST(jobstore_Write, InvalidPrintModeRefusesTheJob) {
    ArrayFixture f;
    f.CreateArray(3);
    f.modes = nullptr;  // the printer has not answered
    const JobHeader header = MakeHeader(50, 4);
    const Raster raster(4, header.BytesPerLine(), Pattern::kRandom);
    std::string message;
    EXPECT_EQ(StoreJob(f, header, raster, 4, &message), "");
    // CreateFiles refuses before any file is made; this text has no exclamation mark, unlike
    // CheckPrintMode's.
    EXPECT_EQ(message, "<Invalid print mode>");
    EXPECT_TRUE(AllFiles(f.root.path).empty());
}

TEST(jobstore_Write, FailedMoveEndsTheJobInErrorWithoutFiles) {
    ArrayFixture f;
    f.CreateArray(3);
    const JobHeader header = MakeHeader(50, 4);
    const Raster raster(4, header.BytesPerLine(), Pattern::kRandom);
    StoredJob job(f.environment);
    job.Init(nullptr, false);
    job.Header() = header;
    ASSERT_TRUE(job.CreateFiles());
    for (uint32_t line = 0; line < 4; ++line) {
        const uint8_t* channels[8];
        for (int c = 0; c < 8; ++c) channels[c] = raster.At(line, c);
        ASSERT_TRUE(job.WriteLine(channels));
    }
    // Every line is written, then member 2's source folder is removed, so Commit has no place
    // there for the info file. The failure removes the files already written, data included.
    fs::remove_all(f.array->MemberFolder(2) + "/source");
    EXPECT_FALSE(job.Commit());
    EXPECT_EQ(job.GetState(), StoredJob::kError);
    EXPECT_NE(job.Message(), "");
    EXPECT_TRUE(AllFiles(f.root.path).empty());
}

TEST(jobstore_Write, JobNamesNeverCollide) {
    ArrayFixture f;
    f.CreateArray(3);
    // A fixed clock makes names predictable: the clock value, a dash and the counter.
    f.environment.now = [] { return int64_t{1700000000}; };
    const JobHeader header = MakeHeader(50, 2);
    const Raster raster(2, header.BytesPerLine(), Pattern::kRandom);
    // A stored job already holds the name the counter gives next.
    f.environment.jobNameCounter = 0;
    const std::string first = StoreJob(f, header, raster, 2);
    EXPECT_EQ(first, "1700000000-0");
    // Resetting the counter makes it offer -0 again. The first job holds that name, so the next
    // free one, -1, is taken, and the first job still reads back.
    f.environment.jobNameCounter = 0;
    const std::string second = StoreJob(f, header, raster, 2);
    EXPECT_EQ(second, "1700000000-1");
    EXPECT_EQ(CompareJob(f, first, raster), "");
    // The counter wraps after 255.
    f.environment.jobNameCounter = 255;
    EXPECT_EQ(StoreJob(f, header, raster, 2), "1700000000-255");
    // After handing out 255 the counter is 0, so a second holds at most the 256 names ending in 0
    // to 255.
    EXPECT_EQ(f.environment.jobNameCounter.load(), 0);
}

// A name any member's files still carry is never given, the member being brought up to date
// (which receives no file of a new job) included: its old files would pass for the new job's.
TEST(jobstore_Write, NamesCarriedByAnyMemberAreSkipped) {
    struct Case {
        const char* name;
        char letter;
        const char* file;
    };
    const Case cases[] = {
        {"info file on the parity member", 'F', "source/1700000100-0.image"},
        {"index on a data member", 'E', "data/1700000100-0.index"},
        {"data file on the first member", 'D', "data/1700000100-0.data"},
        {"data file on the member brought up to date", 'E', "data/1700000100-0.data"},
    };
    for (const Case& c : cases) {
        ArrayFixture f;
        f.CreateArray(3);
        // For the last case E is taken away for one Setup and returned with rebuilds off. It stays
        // behind as the missing member at index 1, D being 0.
        if (std::string(c.name).find("up to date") != std::string::npos) {
            const std::string aside = f.root.path + "/away";
            fs::rename(f.Drive('E'), aside);
            f.Setup();
            fs::rename(aside, f.Drive('E'));
            f.rebuilds = false;
            f.Setup();  // E is behind: the array's missing member, with its letter
            ASSERT_EQ(f.array->MissingIndex(), 1) << c.name;
        }
        // A stray file on one member carries the counter's first name, 1700000100-0. The store
        // must skip that name and leave the file's text untouched.
        WriteText(f.Jovarex(c.letter) + "/" + c.file, "old");
        f.environment.now = [] { return int64_t{1700000100}; };
        f.environment.jobNameCounter = 0;
        const JobHeader header = MakeHeader(50, 2);
        const Raster raster(2, header.BytesPerLine(), Pattern::kRandom);
        EXPECT_EQ(StoreJob(f, header, raster, 2), "1700000100-1") << c.name;
        EXPECT_EQ(ReadText(f.Jovarex(c.letter) + "/" + c.file), "old") << c.name;
    }
}

// Counts entries of /proc/self/fd; the listing's own descriptor is included in every call alike,
// so two counts can be compared.
int OpenDescriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

TEST(jobstore_Write, AbortAtAnyPointLeavesTheJobInErrorWithoutFiles) {
    struct Case {
        int disks;
        uint32_t linesWritten;  // of 6
    };
    // Aborts before any line, midway and after the last line, on one disk (no parity) and on four.
    const Case cases[] = {{1, 0}, {1, 3}, {1, 6}, {4, 0}, {4, 4}, {4, 6}};
    for (const Case& c : cases) {
        ArrayFixture f;
        f.CreateArray(c.disks);
        const JobHeader header = MakeHeader(90, 6);
        const Raster raster(6, header.BytesPerLine(), Pattern::kRandom);
        // Taken before the job opens anything, so every descriptor the job opened must be closed
        // again by the abort.
        const int descriptors = OpenDescriptors();
        {
            StoredJob job(f.environment);
            job.Init(nullptr, false);
            job.Header() = header;
            ASSERT_TRUE(job.CreateFiles());
            for (uint32_t line = 0; line < c.linesWritten; ++line) {
                const uint8_t* channels[8];
                for (int ch = 0; ch < 8; ++ch) channels[ch] = raster.At(line, ch);
                ASSERT_TRUE(job.WriteLine(channels));
            }
            ASSERT_FALSE(AllFiles(f.root.path).empty());
            job.Abort("<RIP connection timeout!>");
            job.Abort(nullptr);  // repeating keeps the state and text
            EXPECT_EQ(job.GetState(), StoredJob::kError) << c.disks << "/" << c.linesWritten;
            EXPECT_EQ(job.Message(), "<RIP connection timeout!>") << c.disks << "/" << c.linesWritten;
            EXPECT_FALSE(job.Receiving());
            EXPECT_TRUE(AllFiles(f.root.path).empty()) << c.disks << "/" << c.linesWritten;
            EXPECT_EQ(OpenDescriptors(), descriptors) << c.disks << "/" << c.linesWritten;
            // Nothing after an abort stores the job, not even a commit of all its lines.
            job.Commit();
            EXPECT_EQ(job.GetState(), StoredJob::kError);
            EXPECT_TRUE(AllFiles(f.root.path).empty());
        }
        // Destroying the aborted job creates no file either.
        EXPECT_TRUE(AllFiles(f.root.path).empty()) << c.disks << "/" << c.linesWritten;
    }
}

TEST(jobstore_Write, AbortKeepsTheStoresTextAndLeavesStoredJobsAlone) {
    ArrayFixture f;
    f.CreateArray(3);
    const JobHeader header = MakeHeader(50, 2);
    const Raster raster(2, header.BytesPerLine(), Pattern::kRandom);

    f.modes = nullptr;
    StoredJob refused(f.environment);
    refused.Init(nullptr, false);
    refused.Header() = header;
    ASSERT_FALSE(refused.CreateFiles());
    // Without a mode list CreateFiles refuses; a later Abort without text keeps the refusal's
    // message.
    refused.Abort(nullptr);
    EXPECT_EQ(refused.GetState(), StoredJob::kError);
    EXPECT_EQ(refused.Message(), "<Invalid print mode>");

    f.modes = std::make_shared<std::vector<PrintModeRecord>>(std::vector<PrintModeRecord>{TestMode()});
    StoredJob stored(f.environment);
    stored.Init(nullptr, false);
    stored.Header() = header;
    ASSERT_TRUE(stored.CreateFiles());
    for (uint32_t line = 0; line < 2; ++line) {
        const uint8_t* channels[8];
        for (int c = 0; c < 8; ++c) channels[c] = raster.At(line, c);
        ASSERT_TRUE(stored.WriteLine(channels));
    }
    ASSERT_TRUE(stored.Commit());
    // Abort on a committed job changes nothing: it stays kStored and still reads back.
    stored.Abort("<Parameter error!>");
    EXPECT_EQ(stored.GetState(), StoredJob::kStored);
    EXPECT_EQ(CompareJob(f, stored.Name(), raster), "");
}

TEST(jobstore_Write, RunningOutOfNamesTouchesNoStoredJob) {
    ArrayFixture f;
    f.CreateArray(2);
    f.environment.now = [] { return int64_t{1700000000}; };
    // Every name of this second is taken by a stored job.
    std::vector<std::string> taken;
    // All 256 names of this second (counter values 0 to 255) are taken on both members, each by a
    // data, an index and an info file: 256 × 2 × 3 = 1536 files.
    for (int n = 0; n < 256; ++n) {
        const std::string name = "1700000000-" + std::to_string(n);
        for (int m = 0; m < 2; ++m) {
            for (const auto& [sub, extension] :
                 {std::pair{"data", ".data"}, {"data", ".index"}, {"source", ".image"}}) {
                taken.push_back(f.MemberFile(m, sub, name + extension));
                std::ofstream(taken.back()) << "stored";
            }
        }
    }
    const JobHeader header = MakeHeader(50, 2);
    const Raster raster(2, header.BytesPerLine(), Pattern::kRandom);
    std::string message;
    EXPECT_EQ(StoreJob(f, header, raster, 2, &message), "");
    EXPECT_EQ(message, "<Cannot create storage file>");
    // Refusing must neither delete nor add a file: every planted file remains and the file count
    // is unchanged.
    for (const std::string& path : taken) EXPECT_TRUE(Exists(path)) << path;
    EXPECT_EQ(AllFiles(f.root.path).size(), taken.size());
}

TEST(jobstore_Write, WorstCaseLinesFitTheBlockBuffer) {
    ArrayFixture f;
    f.CreateArray(3);
    // "a b b" in all eight channels grows every line by a third: beyond 8 x bpl + 10000.
    const JobHeader header = MakeHeader(4 * 6000, 5);
    // With dpd 2 four pixels share a byte, so 24000 pixels make bpl 6000. A third more than 8 ×
    // 6000 is 64000, above the 58000 checked.
    const Raster raster(5, header.BytesPerLine(), Pattern::kAbb);
    const std::string name = StoreJob(f, header, raster, 5);
    ASSERT_FALSE(name.empty());
    std::vector<LineIndexEntry> index(5);
    std::ifstream(f.MemberFile(0, "data", name + ".index"), std::ios::binary)
        .read(reinterpret_cast<char*>(index.data()), 5 * sizeof(LineIndexEntry));
    EXPECT_GT(index[0].size, 8u * 6000 + 10000);
    EXPECT_EQ(CompareJob(f, name, raster), "");
    // Without member 0's data file the oversized line is rebuilt through the parity, which must
    // fit the buffer as well.
    fs::remove(f.MemberFile(0, "data", name + ".data"));
    EXPECT_EQ(CompareJob(f, name, raster), "");
}

TEST(jobstore_Read, CorruptIndexesAndShortFilesAreRefused) {
    struct Case {
        const char* name;
        std::function<void(ArrayFixture&, const std::string&)> damage;
        const char* message;
    };
    // Overwrites one LineIndexEntry of a member's index at line × its size. Opening for reading
    // and writing keeps the rest of the file.
    auto patchIndex = [](ArrayFixture& f, const std::string& name, int member, uint32_t line, LineIndexEntry entry) {
        std::fstream file(f.MemberFile(member, "data", name + ".index"),
                          std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(line * sizeof entry);
        file.write(reinterpret_cast<const char*>(&entry), sizeof entry);
    };
    const Case cases[] = {
        {"offset beyond the file",
         [&](ArrayFixture& f, const std::string& n) {
             // An offset of 1 << 30 = 1,073,741,824 bytes lies far past a data file of nine short
             // lines.
             patchIndex(f, n, 0, 4, {1u << 30, 10, 1, {}});
         },
         "<Cannot read index file!>"},
        {"size beyond the buffer",
         [&](ArrayFixture& f, const std::string& n) {
             // A size of 0x7FFFFFFF bytes is larger than any line buffer.
             patchIndex(f, n, 0, 4, {0, 0x7FFFFFFF, 1, {}});
         },
         "<Cannot read index file!>"},
        {"short index",
         [](ArrayFixture& f, const std::string& n) { fs::resize_file(f.MemberFile(0, "data", n + ".index"), 40); },
         "<Cannot read index file!>"},
        // One short data file is read through the parity; with the parity short too, nothing stands in.
        {"truncated data and parity files",
         [](ArrayFixture& f, const std::string& n) {
             // On three members, member 1 holds data and member 2 the parity.
             fs::resize_file(f.MemberFile(1, "data", n + ".data"), 10);
             fs::resize_file(f.MemberFile(2, "data", n + ".data"), 10);
         },
         "<Cannot open parity file>"},
    };
    for (const Case& c : cases) {
        ArrayFixture f;
        f.CreateArray(3);
        const JobHeader header = MakeHeader(120, 9);
        const Raster raster(9, header.BytesPerLine(), Pattern::kRandom);
        const std::string name = StoreJob(f, header, raster, 9);
        ASSERT_FALSE(name.empty());
        // Only member 0's index is read while it is there; damage the others' the same way.
        c.damage(f, name);
        // For the index cases member 1's index is removed, so no undamaged index can stand in for
        // member 0's.
        if (std::string(c.name) != "truncated data and parity files")
            fs::remove(f.MemberFile(1, "data", name + ".index"));
        StoredJob job(f.environment);
        ASSERT_TRUE(job.Init(name.c_str(), true)) << c.name;
        uint64_t bytes = 0;
        EXPECT_FALSE(job.OpenForRead(&bytes, 0)) << c.name;
        EXPECT_EQ(job.Message(), c.message) << c.name;
    }
}

TEST(jobstore_Read, CorruptBlockIsCutAtTheLineLength) {
    ArrayFixture f;
    f.CreateArray(1);
    const JobHeader header = MakeHeader(60, 2);
    const Raster raster(2, header.BytesPerLine(), Pattern::kRandom);
    const std::string name = StoreJob(f, header, raster, 2);
    ASSERT_FALSE(name.empty());
    {
        // Repeat runs of 128 everywhere: each channel's unpacker must stop at bpl + 1 bytes.
        std::fstream file(f.MemberFile(0, "data", name + ".data"), std::ios::in | std::ios::out | std::ios::binary);
        // The file's own length, so the index's offsets stay within it.
        const std::string garbage(static_cast<size_t>(fs::file_size(f.MemberFile(0, "data", name + ".data"))), '\xFF');
        file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    // Without its content record, as an earlier version stored it: the record would refuse it.
    fs::remove(f.MemberFile(0, "data", name + ".content"));
    StoredJob job(f.environment);
    ASSERT_TRUE(job.Init(name.c_str(), true));
    uint64_t bytes = 0;
    ASSERT_TRUE(job.OpenForRead(&bytes, 0));
    const FetchedLine line = job.FetchLine(0, 0, 0);
    // Every channel starts with the garbage byte 0xFF, and the fetch still succeeds.
    for (int c = 0; c < 8; ++c) EXPECT_EQ(line.channels[c][0], 0xFF);
    EXPECT_FALSE(job.FetchLine(2, 0, 0).ok);   // beyond the job
    // A copy request of 0 leaves only column 0.
    EXPECT_FALSE(job.FetchLine(0, 1, 0).ok);   // beyond the copy columns
    EXPECT_FALSE(job.FetchLine(0, 0, 64).ok);  // beyond the cache slots
}

TEST(jobstore_Info, FileBytesAndReadBack) {
    ArrayFixture f;
    f.CreateArray(3);
    StoredJob job(f.environment);
    job.Init(nullptr, false);
    job.Header() = MakeHeader(1000, 2);
    job.Header().previewWidth = 2;
    job.Header().previewHeight = 1;
    job.Preview() = {1, 2, 3, 4, 5, 6};
    ASSERT_TRUE(job.CreateFiles());
    const std::string info = ReadText(f.MemberFile(1, "receiving", std::string(job.Name()) + ".image"));
    // 537 bytes of fixed record plus a 2 × 1 RGB preview of 6 bytes.
    ASSERT_EQ(info.size(), 537u + 6);
    EXPECT_EQ(info.substr(0, std::strlen(job.Name())), job.Name());
    EXPECT_EQ(info[24], 1);  // receiving
    EXPECT_EQ(info.substr(25, 8), "Test job");
    EXPECT_EQ(info.substr(537), std::string("\1\2\3\4\5\6", 6));
    // Pixel (1, 0) of the thumbnail is the second RGB triple, 4 5 6.
    EXPECT_EQ(job.Thumbnail().At(1, 0), plat::Rgb(4, 5, 6));

    // A preview that does not match its size, or a negative size, is refused.
    JobInfo read;
    const std::string path = f.root.path + "/bad.image";
    // 540 bytes keep only 3 of the 6 preview bytes the size promises.
    WriteText(path, info.substr(0, 540));
    EXPECT_FALSE(ReadJobInfoFile(path, &read));
    std::string negative = info;
    // Bytes 417 and 418 of the record, set to 0xFF, make a size field read as negative.
    negative[25 + 392] = '\xFF';
    negative[25 + 393] = '\xFF';
    WriteText(path, negative);
    EXPECT_FALSE(ReadJobInfoFile(path, &read));
    WriteText(path, info);
    EXPECT_TRUE(ReadJobInfoFile(path, &read));
    EXPECT_EQ(read.preview.size(), 6u);
}

TEST(jobstore_Info, PlaceholderThumbnailIsScaledInFloatingPoint) {
    struct Case {
        uint32_t width, lines;
        int previewWidth, previewHeight;
    };
    // Larger jobs are scaled down with the aspect kept: 20000 × 5000 becomes 1000 × 250 (÷ 20),
    // and 100000 × 1000000 becomes 500 × 5000 (÷ 200). In the last case width × lines is 10^11,
    // beyond 32 bits.
    const Case cases[] = {
        {1, 1, 1, 1},
        {999, 10, 999, 10},
        {20000, 5000, 1000, 250},
        {100000, 1000000, 500, 5000},
    };
    ArrayFixture f;
    f.CreateArray(1);
    for (const Case& c : cases) {
        StoredJob job(f.environment);
        job.Init(nullptr, false);
        job.Header() = MakeHeader(c.width, c.lines);
        job.MakeThumbnail();
        EXPECT_EQ(job.Thumbnail().Width(), c.previewWidth) << c.width;
        EXPECT_EQ(job.Thumbnail().Height(), c.previewHeight) << c.width;
        EXPECT_EQ(plat::AlphaOf(job.Thumbnail().At(0, 0)), 255);
        // Width in millimetres is pixels / 600 × 25.4: 600 pixels at 600 dpi are 25.4 mm.
        EXPECT_NEAR(job.WidthMm(), c.width / 600.0 * 25.4, 1e-9);
    }
}

TEST(jobstore_Files, CheckJobFilesAsATable) {
    struct Case {
        const char* name;
        int disks;
        uint32_t lines;
        std::function<void(ArrayFixture&, const std::string&)> change;
        const char* faults;
        bool complete;
        // Defaults: redundancy kept, and no member lacking (-1).
        bool redundancyLost = false;
        int lacking = -1;
    };
    // Halves a member's data file, leaving it short but present.
    const auto cut = [](ArrayFixture& f, const std::string& n, int member) {
        const std::string file = f.MemberFile(member, "data", n + ".data");
        fs::resize_file(file, fs::file_size(file) / 2);
    };
    // Letters name members in order, D as 0 through G as 3 on four disks. lacking is the member
    // whose data file is missing or short yet readable through the parity. redundancyLost marks a
    // damaged parity file while the data is whole.
    const Case cases[] = {
        {"whole", 4, 8, [](ArrayFixture&, const std::string&) {}, "", true},
        // Read through the parity whatever the identity files say: a file to restore, not a lost job.
        {"a data file gone", 4, 8,
         [](ArrayFixture& f, const std::string& n) { fs::remove(f.MemberFile(2, "data", n + ".data")); },
         "its data file on disk [F] is missing", true, false, 2},
        {"a data file cut short", 4, 8, [&](ArrayFixture& f, const std::string& n) { cut(f, n, 1); },
         "its data file on disk [E] is short", true, false, 1},
        {"a data file and the parity gone", 4, 8,
         [](ArrayFixture& f, const std::string& n) {
             fs::remove(f.MemberFile(2, "data", n + ".data"));
             fs::remove(f.MemberFile(3, "data", n + ".index"));
         },
         "its data file on disk [F] is missing, its parity file on disk [G] has no index", false},
        {"a data file gone and the parity cut short", 4, 8,
         [&](ArrayFixture& f, const std::string& n) {
             fs::remove(f.MemberFile(0, "data", n + ".data"));
             cut(f, n, 3);
         },
         "its data file on disk [D] is missing, its parity file on disk [G] is short", false},
        {"two data files gone", 4, 8,
         [](ArrayFixture& f, const std::string& n) {
             fs::remove(f.MemberFile(0, "data", n + ".data"));
             fs::remove(f.MemberFile(2, "data", n + ".data"));
         },
         "its data file on disk [D] is missing, its data file on disk [F] is missing", false},
        {"the read-from member's info and index gone", 4, 8,
         [](ArrayFixture& f, const std::string& n) {
             fs::remove(f.MemberFile(0, "data", n + ".index"));
             fs::remove(f.MemberFile(0, "source", n + ".image"));
         },
         "its index file on disk [D] is missing, its info file on disk [D] is missing", true},
        // The read-from member's index is damaged: the next one tells how long the files are.
        {"the read-from member's index out of order and a data file cut short", 4, 8,
         [&](ArrayFixture& f, const std::string& n) {
             std::fstream index(f.MemberFile(0, "data", n + ".index"), std::ios::in | std::ios::out | std::ios::binary);
             const uint64_t offset = 12345;
             index.seekp(3 * sizeof(LineIndexEntry));
             index.write(reinterpret_cast<const char*>(&offset), sizeof offset);
             index.close();
             cut(f, n, 2);
         },
         "its data file on disk [F] is short", true, false, 2},
        {"degraded array", 4, 8,
         [](ArrayFixture& f, const std::string&) {
             f.RemoveDisk('E');
             f.Setup();
         },
         "its data file on the missing disk is missing", true},
        {"every index empty", 4, 8,
         [](ArrayFixture& f, const std::string& n) {
             // Emptying the three data members' indexes, with the parity's left alone, leaves
             // nothing to read the job by.
             for (int m = 0; m < 3; ++m) fs::resize_file(f.MemberFile(m, "data", n + ".index"), 0);
         },
         "no data member holds its index", false},
        {"two lines on four data disks", 5, 2, [](ArrayFixture&, const std::string&) {}, "", true},
        {"parity data gone", 4, 8,
         [](ArrayFixture& f, const std::string& n) { fs::remove(f.MemberFile(3, "data", n + ".data")); },
         "its parity file on disk [G] is missing", true, true},
        {"parity data cut short", 4, 8, [&](ArrayFixture& f, const std::string& n) { cut(f, n, 3); },
         "its parity file on disk [G] is short", true, true},
        {"parity index gone", 4, 8,
         [](ArrayFixture& f, const std::string& n) { fs::remove(f.MemberFile(3, "data", n + ".index")); },
         "its parity file on disk [G] has no index", true, true},
        {"parity data gone on a degraded array", 4, 8,
         [](ArrayFixture& f, const std::string& n) {
             fs::remove(f.MemberFile(3, "data", n + ".data"));
             f.RemoveDisk('E');
             f.Setup();
         },
         "its data file on the missing disk is missing, its parity file on disk [G] is missing", false},
        {"two disks without parity lose one", 2, 8,
         [](ArrayFixture& f, const std::string& n) { fs::remove(f.MemberFile(1, "data", n + ".data")); },
         "its data file on disk [E] is missing", false},
        {"two disks without parity, one cut short", 2, 8, [&](ArrayFixture& f, const std::string& n) { cut(f, n, 0); },
         "its data file on disk [D] is short", false},
    };
    for (const Case& c : cases) {
        ArrayFixture f;
        f.CreateArray(c.disks);
        const JobHeader header = MakeHeader(90, c.lines);
        const Raster raster(c.lines, header.BytesPerLine(), Pattern::kRandom);
        const std::string name = StoreJob(f, header, raster, c.lines);
        ASSERT_FALSE(name.empty());
        c.change(f, name);
        uint64_t size = 0;
        // Each output starts apart from its expected value, so CheckJobFiles must write every one
        // of them for the checks to pass.
        bool lost = !c.redundancyLost;
        int lacking = -2;
        std::string faults = "x";
        EXPECT_EQ(StoredJob::CheckJobFiles(*f.array, name.c_str(), &size, &lost, &lacking, &faults), c.complete)
            << c.name;
        EXPECT_EQ(lost, c.redundancyLost) << c.name;
        EXPECT_EQ(lacking, c.lacking) << c.name;
        EXPECT_EQ(faults, c.faults) << c.name;
        // size must be non-zero in every case, the incomplete ones included.
        EXPECT_GT(size, 0u) << c.name;
        if (c.complete) {
            EXPECT_EQ(CompareJob(f, name, raster), "") << c.name;
        }
    }
    ArrayFixture f;
    f.CreateArray(3);
    uint64_t size = 1;
    // A name with a path part is refused, and a name without files is not complete; size ends at
    // 0.
    EXPECT_FALSE(StoredJob::CheckJobFiles(*f.array, "../x", &size));
    EXPECT_FALSE(StoredJob::CheckJobFiles(*f.array, "nothing", &size));
    EXPECT_EQ(size, 0u);
}

TEST(jobstore_Files, DeleteJobFilesRemovesEveryMembersFiles) {
    ArrayFixture f;
    f.CreateArray(4);
    const JobHeader header = MakeHeader(90, 5);
    const Raster raster(5, header.BytesPerLine(), Pattern::kRandom);
    const std::string name = StoreJob(f, header, raster, 5);
    ASSERT_FALSE(name.empty());
    // Removes data, index and info files on all four members, the parity member included.
    StoredJob::DeleteJobFiles(*f.array, name.c_str());
    EXPECT_TRUE(AllFiles(f.root.path).empty());
}

TEST(jobstore_PrintMode, ChoiceAsATable) {
    auto mode = [](uint8_t id, uint16_t dpi, uint8_t depth, uint8_t p1, uint8_t p3, uint8_t mask) {
        PrintModeRecord m = TestMode(depth, mask);
        m.id = id;
        m.xDpi = m.yDpi = dpi;
        m.parameter1 = p1;
        m.parameter3 = p3;
        return m;
    };
    // The mode with id 0 ends the list, so 'E' after it is never considered.
    const std::vector<PrintModeRecord> modes = {
        mode('A', 600, 3, 1, 0, 5),  mode('B', 600, 3, 1, 0, 15), mode('C', 600, 3, 2, 0, 0),
        mode('D', 1200, 4, 1, 7, 0), mode(0, 300, 2, 0, 0, 0),    mode('E', 300, 2, 0, 0, 0),
    };
    struct Case {
        const char* name;
        uint16_t dpi;
        uint8_t dpd, p1, p3;
        std::array<uint8_t, 3> levels;
        char chosen;  // 0: none
    };
    // Levels 1 and 3 fit mask 5 (bits 0 and 2), so 'A' wins. Level 2 is outside mask 5 and falls
    // to 'B' with 15. With no levels only masks 0 and 15 match, so 'A' is passed over for 'B'.
    const Case cases[] = {
        {"levels 1 and 3 in mask 5", 600, 3, 1, 0, {1, 3, 0}, 'A'},
        {"level 2 not in mask 5, any in 15", 600, 3, 1, 0, {2, 0, 0}, 'B'},
        {"no levels match mask 0 or 15 only", 600, 3, 1, 0, {0, 0, 0}, 'B'},
        {"parameter 1", 600, 3, 2, 0, {1, 0, 0}, 'C'},
        {"parameter 3 and depth", 1200, 4, 1, 7, {4, 0, 0}, 'D'},
        {"resolution differs", 700, 3, 1, 0, {1, 0, 0}, 0},
        {"after the end of the list", 300, 2, 0, 0, {1, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        JobHeader header = MakeHeader(10, 1, c.dpd);
        header.xDpi = header.yDpi = c.dpi;
        header.modeParameter1 = c.p1;
        header.modeParameter3 = c.p3;
        std::memcpy(header.levels, c.levels.data(), 3);
        // Returns a pointer into modes, or null when no mode before the id-0 entry matches.
        const PrintModeRecord* chosen = StoredJob::ChoosePrintMode(header, modes);
        EXPECT_EQ(chosen ? static_cast<char>(chosen->id) : 0, c.chosen) << c.name;
    }
    ArrayFixture f;
    f.CreateArray(1);
    f.modes = std::make_shared<std::vector<PrintModeRecord>>(modes);
    StoredJob job(f.environment);
    job.Init(nullptr, false);
    job.Header() = MakeHeader(10, 1, 3);
    job.Header().xDpi = job.Header().yDpi = 700;
    EXPECT_FALSE(job.CheckPrintMode());
    EXPECT_EQ(job.GetState(), StoredJob::kError);
    // CheckPrintMode's text ends in an exclamation mark, unlike CreateFiles' refusal for a missing
    // list.
    EXPECT_EQ(job.Message(), "<Invalid print mode!>");
    // On failure the job's mode is left with id 0.
    EXPECT_EQ(job.PrintMode().id, 0);
}

TEST(jobstore_Read, ConcurrentFetchesOnADegradedArray) {
    ArrayFixture f;
    f.CreateArray(4);
    const JobHeader header = MakeHeader(777, 60);
    const Raster raster(60, header.BytesPerLine(), Pattern::kMixed);
    const std::string name = StoreJob(f, header, raster, 60);
    ASSERT_FALSE(name.empty());
    // Member 1 holds data, so every line it carried must be rebuilt through the parity during the
    // fetches.
    fs::remove(f.MemberFile(1, "data", name + ".data"));
    StoredJob job(f.environment);
    ASSERT_TRUE(job.Init(name.c_str(), true));
    uint64_t bytes = 0;
    // A request of 3 × 777 on a 777-pixel width gives three copy columns.
    ASSERT_TRUE(job.OpenForRead(&bytes, 3 * 777));
    EXPECT_EQ(job.CopyCount(), 3u);
    std::atomic<int> differences{0};
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 8; ++t) {
        // Eight threads share one job, each with its own cache slot t. Over three rounds each
        // fetches lines t, t + 8, and so on, in copy columns 0, 1 and 2.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round)
                for (uint32_t line = t; line < 60; line += 8) {
                    const FetchedLine got = job.FetchLine(line, round % 3, t);
                    for (int c = 0; c < 8; ++c) {
                        const bool present = raster.Present(line, c);
                        if ((got.channels[c][0] == 1) != present ||
                            (present && std::memcmp(got.channels[c], raster.At(line, c), raster.Bpl() + 1) != 0))
                            ++differences;
                    }
                }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(differences.load(), 0);
}

}  // namespace
