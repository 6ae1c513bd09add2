#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

#include "framework/core/log/ZKFlog.h"
#include "jobstore_fixture.h"
#include "tests/platform/os/small_disk.h"

using namespace zkf;
using namespace jx;

namespace {

using namespace storetest;

std::vector<std::string> LogSince(uint64_t from) {
    std::vector<std::string> lines;
    for (const LogEntry& e : TheLog().Snapshot(from)) lines.emplace_back(e.text);
    return lines;
}

bool Contains(const std::vector<std::string>& lines, const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// The first n fields of an identity file.
std::string Fields(const std::string& text, int n) {
    std::istringstream in(text);
    std::string field, out;
    for (int i = 0; i < n && in >> field; ++i) out += (i ? " " : "") + field;
    return out;
}

// The array identifier an identity file carries; "" without one.
std::string IdOf(const std::string& text) {
    std::istringstream in(text);
    std::string field;
    for (int i = 0; i < 5; ++i)
        if (!(in >> field)) return "";
    return field;
}

std::map<std::string, std::string> FilesOf(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const char* sub : {"data", "source"})
        for (const auto& e : fs::directory_iterator(folder + "/" + sub))
            files[std::string(sub) + "/" + e.path().filename().string()] = ReadText(e.path().string());
    return files;
}

TEST(diskarray_Setup, CreatesTheArrayOnNewDisks) {
    ArrayFixture f;
    const uint64_t from = TheLog().TotalCount();
    DiskArray& array = f.CreateArray(3);
    EXPECT_EQ(array.ConfiguredDisks(), 3);
    EXPECT_EQ(array.DataDisks(), 2);
    EXPECT_EQ(array.ParityIndex(), 2);
    EXPECT_EQ(array.State(), DiskArray::kWhole);
    for (int i = 0; i < 3; ++i) {
        const char letter = static_cast<char>('D' + i);
        // Index, count, generation 0 with none absent, and the identifier drawn at creation.
        EXPECT_EQ(Fields(f.Identity(letter), 4), std::to_string(i + 1) + " 3 0 0");
        EXPECT_EQ(IdOf(f.Identity(letter)).size(), 16u);
        EXPECT_EQ(IdOf(f.Identity(letter)), IdOf(f.Identity('D')));
        EXPECT_EQ(array.Letter(i), letter);
        for (const char* sub : {"data", "source", "layout", "receiving"})
            EXPECT_TRUE(fs::is_directory(f.Jovarex(letter) + "/" + sub)) << sub;
    }
    const auto log = LogSince(from);
    for (const char* line :
         {"Creating the disks array", "..Total physical disks found: 3", "..Disk [D] => Index [1]",
          "..Disk [F] => Index [3]", "..Array configuration completed: 3", "Array disk available/configured [3/3]"})
        EXPECT_TRUE(Contains(log, line)) << line;
    EXPECT_TRUE(f.errors.empty());
}

// A power cut during the first start's creation: the identity files are written to every
// disk under "RozIza.new" before any is renamed into place.
TEST(diskarray_Setup, CreationCutByAPowerCutIsFinishedOrRedone) {
    struct Case {
        const char* name;
        std::vector<std::pair<char, std::string>> identities;  // disk, "RozIza" text or "new:" + text
    };
    const Case cases[] = {
        {"cut after the first rename (it failed for good with 310 before)",
         {{'D', "1 3"}, {'E', "new:2 3"}, {'F', "new:3 3"}}},
        {"cut after the second rename", {{'D', "1 3"}, {'E', "2 3"}, {'F', "new:3 3"}}},
        {"cut before any rename", {{'D', "new:1 3"}, {'E', "new:2 3"}}},
        {"nothing written yet", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArrayFixture f;
        for (char letter : {'D', 'E', 'F'}) f.AddDisk(letter);
        for (const auto& [letter, text] : c.identities) {
            const bool fresh = text.rfind("new:", 0) == 0;
            WriteText(f.Jovarex(letter) + (fresh ? "/RozIza.new" : "/RozIza"), fresh ? text.substr(4) : text);
        }
        DiskArray& array = f.Setup();
        EXPECT_EQ(array.Health(), DiskArray::kWhole);
        EXPECT_EQ(array.ConfiguredDisks(), 3);
        EXPECT_TRUE(f.errors.empty());
        for (char letter : {'D', 'E', 'F'}) {
            EXPECT_EQ(Fields(f.Identity(letter), 2), std::to_string(letter - 'D' + 1) + " 3") << letter;
            EXPECT_EQ(IdOf(f.Identity(letter)), IdOf(f.Identity('D'))) << letter;
            EXPECT_FALSE(fs::exists(f.Jovarex(letter) + "/RozIza.new")) << letter;
        }
    }
}

TEST(diskarray_Setup, StateTableWithItsMessages) {
    struct Case {
        const char* name;
        int disks;
        std::vector<char> removed;
        int8_t health;
        int missing;
        int readFrom;
        std::vector<std::pair<int, int>> errors;
    };
    const Case cases[] = {
        {"no disks", 0, {}, DiskArray::kFailed, -1, 0, {{301, 0}}},
        {"three whole", 3, {}, DiskArray::kWhole, -1, 0, {}},
        {"parity missing", 3, {'F'}, DiskArray::kParityDiskMissing, 2, 0, {{311, 3}}},
        {"first missing", 3, {'D'}, DiskArray::kDataDiskMissing, 0, 1, {{311, 1}}},
        {"data missing of five", 5, {'E'}, DiskArray::kDataDiskMissing, 1, 0, {{311, 2}}},
        {"two disks, one missing", 2, {'E'}, DiskArray::kFailed, -1, 0, {{301, 0}}},
        {"four disks, two missing", 4, {'D', 'G'}, DiskArray::kFailed, -1, 0, {{310, 0}}},
        {"six disks survive", 6, {}, DiskArray::kWhole, -1, 0, {}},
        {"eight disks survive", 8, {}, DiskArray::kWhole, -1, 0, {}},
    };
    for (const Case& c : cases) {
        ArrayFixture f;
        f.CreateArray(c.disks);
        for (char letter : c.removed) f.RemoveDisk(letter);
        DiskArray& array = f.Setup();
        EXPECT_EQ(array.ConfiguredDisks(), c.disks) << c.name;
        EXPECT_EQ(array.Health(), c.health) << c.name;
        EXPECT_EQ(array.State(), c.health) << c.name;
        EXPECT_EQ(array.MissingIndex(), c.missing) << c.name;
        EXPECT_EQ(array.ReadFromIndex(), c.readFrom) << c.name;
        EXPECT_EQ(f.errors, c.errors) << c.name;
        EXPECT_FALSE(array.RebuildRunning()) << c.name;
    }
}

TEST(diskarray_Setup, IdentityFilesAsATable) {
    struct Case {
        const char* name;
        std::map<char, std::string> identities;  // "" = a disk without identity (a spare)
        int configured;
        std::string letters;  // by index, '-' = none
        std::string spares;
        std::vector<char> deleted;
        int available;
    };
    const Case cases[] = {
        {"index 0 is deleted", {{'D', "1 2"}, {'E', "2 2"}, {'F', "0 2"}}, 2, "DE", "", {'F'}, 2},
        {"garbage is deleted", {{'D', "1 2"}, {'E', "2 2"}, {'F', "x"}}, 2, "DE", "", {'F'}, 2},
        // The array has failed: nothing is deleted at such a start.
        {"index above the count", {{'D', "1 2"}, {'E', "3 2"}}, 2, "D-", "", {}, 1},
        {"six disks",
         {{'D', "1 6"}, {'E', "2 6"}, {'F', "3 6"}, {'G', "4 6"}, {'H', "5 6"}, {'I', "6 6"}},
         6,
         "DEFGHI",
         "",
         {},
         6},
        {"spares in letter order", {{'D', "1 3"}, {'E', "3 3"}, {'G', ""}, {'H', ""}}, 3, "DGE", "H", {}, 2},
        // Without identifiers nothing tells which of the two is the array's: neither is used.
        {"duplicate index does not hide a missing member",
         {{'D', "1 3"}, {'E', "2 3"}, {'F', "2 3"}},
         3,
         "D--",
         "",
         {},
         1},
        {"duplicate index kept by the disk whose generation the others carry (a stranger that ran degraded)",
         {{'D', "1 3"}, {'E', "2 3"}, {'F', "3 3"}, {'G', "1 3 1 2"}},
         3,
         "DEF",
         "",
         {},
         3},
        {"duplicate index kept by the newer generation (a member that a spare replaced is back)",
         {{'D', "1 3 2 0"}, {'E', "2 3 2 0"}, {'F', "3 3 2 0"}, {'G', "2 3"}},
         3,
         "DEF",
         "",
         {},
         3},
    };
    for (const Case& c : cases) {
        ArrayFixture f;
        for (const auto& [letter, text] : c.identities) {
            f.AddDisk(letter);
            if (!text.empty()) f.WriteIdentity(letter, text);
        }
        DiskArray& array = f.Setup();
        EXPECT_EQ(array.ConfiguredDisks(), c.configured) << c.name;
        EXPECT_EQ(array.availableDisks, c.available) << c.name;
        for (size_t i = 0; i < c.letters.size(); ++i)
            EXPECT_EQ(array.Letter(static_cast<int>(i)), c.letters[i] == '-' ? 0 : c.letters[i]) << c.name << " " << i;
        EXPECT_EQ(std::string(array.spareLetters, array.spareCount), c.spares) << c.name;
        for (char letter : c.deleted) EXPECT_FALSE(fs::exists(f.Jovarex(letter) + "/RozIza")) << c.name;
    }
    // A count above eight is invalid: the only file is deleted and the disk is made an
    // array of one afresh.
    ArrayFixture f;
    f.AddDisk('D');
    f.WriteIdentity('D', "1 9");
    f.Setup();
    EXPECT_EQ(Fields(f.Identity('D'), 2), "1 1");

    // An identity that cannot be read is not known to be invalid: it stays, and its disk is
    // neither member nor spare for this run.
    ArrayFixture unreadable;
    unreadable.AddDisk('D');
    unreadable.AddDisk('E');
    unreadable.WriteIdentity('D', "1 2");
    fs::create_directory(unreadable.Jovarex('E') + "/RozIza");
    DiskArray& array = unreadable.Setup();
    EXPECT_TRUE(fs::is_directory(unreadable.Jovarex('E') + "/RozIza"));
    EXPECT_EQ(array.spareCount, 0);
    EXPECT_EQ(array.Health(), DiskArray::kFailed);
    EXPECT_EQ(unreadable.errors, (std::vector<std::pair<int, int>>{{301, 0}}));
}

TEST(diskarray_Identity, FieldsAreReadWrittenAndDamageIsTold) {
    struct Case {
        const char* text;
        IdentityRead result;
        uint32_t generation;
        int absent;
        uint64_t id;
        bool damaged;
    };
    const Case cases[] = {
        {"1 3", IdentityRead::kValid, 0, 0, 0, false},
        {"1 3\n", IdentityRead::kValid, 0, 0, 0, false},
        {"2 3 7 1", IdentityRead::kValid, 7, 1, 0, false},
        {"2 3 7 1 00000000000000ab", IdentityRead::kValid, 7, 1, 0xab, false},
        {"2 3 7", IdentityRead::kValid, 0, 0, 0, true},
        {"2 3 -1 1", IdentityRead::kValid, 0, 0, 0, true},
        {"2 3 7 4", IdentityRead::kValid, 0, 0, 0, true},
        {"2 3 99999999999 1", IdentityRead::kValid, 0, 0, 0, true},
        {"2 3 x", IdentityRead::kValid, 0, 0, 0, true},
        {"3 3 x 2", IdentityRead::kValid, 0, 0, 0, true},
        {"2 3 7 1 00000000000000a", IdentityRead::kValid, 0, 0, 0, true},
        {"2 3 7 1 00000000000000abz", IdentityRead::kValid, 0, 0, 0, true},
        {"2 3 7 1 0000000000000000", IdentityRead::kValid, 0, 0, 0, true},
        {"4 3 7 1", IdentityRead::kInvalid, 0, 0, 0, false},
        {"x", IdentityRead::kInvalid, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        MemberIdentity identity;
        EXPECT_EQ(ParseMemberIdentity(c.text, &identity), c.result) << c.text;
        if (c.result != IdentityRead::kValid) continue;
        EXPECT_EQ(identity.generation, c.generation) << c.text;
        EXPECT_EQ(identity.absent, c.absent) << c.text;
        EXPECT_EQ(identity.arrayId, c.id) << c.text;
        EXPECT_EQ(identity.damaged, c.damaged) << c.text;
    }
    MemberIdentity identity{2, 3, 0, 0};
    EXPECT_EQ(FormatMemberIdentity(identity), "2 3");
    identity.generation = 7;
    identity.absent = 1;
    EXPECT_EQ(FormatMemberIdentity(identity), "2 3 7 1");
    identity.arrayId = 0x1234abcd;
    // The check is the CRC-32 of the text before it.
    EXPECT_EQ(FormatMemberIdentity(identity), "2 3 7 1 000000001234abcd 7e177cfb");
    MemberIdentity read;
    ASSERT_EQ(ParseMemberIdentity("2 3 7 1 000000001234abcd 7e177cfb", &read), IdentityRead::kValid);
    EXPECT_TRUE(read.checked && !read.damaged);
    EXPECT_EQ(read.arrayId, 0x1234abcdu);
    // Any one character changed after the count, or a check that is no check, is damage.
    const std::string text = FormatMemberIdentity(identity);
    std::vector<std::string> changed;
    for (size_t i = 4; i < text.size(); ++i) {
        if (text[i] == ' ') continue;
        std::string other = text;
        other[i] = text[i] == '1' ? '2' : '1';
        changed.push_back(other);
    }
    for (const char* other : {"2 3 7 1 000000001234abcd 7e177cf", "2 3 7 1 000000001234abcd 7e177cfb 0",
                              "2 3 7 1 000000001234abcd 7e177cgb"})
        changed.emplace_back(other);
    for (const std::string& other : changed) {
        ASSERT_EQ(ParseMemberIdentity(other.c_str(), &read), IdentityRead::kValid) << other;
        EXPECT_TRUE(read.damaged && !read.checked && read.arrayId == 0) << other;
    }
}

TEST(diskarray_Identity, MembersBehindAsATable) {
    struct Case {
        const char* name;
        std::vector<const char*> identities;  // by index; "" = no disk
        std::string behind;                   // '1' = behind, by index
    };
    const Case cases[] = {
        {"never degraded", {"1 3", "2 3", "3 3"}, "000"},
        {"back after a run without it", {"1 3 1 2", "2 3", "3 3 1 2"}, "010"},
        {"back, the run's generation cut on one member", {"1 3", "2 3 1 1", "3 3"}, "100"},
        {"a spare took its place and was rebuilt since", {"1 3", "2 3 2 0", "3 3 2 0"}, "100"},
        {"the rebuild's generation reached only the rebuilt member", {"1 3 2 0", "2 3 1 1", "3 3 1 1"}, "000"},
        {"the same generation written by two starts", {"1 3 5 2", "2 3 5 1", "3 3 5 2"}, "010"},
        {"absent from the array", {"", "2 3 1 1", "3 3 1 1"}, "000"},
    };
    for (const Case& c : cases) {
        FoundIdentities found;
        for (size_t i = 0; i < c.identities.size(); ++i) {
            if (!*c.identities[i]) continue;
            MemberIdentity identity;
            ASSERT_EQ(ParseMemberIdentity(c.identities[i], &identity), IdentityRead::kValid) << c.name;
            found[i] = identity;
        }
        const auto behind = MembersBehind(found);
        std::string shown;
        for (size_t i = 0; i < c.identities.size(); ++i) shown += behind[i] ? '1' : '0';
        EXPECT_EQ(shown, c.behind) << c.name;
    }
}

TEST(diskarray_Setup, ReceivingFoldersAreEmptiedAtStart) {
    ArrayFixture f;
    f.CreateArray(3);
    for (char letter : {'D', 'E', 'F'}) WriteText(f.Jovarex(letter) + "/receiving/1-1.data", "partial");
    f.Setup();
    for (char letter : {'D', 'E', 'F'}) EXPECT_TRUE(fs::is_empty(f.Jovarex(letter) + "/receiving"));
}

TEST(diskarray_Setup, EmbeddedEditionNamesTheMissingSlot) {
    ArrayFixture f;
    f.CreateArray(3);
    f.RemoveDisk('E');
    fs::create_directories(f.Drive('C'));  // drive C is never scanned on the embedded edition
    const std::vector<std::string> slots = {"pci-0:0", "pci-0:1", "pci-0:2"};
    const uint64_t from = TheLog().TotalCount();
    DiskArray& array = f.Setup(true, slots, {"pci-0:0", "pci-0:2"});
    EXPECT_EQ(array.Health(), DiskArray::kDataDiskMissing);
    EXPECT_EQ(array.missingSlot, 1);
    EXPECT_EQ(f.errors, (std::vector<std::pair<int, int>>{{311, 2}}));
    EXPECT_TRUE(Contains(LogSince(from), "PNPdeviceID=pci-0:0"));
    EXPECT_FALSE(fs::exists(f.Jovarex('C')));

    // Without a slot table the message names the missing member, not the last slot.
    DiskArray& unmapped = f.Setup(true, {}, {"pci-0:0", "pci-0:2"});
    EXPECT_EQ(unmapped.missingSlot, -1);
    EXPECT_EQ(f.errors, (std::vector<std::pair<int, int>>{{311, 2}}));

    // A drive folder that is no mounted disk (one that did not mount) is never made a spare.
    fs::create_directories(f.Drive('G'));
    DiskArray& unmounted = f.Setup(true, slots, {"pci-0:0", "pci-0:2"});
    EXPECT_FALSE(fs::exists(f.Jovarex('G')));
    EXPECT_EQ(unmounted.spareCount, 0);
    EXPECT_FALSE(unmounted.RebuildRunning());
    EXPECT_EQ(f.errors, (std::vector<std::pair<int, int>>{{311, 2}}));
}

// Sets or clears one setting for the life of the object.
class ScopedSetting {
public:
    ScopedSetting(const char* name, const char* value) : name_(name) {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedSetting() { unsetenv(name_); }

private:
    const char* name_;
};

// Members D and F of three with E gone, and drive G holding an empty "Jovarex" folder: the
// settings decide which folders count, whether G may replace E, and what message 311 names.
TEST(diskarray_Setup, SlotTableAndMountChecksFromTheSettings) {
    struct Case {
        const char* name;
        bool embedded;
        const char* slots;    // JX_DISK_SLOTS; nullptr = unset
        const char* mounts;   // JX_DRIVE_MOUNTS; nullptr = unset
        std::string mounted;  // letters whose folders are mount points
        std::vector<std::string> present;
        std::string letters;  // members by index, '-' = none
        std::vector<std::pair<int, int>> errors;
    };
    const std::vector<std::string> slot02 = {"pci-0:0", "pci-0:2"};
    const Case cases[] = {
        {"plain folders: G is a spare", false, nullptr, nullptr, "", {}, "DGF", {}},
        {"embedded: G not mounted is no spare",
         true,
         "pci-0:0,pci-0:1,pci-0:2",
         nullptr,
         "DF",
         slot02,
         "D-F",
         {{311, 2}}},
        {"embedded: mounted G is a spare", true, "pci-0:0,pci-0:1,pci-0:2", nullptr, "DFG", slot02, "DGF", {}},
        {"embedded: 311 names the slot, not the member",
         true,
         "pci-0:0,pci-0:1,pci-0:2",
         nullptr,
         "DF",
         {"pci-0:0", "pci-0:1"},
         "D-F",
         {{311, 3}}},
        {"embedded: blanks and an empty slot entry",
         true,
         " pci-0:0 , ,pci-0:2",
         nullptr,
         "DF",
         slot02,
         "D-F",
         {{311, 2}}},
        {"embedded without slot table names the member", true, nullptr, nullptr, "DF", slot02, "D-F", {{311, 2}}},
        {"embedded, mount check off: plain members", true, nullptr, "0", "", {}, "D-F", {{311, 2}}},
        {"embedded, mount check on: unmounted F left out", true, nullptr, nullptr, "DG", {}, "D--", {{310, 0}}},
        {"mount check on: unmounted F left out", false, nullptr, "1", "DG", {}, "D--", {{310, 0}}},
    };
    for (const Case& c : cases) {
        ArrayFixture f;
        f.CreateArray(3);
        f.RemoveDisk('E');
        f.AddDisk('G');
        ScopedSetting slots("JX_DISK_SLOTS", c.slots);
        ScopedSetting mounts("JX_DRIVE_MOUNTS", c.mounts);
        DiskArrayOptions options;
        options.embedded = c.embedded;
        ReadDiskArraySettings(options);
        options.driveFolder = [&f](char letter) { return f.Drive(letter); };
        options.isMountPoint = [&f, &c](const std::string& folder) {
            for (char letter : c.mounted)
                if (folder == f.Drive(letter)) return true;
            return false;
        };
        options.listDiskIdentifiers = [&c] { return c.present; };
        options.raiseError = [&f](int code, int value) { f.errors.emplace_back(code, value); };
        DiskArray array(options);
        array.SetupDiskArray();
        for (size_t i = 0; i < c.letters.size(); ++i)
            EXPECT_EQ(array.Letter(static_cast<int>(i)), c.letters[i] == '-' ? 0 : c.letters[i]) << c.name << " " << i;
        EXPECT_EQ(f.errors, c.errors) << c.name;
    }

    // More slots than a machine has are cut to the table's size.
    ScopedSetting slots("JX_DISK_SLOTS", "a,b,c,d,e,f,g,h,i,j");
    DiskArrayOptions options;
    ReadDiskArraySettings(options);
    EXPECT_EQ(options.slotIdentifiers, (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", "h"}));
    EXPECT_FALSE(options.requireMountPoints);
}

TEST(diskarray_State, MaintenanceIsShownApartFromHealth) {
    ArrayFixture f;
    f.CreateArray(3);
    f.RemoveDisk('E');
    DiskArray& array = f.Setup();
    ASSERT_EQ(array.State(), DiskArray::kDataDiskMissing);
    EXPECT_TRUE(array.BeginMaintenance());
    EXPECT_FALSE(array.BeginMaintenance());
    EXPECT_EQ(array.State(), DiskArray::kMaintenanceRunning);
    EXPECT_EQ(array.Health(), DiskArray::kDataDiskMissing);
    array.EndMaintenance();
    EXPECT_EQ(array.State(), DiskArray::kDataDiskMissing);
}

// Stores jobs on four disks, takes each member away in turn (data and parity), reads every
// line back, rebuilds onto a spare and reads again with all members present.
TEST(diskarray_Rebuild, EveryMemberLostReadAndRebuiltOntoASpare) {
    for (int lost = 0; lost < 4; ++lost) {
        ArrayFixture f;
        f.CreateArray(4);
        const JobHeader header7 = MakeHeader(333, 7);
        const Raster raster7(7, header7.BytesPerLine(), Pattern::kRandom, 7);
        const JobHeader header40 = MakeHeader(1001, 40);
        const Raster raster40(40, header40.BytesPerLine(), Pattern::kMixed, 40);
        const std::string job7 = StoreJob(f, header7, raster7, 7);
        const std::string job40 = StoreJob(f, header40, raster40, 40);
        ASSERT_FALSE(job7.empty());
        ASSERT_FALSE(job40.empty());
        const char letter = static_cast<char>('D' + lost);
        const auto kept = FilesOf(f.Jovarex(letter));

        f.RemoveDisk(letter);
        DiskArray& degraded = f.Setup();
        ASSERT_EQ(degraded.Health(), lost == 3 ? DiskArray::kParityDiskMissing : DiskArray::kDataDiskMissing);
        EXPECT_EQ(CompareJob(f, job7, raster7), "") << "lost " << lost;
        EXPECT_EQ(CompareJob(f, job40, raster40), "") << "lost " << lost;

        f.AddDisk('H');
        DiskArray& rebuilding = f.Setup();
        EXPECT_EQ(rebuilding.Letter(lost), 'H');
        rebuilding.WaitForRebuild();
        EXPECT_EQ(rebuilding.Health(), DiskArray::kWhole) << "lost " << lost;
        EXPECT_EQ(rebuilding.MissingIndex(), -1);
        EXPECT_EQ(f.events, std::vector<int>{DiskArray::kEventArrayChanged});
        // Generation 1 named the lost member absent; the rebuild's generation 2 names none.
        EXPECT_EQ(Fields(f.Identity('H'), 4), std::to_string(lost + 1) + " 4 2 0");
        EXPECT_EQ(IdOf(f.Identity('H')), IdOf(f.Identity('D' + (lost == 0)))) << "lost " << lost;
        EXPECT_EQ(FilesOf(f.Jovarex('H')), kept) << "lost " << lost;
        EXPECT_EQ(CompareJob(f, job7, raster7), "") << "lost " << lost;

        DiskArray& restarted = f.Setup();
        EXPECT_EQ(restarted.Health(), DiskArray::kWhole);
        EXPECT_EQ(CompareJob(f, job7, raster7), "") << "lost " << lost;
        EXPECT_EQ(CompareJob(f, job40, raster40), "") << "lost " << lost;
    }
}

// Lines written while a member is missing are read from the right place once it is rebuilt.
TEST(diskarray_Rebuild, JobWrittenDegradedIsWholeAfterTheRebuild) {
    for (char lost : {'D', 'E', 'G'}) {
        ArrayFixture f;
        f.CreateArray(4);
        f.RemoveDisk(lost);
        f.Setup();
        const JobHeader header = MakeHeader(517, 31);
        const Raster raster(31, header.BytesPerLine(), Pattern::kMixed, 3);
        const std::string name = StoreJob(f, header, raster, 31);
        ASSERT_FALSE(name.empty());
        EXPECT_EQ(CompareJob(f, name, raster), "");
        f.AddDisk('H');
        f.Setup().WaitForRebuild();
        ASSERT_EQ(f.array->Health(), DiskArray::kWhole);
        f.Setup();
        EXPECT_EQ(CompareJob(f, name, raster), "") << lost;
        std::string command = "python3 " JX_SOURCE_DIR "/tests/engine/tools/jobstore_reader.py --name " + name +
                              " --out " + f.root.path + "/lines.raw";
        for (int m = 0; m < 4; ++m) command += " " + f.array->MemberFolder(m);
        EXPECT_EQ(std::system(command.c_str()), 0) << lost;
    }
}

void MoveAway(ArrayFixture& f, char letter, bool away) {
    const std::string aside = f.root.path + "/away-" + letter;
    fs::rename(away ? f.Drive(letter) : aside, away ? aside : f.Drive(letter));
}

// A member away for one run and back (the first, a middle one, the parity): it keeps what it
// held, gets what it lacks, and afterwards any other disk can be lost.
TEST(diskarray_Rebuild, MemberBackAfterARunWithoutItIsBroughtUpToDate) {
    for (char away : {'D', 'E', 'F'}) {
        SCOPED_TRACE(std::string("away: ") + away);
        ArrayFixture f;
        f.CreateArray(3);
        const JobHeader header = MakeHeader(517, 23);
        const Raster before(23, header.BytesPerLine(), Pattern::kMixed, 1);
        const Raster during(23, header.BytesPerLine(), Pattern::kRandom, 2);
        const std::string old = StoreJob(f, header, before, 23);
        MoveAway(f, away, true);
        f.Setup();
        const std::string received = StoreJob(f, header, during, 23);
        ASSERT_FALSE(old.empty());
        ASSERT_FALSE(received.empty());
        MoveAway(f, away, false);
        const uint64_t from = TheLog().TotalCount();
        DiskArray& array = f.Setup();
        const int index = away - 'D';
        EXPECT_EQ(array.Letter(index), away);
        EXPECT_TRUE(f.errors.empty());
        EXPECT_TRUE(StoredJob::CheckJobFiles(array, received.c_str(), nullptr));
        array.WaitForRebuild();
        EXPECT_TRUE(Contains(LogSince(from), std::string("Disk [") + away + "] => Index [" + std::to_string(index + 1) +
                                                 "] missed a run of the array: brought up to date"));
        EXPECT_EQ(array.Health(), DiskArray::kWhole);
        EXPECT_TRUE(fs::exists(f.MemberFile(index, "data", received + ".data")));
        for (char letter : {'D', 'E', 'F'})
            EXPECT_EQ(Fields(f.Identity(letter), 4), std::to_string(letter - 'D' + 1) + " 3 2 0") << letter;
        for (char lost : {'D', 'E', 'F'}) {
            MoveAway(f, lost, true);
            f.Setup();
            EXPECT_EQ(CompareJob(f, old, before), "") << "then lost " << lost;
            EXPECT_EQ(CompareJob(f, received, during), "") << "then lost " << lost;
            MoveAway(f, lost, false);
        }
    }
}

// A creation cut by a power cut with its third disk away at the next start: once the array
// received jobs, the disk comes back as a spare and is rebuilt, not made a member as it stands.
TEST(diskarray_Rebuild, DiskOfACutCreationBackAfterJobsIsASpare) {
    ArrayFixture f;
    for (char letter : {'D', 'E', 'F'})
        for (const char* sub : {"data", "source", "layout", "receiving"})
            fs::create_directories(f.Jovarex(letter) + "/" + sub);
    f.WriteIdentity('D', "1 3");
    WriteText(f.Jovarex('E') + "/RozIza.new", "2 3");
    WriteText(f.Jovarex('F') + "/RozIza.new", "3 3");
    MoveAway(f, 'E', true);
    ASSERT_EQ(f.Setup().Health(), DiskArray::kDataDiskMissing);
    const JobHeader header = MakeHeader(400, 17);
    const Raster raster(17, header.BytesPerLine(), Pattern::kMixed, 9);
    const std::string name = StoreJob(f, header, raster, 17);
    ASSERT_FALSE(name.empty());
    MoveAway(f, 'E', false);
    const uint64_t from = TheLog().TotalCount();
    DiskArray& array = f.Setup();
    EXPECT_TRUE(Contains(LogSince(from), "Disk [E]: its creation was cut and the array holds jobs: a spare"));
    EXPECT_EQ(array.Letter(1), 'E');
    EXPECT_TRUE(StoredJob::CheckJobFiles(array, name.c_str(), nullptr));
    array.WaitForRebuild();
    EXPECT_EQ(array.Health(), DiskArray::kWhole);
    EXPECT_FALSE(fs::exists(f.Jovarex('E') + "/RozIza.new"));
    for (char lost : {'D', 'E', 'F'}) {
        MoveAway(f, lost, true);
        f.Setup();
        EXPECT_EQ(CompareJob(f, name, raster), "") << "then lost " << lost;
        MoveAway(f, lost, false);
    }
}

TEST(diskarray_Rebuild, JobThatCannotBeRebuiltDoesNotKeepTheThreadRunning) {
    ArrayFixture f;
    f.CreateArray(4);
    const JobHeader header = MakeHeader(100, 9);
    const Raster raster(9, header.BytesPerLine(), Pattern::kRandom);
    const std::string broken = StoreJob(f, header, raster, 9);
    const std::string good = StoreJob(f, header, raster, 9);
    fs::remove(f.MemberFile(2, "data", broken + ".data"));  // a second loss for this job
    f.RemoveDisk('E');
    f.AddDisk('H');
    const uint64_t from = TheLog().TotalCount();
    DiskArray& array = f.Setup();
    array.WaitForRebuild();
    // The new member is taken for the jobs it holds, but the array is not declared whole.
    EXPECT_EQ(array.Health(), DiskArray::kWhole);
    EXPECT_EQ(f.events, std::vector<int>{DiskArray::kEventArrayChanged});
    const auto log = LogSince(from);
    EXPECT_TRUE(Contains(log, "Rebuild: job " + broken + " cannot be rebuilt"));
    EXPECT_TRUE(Contains(log, "RAID rebuilt but for jobs that could not be rebuilt, flagged failed: " + broken));
    EXPECT_FALSE(Contains(log, "RAID rebuilt"));
    EXPECT_TRUE(array.NotRebuilt(broken));
    EXPECT_FALSE(array.NotRebuilt(good));
    // The second pass, which only found the broken job again, left the tables as they were.
    EXPECT_EQ(f.catalogueSyncs, 1);
    f.Setup();
    EXPECT_EQ(CompareJob(f, good, raster), "");
    uint64_t size = 0;
    EXPECT_FALSE(StoredJob::CheckJobFiles(*f.array, broken.c_str(), &size));
}

// A job stored while the parity member is being rebuilt is written with its parity at once.
TEST(diskarray_Rebuild, JobStoredDuringAParityRebuildIsCompleted) {
    ArrayFixture f;
    f.CreateArray(4);
    const JobHeader header = MakeHeader(250, 12);
    const Raster raster(12, header.BytesPerLine(), Pattern::kRandom, 5);
    const std::string before = StoreJob(f, header, raster, 12);
    f.RemoveDisk('G');
    f.AddDisk('H');

    std::mutex mutex;
    std::condition_variable cv;
    bool inSync = false;
    bool release = false;
    DiskArrayOptions options;
    options.driveFolder = [&f](char letter) { return f.Drive(letter); };
    options.postEvent = [&f](int event) { f.events.push_back(event); };
    options.rebuildPass = RebuildArrayPass;
    options.catalogueSync = [&] {
        std::unique_lock lock(mutex);
        inSync = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    };
    f.array = std::make_unique<DiskArray>(options);
    f.environment.array = f.array.get();
    f.array->SetupDiskArray();
    {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return inSync; });
    }
    ASSERT_EQ(f.array->Health(), DiskArray::kParityDiskMissing);
    const std::string during = StoreJob(f, header, raster, 12);
    ASSERT_FALSE(during.empty());
    EXPECT_TRUE(fs::exists(f.MemberFile(3, "data", during + ".data")));
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    cv.notify_all();
    f.array->WaitForRebuild();
    EXPECT_EQ(f.array->Health(), DiskArray::kWhole);
    for (const std::string& name : {before, during}) {
        std::string command = "python3 " JX_SOURCE_DIR "/tests/engine/tools/jobstore_reader.py --name " + name +
                              " --out " + f.root.path + "/lines.raw";
        for (int m = 0; m < 4; ++m) command += " " + f.array->MemberFolder(m);
        EXPECT_EQ(std::system(command.c_str()), 0) << name;
    }
}

// A job begun while a rebuild runs is written on the new member: the rebuild ends without
// waiting for it, and the job is whole on every member once stored.
TEST(diskarray_Rebuild, JobArrivingDuringARebuildIsWrittenOnTheNewMember) {
    for (char lost : {'D', 'E', 'G'}) {
        SCOPED_TRACE(std::string("lost: ") + lost);
        ArrayFixture f;
        f.CreateArray(4);
        const JobHeader header = MakeHeader(300, 10);
        const Raster raster(10, header.BytesPerLine(), Pattern::kRandom, 9);
        const std::string before = StoreJob(f, header, raster, 10);
        ASSERT_FALSE(before.empty());
        f.RemoveDisk(lost);
        f.AddDisk('H');

        // The end of the first pass (its catalogue sync) waits for the job to begin.
        std::mutex mutex;
        std::condition_variable cv;
        int passesEnded = 0;
        bool created = false;
        // A failed assertion leaves early: the pass then runs on, so the rebuild can be stopped.
        const std::shared_ptr<void> release(nullptr, [&](void*) {
            std::lock_guard lock(mutex);
            created = true;
            cv.notify_all();
        });
        DiskArrayOptions options;
        options.driveFolder = [&f](char letter) { return f.Drive(letter); };
        options.postEvent = [&f](int event) { f.events.push_back(event); };
        options.rebuildPass = RebuildArrayPass;
        options.catalogueSync = [&] {
            std::unique_lock lock(mutex);
            ++passesEnded;
            cv.notify_all();
            cv.wait(lock, [&] { return created; });
        };
        f.array = std::make_unique<DiskArray>(options);
        f.environment.array = f.array.get();
        f.array->SetupDiskArray();
        StoredJob arriving(f.environment);
        {
            std::unique_lock lock(mutex);
            cv.wait(lock, [&] { return passesEnded == 1; });
            arriving.Init(nullptr, false);
            arriving.Header() = header;
            ASSERT_TRUE(arriving.CreateFiles());
            created = true;
            cv.notify_all();
        }
        const int index = lost - 'D';
        EXPECT_TRUE(fs::exists(f.MemberFile(index, "receiving", std::string(arriving.Name()) + ".data")));
        f.array->WaitForRebuild();
        EXPECT_EQ(f.array->Health(), DiskArray::kWhole);
        EXPECT_EQ(passesEnded, 1) << "the pass that found nothing to do saved the tables";
        for (uint32_t line = 0; line < 10; ++line) {
            const uint8_t* channels[8];
            for (int c = 0; c < 8; ++c) channels[c] = raster.At(line, c);
            ASSERT_TRUE(arriving.WriteLine(channels));
        }
        ASSERT_TRUE(arriving.Commit());
        const std::string name = arriving.Name();
        EXPECT_TRUE(fs::exists(f.MemberFile(index, "data", name + ".data")));
        uint64_t size = 0;
        EXPECT_TRUE(StoredJob::CheckJobFiles(*f.array, name.c_str(), &size));
        f.Setup();
        ASSERT_EQ(f.array->Health(), DiskArray::kWhole);
        EXPECT_EQ(CompareJobWithEachMemberLost(f, name, raster), "");
        EXPECT_EQ(CompareJobWithEachMemberLost(f, before, raster), "");
    }
}

// A member that stops taking files while the program runs (read-only: the create is refused;
// full: a write is refused) is failed like a missing one: told, left out of every later job,
// and brought up to date by a rebuild at the next start, once it takes files again.
TEST(diskarray_Refusal, MemberRefusingFilesIsFailedAndRejoinsByARebuild) {
    struct Case {
        const char* name;
        char letter;
        bool readOnly;
        const char* cause;
    };
    const Case cases[] = {
        {"data member read-only", 'E', true, "Read-only file system"},
        {"data member full", 'D', false, "No space left on device"},
        {"parity member read-only", 'F', true, "Read-only file system"},
        {"parity member full", 'F', false, "No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArrayFixture f;
        testdisk::SmallDisk disk(f.Drive(c.letter), 1 << 20);
        if (!disk.Mounted()) GTEST_SKIP() << "a small disk needs the right to mount";
        f.CreateArray(3);
        const int member = c.letter - 'D';
        const JobHeader small = MakeHeader(300, 12);
        const Raster smallRaster(12, small.BytesPerLine(), Pattern::kRandom, 1);
        const std::string before = StoreJob(f, small, smallRaster, 12);
        ASSERT_FALSE(before.empty());
        if (c.readOnly) {
            ASSERT_TRUE(disk.SetReadOnly(true));
        } else {
            disk.FillLeaving(600 << 10);
        }
        const uint64_t from = TheLog().TotalCount();
        const JobHeader big = MakeHeader(2000, 200);
        const Raster bigRaster(200, big.BytesPerLine(), Pattern::kRandom, 2);
        const std::string met = StoreJob(f, big, bigRaster, 200);
        // A create refused leaves the job to the others; a write refused mid-way fails it.
        EXPECT_EQ(met.empty(), !c.readOnly);
        EXPECT_EQ(f.array->Health(), member == 2 ? DiskArray::kParityDiskMissing : DiskArray::kDataDiskMissing);
        EXPECT_EQ(f.array->MissingIndex(), member);
        EXPECT_EQ(f.errors, (std::vector<std::pair<int, int>>{{DiskArray::kErrorDiskFailure, member + 1}}));
        EXPECT_EQ(f.events, std::vector<int>{DiskArray::kEventArrayChanged});
        EXPECT_TRUE(Contains(LogSince(from), std::string("Disk [") + c.letter + "] => Index [" +
                                                 std::to_string(member + 1) + "] refused a file (" + c.cause + ")"));
        const std::string after = StoreJob(f, small, smallRaster, 12);
        ASSERT_FALSE(after.empty());
        EXPECT_FALSE(fs::exists(f.MemberFile(member, "data", after + ".data")));
        EXPECT_EQ(CompareJob(f, before, smallRaster), "");
        EXPECT_EQ(CompareJob(f, after, smallRaster), "");
        if (!met.empty()) {
            EXPECT_EQ(CompareJob(f, met, bigRaster), "");
        }

        // Taking files again, it is behind at the next start and rebuilt.
        if (c.readOnly) {
            ASSERT_TRUE(disk.SetReadOnly(false));
        } else {
            disk.Free();
        }
        DiskArray& restarted = f.Setup();
        EXPECT_TRUE(restarted.MemberBehind(member));
        restarted.WaitForRebuild();
        ASSERT_EQ(restarted.Health(), DiskArray::kWhole);
        EXPECT_EQ(CompareJobWithEachMemberLost(f, before, smallRaster), "");
        EXPECT_EQ(CompareJobWithEachMemberLost(f, after, smallRaster), "");
        if (!met.empty()) {
            EXPECT_EQ(CompareJobWithEachMemberLost(f, met, bigRaster), "");
        }
    }
}

// Without parity, or with a member already missing, the array cannot run without the disk: it
// stays in, only the job that met the refusal fails.
TEST(diskarray_Refusal, ArrayThatCannotSpareTheMemberKeepsIt) {
    for (const int disks : {2, 3}) {
        SCOPED_TRACE(disks);
        ArrayFixture f;
        testdisk::SmallDisk disk(f.Drive('E'), 1 << 20);
        if (!disk.Mounted()) GTEST_SKIP() << "a small disk needs the right to mount";
        f.CreateArray(disks);
        if (disks == 3) {
            f.rebuilds = false;
            f.RemoveDisk('F');
            f.Setup();
        }
        const int8_t health = f.array->Health();
        ASSERT_TRUE(disk.SetReadOnly(true));
        const JobHeader header = MakeHeader(300, 12);
        const Raster raster(12, header.BytesPerLine(), Pattern::kRandom, 1);
        EXPECT_TRUE(StoreJob(f, header, raster, 12).empty());
        EXPECT_EQ(f.array->Health(), health);
        EXPECT_EQ(f.array->Letter(1), 'E');
        ASSERT_TRUE(disk.SetReadOnly(false));
        const std::string name = StoreJob(f, header, raster, 12);
        ASSERT_FALSE(name.empty());
        EXPECT_EQ(CompareJob(f, name, raster), "");
    }
}

// A member's data file cut short (a disk that failed while it was written, a copy broken off)
// is read through the parity and restored from the others byte for byte, on any member.
TEST(diskarray_Restore, DataFileCutShortOnAnyMemberIsRestored) {
    for (int member = 0; member < 4; ++member) {
        ArrayFixture f;
        f.CreateArray(4);
        const JobHeader header = MakeHeader(400, 30);
        const Raster raster(30, header.BytesPerLine(), Pattern::kMixed, 5);
        const std::string name = StoreJob(f, header, raster, 30);
        ASSERT_FALSE(name.empty());
        std::map<std::string, std::string> before;
        for (const char* extension : {".data", ".index"})
            before[extension] = ReadText(f.MemberFile(member, "data", name + extension));
        const std::string data = f.MemberFile(member, "data", name + ".data");
        fs::resize_file(data, before[".data"].size() / 2);
        EXPECT_EQ(CompareJob(f, name, raster), "") << member;
        RestoreLackingFiles(*f.array);
        for (const char* extension : {".data", ".index"})
            EXPECT_EQ(ReadText(f.MemberFile(member, "data", name + extension)), before[extension])
                << member << extension;
        // Whole again: any one disk can be lost.
        const char other = static_cast<char>('D' + (member + 1) % 4);
        f.RemoveDisk(other);
        f.Setup();
        EXPECT_EQ(CompareJob(f, name, raster), "") << member << " without " << other;
    }
}

TEST(diskarray_Rebuild, StopEndsARunningRebuild) {
    ArrayFixture f;
    f.CreateArray(3);
    const JobHeader header = MakeHeader(2000, 200);
    const Raster raster(200, header.BytesPerLine(), Pattern::kRandom);
    for (int i = 0; i < 3; ++i) ASSERT_FALSE(StoreJob(f, header, raster, 200).empty());
    f.RemoveDisk('E');
    f.AddDisk('H');
    DiskArray& array = f.Setup();
    array.StopRebuild();
    EXPECT_FALSE(array.RebuildRunning());
    EXPECT_EQ(array.RebuildPhase(), DiskArray::kNoRebuild);
}

}  // namespace

namespace {

// Every file under a folder with its bytes, to show a disk was left untouched.
std::map<std::string, std::string> Tree(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        files[fs::relative(e.path(), folder).string()] = e.is_regular_file() ? ReadText(e.path().string()) : "/";
    return files;
}

// Member D of another array, with a job of its own, under drive `letter` of f. That array ran
// degraded once when `degraded`; without an identifier its file is what the program wrote
// before identifiers.
void AddStranger(ArrayFixture& f, char letter, bool degraded, bool withId) {
    ArrayFixture other;
    other.CreateArray(3);
    const JobHeader header = MakeHeader(300, 9);
    ASSERT_FALSE(StoreJob(other, header, Raster(9, header.BytesPerLine(), Pattern::kRandom, 77), 9).empty());
    if (degraded) {
        MoveAway(other, 'E', true);
        other.Setup();
        MoveAway(other, 'E', false);
    }
    other.array->StopRebuild();
    if (!withId) other.WriteIdentity('D', degraded ? "1 3 1 2" : "1 3");
    fs::create_directories(f.Drive(letter));
    fs::copy(other.Jovarex('D'), f.Jovarex(letter), fs::copy_options::recursive);
}

}  // namespace

// A disk of another array in a member's slot or beside the members is neither member nor spare:
// untouched, named in the log and in message 312; our own disk, put back, is a member again.
TEST(diskarray_Foreign, DiskOfAnotherArrayIsLeftUntouched) {
    for (bool inSlot : {true, false})
        for (bool degraded : {true, false})
            for (bool withId : {true, false}) {
                SCOPED_TRACE(std::string(inSlot ? "in D's slot" : "as disk G") + (degraded ? ", ran degraded" : "") +
                             (withId ? "" : ", made before identifiers"));
                ArrayFixture f;
                f.CreateArray(3);
                const JobHeader header = MakeHeader(517, 23);
                const Raster raster(23, header.BytesPerLine(), Pattern::kMixed, 5);
                const std::string job = StoreJob(f, header, raster, 23);
                ASSERT_FALSE(job.empty());
                if (inSlot) MoveAway(f, 'D', true);
                const char letter = inSlot ? 'D' : 'G';
                AddStranger(f, letter, degraded, withId);
                const auto stranger = Tree(f.Jovarex(letter));
                const uint64_t from = TheLog().TotalCount();
                DiskArray& array = f.Setup();
                array.WaitForRebuild();
                const std::string why =
                    withId ? "belongs to another array" : "carries no array identifier while the array's disks do";
                EXPECT_TRUE(Contains(LogSince(from), std::string("Disk [") + letter + "] " + why +
                                                         ": left untouched, neither member nor spare"));
                EXPECT_EQ(f.errorTexts,
                          (std::vector<std::pair<int, std::string>>{{312, std::string("[") + letter + "]"}}));
                EXPECT_EQ(std::string(array.strangerLetters, array.strangerCount), std::string(1, letter));
                EXPECT_EQ(array.spareCount, 0);
                EXPECT_EQ(array.Health(), inSlot ? DiskArray::kDataDiskMissing : DiskArray::kWhole);
                EXPECT_EQ(array.Letter(0), inSlot ? 0 : 'D');
                using Errors = std::vector<std::pair<int, int>>;
                const Errors expected = inSlot ? Errors{{311, 1}} : Errors{};
                EXPECT_EQ(f.errors, expected);
                EXPECT_EQ(CompareJob(f, job, raster), "");
                EXPECT_EQ(Tree(f.Jovarex(letter)), stranger);
                if (!inSlot) continue;
                // Our D back in its slot, the stranger gone: brought up to date, and whole.
                fs::remove_all(f.Drive('D'));
                MoveAway(f, 'D', false);
                f.Setup().WaitForRebuild();
                EXPECT_EQ(f.array->Health(), DiskArray::kWhole);
                for (char lost : {'D', 'E', 'F'}) {
                    MoveAway(f, lost, true);
                    f.Setup();
                    EXPECT_EQ(CompareJob(f, job, raster), "") << "then lost " << lost;
                    MoveAway(f, lost, false);
                }
            }
}

// An array made before identifiers gets one at its first whole start, written first beside
// each identity file; a cut between the renames is finished by the next start, and a disk
// without the identifier and without its first copy is no member.
TEST(diskarray_Identity, ArrayMadeBeforeIdentifiersGetsOne) {
    const std::string id = "00000000deadbeef";
    struct Case {
        const char* name;
        std::map<char, std::string> identities;  // "new:" = a first copy beside the file
        bool whole;
        std::string strangers;
    };
    const Case cases[] = {
        {"first whole start", {{'D', "1 3"}, {'E', "2 3"}, {'F', "3 3"}}, true, ""},
        {"cut after the first rename",
         {{'D', "1 3 0 0 " + id}, {'E', "2 3|new:2 3 0 0 " + id}, {'F', "3 3|new:3 3 0 0 " + id}},
         true,
         ""},
        {"a disk of an older array in a member's slot",
         {{'D', "1 3 0 0 " + id}, {'E', "2 3"}, {'F', "3 3 0 0 " + id}},
         false,
         "E"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArrayFixture f;
        for (const auto& [letter, text] : c.identities) {
            f.AddDisk(letter);
            const size_t bar = text.find("|new:");
            f.WriteIdentity(letter, text.substr(0, bar));
            if (bar != std::string::npos) WriteText(f.Jovarex(letter) + "/RozIza.new", text.substr(bar + 5));
        }
        DiskArray& array = f.Setup();
        EXPECT_EQ(array.Health() == DiskArray::kWhole, c.whole);
        EXPECT_EQ(std::string(array.strangerLetters, array.strangerCount), c.strangers);
        const std::string carried = IdOf(f.Identity('D'));
        EXPECT_EQ(carried.size(), 16u);
        for (const auto& [letter, text] : c.identities) {
            if (c.strangers.find(letter) != std::string::npos) {
                EXPECT_EQ(f.Identity(letter), text) << letter;
                continue;
            }
            EXPECT_EQ(IdOf(f.Identity(letter)), carried) << letter;
            EXPECT_FALSE(fs::exists(f.Jovarex(letter) + "/RozIza.new")) << letter;
        }
    }
}

// Identity files whose fields after the index cannot be read: reported with the disk and the
// text, the disks kept as the members they say they are, and their files written whole again.
TEST(diskarray_Identity, DamagedRecordsAreReportedAndRewritten) {
    ArrayFixture f;
    f.CreateArray(3);
    const std::string id = IdOf(f.Identity('E'));
    f.WriteIdentity('D', "1 3 1");
    f.WriteIdentity('F', "3 3 x 2");
    const uint64_t from = TheLog().TotalCount();
    DiskArray& array = f.Setup();
    const auto log = LogSince(from);
    EXPECT_TRUE(Contains(log,
                         "Disk [D]: identity file \"1 3 1\" cannot be read whole: index [1] of 3, its "
                         "generation and array unknown"));
    EXPECT_TRUE(Contains(log,
                         "Disk [F]: identity file \"3 3 x 2\" cannot be read whole: index [3] of 3, its "
                         "generation and array unknown"));
    EXPECT_EQ(array.Health(), DiskArray::kWhole);
    for (char letter : {'D', 'E', 'F'})
        EXPECT_EQ(Fields(f.Identity(letter), 5), std::to_string(letter - 'D' + 1) + " 3 0 0 " + id);

    // An invalid file is deleted as before, and the log says so.
    f.WriteIdentity('F', "9 3");
    const uint64_t later = TheLog().TotalCount();
    f.Setup();
    EXPECT_TRUE(Contains(LogSince(later), "Disk [F]: identity file \"9 3\" is not valid"));
    EXPECT_TRUE(Contains(LogSince(later), "Invalid identity file " + f.Jovarex('F') + "/RozIza deleted"));
    EXPECT_FALSE(fs::exists(f.Jovarex('F') + "/RozIza"));
}

namespace {

// The record with field `n` (from 0) replaced; the fields after `keep` dropped.
std::string WithField(const std::string& record, int n, const std::string& value, int keep = 6) {
    std::istringstream in(record);
    std::string field, out;
    for (int i = 0; i < keep && in >> field; ++i) out += (i ? " " : "") + (i == n ? value : field);
    return out;
}

// A job stored on a new array of three disks, its name fixed by the clock.
struct ArrayWithJob {
    ArrayFixture f;
    JobHeader header = MakeHeader(400, 17);
    Raster raster{17, header.BytesPerLine(), Pattern::kMixed, 11};
    std::string job;

    ArrayWithJob() {
        f.environment.now = [] { return int64_t{2000000300}; };
        f.CreateArray(3);
        job = StoreJob(f, header, raster, 17);
        f.array->StopRebuild();
    }

    // Every member's record as an earlier version wrote it: `fields` of it.
    void Older(int fields) {
        for (char letter : {'D', 'E', 'F'}) f.WriteIdentity(letter, Fields(f.Identity(letter), fields));
    }

    // The job reads back with each disk lost in turn, and the array is whole again afterwards.
    void ExpectReadsWithAnyDiskLost() {
        for (char lost : {'D', 'E', 'F'}) {
            MoveAway(f, lost, true);
            f.Setup();
            EXPECT_EQ(CompareJob(f, job, raster), "") << "lost " << lost;
            f.array->StopRebuild();
            MoveAway(f, lost, false);
            f.Setup().WaitForRebuild();
            EXPECT_EQ(f.array->Health(), DiskArray::kWhole) << "back " << lost;
        }
    }
};

// Member `index` (from 1) of another array of `count` disks that stored a job under the name
// ours carries, put under drive `letter` of ours with the record `record` ("" keeps its own).
void AddOtherArraysMember(ArrayFixture& f, char letter, int count, int index, const std::string& record) {
    ArrayFixture other;
    other.environment.now = [] { return int64_t{2000000300}; };
    other.CreateArray(count);
    const JobHeader header = MakeHeader(320, 12);
    ASSERT_FALSE(StoreJob(other, header, Raster(12, header.BytesPerLine(), Pattern::kRandom, 99), 12).empty());
    other.array->StopRebuild();
    const char from = static_cast<char>('D' + index - 1);
    if (!record.empty()) other.WriteIdentity(from, record);
    fs::create_directories(f.Drive(letter));
    fs::copy(other.Jovarex(from), f.Jovarex(letter), fs::copy_options::recursive);
}

}  // namespace

// One member's record says another disk count. A record whose check fails is damage: the disk's
// files show it is ours, and it is written whole again. A record without a check (an earlier
// version's) is taken at its word and disagrees with the two that agree: left untouched and
// named, the array runs degraded as three disks, and no start changes its shape.
TEST(diskarray_Agreement, DisagreeingCountOnOneMember) {
    struct Kind {
        const char* name;
        int fields;  // as written by: 6 this version, 5 before the check, 2 before identifiers
    };
    for (const Kind kind : {Kind{"checked", 6}, Kind{"no check", 5}, Kind{"no identifier", 2}})
        for (char changed : {'D', 'E', 'F'})
            for (const char* count : {"4", "7"}) {
                SCOPED_TRACE(std::string(kind.name) + ", " + changed + " says " + count + " disks");
                ArrayWithJob a;
                ASSERT_FALSE(a.job.empty());
                ArrayFixture& f = a.f;
                a.Older(kind.fields);
                const std::string record = WithField(f.Identity(changed), 1, count);
                f.WriteIdentity(changed, record);
                const std::string id = IdOf(f.Identity(changed == 'D' ? 'E' : 'D'));
                const int index = changed - 'D' + 1;
                for (int start = 0; start < 2; ++start) {
                    DiskArray& array = f.Setup();
                    array.WaitForRebuild();
                    EXPECT_EQ(array.ConfiguredDisks(), 3);
                    EXPECT_EQ(CompareJob(f, a.job, a.raster), "");
                    for (char letter : {'D', 'E', 'F'}) {
                        if (letter == changed && kind.fields != 6) continue;
                        EXPECT_EQ(Fields(f.Identity(letter), 2), std::to_string(letter - 'D' + 1) + " 3") << letter;
                    }
                    if (kind.fields == 6) {
                        EXPECT_EQ(array.Health(), DiskArray::kWhole);
                        EXPECT_EQ(IdOf(f.Identity(changed)), id);
                        EXPECT_TRUE(f.errorTexts.empty());
                        continue;
                    }
                    EXPECT_EQ(f.Identity(changed), record);
                    EXPECT_EQ(std::string(array.strangerLetters, array.strangerCount), std::string(1, changed));
                    EXPECT_EQ(f.errorTexts,
                              (std::vector<std::pair<int, std::string>>{{313, std::string("[") + changed + "]"}}));
                    EXPECT_EQ(f.errors, (std::vector<std::pair<int, int>>{{311, index}}));
                }
            }
}

// A disk of an array made before identifiers whose record says another count, beside ours of
// the same age: left untouched and named; ours gets its identifier and keeps its shape, and
// without the stranger every job reads with any disk lost.
TEST(diskarray_Agreement, OlderStrangerBesideAnOlderArray) {
    for (int count : {4, 5}) {
        SCOPED_TRACE(count);
        ArrayWithJob a;
        ASSERT_FALSE(a.job.empty());
        ArrayFixture& f = a.f;
        a.Older(2);
        AddOtherArraysMember(f, 'G', count, 4, "4 " + std::to_string(count));
        const auto stranger = Tree(f.Jovarex('G'));
        DiskArray& array = f.Setup();
        EXPECT_EQ(array.ConfiguredDisks(), 3);
        EXPECT_EQ(array.Health(), DiskArray::kWhole);
        EXPECT_EQ(std::string(array.strangerLetters, array.strangerCount), "G");
        EXPECT_EQ(f.errorTexts, (std::vector<std::pair<int, std::string>>{{313, "[G]"}}));
        EXPECT_EQ(Tree(f.Jovarex('G')), stranger);
        for (char letter : {'D', 'E', 'F'}) EXPECT_EQ(IdOf(f.Identity(letter)).size(), 16u) << letter;
        EXPECT_EQ(CompareJob(f, a.job, a.raster), "");
        fs::remove_all(f.Drive('G'));
        a.ExpectReadsWithAnyDiskLost();
    }
}

// A disk of another array whose record is damaged, beside ours and in our parity's empty slot
// (its job carries our job's name): its files are not ours, so it is neither member nor spare
// and is never written; ours reads, and with our parity back, with any disk lost.
TEST(diskarray_Agreement, StrangerWithADamagedRecordIsNotTakenIn) {
    struct Case {
        const char* name;
        char letter;
        int count;
        int index;
        const char* record;
    };
    const Case cases[] = {
        {"beside the members", 'G', 4, 4, "4 4 x"},
        {"in the parity's slot", 'F', 3, 3, "3 3 x"},
        {"in the parity's slot, its check failing", 'F', 3, 3, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArrayWithJob a;
        ASSERT_FALSE(a.job.empty());
        ArrayFixture& f = a.f;
        const bool inSlot = c.letter == 'F';
        if (inSlot) MoveAway(f, 'F', true);
        std::string record = c.record;
        if (record.empty()) {
            ArrayFixture other;
            other.CreateArray(3);
            record = other.Identity('F');
            record.back() = record.back() == '0' ? '1' : '0';
        }
        AddOtherArraysMember(f, c.letter, c.count, c.index, record);
        const auto stranger = Tree(f.Jovarex(c.letter));
        DiskArray& array = f.Setup();
        array.WaitForRebuild();
        EXPECT_EQ(Tree(f.Jovarex(c.letter)), stranger);
        EXPECT_EQ(std::string(array.strangerLetters, array.strangerCount), std::string(1, c.letter));
        EXPECT_EQ(array.spareCount, 0);
        EXPECT_EQ(f.errorTexts, (std::vector<std::pair<int, std::string>>{{313, std::string("[") + c.letter + "]"}}));
        EXPECT_EQ(array.Health(), inSlot ? DiskArray::kParityDiskMissing : DiskArray::kWhole);
        using Errors = std::vector<std::pair<int, int>>;
        const Errors expected = inSlot ? Errors{{311, 3}} : Errors{};
        EXPECT_EQ(f.errors, expected);
        EXPECT_EQ(CompareJob(f, a.job, a.raster), "");
        if (inSlot) {
            fs::remove_all(f.Drive('F'));
            MoveAway(f, 'F', false);
        }
        a.ExpectReadsWithAnyDiskLost();
    }
}

// A blank disk whose record is damaged, in the slot of our parity: nothing on it to prove it
// ours, so it is a spare, rebuilt as the member, and its record then written whole.
TEST(diskarray_Agreement, BlankDiskWithADamagedRecordIsASpare) {
    ArrayWithJob a;
    ASSERT_FALSE(a.job.empty());
    ArrayFixture& f = a.f;
    const std::string id = IdOf(f.Identity('D'));
    MoveAway(f, 'F', true);
    f.AddDisk('F');
    f.WriteIdentity('F', "3 3 x");
    DiskArray& array = f.Setup();
    EXPECT_EQ(array.Letter(2), 'F');
    EXPECT_EQ(array.Health(), DiskArray::kParityDiskMissing);
    array.WaitForRebuild();
    EXPECT_EQ(array.Health(), DiskArray::kWhole);
    EXPECT_TRUE(f.errorTexts.empty());
    EXPECT_EQ(IdOf(f.Identity('F')), id);
    fs::remove_all(f.root.path + "/away-F");
    a.ExpectReadsWithAnyDiskLost();
}

// A changed character in the identifier of one member, or different ones in two: damage, not
// another array. Every disk stays a member, no disk is named, and the records are written whole
// again with one identifier (the true one where the records carry their check).
TEST(diskarray_Identity, ChangedIdentifierCharacterIsDamageNotAnotherArray) {
    for (int fields : {6, 5})
        for (int changedMembers : {1, 2}) {
            SCOPED_TRACE(std::to_string(fields) + " fields, " + std::to_string(changedMembers) + " changed");
            ArrayWithJob a;
            ASSERT_FALSE(a.job.empty());
            ArrayFixture& f = a.f;
            a.Older(fields);
            const std::string id = IdOf(f.Identity('F'));
            for (int m = 0; m < changedMembers; ++m) {
                const char letter = static_cast<char>('D' + m);
                std::string changed = id;
                changed[3 + m] = changed[3 + m] == 'a' + m ? 'f' : static_cast<char>('a' + m);
                f.WriteIdentity(letter, WithField(f.Identity(letter), 4, changed));
            }
            const uint64_t from = TheLog().TotalCount();
            DiskArray& array = f.Setup();
            EXPECT_EQ(array.Health(), DiskArray::kWhole);
            EXPECT_EQ(array.strangerCount, 0);
            EXPECT_TRUE(f.errorTexts.empty());
            // Two earlier records with different identifiers alike: the first disk's is taken.
            const bool firstTaken = fields == 5 && changedMembers == 2;
            EXPECT_TRUE(Contains(LogSince(from), firstTaken ? "Disk [E]: its files show it is index [2] of the array"
                                                            : "Disk [D]: its files show it is index [1] of the array"));
            const std::string carried = IdOf(f.Identity('D'));
            if (fields == 6) {
                EXPECT_EQ(carried, id);
            }
            for (char letter : {'D', 'E', 'F'}) {
                EXPECT_EQ(IdOf(f.Identity(letter)), carried) << letter;
                MemberIdentity identity;
                ASSERT_EQ(ReadMemberIdentity(f.Jovarex(letter) + "/RozIza", &identity), IdentityRead::kValid);
                EXPECT_TRUE(identity.checked) << letter;
            }
            a.ExpectReadsWithAnyDiskLost();
        }
}

// Every record readable but for its check, all with one identifier: that identifier is kept (a
// new one would make a member kept on the shelf another array's) and the records written sound.
TEST(diskarray_Identity, EveryCheckDamagedKeepsTheIdentifier) {
    for (const char* check : {"0badc0de", "12ab", "zz"}) {
        SCOPED_TRACE(check);
        ArrayWithJob a;
        ASSERT_FALSE(a.job.empty());
        ArrayFixture& f = a.f;
        const std::string id = IdOf(f.Identity('D'));
        for (char letter : {'D', 'E', 'F'}) f.WriteIdentity(letter, WithField(f.Identity(letter), 5, check));
        DiskArray& array = f.Setup();
        EXPECT_EQ(array.Health(), DiskArray::kWhole);
        EXPECT_EQ(array.strangerCount, 0);
        for (char letter : {'D', 'E', 'F'}) {
            EXPECT_EQ(IdOf(f.Identity(letter)), id) << letter;
            MemberIdentity identity;
            ASSERT_EQ(ReadMemberIdentity(f.Jovarex(letter) + "/RozIza", &identity), IdentityRead::kValid);
            EXPECT_TRUE(identity.checked && !identity.damaged) << letter;
        }
        a.ExpectReadsWithAnyDiskLost();
    }
}

// A second program on the same disks, while the first runs, finds work everywhere (a cut job to
// drop, an invalid identity file to delete, a lost member and a blank disk to rebuild onto) and
// does none of it; once the first is gone the disks are its own.
TEST(diskarray_OneProgram, ASecondArrayOnTheSameDisksWritesNothing) {
    struct Case {
        const char* name;
        void (*arrange)(ArrayFixture& f);
    };
    const Case cases[] = {
        {"a job being received", [](ArrayFixture& f) { WriteText(f.Jovarex('D') + "/receiving/cut.data", "half"); }},
        {"a new disk with an invalid identity file",
         [](ArrayFixture& f) {
             f.AddDisk('G');
             f.WriteIdentity('G', "0 3");
         }},
        {"a member lost and a blank disk",
         [](ArrayFixture& f) {
             MoveAway(f, 'E', true);
             f.AddDisk('H');
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArrayFixture f;
        f.CreateArray(3);
        const JobHeader header = MakeHeader(300, 9);
        const Raster raster(9, header.BytesPerLine(), Pattern::kMixed, 3);
        ASSERT_FALSE(StoreJob(f, header, raster, 9).empty());
        f.array.reset();
        std::vector<std::pair<int, int>> errors;
        DiskArrayOptions options;
        options.lockDisks = true;
        options.driveFolder = [&f](char letter) { return f.Drive(letter); };
        options.raiseError = [&errors](int code, int value) { errors.emplace_back(code, value); };
        options.rebuildPass = RebuildArrayPass;
        auto first = std::make_unique<DiskArray>(options);
        first->SetupDiskArray();
        c.arrange(f);
        const auto before = Tree(f.root.path);
        errors.clear();
        const uint64_t from = TheLog().TotalCount();
        {
            DiskArray second(options);
            second.SetupDiskArray();
            second.WaitForRebuild();
            const std::string why =
                "Disk [D] is used by another running copy of the program (process " + std::to_string(getpid()) + ")";
            EXPECT_EQ(second.HeldElsewhere(), why);
            EXPECT_TRUE(Contains(LogSince(from), why + ": the disks are left untouched"));
            EXPECT_EQ(second.Health(), DiskArray::kFailed);
            EXPECT_EQ(second.ConfiguredDisks(), 0);
            EXPECT_TRUE(errors.empty());
            EXPECT_EQ(Tree(f.root.path), before);
        }
        first.reset();
        DiskArray after(options);
        after.SetupDiskArray();
        after.WaitForRebuild();
        EXPECT_EQ(after.HeldElsewhere(), "");
        EXPECT_NE(after.Health(), DiskArray::kFailed);
    }
}

// A damaged record naming another member's index: the info and index files are the same on every
// data member, so only the content record tells which member the disk is. It is taken as the
// index its files are (the parity's too), its record written whole with it, and the member it
// named, away or present, stays a member; a disk whose files are an index a sound member holds
// is left untouched and named.
TEST(diskarray_Agreement, DamagedRecordIsTheMemberItsFilesAre) {
    struct Case {
        const char* name;
        char away;   // a member away at the first start; 0 none
        char from;   // the member whose files the disk holds
        char at;     // where the disk is: `from` itself, or a copy of it beside the members
        char says;   // the index its damaged record names
        bool taken;  // as `from`'s index; else left untouched
    };
    const Case cases[] = {
        {"says 1, holds 2's files, D away", 'D', 'E', 'E', '1', true},
        {"says 1, holds 2's files, D present", 0, 'E', 'E', '1', true},
        {"says 2, holds the parity's files, E away", 'E', 'F', 'F', '2', true},
        {"says 1, holds the files of 2, which E holds", 'D', 'E', 'G', '1', false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArrayWithJob a;
        ASSERT_FALSE(a.job.empty());
        ArrayFixture& f = a.f;
        const std::string id = IdOf(f.Identity('D'));
        const int index = c.from - 'D' + 1;
        if (c.away) MoveAway(f, c.away, true);
        if (c.at != c.from) {
            fs::create_directories(f.Drive(c.at));
            fs::copy(f.Jovarex(c.from), f.Jovarex(c.at), fs::copy_options::recursive);
        }
        const std::string changed = WithField(f.Identity(c.from), 0, std::string(1, c.says));
        f.WriteIdentity(c.at, changed);
        const auto before = Tree(f.Jovarex(c.at));
        const uint64_t from = TheLog().TotalCount();
        DiskArray& array = f.Setup();
        using Errors = std::vector<std::pair<int, int>>;
        const Errors expected = c.away ? Errors{{311, c.away - 'D' + 1}} : Errors{};
        EXPECT_EQ(f.errors, expected);
        EXPECT_EQ(array.Health(), c.away ? DiskArray::kDataDiskMissing : DiskArray::kWhole);
        EXPECT_EQ(CompareJob(f, a.job, a.raster), "");
        if (c.taken) {
            EXPECT_EQ(array.Letter(index - 1), c.at);
            EXPECT_TRUE(f.errorTexts.empty());
            EXPECT_TRUE(Contains(LogSince(from), std::string("Disk [") + c.at + "]: identity file \"" + changed +
                                                     "\" cannot be read whole; its files show it is index [" +
                                                     std::to_string(index) + "]"));
            EXPECT_EQ(Fields(f.Identity(c.at), 2), std::to_string(index) + " 3");
            EXPECT_EQ(IdOf(f.Identity(c.at)), id);
        } else {
            EXPECT_EQ(std::string(array.strangerLetters, array.strangerCount), std::string(1, c.at));
            EXPECT_EQ(f.errorTexts, (std::vector<std::pair<int, std::string>>{{313, std::string("[") + c.at + "]"}}));
            EXPECT_TRUE(Contains(LogSince(from), std::string("Disk [") + c.at + "]: identity file \"" + changed +
                                                     "\" damaged; its files are index [" + std::to_string(index) +
                                                     "], which disk [" + c.from + "] holds"));
            EXPECT_EQ(Tree(f.Jovarex(c.at)), before);
            fs::remove_all(f.Drive(c.at));
        }
        array.StopRebuild();
        if (c.away) MoveAway(f, c.away, false);
        f.Setup().WaitForRebuild();
        EXPECT_EQ(f.array->Health(), DiskArray::kWhole);
        EXPECT_EQ(f.array->strangerCount, 0);
        EXPECT_TRUE(f.errors.empty());
        EXPECT_TRUE(f.errorTexts.empty());
        for (char letter : {'D', 'E', 'F'}) {
            EXPECT_EQ(Fields(f.Identity(letter), 2), std::to_string(letter - 'D' + 1) + " 3") << letter;
            EXPECT_EQ(IdOf(f.Identity(letter)), id) << letter;
        }
        a.ExpectReadsWithAnyDiskLost();
    }
}
