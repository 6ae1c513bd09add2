// The main road of the machine: the simulated RIP sends two jobs, which the data receiver
// stores on the array; a layout places them (one repeated across, one tiled down with a step)
// and is printed three times to the simulated printer, whose rebuilt raster must equal the
// layout composed pixel by pixel from the RIP's own regenerated raster.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../engine/print_bench.h"
#include "engine/rip/DataReceiver.h"
#include "tests/e2e/rip_print_support.h"

using namespace zkf;
using namespace jx;

namespace {

using namespace printtest;

// One job for the simulated RIP, serialised by Json into the script's --job argument; the seed
// also names the job "Job <seed>", the title by which its source record is found once the receiver
// has stored it.
struct RipJob {
    int seed;
    uint32_t width;
    uint32_t lines;
    std::string Json() const {
        return "{\"seed\": " + std::to_string(seed) + ", \"width\": " + std::to_string(width) +
               ", \"lines\": " + std::to_string(lines) + ", \"dpd\": 3, \"channels\": [0, 1, 3, 5], \"title\": \"Job " +
               std::to_string(seed) + "\", \"p\": [1, 1, 0, 0]}";
    }
};

TEST(PrintEndToEnd, RipJobsPrintedThreeTimesPixelForPixel) {
    PrintBench bench;
    ASSERT_TRUE(bench.printer->Ready() && bench.data->Ready());
    PrintModeRecord mode = TestMode(3);
    mode.id = 'C';
    mode.parameter1 = 1;
    // The bench knows only this one mode, so the layout queued below can print in no other.
    bench.modes = std::make_shared<std::vector<PrintModeRecord>>(std::vector<PrintModeRecord>{mode});

    DataReceiverSettings settings;
    settings.environment = &bench.environment;
    settings.receiving = &bench.tables.receiving;
    settings.source = &bench.tables.source;
    // The receiver is run without a panel: the source list is never busy and posted events are
    // dropped.
    settings.sourceListBusy = [] { return false; };
    settings.postEvent = [](int) {};
    DataReceiver receiver(settings);
    ASSERT_TRUE(receiver.Listen(DataReceiver::kListenerName, 0, true, false));

    const std::vector<RipJob> rip = {{21, 203, 37}, {22, 150, 29}};
    const std::string expectFolder = bench.root.path + "/rip";
    // The script writes each job's regenerated raster into the expect folder as job0.raw, job1.raw
    // in the order of the --job arguments, which the loop below reads back by index.
    std::string command = "python3 " JX_SOURCE_DIR "/tests/peers/sim_rip.py send --host 127.0.0.1 --port " +
                          std::to_string(receiver.LocalPort()) + " --expect " + expectFolder;
    for (const RipJob& job : rip) command += " --job '" + job.Json() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // Polls up to 500 × 10 ms = 5 s for both source records before the listener and its
    // connections are closed.
    for (int i = 0; i < 500 && bench.Count(bench.tables.source) < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    receiver.Close();
    receiver.CloseConnections();
    ASSERT_EQ(bench.Count(bench.tables.source), 2);

    std::vector<PixelJob> jobs;
    // Each reference job pairs the pixels rebuilt from the RIP's raster with the queue name the
    // receiver gave the record whose title matches its seed.
    for (size_t i = 0; i < rip.size(); ++i) {
        jobs.push_back(ripprint::RipRasterPixels(ReadFile(expectFolder + "/job" + std::to_string(i) + ".raw"),
                                                 rip[i].width, rip[i].lines));
        QueueDatabase::Guard guard({&bench.tables.source});
        for (int32_t r = 0; r < bench.tables.source.Count(); ++r) {
            const QueueRecord* record = bench.tables.source.At(r);
            if (std::string(record->Source().title) == "Job " + std::to_string(rip[i].seed))
                jobs.back().name = std::string(record->Name());
        }
        ASSERT_FALSE(jobs.back().name.empty());
    }

    // The first job starts at x 3 and repeats across 507 pixels; the second starts at 515 = 3 +
    // 507 + 5, five pixels right of that band, and runs 98 lines, three of its 29-line copies and
    // 11 lines of a fourth.
    LayoutPlacement repeated;
    repeated.x = 3;
    repeated.repeatWidth = 2 * 203 + 101;  // two and a half copies across
    repeated.length = 37;
    LayoutPlacement stepped;
    stepped.x = 3 + 507 + 5;
    stepped.y = 6;
    stepped.length = 3 * 29 + 11;  // tiled down, each repeat shifted by the step
    stepped.step = 47;
    const std::vector<Placed> placed = {{&jobs[0], repeated}, {&jobs[1], stepped}};
    const std::string name = bench.QueueLayout(placed, 3, mode, "Road of one job");
    bench.Run();

    const std::string summary = bench.Summary();
    EXPECT_EQ(JsonRaw(summary, "errors"), "[]") << summary;
    EXPECT_EQ(JsonNumber(summary, "end"), 0);
    uint32_t width = 0, lines = 0;
    // The reference covers one copy of the layout, so the printer's raster is expected to hold
    // three times its lines; CompareRaster returns an empty string when every pixel matches.
    const auto expected = ReferenceComposition(placed, &width, &lines);
    EXPECT_EQ(JsonNumber(summary, "width"), width);
    EXPECT_EQ(JsonNumber(summary, "lines"), 3 * lines);
    EXPECT_EQ(CompareRaster(bench.rasters, "job1", expected, width, 2, 3 * lines), "");

    // Once printed, the layout has left the active output table and is found by its queue name
    // among the printed ones.
    EXPECT_EQ(bench.Count(bench.tables.outActive), 0);
    const auto printed = bench.Find(bench.tables.outPrinted, name);
    ASSERT_TRUE(printed);
    EXPECT_EQ(printed->Job().state, kJobPrinted);
    EXPECT_EQ(printed->timeAdded, 1800000000u);
    EXPECT_EQ(printed->timeEnded, 1800000000u);
    EXPECT_EQ(bench.PrintEnded(), 1);
}

}  // namespace
