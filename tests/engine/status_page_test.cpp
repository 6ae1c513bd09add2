// The web's status page for each state of a small array: the panel's colour, the RAID level, the
// state's text, and the space figures asked of the members' file systems.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/queues/QueueTables.h"
#include "engine/web/ApplicationWebResources.h"
#include "framework/http/request/HttpRequest.h"
#include "jobstore_fixture.h"

using namespace jx;

namespace {

using namespace storetest;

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

}  // namespace
