/*
 * Builds the setting for one print run: it opens the job tables on the Bench's array, makes a
 * folder for the printed rasters, and by default starts a simulated printer and a data port
 * simulator at the printer's host. The PrintContext records every posted event, allows extended
 * command 'U' while acceptsU holds, and reports one fixed time. Tests store jobs, queue a layout,
 * call Run, then read the data port's Summary and the tables through Find and Count, each under
 * the table's guard.
 */
#pragma once
// One print run's surroundings: array, tables, printer simulator with its data port, status.
#include <memory>
#include <mutex>

#include "print_support.h"

using namespace jx;

namespace printtest {

struct PrintBench : Bench {
    // Without a printer only a host name is taken, so the run finds no printer to reach, as the
    // offline test needs; printer and data then stay null.
    explicit PrintBench(std::vector<std::string> dataOptions = {}, bool withPrinter = true) : Bench(3) {
        tables.OpenJobTables(*array);
        modes = std::make_shared<std::vector<PrintModeRecord>>(
            std::vector<PrintModeRecord>{TestMode(2), FixedLevelMode(), TestMode(4)});
        rasters = root.path + "/printed";
        fs::create_directories(rasters);
        if (withPrinter) {
            printer = std::make_unique<SimPrinter>();
            host = printer->Host();
            data = std::make_unique<DataPortSim>(host, rasters, std::move(dataOptions));
        } else {
            host = SimPrinter::UniqueHost();
        }
        context.settings.printerAddress = host;
        // Short waits and poll steps keep each run's waiting loops, and the tests that watch them,
        // to fractions of a second.
        context.settings.waitImages = std::chrono::milliseconds(300);
        context.settings.waitImagesStep = std::chrono::milliseconds(50);
        context.settings.statusPoll = std::chrono::milliseconds(50);
        context.settings.followPoll = std::chrono::milliseconds(50);
        context.settings.pauseStep = std::chrono::milliseconds(5);
        // The simulated printer is a separate process that a loaded machine may hold up: this
        // bound only stops a hang. The test of a missing challenge shortens it.
        context.settings.challengeTimeoutMs = 60000;
    }

    // TestMode(3) renamed 'a'; runs with it report parameters [7, 1, 0, 9] in the summary.
    static PrintModeRecord FixedLevelMode() {
        PrintModeRecord mode = TestMode(3);
        mode.id = 'a';
        mode.parameter1 = 7;
        mode.direction = 1;
        mode.parameter3 = 9;
        return mode;
    }

    // Writes the layout and queues it in the active table; its name.
    std::string QueueLayout(const std::vector<Placed>& placed, int16_t copies, const PrintModeRecord& mode,
                            const char* title = "Test layout", uint8_t state = kJobReady) {
        Layout layout(layouts);
        layout.Init(nullptr);
        // The StoredJob objects the layout's placements point to; they stay alive through Write
        // and AddLayout and go when the function returns.
        std::vector<std::unique_ptr<StoredJob>> jobs;
        for (const Placed& p : placed) {
            jobs.push_back(std::make_unique<StoredJob>(environment));
            jobs.back()->Init(p.job->name.c_str(), true);
            const LayoutPlacement& g = p.placement;
            layout.AddPlacement(jobs.back().get(), g.x, g.y, g.repeatWidth, g.length, g.step, g.drop);
        }
        // snprintf cuts a title longer than layout.title and always ends it with a NUL.
        std::snprintf(layout.title, sizeof layout.title, "%s", title);
        layout.printMode = mode;
        layout.copies = copies;
        layout.ComputeExtents();
        layout.RenderThumbnail();
        layout.Write();
        tables.outActive.AddLayout(layout, state, true);
        return layout.Name();
    }

    // The first active record is copied under the table's guard, and the guard is released before
    // RunPrint works on the tables; with an empty table nothing runs.
    void Run() {
        std::unique_ptr<QueueRecord> record;
        {
            QueueDatabase::Guard guard({&tables.outActive});
            if (tables.outActive.Count() > 0) record = std::make_unique<QueueRecord>(*tables.outActive.At(0));
        }
        if (record) RunPrint(context, *record);
    }

    // The data port's summary of its n-th connection, once written.
    std::string Summary(int n = 1) {
        if (!data) return {};
        // Waits up to 120 seconds for the data port to have logged n job events before reading
        // jobN.json.
        data->WaitCount("\"event\": \"job\"", size_t(n), std::chrono::seconds(120));
        return ReadFile(rasters + "/job" + std::to_string(n) + ".json");
    }

    std::unique_ptr<QueueRecord> Find(QueueDatabase& table, const std::string& name, int32_t* index = nullptr) {
        QueueDatabase::Guard guard({&table});
        const int32_t i = table.IndexOf(name.c_str());
        if (index) *index = i;
        return i >= 0 ? std::make_unique<QueueRecord>(*table.At(i)) : nullptr;
    }
    int32_t Count(QueueDatabase& table) {
        QueueDatabase::Guard guard({&table});
        return table.Count();
    }
    int PrintEnded() {
        std::lock_guard lock(eventsMutex);
        return static_cast<int>(std::count(printEvents.begin(), printEvents.end(), kEventPrintEnded));
    }
    // Makes the printer report this state byte, percent and millimetres printed.
    void PrinterState(uint8_t state, uint8_t percent = 0, uint32_t millimetres = 0) {
        // 52-byte reply: byte 0 the state, byte 39 the percent, bytes 48 to 51 the millimetres low
        // byte first, so 1 mm is 01 00 00 00; it is sent as lowercase hex.
        std::vector<uint8_t> reply(52, 0);
        reply[0] = state;
        reply[39] = percent;
        for (int i = 0; i < 4; ++i) reply[48 + i] = static_cast<uint8_t>(millimetres >> (8 * i));
        std::string hex;
        const char digits[] = "0123456789abcdef";
        for (uint8_t b : reply) {
            hex += digits[b >> 4];
            hex += digits[b & 15];
        }
        printer->Command(R"({"cmd": "reply", "code": 1, "hex": ")" + hex + "\"}");
    }

    std::string host;
    std::string rasters;
    std::unique_ptr<SimPrinter> printer;
    std::unique_ptr<DataPortSim> data;
    PrintControl control;
    std::mutex eventsMutex;
    std::vector<int> printEvents;
    bool acceptsU = true;
    // Declared last so that control, the events list and acceptsU exist before the callbacks that
    // use them; the clock always answers 1800000000, which the tests find again as the record's
    // times.
    PrintContext context{control,
                         *array,
                         tables,
                         environment,
                         layouts,
                         [this](int code) {
                             std::lock_guard lock(eventsMutex);
                             printEvents.push_back(code);
                         },
                         [this](char letter) { return letter == 'U' && acceptsU; },
                         [] { return int64_t{1800000000}; },
                         {},
                         {}};
};

}  // namespace printtest
