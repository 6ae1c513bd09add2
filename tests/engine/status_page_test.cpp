// The web's status page for each state of a small array: the panel's colour, the RAID level, the
// state's text, and the space figures asked of the members' file systems.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "engine/queues/QueueTables.h"
#include "engine/web/ApplicationWebResources.h"
#include "framework/http/request/HttpRequest.h"
#include "held_rebuild.h"
#include "jobstore_fixture.h"

using namespace jx;

namespace {

using namespace storetest;

std::string StatusPage(const DiskArray& array) {
    QueueTables queues;
    ZKF_HTTP_Jovarex_Info page(array, queues, "3.0", [](const std::string&) -> std::optional<VolumeSpace> {
        return VolumeSpace{100ull << 30, 40ull << 30};
    });
    zkf::HttpRequest request;
    if (page.HandleRequest(&request) != zkf::HTTP_REPLY) return "no reply";
    return page.TakeReply().body;
}

std::string DisksShown(int disks) {
    return "Number of disks:</strong></td><td class=\"text-left\">" + std::to_string(disks) + "<";
}

TEST(StatusPage, ShowsTheArraysStateAndSpace) {
    struct Case {
        const char* name;
        int disks;
        std::vector<char> removed;
        bool maintenance;
        std::vector<std::string> shown;
    };
    // Each member's file system: 100 GiB, 40 GiB free; a missing member adds nothing.
    const Case cases[] = {
        {"no disks", 0, {}, false, {"panel panel-danger", "(RAID0)", ">Failure<", ">0.0 GB<", ">0.0 GB<"}},
        {"two whole", 2, {}, false, {"panel panel-default", "(RAID0)", ">Ready<", ">200.0 GB<", ">80.0 GB<"}},
        {"data missing", 3, {'D'}, false, {"panel panel-warning", "(RAID4)", ">Degraded data<", ">200.0 GB<"}},
        {"parity missing", 3, {'F'}, false, {"panel panel-warning", "(RAID4)", ">Degraded parity<", ">80.0 GB<"}},
        {"maintenance", 3, {}, true, {"panel panel-info", "(RAID4)", ">Rebuilding ...<", ">200.0 GB<", ">80.0 GB<"}},
    };
    for (const Case& c : cases) {
        ArrayFixture f;
        f.CreateArray(c.disks);
        for (char letter : c.removed) f.RemoveDisk(letter);
        DiskArray& array = f.Setup();
        if (c.maintenance) {
            ASSERT_TRUE(array.BeginMaintenance()) << c.name;
        }
        QueueTables queues;
        ZKF_HTTP_Jovarex_Info page(array, queues, "3.0", [](const std::string& folder) -> std::optional<VolumeSpace> {
            if (folder.empty()) return std::nullopt;
            return VolumeSpace{100ull << 30, 40ull << 30};
        });
        zkf::HttpRequest request;
        ASSERT_EQ(page.HandleRequest(&request), zkf::HTTP_REPLY) << c.name;
        const std::string body = page.TakeReply().body;
        size_t at = 0;
        for (const std::string& text : c.shown) {
            at = body.find(text, at);
            ASSERT_NE(at, std::string::npos) << c.name << ": " << text << "\n" << body;
        }
        if (c.maintenance) array.EndMaintenance();
    }
}

// A blank disk in the missing member's slot is being rebuilt: the page says so, with the phase
// and how far it has come, also between two passes; once whole, no rebuild is shown.
TEST(StatusPage, ShowsARebuildItsPhaseAndProgress) {
    struct Case {
        const char* name;
        DiskArray::Phase phase;
        int32_t total, done;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {"analysing", DiskArray::kAnalysing, 40, 10, {">Rebuild:<", ">analizing files...<", ">25% (10 of 40)<"}},
        {"processing", DiskArray::kProcessing, 200, 90, {">Rebuild:<", ">processing data...<", ">45% (90 of 200)<"}},
        {"syncing", DiskArray::kSyncing, 3, 3, {">Rebuild:<", ">syncing disks...<", ">100% (3 of 3)<"}},
        {"between passes", DiskArray::kNoRebuild, 0, 0, {">Rebuild:<", ">running ...<"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArrayFixture f;
        HeldRebuild rebuild(f);
        rebuild.HoldAt(c.phase, c.total, c.done);
        DiskArray array(rebuild.Options());
        array.SetupDiskArray();
        rebuild.WaitUntilHeld();
        std::string body = StatusPage(array);
        size_t at = body.find(">Degraded data<");
        ASSERT_NE(at, std::string::npos) << body;
        for (const std::string& text : c.shown) {
            at = body.find(text, at);
            ASSERT_NE(at, std::string::npos) << text << "\n" << body;
        }
        EXPECT_NE(body.find(DisksShown(2)), std::string::npos) << body;
        rebuild.Release();
        array.WaitForRebuild();
        body = StatusPage(array);
        EXPECT_NE(body.find(">Ready<"), std::string::npos) << body;
        EXPECT_EQ(body.find("Rebuild:"), std::string::npos) << body;
        // The member taken in counts once the array is whole, without a new start.
        EXPECT_NE(body.find(DisksShown(3)), std::string::npos) << body;
    }
    // Degraded without a disk to rebuild onto: nothing runs, nothing is shown as running.
    ArrayFixture f;
    f.CreateArray(3);
    f.RemoveDisk('E');
    const std::string body = StatusPage(f.Setup());
    EXPECT_NE(body.find(">Degraded data<"), std::string::npos) << body;
    EXPECT_EQ(body.find("Rebuild:"), std::string::npos) << body;
}

// A member failed while the program runs no longer counts.
TEST(StatusPage, AMemberFailedWhileRunningIsNoLongerCounted) {
    ArrayFixture f;
    f.CreateArray(3);
    DiskArray& array = f.Setup();
    EXPECT_NE(StatusPage(array).find(DisksShown(3)), std::string::npos);
    array.MemberRefused(1, EROFS);
    const std::string body = StatusPage(array);
    EXPECT_NE(body.find(">Degraded data<"), std::string::npos) << body;
    EXPECT_NE(body.find(DisksShown(2)), std::string::npos) << body;
}

}  // namespace
