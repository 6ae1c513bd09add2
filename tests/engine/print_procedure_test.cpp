/*
 * Drives RunPrint from end to end on a PrintBench: each test stores pixel jobs, queues a layout
 * and runs the print, then checks the data port's summary of frames and figures, the received
 * raster against ReferenceComposition, the table the record ends in and its state, the control's
 * status and text, and the count of end events. Runs are steered from lineSent, called as lines go
 * out, or from driver threads that poll the status text; both set the control's request, pause or
 * copiesWanted, and drivers are joined after Run returns.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "framework/core/log/ZKFlog.h"
#include "print_bench.h"

using namespace jx;

namespace {

using namespace printtest;

// Zero repeat width, length, step and drop are the defaults, so Place(x, y) is one plain image at
// x, y.
LayoutPlacement Place(int32_t x, int32_t y, uint32_t repeatWidth = 0, uint32_t length = 0, uint32_t step = 0,
                      uint32_t drop = 0) {
    LayoutPlacement p;
    p.x = x;
    p.y = y;
    p.repeatWidth = repeatWidth;
    p.length = length;
    p.step = step;
    p.drop = drop;
    return p;
}

// One image, two copies: every header frame as the printer reads it, the raster pixel for
// pixel, and the record printed with its times.
TEST(PrintProcedure, PrintsOneImageWithEveryFrame) {
    PrintBench bench;
    ASSERT_TRUE(bench.printer->Ready() && bench.data->Ready());
    // 37 pixels wide and 23 lines, stored at 2 bits: the summary shows width 37 and, for two
    // copies, 2 × 23 = 46 lines.
    PixelJob job = MakePixelJob(37, 23, 2, 1);
    ASSERT_FALSE(StorePixelJob(bench, job, 2).empty());
    const std::string name = bench.QueueLayout({{&job, Place(0, 0)}}, 2, TestMode(2), "Single");
    bench.Run();

    const std::string summary = bench.Summary();
    EXPECT_EQ(JsonRaw(summary, "errors"), "[]") << summary;
    EXPECT_EQ(JsonRaw(summary, "answer_ok"), "true");
    // U is among the frames because the placement is single and acceptsU is true; the mixed and
    // fixed-level tests expect the frames without it.
    EXPECT_EQ(JsonRaw(summary, "frames"), R"(["A", "U", "S", "R", "P", "G", "J", "E"])");
    EXPECT_EQ(JsonRaw(summary, "u_text"), "\"U of 37\"");
    EXPECT_EQ(JsonNumber(summary, "width"), 37);
    EXPECT_EQ(JsonNumber(summary, "total_lines"), 46);
    EXPECT_EQ(JsonNumber(summary, "time"), 1800000000);
    EXPECT_EQ(JsonNumber(summary, "copies"), 2);
    EXPECT_EQ(JsonRaw(summary, "dpi"), "[600, 600]");
    EXPECT_EQ(JsonRaw(summary, "levels"), "[2]");
    EXPECT_EQ(JsonRaw(summary, "title"), "\"Single\"");
    EXPECT_EQ(JsonNumber(summary, "lines"), 46);
    EXPECT_EQ(JsonNumber(summary, "end"), 0);

    uint32_t width = 0, lines = 0;
    const auto expected = ReferenceComposition({{&job, Place(0, 0)}}, &width, &lines);
    // The raster must hold both copies, hence 2 × lines at depth 2.
    EXPECT_EQ(CompareRaster(bench.rasters, "job1", expected, width, 2, 2 * lines), "");

    // The record leaves the active table and is filed in outPrinted, its times both taken from the
    // bench's fixed clock.
    EXPECT_EQ(bench.Count(bench.tables.outActive), 0);
    const auto printed = bench.Find(bench.tables.outPrinted, name);
    ASSERT_TRUE(printed);
    EXPECT_EQ(printed->Job().state, kJobPrinted);
    EXPECT_EQ(printed->timeAdded, 1800000000u);
    EXPECT_EQ(printed->timeEnded, 1800000000u);
    EXPECT_EQ(printed->Job().copiesWanted, 2);
    EXPECT_EQ(bench.control.status.load(), PrintControl::kPrinted);
    EXPECT_EQ(bench.control.Text().colour, 0u);
    // Exactly one end event for the run.
    EXPECT_EQ(bench.PrintEnded(), 1);
}

// A job whose parity file is gone or cut short, or one of whose data files is cut short, still
// prints pixel for pixel from the files left whole; the job's text and the catalogue check tell
// that its redundancy is lost, and it is not invalid.
TEST(PrintProcedure, JobWithAMemberFileGoneOrShortPrintsAndReportsLostRedundancy) {
    // Parity lost shows as kRedundancyLost in the job's message; a short data file leaves the
    // message empty and shows only in the catalogue check's log text.
    const struct {
        const char* name;
        bool parity;
        bool remove;
        const char* message;
        const char* reported;
    } cases[] = {
        {"parity gone", true, true, StoredJob::kRedundancyLost, "(its parity files are missing)"},
        {"parity cut short", true, false, StoredJob::kRedundancyLost, "(its parity files are missing)"},
        {"data file cut short", false, false, "", "(its data file on disk [D] is short: read through the parity)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PrintBench bench;
        ASSERT_TRUE(bench.printer->Ready() && bench.data->Ready());
        PixelJob job = MakePixelJob(37, 23, 2, 1);
        ASSERT_FALSE(StorePixelJob(bench, job, 2).empty());
        ASSERT_TRUE(bench.array->HasParity());
        // Member ParityIndex() holds the parity copy of the job's data, member 0 a data copy.
        const std::string file =
            bench.MemberFile(c.parity ? bench.array->ParityIndex() : 0, "data", job.name + ".data");
        if (c.remove) {
            ASSERT_TRUE(fs::remove(file));
        } else {
            // Cutting to half leaves the file present but short.
            fs::resize_file(file, fs::file_size(file) / 2);
        }
        const std::string name = bench.QueueLayout({{&job, Place(0, 0)}}, 1, TestMode(2), "Member file lost");
        bench.Run();

        const std::string summary = bench.Summary();
        EXPECT_EQ(JsonRaw(summary, "errors"), "[]") << summary;
        uint32_t width = 0, lines = 0;
        const auto expected = ReferenceComposition({{&job, Place(0, 0)}}, &width, &lines);
        EXPECT_EQ(CompareRaster(bench.rasters, "job1", expected, width, 2, lines), "");
        const auto printed = bench.Find(bench.tables.outPrinted, name);
        ASSERT_TRUE(printed);
        EXPECT_EQ(printed->Job().state, kJobPrinted);

        StoredJob stored(bench.environment);
        ASSERT_TRUE(stored.Init(job.name.c_str(), false));
        // Init alone sets no message; the expected one appears only after OpenForRead.
        EXPECT_EQ(stored.Message(), "");
        uint64_t bytes = 0;
        ASSERT_TRUE(stored.OpenForRead(&bytes, 0));
        EXPECT_EQ(stored.GetState(), StoredJob::kStored);
        EXPECT_EQ(stored.Message(), c.message);
        stored.Commit();

        bench.tables.OpenSourceTables(*bench.array);
        bench.tables.source.AddJob(stored, true);
        // Taken before the check so that only the check's own log entries are searched for the
        // exact redundancy text.
        const uint64_t from = zkf::TheLog().TotalCount();
        // The check reports 0 and leaves the job valid despite the lost member.
        EXPECT_EQ(bench.maintenance->CheckSourceDatabase(bench.tables.source), 0);
        EXPECT_EQ(bench.tables.source.At(0)->invalid, 0);
        bool reported = false;
        for (const zkf::LogEntry& e : zkf::TheLog().Snapshot(from))
            reported |= std::string(e.text) == "Job " + job.name + ": redundancy lost " + c.reported;
        EXPECT_TRUE(reported);
    }
}

// A job two of whose member files are cut short cannot be read: the print fails and the log
// names the job, the files and why.
TEST(PrintProcedure, JobThatCannotBeReadSaysWhyInTheLog) {
    PrintBench bench;
    ASSERT_TRUE(bench.printer->Ready() && bench.data->Ready());
    PixelJob job = MakePixelJob(37, 23, 2, 1);
    ASSERT_FALSE(StorePixelJob(bench, job, 2).empty());
    // A data member and the parity member both cut short leave no whole set to read the job from.
    for (int member : {0, bench.array->ParityIndex()}) {
        const std::string file = bench.MemberFile(member, "data", job.name + ".data");
        fs::resize_file(file, fs::file_size(file) / 2);
    }
    bench.QueueLayout({{&job, Place(0, 0)}}, 1, TestMode(2), "Unreadable");
    // Log position before the run, so the snapshot holds only this run's entries, filtered to
    // those naming the job.
    const uint64_t from = zkf::TheLog().TotalCount();
    bench.Run();
    // The control's text names only the loading failure; the reasons are in the log.
    EXPECT_EQ(bench.control.Text().text, "<Error loading images>");
    std::vector<std::string> log;
    for (const zkf::LogEntry& e : zkf::TheLog().Snapshot(from))
        if (std::string(e.text).find(job.name) != std::string::npos) log.emplace_back(e.text);
    // Three entries in this order: the short data file, the short parity file that makes reading
    // fail, and the print giving up on the job.
    const std::vector<std::string> expected = {
        "OpenForRead: " + job.name + ": its data file on disk [D] is short, read through the parity",
        "OpenForRead: " + job.name + ": its parity file on disk [F] is short, and a data file is not read either",
        "Print: job " + job.name + " cannot be loaded: <Cannot open parity file>"};
    EXPECT_EQ(log, expected);
}

// Several placements with repeats, step, drop, overlap and negative positions, in 4 bits.
TEST(PrintProcedure, ComposesAMixedLayoutPixelForPixel) {
    PrintBench bench;
    ASSERT_TRUE(bench.printer->Ready() && bench.data->Ready());
    // Three jobs of different sizes, all at 4 bits to match TestMode(4).
    PixelJob a = MakePixelJob(13, 9, 4, 2), b = MakePixelJob(7, 5, 4, 3), c = MakePixelJob(6, 4, 4, 4);
    for (PixelJob* job : {&a, &b, &c}) ASSERT_FALSE(StorePixelJob(bench, *job, 4).empty());
    // a starts left of the layout at x = -5 and b above it at y = -2; ReferenceComposition
    // computes the expected width, lines and pixels from the same placements.
    const std::vector<Placed> placed = {
        {&a, Place(-5, 0, 40, 30, 3, 0)},
        {&b, Place(37, -2, 31, 0, 0, 2)},
        {&c, Place(60, 10, 0, 12, 1, 1)},
    };
    bench.acceptsU = true;  // several placements: no XU whatever the printer takes
    bench.QueueLayout(placed, 1, TestMode(4));
    bench.Run();
    const std::string summary = bench.Summary();
    EXPECT_EQ(JsonRaw(summary, "errors"), "[]") << summary;
    EXPECT_EQ(JsonRaw(summary, "frames"), R"(["A", "S", "R", "P", "G", "J", "E"])");
    uint32_t width = 0, lines = 0;
    const auto expected = ReferenceComposition(placed, &width, &lines);
    EXPECT_EQ(JsonNumber(summary, "width"), width);
    EXPECT_EQ(JsonNumber(summary, "lines"), lines);
    EXPECT_EQ(CompareRaster(bench.rasters, "job1", expected, width, 4, lines), "");
}

// Mode "a" always announces three levels; XP carries bytes 45, 47, 0, 46; a long title is cut
// to fit its length byte; no XU when the printer does not take it.
TEST(PrintProcedure, FixedLevelModeAndLongTitle) {
    PrintBench bench;
    // With the printer not taking U, u_text is null and no U frame is sent.
    bench.acceptsU = false;
    ASSERT_TRUE(bench.printer->Ready() && bench.data->Ready());
    PixelJob job = MakePixelJob(8, 3, 2, 5);
    // Mode "a" has 3 levels: store the job with the same depth.
    ASSERT_FALSE(StorePixelJob(bench, job, 3, 7, 9).empty());
    // 255 characters in; the summary keeps 254.
    const std::string title(255, 't');
    bench.QueueLayout({{&job, Place(0, 0)}}, 1, PrintBench::FixedLevelMode(), title.c_str());
    bench.Run();
    const std::string summary = bench.Summary();
    EXPECT_EQ(JsonRaw(summary, "errors"), "[]") << summary;
    EXPECT_EQ(JsonRaw(summary, "levels"), "[3, 1, 2, 3]");
    EXPECT_EQ(JsonRaw(summary, "parameters"), "[7, 1, 0, 9]");
    EXPECT_EQ(JsonRaw(summary, "title"), "\"" + std::string(254, 't') + "\"");
    EXPECT_EQ(JsonRaw(summary, "u_text"), "null");
}

// Copies changed during the second copy: XY announces the new total and every copy is sent;
// a reduction below the copy being sent is held at that copy.
TEST(PrintProcedure, CopiesChangedWhileSending) {
    const struct {
        uint32_t atCopy, atLine;
        int32_t wanted;
        int32_t sent;
        const char* totals;
    } cases[] = {
        {1, 2, 5, 5, "[[7, 20]]"},
        {2, 0, 1, 3, "[]"},
        {0, 3, 2, 2, "[[4, 8]]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wanted);
        PrintBench bench;
        ASSERT_TRUE(bench.printer->Ready() && bench.data->Ready());
        PixelJob job = MakePixelJob(10, 4, 2, 6);
        ASSERT_FALSE(StorePixelJob(bench, job, 2).empty());
        const std::string name = bench.QueueLayout({{&job, Place(0, 0)}}, 3, TestMode(2));
        // Set after queueing and before Run; it acts once, when the run passes the chosen copy and
        // line.
        bench.context.lineSent = [&](uint32_t copy, uint32_t line) {
            if (copy == c.atCopy && line == c.atLine) bench.control.copiesWanted = c.wanted;
        };
        bench.Run();
        const std::string summary = bench.Summary();
        EXPECT_EQ(JsonRaw(summary, "errors"), "[]") << summary;
        EXPECT_EQ(JsonRaw(summary, "totals"), c.totals);
        // Lines received are 4 per copy sent.
        EXPECT_EQ(JsonNumber(summary, "lines"), 4 * c.sent);
        EXPECT_EQ(JsonNumber(summary, "end"), 0);
        uint32_t width = 0, lines = 0;
        const auto expected = ReferenceComposition({{&job, Place(0, 0)}}, &width, &lines);
        EXPECT_EQ(CompareRaster(bench.rasters, "job1", expected, width, 2, lines * c.sent), "");
        const auto printed = bench.Find(bench.tables.outPrinted, name);
        ASSERT_TRUE(printed);
        // The filed record's copiesWanted is the number of copies actually sent.
        EXPECT_EQ(printed->Job().copiesWanted, c.sent);
    }
}

// How each ending is filed.
TEST(PrintProcedure, OutcomesAreFiled) {
    enum class Act { kPrinterCloses, kStopWhileWaiting, kAbortWhileWaiting, kStopWhileSending, kAbortWhileSending };
    const struct {
        const char* name;
        Act act;
        uint8_t status;    // at the end
        const char* text;  // last text before the status returns to idle
        bool activeStays;
        uint8_t activeState;
        bool printed;
        uint8_t printedState;
        bool pausedCopy;
        bool dataConnected;
        int end;  // XE payload, -1 none
    } cases[] = {
        {"printer closes", Act::kPrinterCloses, PrintControl::kAborted, "<Aborted from printer!>", true, kJobAborted,
         true, kJobAborted, false, true, -1},
        {"stop while waiting", Act::kStopWhileWaiting, PrintControl::kIdle, "", false, 0, false, 0, true, false, -1},
        {"abort while waiting", Act::kAbortWhileWaiting, PrintControl::kIdle, "", false, 0, false, 0, false, false, -1},
        {"stop while sending", Act::kStopWhileSending, PrintControl::kIdle, "", false, 0, true, kJobStopped, true, true,
         1},
        {"abort while sending", Act::kAbortWhileSending, PrintControl::kIdle, "", false, 0, true, kJobAborted, false,
         true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> options;
        if (c.act == Act::kPrinterCloses) options = {"--close-after-lines", "5"};
        PrintBench bench(options);
        ASSERT_TRUE(bench.printer->Ready() && bench.data->Ready());
        // Large enough that a printer closing early is noticed while the lines are sent.
        PixelJob job = c.act == Act::kPrinterCloses ? MakePixelJob(4000, 1500, 2, 7) : MakePixelJob(12, 10, 2, 7);
        ASSERT_FALSE(StorePixelJob(bench, job, 2).empty());
        const std::string name = bench.QueueLayout({{&job, Place(0, 0)}}, 2, TestMode(2));
        std::thread driver;
        const bool whileWaiting = c.act == Act::kStopWhileWaiting || c.act == Act::kAbortWhileWaiting;
        const uint8_t request = c.act == Act::kStopWhileWaiting || c.act == Act::kStopWhileSending
                                    ? PrintControl::kStopRequest
                                    : PrintControl::kAbortRequest;
        if (whileWaiting) {
            // The printer reports state 3, and the driver sends the request once '<Waiting
            // printer>...' shows, or after 400 polls of 10 ms.
            bench.PrinterState(3);
            driver = std::thread([&] {
                for (int i = 0; i < 400 && bench.control.Text().text != "<Waiting printer>..."; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                bench.control.request = request;
            });
        } else if (c.act != Act::kPrinterCloses) {
            bench.context.lineSent = [&](uint32_t copy, uint32_t line) {
                if (copy == 0 && line == 3) bench.control.request = request;
            };
        }
        bench.Run();
        if (driver.joinable()) driver.join();

        EXPECT_EQ(bench.control.status.load(), c.status);
        EXPECT_EQ(bench.control.Text().text, c.text);
        int32_t index = -1;
        const auto active = bench.Find(bench.tables.outActive, name, &index);
        EXPECT_EQ(bool(active), c.activeStays);
        if (active) {
            EXPECT_EQ(active->Job().state, c.activeState);
        }
        const auto printed = bench.Find(bench.tables.outPrinted, name);
        EXPECT_EQ(bool(printed), c.printed);
        if (printed) {
            EXPECT_EQ(printed->Job().state, c.printedState);
        }
        const auto paused = bench.Find(bench.tables.out, name, &index);
        EXPECT_EQ(bool(paused), c.pausedCopy);
        if (paused) {
            // The paused copy is put first in the out table.
            EXPECT_EQ(index, 0);
            EXPECT_EQ(paused->Job().state, kJobPaused);
        }
        // Whether the run got as far as the data port at all.
        EXPECT_EQ(bench.data->CountOf("\"connect\"") > 0, c.dataConnected);
        if (c.dataConnected) {
            const std::string summary = bench.Summary();
            EXPECT_EQ(JsonNumber(summary, "end"), c.end) << summary;
            if (c.end == 1) {
                EXPECT_EQ(JsonRaw(summary, "errors"), "[]") << summary;
            }
        }
        // Every ending posts exactly one end event.
        EXPECT_EQ(bench.PrintEnded(), 1);
    }
}

// Early failures leave the record ready in the active table with an error status.
TEST(PrintProcedure, EarlyFailuresKeepTheRecordReady) {
    enum class Fault {
        kArrayFailed,
        kMaintenance,
        kEmptyLayout,
        kMixedDepth,
        kTooLarge,
        kTooManyLines,
        kPrinterOffline,
        kNoStatus,
        kNoChallenge
    };
    // Each fault is set up before RunPrint: disks E and F removed, maintenance begun, no
    // placement, a 4-bit mode over a 2-bit job, a 1000-byte load limit, a length of 0x80000000
    // lines, no printer, the status port cut, or a printer that sends no challenge, given 500 ms.
    const struct {
        Fault fault;
        const char* text;
    } cases[] = {
        {Fault::kArrayFailed, "<RAID error: 0>"},
        {Fault::kMaintenance, "<RAID error: 4>"},
        {Fault::kEmptyLayout, "<Error loading images>"},
        {Fault::kMixedDepth, "<Error loading images>"},
        {Fault::kTooLarge, "<Too many images in the layout> (0.0GB)"},
        {Fault::kTooManyLines, "<Layout too large to print>"},
        {Fault::kPrinterOffline, "<Printer offline!>"},
        {Fault::kNoStatus, "<Can't get printer status!>"},
        {Fault::kNoChallenge, "<Connection rejected!>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> options;
        if (c.fault == Fault::kNoChallenge) options = {"--no-challenge"};
        // Only the offline case starts without a printer.
        PrintBench bench(options, c.fault != Fault::kPrinterOffline);
        PixelJob job = MakePixelJob(9, 4, 2, 8);
        ASSERT_FALSE(StorePixelJob(bench, job, 2).empty());
        std::string name;
        if (c.fault == Fault::kEmptyLayout) {
            name = bench.QueueLayout({}, 1, TestMode(2));
        } else {
            LayoutPlacement p = Place(0, 0);
            // A placement length of 0x80000000, that is 2^31 lines.
            if (c.fault == Fault::kTooManyLines) p.length = 0x80000000u;
            name = bench.QueueLayout({{&job, p}}, 3, TestMode(c.fault == Fault::kMixedDepth ? 4 : 2));
        }
        if (c.fault == Fault::kArrayFailed) {
            bench.RemoveDisk('E');
            bench.RemoveDisk('F');
            // Setup again over two removed disks gives an array the run reports as <RAID error:
            // 0>.
            bench.Setup();
        }
        if (c.fault == Fault::kMaintenance) {
            ASSERT_TRUE(bench.array->BeginMaintenance());
        }
        if (c.fault == Fault::kTooLarge) bench.context.settings.maxLoadBytes = 1000;
        if (c.fault == Fault::kNoChallenge) bench.context.settings.challengeTimeoutMs = 500;
        if (c.fault == Fault::kNoStatus) bench.printer->Command(R"({"cmd": "cut", "code": 1})");
        // A fresh array object after Setup(): point the context at it.
        PrintContext context{bench.control,
                             *bench.array,
                             bench.tables,
                             bench.environment,
                             bench.layouts,
                             bench.context.postEvent,
                             bench.context.hasExtendedCommand,
                             bench.context.now,
                             bench.context.settings,
                             {}};
        // RunPrint is called directly with a context that copies the bench's callbacks and
        // settings, so the load limit and challenge timeout set above apply; every case queued
        // exactly one record, so At(0) is it.
        std::unique_ptr<QueueRecord> record;
        {
            QueueDatabase::Guard guard({&bench.tables.outActive});
            record = std::make_unique<QueueRecord>(*bench.tables.outActive.At(0));
        }
        RunPrint(context, *record);
        EXPECT_EQ(bench.control.status.load(), PrintControl::kError);
        EXPECT_EQ(bench.control.Text().text, c.text);
        EXPECT_EQ(bench.control.Text().colour, PrintColour::kRed);
        const auto active = bench.Find(bench.tables.outActive, name);
        ASSERT_TRUE(active);
        EXPECT_EQ(active->Job().state, kJobReady);
        EXPECT_EQ(bench.Count(bench.tables.outPrinted), 0);
        EXPECT_EQ(bench.PrintEnded(), 1);
    }
}

// A job still arriving keeps the run waiting for its data until a request ends it.
TEST(PrintProcedure, WaitsForImagesStillReceiving) {
    PrintBench bench;
    PixelJob job = MakePixelJob(9, 4, 2, 9);
    ASSERT_FALSE(StorePixelJob(bench, job, 2).empty());
    const std::string name = bench.QueueLayout({{&job, Place(0, 0)}}, 1, TestMode(2));
    // The job's info files back in "receiving" on every member: it is being received.
    for (int member = 0; member < bench.array->ConfiguredDisks(); ++member)
        fs::rename(bench.array->MemberPath(member, "source", job.name + ".image"),
                   bench.array->MemberPath(member, "receiving", job.name + ".image"));
    // Polls up to 4 s for the waiting text, then aborts; the run then ends without ever connecting
    // to the data port, and the record leaves the active table without being filed as printed.
    std::thread driver([&] {
        for (int i = 0; i < 400 && bench.control.Text().text != "<Waiting images data>..."; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        bench.control.request = PrintControl::kAbortRequest;
    });
    bench.Run();
    driver.join();
    EXPECT_EQ(bench.data->CountOf("\"connect\""), 0u);
    EXPECT_FALSE(bench.Find(bench.tables.outActive, name));
    EXPECT_FALSE(bench.Find(bench.tables.outPrinted, name));
    EXPECT_EQ(bench.PrintEnded(), 1);
}

// Pause holds the sending; resuming completes the run.
TEST(PrintProcedure, PauseAndResume) {
    PrintBench bench;
    PixelJob job = MakePixelJob(9, 6, 2, 10);
    ASSERT_FALSE(StorePixelJob(bench, job, 2).empty());
    const std::string name = bench.QueueLayout({{&job, Place(0, 0)}}, 1, TestMode(2));
    // Atomic because the run's thread writes it while the driver reads it.
    std::atomic<uint32_t> lastLine{0};
    bench.context.lineSent = [&](uint32_t, uint32_t line) {
        lastLine = line;
        if (line == 1) bench.control.pause = 1;
    };
    std::thread driver([&] {
        // Waits for the pause itself: on a slow machine line 1 may come after any fixed delay.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (bench.control.pause.load() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(lastLine.load(), 1u);
        // Clearing pause lets the run send the rest and end with XE 0.
        bench.control.pause = 0;
    });
    bench.Run();
    driver.join();
    EXPECT_EQ(JsonNumber(bench.Summary(), "end"), 0);
    EXPECT_TRUE(bench.Find(bench.tables.outPrinted, name));
}

// The record must be ready, or nothing happens but the end event.
TEST(PrintProcedure, RecordNotReadyIsLeftAlone) {
    PrintBench bench;
    PixelJob job = MakePixelJob(9, 4, 2, 11);
    ASSERT_FALSE(StorePixelJob(bench, job, 2).empty());
    // Queued as paused rather than ready.
    const std::string name = bench.QueueLayout({{&job, Place(0, 0)}}, 1, TestMode(2), "t", kJobPaused);
    bench.Run();
    // No data connection and the record untouched in the active table; only the end event is
    // posted.
    EXPECT_EQ(bench.data->CountOf("\"connect\""), 0u);
    EXPECT_TRUE(bench.Find(bench.tables.outActive, name));
    EXPECT_EQ(bench.PrintEnded(), 1);
}

// After the last line the printer is followed while it prints: its millimetres give the
// metres and the copies done, kept within the record's figures.
TEST(PrintProcedure, FollowsThePrinterToTheEnd) {
    PrintBench bench;
    PixelJob job = MakePixelJob(9, 10, 2, 12);
    ASSERT_FALSE(StorePixelJob(bench, job, 2).empty());
    const std::string name = bench.QueueLayout({{&job, Place(0, 0)}}, 3, TestMode(2));
    std::thread driver;
    std::atomic<bool> followed{false};
    bench.context.lineSent = [&](uint32_t copy, uint32_t line) {
        if (copy != 2 || line != 9) return;
        // 1 mm at 600 dpi is 23 lines: two whole copies of 10 lines.
        bench.PrinterState(9, 40, 1);
        // Started from the run's own thread, so it is joined after Run; it waits up to 4 s for the
        // 40% text, then reports state 8, after which the run ends.
        driver = std::thread([&] {
            for (int i = 0; i < 400 && bench.control.Text().text != "<Printing> 40% - <Copies> 3 <of> 3"; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            followed = bench.control.Text().text == "<Printing> 40% - <Copies> 3 <of> 3";
            bench.PrinterState(8);
        });
    };
    bench.Run();
    if (driver.joinable()) driver.join();
    EXPECT_TRUE(followed);
    const auto printed = bench.Find(bench.tables.outPrinted, name);
    ASSERT_TRUE(printed);
    EXPECT_EQ(printed->Job().state, kJobPrinted);
    EXPECT_EQ(printed->Job().copiesPrinted, 2);
    // 1 mm printed is 0.001 metres.
    EXPECT_FLOAT_EQ(printed->Job().metresPrinted, 0.001f);
}

// Aborts at many points of a run with several placements: the prefetch threads are joined
// before the jobs close (the sanitizer build watches), and every run is filed the same way.
TEST(PrintProcedure, AbortAtAnyLine) {
    for (uint32_t at : {0u, 1u, 17u, 63u, 64u, 65u, 130u}) {
        SCOPED_TRACE(at);
        PrintBench bench;
        PixelJob a = MakePixelJob(21, 40, 2, 13), b = MakePixelJob(11, 30, 2, 14);
        ASSERT_FALSE(StorePixelJob(bench, a, 2).empty());
        ASSERT_FALSE(StorePixelJob(bench, b, 2).empty());
        const std::string name =
            bench.QueueLayout({{&a, Place(0, 0, 50, 100, 3)}, {&b, Place(40, 7, 30, 0, 0, 2)}}, 2, TestMode(2));
        // The abort is requested from within the run as the chosen line goes out, so that line is
        // the last one sent.
        bench.context.lineSent = [&](uint32_t copy, uint32_t line) {
            if (copy * 100 + line == at) bench.control.request = PrintControl::kAbortRequest;
        };
        bench.Run();
        const auto printed = bench.Find(bench.tables.outPrinted, name);
        ASSERT_TRUE(printed);
        // Every abort point files the record the same way: aborted in outPrinted, with XE 1.
        EXPECT_EQ(printed->Job().state, kJobAborted);
        const std::string summary = bench.Summary();
        EXPECT_EQ(JsonNumber(summary, "end"), 1);
        EXPECT_EQ(JsonNumber(summary, "lines"), at + 1);
    }
}

}  // namespace

namespace {

using namespace printtest;

// Without a printer link the status comes from the reply files; the data still goes to the
// printer's data port.
TEST(PrintProcedure, NoPrinterAnswersStatusFromFiles) {
    PrintBench bench;
    PixelJob job = MakePixelJob(9, 5, 2, 15);
    ASSERT_FALSE(StorePixelJob(bench, job, 2).empty());
    const std::string name = bench.QueueLayout({{&job, LayoutPlacement{}}}, 1, TestMode(2));
    // A 52-byte status in the layout PrinterState sends, with state byte 8, the state the follow
    // test ends on.
    std::string status(52, '\0');
    status[0] = 8;
    storetest::WriteText(bench.root.path + "/XR_STATUS", status);
    bench.context.settings.noPrinter = true;
    // The reply folder is the bench root, where XR_STATUS was written.
    bench.context.settings.replyFolder = bench.root.path;
    bench.printer->Command(R"({"cmd": "cut", "code": 1})");  // the live status port would fail
    bench.Run();
    EXPECT_EQ(JsonNumber(bench.Summary(), "end"), 0);
    const auto printed = bench.Find(bench.tables.outPrinted, name);
    ASSERT_TRUE(printed);
    EXPECT_EQ(printed->Job().state, kJobPrinted);
}

}  // namespace
