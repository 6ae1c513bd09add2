/*
 * Checks that each of the operator's four ways of deleting from a trash works normally on a whole
 * two-disk array but is refused on a failed one. On a whole array, each way asks one question and
 * then deletes the stored file and its trash record. On a failed array, none asks, the file and
 * record stay, and the panel gets the maintenance menu's refusal notice. TrashBench stores a job
 * and a layout that places it, puts each in its trash, and can unplug disk E and reattach. It then
 * builds the job and source lists over the trash tables, and each case runs on a fresh bench for
 * both array states.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "engine/printer/PrintControl.h"
#include "engine/queues/Layout.h"
#include "engine/store/StoredJob.h"
#include "operator/model/MaintenanceMenu.h"
#include "tests/operator/list_support.h"

using namespace jx;
using namespace listtest;
using namespace queuetest;
using namespace storetest;
namespace fs = std::filesystem;

namespace {

// Rectangles handed to LayoutList for the job list, the active-job box above it and the source
// list; the first two match the job list bench's kList and kBox.
constexpr PanelRect kJobs{10, 300, 466, 1000};
constexpr PanelRect kBox{10, 50, 466, 290};
constexpr PanelRect kSources{1440, 60, 1905, 1000};

// A two-disk array whose trashes hold a stored job and a layout placing it; with E unplugged
// the array has failed and the job looks gone, though D still holds its half.
struct TrashBench : Bench {
    FakeListPanel panel;
    PanelAreas areas;
    ListTargets targets;
    GestureRouter router{areas, targets};
    PrintControl print;
    std::unique_ptr<JobList> jobs;
    std::unique_ptr<SourceList> sources;
    std::string job, layout;

    // The job is stored and trashed before the layout is built, because the layout places that
    // stored job and is written with it.
    explicit TrashBench(bool failed) : Bench(2) {
        tables.OpenSourceTables(*array);
        tables.OpenJobTables(*array);
        const JobHeader header = MakeHeader(64, 9);
        job = StoreJob(*this, header, Raster(9, header.BytesPerLine(), Pattern::kRandom, 1), 9);
        StoredJob stored(environment);
        stored.Init(job.c_str(), false);
        tables.sourceTrash.AddJob(stored, true);
        Layout placed(layouts);
        placed.Init(nullptr);
        placed.printMode = TestMode();
        placed.AddPlacement(&stored, 0, 0, 0, 0, 0, 0);
        placed.RenderThumbnail();
        placed.Write();
        tables.outTrash.AddLayout(placed, kJobReady, true);
        layout = placed.Name();
        // After E is pulled, Setup and Attach rebuild the array and the tables are reopened on it,
        // so the lists built below see the failed array rather than the tables opened before.
        if (failed) {
            RemoveDisk('E');
            Setup();
            Attach();
            tables.OpenSourceTables(*array);
            tables.OpenJobTables(*array);
        }
        jobs = std::make_unique<JobList>(tables, print, array.get(), router, panel);
        sources = std::make_unique<SourceList>(tables, array.get(), router, panel, nullptr);
        jobs->LayoutList(kJobs, kBox);
        sources->LayoutList(kSources);
        jobs->ShowTable(JobList::kTrash);
        sources->ShowTable(SourceList::kTrash);
    }
    // Marks row 0 selected under the table's guard, so the actions that work on the selection find
    // the trashed record.
    void SelectFirst(QueueDatabase& table) {
        QueueDatabase::Guard g({&table});
        table.At(0)->selected = 1;
    }
    // The files a deletion removes, looked for on member 0 only; with E unplugged they are still
    // there unless something deleted them.
    bool JobStored() const { return fs::exists(MemberFile(0, "data", job + ".data")); }
    bool LayoutStored() const { return fs::exists(MemberFile(0, "layout", layout + ".layout")); }
};

// The operator's four deletions: on a whole array each asks and deletes; on a failed one none
// asks, nothing is deleted or unlisted, and the operator is told as the maintenance items tell.
TEST(ListDeletions, OnAFailedArrayNothingStoredIsDeleted) {
    struct Case {
        const char* what;
        std::function<void(TrashBench&)> act;
        // act runs one deletion path on the bench; job says which trash and which file the case
        // checks afterwards.
        bool job;  // deletes the job, else the layout
    } cases[] = {
        {"source trash emptied", [](TrashBench& b) { b.sources->EmptyTrash(); }, true},
        {"trashed image deleted",
         [](TrashBench& b) {
             b.SelectFirst(b.tables.sourceTrash);
             b.sources->ConfirmAction(1);
         },
         true},
        {"job trash emptied", [](TrashBench& b) { b.jobs->EmptyTrash(); }, false},
        {"trashed layout deleted",
         [](TrashBench& b) {
             b.SelectFirst(b.tables.outTrash);
             b.jobs->ItemAction(1);
         },
         false},
    };
    for (const Case& c : cases) {
        // A fresh bench per state, since a deletion on the whole array uses up the record and the
        // file.
        for (const bool failed : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (failed ? " on a failed array" : " on a whole array"));
            TrashBench b(failed);
            ASSERT_EQ(b.array->Health() == DiskArray::kFailed, failed);
            // Both preconditions are checked first, so a file that is missing afterwards can only
            // be the act's doing.
            ASSERT_TRUE(b.JobStored() && b.LayoutStored());
            c.act(b);
            QueueDatabase& trash = c.job ? b.tables.sourceTrash : b.tables.outTrash;
            const bool stored = c.job ? b.JobStored() : b.LayoutStored();
            // Whole array: file gone, trash empty, one question, no notice. Failed array: file
            // kept, record still listed, no question, exactly one refusal notice.
            EXPECT_EQ(stored, failed);
            EXPECT_EQ(trash.Count(), failed ? 1 : 0);
            EXPECT_EQ(b.panel.questions.size(), failed ? 0u : 1u);
            EXPECT_EQ(b.panel.notices,
                      failed ? std::vector<std::string>{MaintenanceMenu::kRefusedNotice} : std::vector<std::string>{});
        }
    }
}

}  // namespace
