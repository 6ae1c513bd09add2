// File listing, durable copies, folders and the drive map.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "os_test_support.h"
#include "platform/os/DiskIdentifiers.h"
#include "platform/os/DriveMap.h"
#include "platform/os/FileList.h"
#include "platform/os/FileOps.h"
#include "platform/os/ProgramPath.h"

namespace fs = std::filesystem;

TEST(FileList, MatchesPlainFilesOnly) {
    TempFolder tmp;
    WriteText(tmp / "a.log", "1");
    WriteText(tmp / "b.log", "22");
    WriteText(tmp / "c.txt", "333");
    WriteText(tmp / ".hidden.log", "4");
    fs::create_directory(tmp / "folder.log");
    // "*.log" must skip the hidden file and the folder named folder.log.
    auto files = plat::ListMatchingFiles(tmp / "*.log");
    // Sorted by name because the listing order is not fixed.
    std::sort(files.begin(), files.end(), [](auto& x, auto& y) { return x.name < y.name; });
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].name, "a.log");
    EXPECT_EQ(files[1].name, "b.log");
    EXPECT_EQ(files[1].size, 2u);
    EXPECT_GT(files[0].modified, 0);
    // A missing folder gives an empty list, not an error.
    EXPECT_TRUE(plat::ListMatchingFiles(tmp / "missing/*").empty());
    // "*" gives a.log, b.log and c.txt, three entries, with the hidden file and the folder still
    // left out.
    EXPECT_EQ(plat::ListMatchingFiles(tmp / "*").size(), 3u);
}

TEST(FileOps, ExclusiveCopyNeverReplacesAndLeavesNoPartialFile) {
    TempFolder tmp;
    WriteText(tmp / "src", "new contents");
    WriteText(tmp / "existing", "old");
    EXPECT_TRUE(plat::CopyFileExclusive(tmp / "src", tmp / "copy"));
    EXPECT_EQ(ReadText(tmp / "copy"), "new contents");
    // An existing target is refused and keeps its old contents.
    EXPECT_FALSE(plat::CopyFileExclusive(tmp / "src", tmp / "existing"));
    EXPECT_EQ(ReadText(tmp / "existing"), "old");
    // A missing source creates neither a target nor a temporary.
    EXPECT_FALSE(plat::CopyFileExclusive(tmp / "missing", tmp / "none"));
    EXPECT_FALSE(fs::exists(tmp / "none"));
    EXPECT_FALSE(fs::exists(tmp / "existing.tmp"));
    // A power cut in a copy leaves its temporary, never a short file under the copy's name.
    WriteText(tmp / "again.tmp", "new");
    // A stale again.tmp from an earlier cut does not block the copy and must be gone afterwards.
    EXPECT_TRUE(plat::CopyFileExclusive(tmp / "src", tmp / "again"));
    EXPECT_EQ(ReadText(tmp / "again"), "new contents");
    EXPECT_FALSE(fs::exists(tmp / "again.tmp"));
    // Syncing succeeds for a file that exists and fails for a missing one.
    EXPECT_TRUE(plat::SyncFileAndFolder(tmp / "copy"));
    EXPECT_FALSE(plat::SyncFileAndFolder(tmp / "missing"));
}

// Every start offers the fonts for copying again: a target that exists is found before anything
// is read or written (the temporary left by an earlier cut witnesses that nothing was).
TEST(FileOps, ExclusiveCopyFindsAnExistingTargetBeforeCopying) {
    TempFolder tmp;
    WriteText(tmp / "src", "new contents");
    WriteText(tmp / "installed", "old");
    WriteText(tmp / "installed.tmp", "left by a cut");
    for (const char* source : {"src", "missing"}) {
        SCOPED_TRACE(source);
        // errno is cleared so that EEXIST must come from this call; the missing source still gives
        // EEXIST, so the target is checked before the source is opened.
        errno = 0;
        EXPECT_FALSE(plat::CopyFileExclusive(tmp / source, tmp / "installed"));
        EXPECT_EQ(errno, EEXIST);
        EXPECT_EQ(ReadText(tmp / "installed"), "old");
        // The leftover temporary is neither read nor replaced.
        EXPECT_EQ(ReadText(tmp / "installed.tmp"), "left by a cut");
    }
}

TEST(FileOps, MakeFoldersCreatesParents) {
    TempFolder tmp;
    EXPECT_TRUE(plat::MakeFolders(tmp / "a/b/c"));
    EXPECT_TRUE(fs::is_directory(tmp / "a/b/c"));
    // A second call on an existing folder still succeeds; a file at the path makes it fail.
    EXPECT_TRUE(plat::MakeFolders(tmp / "a/b/c"));
    WriteText(tmp / "file", "");
    EXPECT_FALSE(plat::MakeFolders(tmp / "file"));
}

TEST(DriveMap, LettersBecomeFolders) {
    const std::string program = plat::ProgramFolder();
    // A letter maps to ProgramFolder + "/Disks/" + the upper-case letter, and lower case maps the
    // same way; a non-letter gives an empty string, and '?' cannot be flushed.
    EXPECT_EQ(plat::DriveFolder('D'), program + "/Disks/D");
    EXPECT_EQ(plat::DriveFolder('e'), program + "/Disks/E");
    EXPECT_EQ(plat::DriveFolder('1'), "");
    EXPECT_FALSE(plat::FlushVolume('?'));

    TempFolder tmp;
    // An override for one letter wins over the root; setting it to "" removes it, so F falls back
    // to the root set next.
    plat::SetDriveFolder('F', tmp.path());
    EXPECT_EQ(plat::DriveFolder('f'), tmp.path());
    EXPECT_TRUE(plat::FlushVolume('F'));
    plat::SetDriveFolder('F', "");
    plat::SetDriveRoot(tmp / "Disks");
    EXPECT_EQ(plat::DriveFolder('F'), tmp / "Disks/F");
    EXPECT_FALSE(plat::FlushVolume('F'));  // the folder does not exist
    // Undoes the root set above so the mapping does not carry into later tests.
    plat::SetDriveRoot("");
}

TEST(DriveMap, MountPoints) {
    TempFolder tmp;
    // "/" is a mount point; a fresh temporary folder and a missing path are not.
    EXPECT_TRUE(plat::IsMountPoint("/"));
    EXPECT_FALSE(plat::IsMountPoint(tmp.path()));
    EXPECT_FALSE(plat::IsMountPoint(tmp / "missing"));
}

TEST(DiskIdentifiers, WholeDisksOnlySorted) {
    TempFolder tmp;
    // The names are written out of order, together with a partition entry ending in "-part1".
    for (const char* n : {"pci-0000:00:1f.2-ata-2", "pci-0000:00:1f.2-ata-1", "pci-0000:00:1f.2-ata-1-part1"})
        WriteText(tmp / n, "");
    const auto ids = plat::ListDiskIdentifiers(tmp.path());
    // Only whole disks remain, in sorted order.
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[0], "pci-0000:00:1f.2-ata-1");
    EXPECT_EQ(ids[1], "pci-0000:00:1f.2-ata-2");
    // A folder that does not exist gives an empty list.
    EXPECT_TRUE(plat::ListDiskIdentifiers(tmp / "none").empty());
}
