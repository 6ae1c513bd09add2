/*
 * Exercises ZKFparms, the registry of named and numbered ZKFparm parameters, and its storage as
 * one text file per group under a folder. Parameters join the registry when built and leave it
 * when destroyed. Load reads each group's file, named after the text before the first dot, and
 * after Load no named parameter may be created. SaveModified rewrites only groups that changed,
 * through the parameter or, when asked to poll, through the bound variable; a background saver
 * does the same after a settle delay. The tests also pin the exact misuse error texts and
 * behaviour under concurrent changes.
 */
#include "tests/framework/core/parm_test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

using namespace zkf;

namespace {

using namespace std::chrono_literals;

// Runs f and returns the text of any std::logic_error it throws, or "(no error)"; other exception
// types propagate to the test.
std::string LogicError(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::logic_error& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(parm_registry, MisuseTexts) {
    ParmWorld w;
    ZKFparms& reg = *w.registry;
    // operator[] throws before Load, while Lookup returns null instead of throwing.
    EXPECT_EQ(LogicError([&] { (void)reg[1]; }), "Cannot access parameter before calling 'Load()'");
    EXPECT_EQ(reg.Lookup(1), nullptr);
    int32_t a = 0;
    // With id 3 registered, ids 2 and 18 fall inside the table yet hold nothing, and 19 is the
    // first id past its end.
    w.Make("G.a", 0, 0, 0, &a, 3u);
    const struct {
        uint32_t id;
        const char* error;
    } rows[] = {
        {3, "(no error)"},
        {2, "Invalid parameter ID"},
        {18, "Invalid parameter ID"},  // the table grows to the id + 16
        {19, "Parameter ID out of bound"},
        {100000, "Parameter ID out of bound"},
    };
    for (const auto& r : rows) EXPECT_EQ(LogicError([&] { (void)reg[r.id]; }), r.error) << r.id;
    EXPECT_EQ(reg.Lookup(100000), nullptr);
    EXPECT_EQ(reg.Lookup(3), &reg[3]);
    // After Load, operator[] works, and only the creation of named parameters is refused.
    reg.Load();
    int32_t b = 0;
    EXPECT_EQ(LogicError([&] { w.Make("G.b", 0, 0, 0, &b, 0u); }), "Cannot create new named parms after 'Load()'");
    EXPECT_EQ(reg.Lookup(0), nullptr);
    // Unnamed parameters may still be made (editors make them on the fly).
    EXPECT_EQ(LogicError([&] { w.Make("", 0, 0, 0, &b, 0u); }), "(no error)");
}

// A second parameter registered under the same id takes that id's slot, so the first is no longer
// reached through it.
TEST(parm_registry, SameIdReplacesTheFirst) {
    ParmWorld w;
    int32_t a = 0, b = 0;
    w.Make("G.a", 0, 0, 0, &a, 5u);
    ZKFparm& second = w.Make("G.b", 0, 0, 0, &b, 5u);
    EXPECT_EQ(&(*w.registry)[5], &second);
}

// Destroying a parameter removes it from the id table and from name lookup, and its group file no
// longer lists it.
TEST(parm_registry, ADestroyedParameterLeavesTheRegistry) {
    ParmWorld w;
    int32_t v[4] = {};
    w.Make("A.x", 0, 1, 0, &v[0], 4u);
    w.Make("B.a", 0, 2, 0, &v[1], 0u);
    w.Make("B.b", 0, 3, 0, &v[2], 6u);
    w.Make("C.c", 0, 4, 0, &v[3], 0u);
    // No group files exist yet, so Load returns false and every group will be written in full.
    ASSERT_FALSE(w.registry->Load());
    // Erasing the unique_ptr destroys the parameter; B.a goes first so that begin() still points
    // at A.x for the second erase.
    w.parms.erase(w.parms.begin() + 1);  // B.a
    w.parms.erase(w.parms.begin());      // A.x
    EXPECT_EQ(w.registry->Lookup(4), nullptr);
    // Find for a removed name hands back a parameter with that name, not B.b, which sits under id
    // 6.
    EXPECT_STREQ(w.registry->Find("B.a").Name(), "B.a");
    EXPECT_NE(&w.registry->Find("B.a"), w.registry->Lookup(6));
    EXPECT_TRUE(w.registry->SaveModified(false));
    EXPECT_EQ(w.ReadFile("B.par"), "B.b=3\n");
    EXPECT_EQ(w.ReadFile("C.par"), "C.c=4\n");
}

// ByIndex walks the named parameters in name order, leaving out unnamed ones. A miss in Find gives
// a string parameter of that name instead of failing, and setting it leaves registered parameters
// untouched.
TEST(parm_registry, FindAndByIndex) {
    ParmWorld w;
    int32_t v[4] = {};
    w.Make("Z.last", 0, 0, 0, &v[0], 2u);
    w.Make("A.first", 0, 0, 0, &v[1], 0u);
    w.Make("M.mid.dle", 0, 0, 0, &v[2], 7u);
    w.Make("", 0, 0, 0, &v[3], 9u);  // unnamed: never listed
    ZKFparms& reg = *w.registry;
    EXPECT_STREQ(reg.Find("M.mid.dle").Name(), "M.mid.dle") << "found before Load as well";
    reg.Load();
    EXPECT_EQ(reg.NamedCount(), 3u);
    ASSERT_NE(reg.ByIndex(2), nullptr);
    EXPECT_STREQ(reg.ByIndex(0)->Name(), "A.first");
    EXPECT_STREQ(reg.ByIndex(1)->Name(), "M.mid.dle");
    EXPECT_STREQ(reg.ByIndex(2)->Name(), "Z.last");
    EXPECT_EQ(reg.ByIndex(3), nullptr);
    EXPECT_EQ(&reg.Find("Z.last"), &reg[2]);
    ZKFparm& miss = reg.Find("Q.nothing");
    EXPECT_STREQ(miss.Name(), "Q.nothing");
    EXPECT_EQ(miss.Type(), ParmType::String);
    EXPECT_TRUE(miss.SetText("x"));
    // The Find miss did not take over id 2, which still holds Z.last's value 0.
    EXPECT_EQ(reg.Lookup(2)->Value(), 0);
}

// Load reads name=value lines from <group>.par and accepts CRLF endings. It ignores unknown names
// and lines without "=", and keeps everything after the first "=" as the value, so "a=b c" reaches
// the text variable whole.
TEST(parm_registry, LoadReadsGroupFiles) {
    ParmWorld w;
    int32_t speed = 0, depth = 0;
    uint32_t big = 0;
    char text[64] = {};
    w.Make("Print.Speed", 0, 10, 100, &speed, 0u, "%d");
    w.Make("Print.Depth", 0, 3, 100, &depth, 0u, "%d");
    w.Make("Print.Big", 0, 0, 0, &big, 0u, "%.0lf");
    w.Make("Net.Name", "none", text, 0u, "%s");
    int16_t missingGroup = 0;
    w.Make("Other.Value", 0, 4, 10, &missingGroup, 0u, "%d");
    // CRLF lines, an unknown name, a line without "=", a text containing "=".
    w.WriteFile("Print.par", "Print.Speed=55\r\nPrint.Unknown=9\r\njunk line\r\nPrint.Big=4000000000\r\n");
    w.WriteFile("Net.par", "Net.Name=a=b c\n");
    // Other.par does not exist, so Load returns false, yet the other groups are still loaded and
    // Other.Value keeps its default 4.
    EXPECT_FALSE(w.registry->Load()) << "Other.par is missing";
    EXPECT_EQ(speed, 55);
    EXPECT_EQ(depth, 3) << "no line: default kept";
    EXPECT_EQ(big, 4000000000u);
    EXPECT_STREQ(text, "a=b c");
    EXPECT_EQ(missingGroup, 4);

    // Only the group whose file was missing is written in full.
    EXPECT_TRUE(w.registry->SaveModified(false));
    EXPECT_EQ(w.ReadFile("Other.par"), "Other.Value=4\n");
    // Print.par stays byte for byte as it was, unknown and junk lines included, because none of
    // its values changed.
    EXPECT_EQ(w.ReadFile("Print.par"), "Print.Speed=55\r\nPrint.Unknown=9\r\njunk line\r\nPrint.Big=4000000000\r\n");
}

// A changed group is rewritten with every parameter, sorted by name, not only the changed line; an
// unchanged group keeps its file.
TEST(parm_registry, SaveWritesChangedGroupsWholeAndSorted) {
    ParmWorld w;
    int32_t a = 0, b = 0;
    uint32_t u = 0;
    char t[8] = {};
    w.Make("G.b", 0, 2, 0, &b, 0u);
    w.Make("G.a", 0, 1, 0, &a, 0u);
    w.Make("G.u", 0, 0, 0, &u, 0u);
    w.Make("H.t", "x", t, 0u, "%T");
    w.WriteFile("G.par", "G.a=1\n");
    w.WriteFile("H.par", "H.t=101010\n");
    EXPECT_TRUE(w.registry->Load());
    EXPECT_STREQ(t, "101010") << "a time reaches its variable";
    ASSERT_TRUE(w.registry->Find("G.u").SetText("3000000000"));
    EXPECT_TRUE(w.registry->SaveModified(false));
    EXPECT_EQ(w.ReadFile("G.par"), "G.a=1\nG.b=2\nG.u=3000000000\n");
    EXPECT_EQ(w.ReadFile("H.par"), "H.t=101010\n") << "unchanged group not rewritten";
    // No file with .tmp in its name may remain in the folder after the save.
    for (auto& e : std::filesystem::directory_iterator(w.folder))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();

    // A change made straight to a variable is found by the poll.
    b = 77;
    strcpy(t, "235959");
    // Passing true makes SaveModified also look at the bound variables, so the direct writes to b
    // and t are saved.
    EXPECT_TRUE(w.registry->SaveModified(true));
    EXPECT_EQ(w.ReadFile("G.par"), "G.a=1\nG.b=77\nG.u=3000000000\n");
    EXPECT_EQ(w.ReadFile("H.par"), "H.t=235959\n");
}

// While the folder is renamed away, the save returns false; the change stays pending and the next
// call writes it.
TEST(parm_registry, WriteFailureIsReportedAndRetried) {
    ParmWorld w;
    int32_t a = 0;
    w.Make("G.a", 0, 0, 0, &a, 0u);
    w.WriteFile("G.par", "G.a=1\n");
    ASSERT_TRUE(w.registry->Load());
    std::string keep = w.folder + "_keep";
    std::filesystem::rename(w.folder, keep);  // the folder is gone: nothing can be created
    w.registry->Find("G.a").SetText("5");
    EXPECT_FALSE(w.registry->SaveModified(false));
    std::filesystem::rename(keep, w.folder);
    EXPECT_TRUE(w.registry->SaveModified(false));
    EXPECT_EQ(w.ReadFile("G.par"), "G.a=5\n");
}

// After SuspendSaving, SaveModified writes nothing yet still returns true, whether the change came
// through SetText or the variable.
TEST(parm_registry, SuspendedSavingWritesNothing) {
    ParmWorld w;
    int32_t a = 0;
    w.Make("G.a", 0, 0, 0, &a, 0u);
    w.WriteFile("G.par", "G.a=1\n");
    ASSERT_TRUE(w.registry->Load());
    w.registry->SuspendSaving();
    w.registry->Find("G.a").SetText("9");
    a = 10;
    EXPECT_TRUE(w.registry->SaveModified(true));
    EXPECT_EQ(w.ReadFile("G.par"), "G.a=1\n");
}

// ReadStoredText reads one value straight from the group file with no parameter needed. The name
// must match whole, so "G.a" does not pick up the "G.ab" line, and a missing name or file gives
// nullopt.
TEST(parm_registry, ReadStoredText) {
    ParmWorld w;
    w.WriteFile("G.par", "G.a=1\r\nG.ab=22\n");
    EXPECT_EQ(w.registry->ReadStoredText("G.ab"), "22");
    EXPECT_EQ(w.registry->ReadStoredText("G.a"), "1");
    EXPECT_EQ(w.registry->ReadStoredText("G.x"), std::nullopt);
    EXPECT_EQ(w.registry->ReadStoredText("None.x"), std::nullopt);
}

TEST(parm_registry, SaverWritesAfterAChangeAndPollsVariables) {
    // A 20 ms settle and a 60 ms poll let the background saver act well within the WaitFor limit.
    ParmWorld w(20ms, 60ms);
    int32_t a = 0;
    w.Make("G.a", 0, 0, 0, &a, 0u);
    w.WriteFile("G.par", "G.a=1\n");
    ASSERT_TRUE(w.registry->Load());
    w.registry->Find("G.a").SetText("2");
    // The saver thread writes the SetText change on its own; the test only waits for the file.
    EXPECT_TRUE(ParmWorld::WaitFor([&] { return w.ReadFile("G.par") == "G.a=2\n"; }));
    // The atomic store keeps this write from being a data race with the saver's poll of the
    // variable.
    __atomic_store_n(&a, 3, __ATOMIC_RELAXED);  // as a program thread changing its variable
    EXPECT_TRUE(ParmWorld::WaitFor([&] { return w.ReadFile("G.par") == "G.a=3\n"; }));
}

// The threads of this process named name (a joined thread may stay listed until reaped).
int ThreadsNamed(const std::string& name) {
    // Counts entries under /proc/self/task whose comm file holds exactly name, which relies on the
    // Linux proc file system.
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) ++count;
    }
    return count;
}

// A change after Load starts the saver, which then shows as a thread named jx-parm-saver.
// StopSaver may be called twice, and once stopped no later change restarts it, yet
// SaveModified(true) still writes the last value.
TEST(parm_registry, StoppedSaverStaysStoppedAndTheLastSaveWritesEverything) {
    ParmWorld w(1ms, 5ms);
    int32_t a = 0;
    w.Make("G.a", 0, 0, 0, &a, 0u);
    ASSERT_FALSE(w.registry->Load());
    w.registry->Find("G.a").SetInt(1);
    // The saver names itself once it runs.
    ASSERT_TRUE(ParmWorld::WaitFor([] { return ThreadsNamed("jx-parm-saver") == 1; }));
    w.registry->StopSaver();
    w.registry->StopSaver();
    ASSERT_TRUE(ParmWorld::WaitFor([] { return ThreadsNamed("jx-parm-saver") == 0; }));
    w.registry->Find("G.a").SetInt(2);  // a change after the stop starts no saver again
    EXPECT_EQ(ThreadsNamed("jx-parm-saver"), 0);
    EXPECT_TRUE(w.registry->SaveModified(true));
    EXPECT_EQ(w.ReadFile("G.par"), "G.a=2\n");
}

// One thread saves in a loop and another describes G.s while the main thread changes both
// parameters 2000 times. The final file must show the last changes: i = 1999 is odd, leaving
// "abcdefghij".
TEST(parm_registry, ConcurrentChangesAndSaves) {
    ParmWorld w(1ms, 5ms);
    int32_t a = 0;
    char s[16] = {};
    w.Make("G.a", 0, 0, 0, &a, 0u);
    w.Make("G.s", "", s, 0u, "%s");
    ASSERT_FALSE(w.registry->Load());
    std::atomic<bool> stop{false};
    std::thread saver([&] {
        while (!stop) w.registry->SaveModified(true);
    });
    std::thread reader([&] {
        std::string out;
        while (!stop) w.registry->Find("G.s").Describe(out);
    });
    for (int i = 0; i < 2000; ++i) {
        w.registry->Find("G.a").SetInt(i);
        w.registry->Find("G.s").SetText(i % 2 ? "abcdefghij" : "xy");
    }
    stop = true;
    saver.join();
    reader.join();
    // With both threads joined, a last save writes the two values in name order.
    EXPECT_TRUE(w.registry->SaveModified(false));
    EXPECT_EQ(w.ReadFile("G.par"), "G.a=1999\nG.s=abcdefghij\n");
}

}  // namespace

namespace {

// Two starts of the program over one folder: the first writes the framework group in full,
// a value edited by hand in between is loaded by the second and survives its exit save.
TEST(parm_registry, FrameworkGroupSurvivesAHandEditAcrossStarts) {
    // Each call of start builds a fresh registry over the same folder holding the three ZKF
    // parameters, runs the given check of Load, and ends with the exit save; it returns the logout
    // timer as loaded.
    char pattern[] = "/tmp/parm_starts_XXXXXX";
    std::string folder = mkdtemp(pattern);
    auto start = [&](const std::function<void(ZKFparms&)>& run) {
        ZKFparms::Settings s;
        s.folder = folder;
        ZKFparms reg(s);
        ZKFparms::ScopedCurrent use(reg);
        uint8_t http = 0, xml = 0;
        int16_t logout = 0;
        ZKFparm a("ZKF.DisableHTTPAuthentication", 0, 0, 1, &http, 0u, nullptr, "%.0lf");
        ZKFparm b("ZKF.DisableXMLauthentication", 0, 1, 1, &xml, 0u, nullptr, "%.0lf");
        ZKFparm c("ZKF.AdminsLogoutTimer", 1, 10, 100, &logout, 0u, "%.0lf");
        run(reg);
        reg.SaveModified(true);  // the exit sequence
        return logout;
    };
    auto read = [&] {
        std::ifstream in(folder + "/ZKF.par");
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // The first start finds no ZKF.par, so Load fails and the exit save writes the whole group
    // with defaults, sorted by name.
    EXPECT_EQ(start([](ZKFparms& reg) { EXPECT_FALSE(reg.Load()); }), 10);
    EXPECT_EQ(read(), "ZKF.AdminsLogoutTimer=10\nZKF.DisableHTTPAuthentication=0\nZKF.DisableXMLauthentication=1\n");
    // The hand edit uses CRLF endings and a timer of 25.
    std::ofstream(folder + "/ZKF.par") << "ZKF.AdminsLogoutTimer=25\r\nZKF.DisableHTTPAuthentication=0\r\n"
                                          "ZKF.DisableXMLauthentication=1\r\n";
    EXPECT_EQ(start([](ZKFparms& reg) { EXPECT_TRUE(reg.Load()); }), 25);
    // The second start loads 25 and changes nothing, so its exit save leaves the hand-written
    // file, CRLF endings included, as it was.
    EXPECT_EQ(read(),
              "ZKF.AdminsLogoutTimer=25\r\nZKF.DisableHTTPAuthentication=0\r\nZKF.DisableXMLauthentication=1\r\n");
    std::filesystem::remove_all(folder);
}

}  // namespace
