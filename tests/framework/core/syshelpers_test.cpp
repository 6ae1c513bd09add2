// System helpers: processes, file lists, adapters, text helpers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "framework/core/application/SystemHelpers.h"
#include "platform/os/DriveMap.h"
#include "platform/os/NetworkAdapters.h"

using namespace zkf;

namespace fs = std::filesystem;

namespace {

// Creates a fresh folder under the system temporary path through mkdtemp, which fills in the
// XXXXXX, and removes it with all its contents on destruction; remove_all with an error code does
// not throw from the destructor.
class TempDir {
public:
    TempDir() {
        std::string t = (fs::temp_directory_path() / "jx-sys-XXXXXX").string();
        path_ = mkdtemp(t.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // Joins a name onto the folder with a slash, so tmp / "a.log" is a full path.
    std::string operator/(const std::string& n) const { return path_ + "/" + n; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Writes size bytes of 'x', then sets the file's modification time with the touch command so the
// time sorts have fixed times; ASSERT_EQ is allowed here because the helper returns void.
void MakeFile(const std::string& path, size_t size, const char* when) {
    std::ofstream(path) << std::string(size, 'x');
    ASSERT_EQ(system((std::string("touch -d '") + when + "' '" + path + "'").c_str()), 0);
}

std::vector<std::string> Names(const std::vector<FileListEntry>& list) {
    std::vector<std::string> names;
    for (const auto& e : list) names.push_back(e.name);
    return names;
}

}  // namespace

// RunProcess is expected to return the exit status when waiting, 128 plus the signal number for a
// killed child (SIGKILL, 9, gives 137), and kProcessNotStarted for a missing program in either
// mode. Without waiting, a started process gives 0 whatever its exit code.
TEST(SystemHelpers, RunProcessResults) {
    struct Case {
        std::vector<std::string> argv;
        bool wait;
        uint32_t result;
    };
    const Case cases[] = {
        {{"true"}, true, 0},
        {{"false"}, true, 1},
        {{"sh", "-c", "exit 7"}, true, 7},
        {{"sh", "-c", "kill -KILL $$"}, true, 128 + 9},
        {{"/no/such/program"}, true, kProcessNotStarted},
        {{"false"}, false, 0},
        {{"sh", "-c", "exit 3"}, false, 0},
        {{"/no/such/program"}, false, kProcessNotStarted},
    };
    for (const auto& c : cases) EXPECT_EQ(RunProcess(c.argv, c.wait), c.result) << c.argv.back() << " " << c.wait;
}

// Patterns joined by '|' are searched in order. The hidden .x.txt and the folder d.txt must be
// left out, so the two patterns give 4 entries.
TEST(SystemHelpers, ListFilesJoinsPatternsAndSorts) {
    TempDir tmp;
    MakeFile(tmp / "b.log", 30, "2024-01-02 10:00");
    MakeFile(tmp / "a.log", 10, "2024-01-03 10:00");
    MakeFile(tmp / "c.log", 20, "2024-01-01 10:00");
    MakeFile(tmp / "z.txt", 5, "2024-01-04 10:00");
    MakeFile(tmp / ".x.txt", 5, "2024-01-04 10:00");
    fs::create_directory(tmp / "d.txt");

    const auto both = ListFiles((tmp / "*.txt|" + tmp / "*.log").c_str());
    ASSERT_EQ(both.size(), 4u);
    EXPECT_EQ(both[0].name, "z.txt");  // the first pattern's matches first
    EXPECT_EQ(both[0].size, 5u);

    const std::string logs = tmp / "*.log";
    struct Case {
        FileListComparator comparator;
        std::vector<std::string> order;
    };
    // Sizes are a 10, c 20 and b 30, and modification times rise from c to b to a, so each
    // comparator has one fixed order.
    const Case cases[] = {
        {ListFiles_ByNameAsc, {"a.log", "b.log", "c.log"}}, {ListFiles_ByNameDesc, {"c.log", "b.log", "a.log"}},
        {ListFiles_ByTimeAsc, {"c.log", "b.log", "a.log"}}, {ListFiles_ByTimeDesc, {"a.log", "b.log", "c.log"}},
        {ListFiles_BySizeAsc, {"a.log", "c.log", "b.log"}}, {ListFiles_BySizeDesc, {"b.log", "c.log", "a.log"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Names(ListFiles(logs.c_str(), c.comparator)), c.order);
    // A pattern in a missing folder and a null pattern both give an empty list.
    EXPECT_TRUE(ListFiles((tmp / "none/*").c_str()).empty());
    EXPECT_TRUE(ListFiles(nullptr).empty());
}

// Invalid bytes, a truncated sequence and an overlong form each become one U+FFFD, and a null
// pointer gives an empty string.
TEST(SystemHelpers, ToWideDecodesUtf8) {
    EXPECT_EQ(ToWide("abc"), L"abc");
    EXPECT_EQ(ToWide("\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80"), std::wstring(L"\u00FC\u20AC") + wchar_t(0x1F600));
    EXPECT_EQ(ToWide("a\xFF"
                     "b"),
              L"a\uFFFDb");
    EXPECT_EQ(ToWide("\xC3"), L"\uFFFD");                           // cut sequence
    EXPECT_EQ(ToWide("\xC0\xAF"), L"\uFFFD");                       // overlong
    EXPECT_EQ(ToWide(std::string(300, 'x').c_str()).size(), 300u);  // no fixed buffer
    EXPECT_EQ(ToWide(nullptr), L"");
}

// The test expects the number after the key scaled by 100: "12.5" gives 1250, "7" gives 700 and
// "2.345" gives 235. A missing key or a missing file gives 0.
TEST(SystemHelpers, ReadNumberAfterKey) {
    TempDir tmp;
    std::ofstream(tmp / "f") << "name=\"x\" version=\"2.345\" other 'rate:12.5/s'\nlast 7\ttail";
    struct Case {
        const char* key;
        int32_t value;
    };
    for (const Case& c :
         std::initializer_list<Case>{{"version=\"", 235}, {"rate:", 1250}, {"last ", 700}, {"missing", 0}})
        EXPECT_EQ(ReadNumberAfterKey((tmp / "f").c_str(), c.key), c.value) << c.key;
    EXPECT_EQ(ReadNumberAfterKey((tmp / "none").c_str(), "x"), 0);
}

// FlushVolume resolves the letter through the drive map: an existing folder succeeds and a missing
// one fails. The mapping is cleared at the end so later tests see no G.
TEST(SystemHelpers, FlushVolumeUsesTheDriveMap) {
    TempDir tmp;
    plat::SetDriveFolder('G', tmp.path());
    EXPECT_TRUE(FlushVolume('G'));
    plat::SetDriveFolder('G', tmp / "missing");
    EXPECT_FALSE(FlushVolume('G'));
    plat::SetDriveFolder('G', "");
}

// An exact name returns the adapter's value and sets the name. A trailing '*' matches by prefix.
// An unknown name returns 0 and leaves the name as it was.
TEST(SystemHelpers, FindAdapterByNameAndPrefix) {
    std::string name;
    EXPECT_EQ(FindAdapter("lo", &name), 0u);  // the loopback has no hardware address
    EXPECT_EQ(name, "lo");
    name.clear();
    FindAdapter("l*", &name);
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(name[0], 'l');
    name = "unchanged";
    EXPECT_EQ(FindAdapter("no-such-adapter", &name), 0u);
    EXPECT_EQ(name, "unchanged");
}

// Each call must fail on checking its text alone: shell separators in the address or the name, a
// mask whose bits are not contiguous, and dhcp where a static address is needed.
TEST(SystemHelpers, SetAdapterRefusesBadTextWithoutRunningAnything) {
    EXPECT_FALSE(SetAdapterStatic("eth0", "1.2.3.4 && reboot", "255.255.255.0"));
    EXPECT_FALSE(SetAdapterStatic("eth0", "1.2.3.4", "255.255.0.255"));
    EXPECT_FALSE(SetAdapterStatic("eth0", "dhcp", "255.255.255.0"));
    EXPECT_FALSE(SetAdapterAddress("eth0; reboot", "dhcp", "", ""));
}

// In a private network namespace, on an interface made for the test.
TEST(SystemHelpers, FindAndSetAdapterInAPrivateNetwork) {
    // The work runs in a child so the namespace change stays out of the test process. If a network
    // namespace is refused, a user namespace maps this uid and gid to root, and setgroups must be
    // denied before gid_map can be written. Exit 77 means the setup is not possible here and the
    // parent skips; 1 to 7 name the check that failed.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const uid_t uid = getuid();
        const gid_t gid = getgid();
        if (unshare(CLONE_NEWNET) != 0) {
            if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) _exit(77);
            std::ofstream("/proc/self/setgroups") << "deny";
            std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
            std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
        }
        auto ip = [](std::vector<std::string> args) {
            args.insert(args.begin(), "ip");
            return RunProcess(args, true) == 0;
        };
        // A dummy interface is tried first, and a veth pair as a fallback.
        if (!ip({"link", "add", "DataPort-1GbE", "type", "dummy"}) &&
            !ip({"link", "add", "DataPort-1GbE", "type", "veth", "peer", "name", "jxpeer0"}))
            _exit(77);
        if (!ip({"link", "set", "dev", "DataPort-1GbE", "address", "02:11:22:33:44:55"})) _exit(77);
        std::string name;
        // The exact name DataPort-10GbE must not match DataPort-1GbE. The expected value is the
        // last four bytes of the hardware address: 22:33:44:55 gives 0x22334455.
        if (FindAdapter("DataPort-10GbE", &name) != 0) _exit(1);
        if (FindAdapter("DataPort-1GbE", &name) != 0x22334455u || name != "DataPort-1GbE") _exit(2);
        name.clear();
        if (FindAdapter("DataPort*", &name) != 0x22334455u || name != "DataPort-1GbE") _exit(3);
        // The platform's form: the helper's also logs, and a forked child must not take a
        // lock another thread of the parent may have held at the fork.
        if (!plat::SetAdapterStatic("DataPort-1GbE", "10.9.8.7", "255.255.255.0")) _exit(4);
        if (!plat::SetAdapterStatic("DataPort-1GbE", "10.9.8.8", "255.255.0.0")) _exit(5);  // replaces
        for (const auto& a : plat::ListNetworkAdapters())
            if (a.name == "DataPort-1GbE") _exit(a.ipv4Addresses == std::vector<std::string>{"10.9.8.8"} ? 0 : 6);
        _exit(7);
    }
    int status = 0;
    // WIFEXITED fails if the child crashed or was killed by a signal; status 77 becomes a skip.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private network namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
