// The job list and the source list with 10 000 records each: reading the table file from the
// array, the list's load with its first full frame, and one scroll frame (a finger moving a few
// pixels) on the headless display, which is what an operator waits for. Prints milliseconds and
// the ratios; the goal for a scroll frame is 8 ms.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "../engine/queue_fixture.h"
#include "engine/JXapp.h"
#include "operator/JXpanel.h"
#include "operator/lists/JobListView.h"
#include "operator/lists/SourceListView.h"
#include "platform/display/EventLoop.h"
#include "platform/display/FakeClock.h"
#include "platform/display/HeadlessBackend.h"

using namespace jx;
using Steady = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr int kRecords = 10000;
constexpr int kScrollFrames = 300;

double Ms(Steady::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

QueueRecord Record(int i, bool source) {
    QueueRecord r;
    r.SetName("J" + std::to_string(i));
    for (size_t p = 0; p < QueueRecord::kThumbnailBytes; p += 4) {
        r.thumbnail[p] = uint8_t(i * 7 + p / 400);
        r.thumbnail[p + 1] = uint8_t(i * 13);
        r.thumbnail[p + 2] = uint8_t(p / 4 % 100 * 2);
        r.thumbnail[p + 3] = 255;
    }
    std::snprintf(r.printMode.name, sizeof r.printMode.name, "A: Production 360x720");
    r.printMode.id = 'A';
    if (source) {
        JobHeader& h = r.Source();
        std::snprintf(h.title, sizeof h.title, "Image %05d of a long night's production run.tif", i);
        h.width = 11339 + uint32_t(i);
        h.lines = 5669;
        h.xDpi = h.yDpi = 360;
        h.dpd = 2;
    } else {
        QueueJobFields& j = r.Job();
        std::snprintf(j.title, sizeof j.title, "Layout %05d with a title long enough to be cut", i);
        j.state = kJobReady;
        j.widthMm = 1600;
        j.lengthMm = float(1000 + i);
        j.copiesWanted = int16_t(1 + i % 5);
        j.imageCount = uint16_t(1 + i % 3);
    }
    return r;
}

// Writes the table, then reads it back as the program's start does; returns the read's ms.
double ReadTable(queuetest::Bench& bench, QueueDatabase& table, const char* name, int rank, bool source) {
    for (int i = 0; i < kRecords; ++i) table.Append(Record(i, source), false);
    table.Save();
    QueueDatabase again(rank);
    const auto t0 = Steady::now();
    again.Open(bench.array.get(), name, true, false);
    const double ms = Ms(Steady::now() - t0);
    if (again.Count() != kRecords) std::fprintf(stderr, "%s: read %d records\n", name, again.Count());
    return ms;
}

}  // namespace

int main() {
    // The tables on a two-disk array of their own.
    queuetest::Bench bench(2);
    bench.tables.OpenJobTables(*bench.array);
    bench.tables.OpenSourceTables(*bench.array);
    const double readOut = ReadTable(bench, bench.tables.out, "Out.db", QueueDatabase::kRankOut, false);
    const double readSource = ReadTable(bench, bench.tables.source, "Source.db", QueueDatabase::kRankSource, true);
    const double mb = kRecords * double(sizeof(QueueRecord)) / 1e6;

    // The program's panel with the default skin on the headless display.
    const fs::path root = fs::temp_directory_path() / ("list_frame_" + std::to_string(getpid()));
    fs::create_directories(root / "Skins");
    fs::create_directory_symlink(fs::path(JX_SOURCE_DIR) / "data" / "Skins" / "Default", root / "Skins" / "Default");
    JXapp::Settings settings;
    settings.httpPort = 0;
    JXapp app(settings);
    app.RegisterParameters();
    auto clock = std::make_shared<plat::FakeClock>(1000);
    plat::EventLoop loop(std::make_unique<plat::HeadlessBackend>(plat::Size{1920, 1080}), clock);
    auto panel = std::make_unique<JXpanel>(app);
    panel->SetProgramRoot(root.string());
    panel->SetSkin("Default");
    zkf::CommandLine cl;
    cl.text = "jovarex -xlog=0";
    if (!panel->CreatePanelWindow(loop, cl)) {
        std::fprintf(stderr, "no panel\n");
        return 1;
    }
    loop.RunUntilIdle();
    app.Printer().SetState(2);
    for (int i = 0; i < 3; ++i) {
        clock->Advance(600);
        loop.RunUntilIdle();
    }
    for (int i = 0; i < kRecords; ++i) {
        app.Queues().out.Append(Record(i, false), false);
        app.Queues().source.Append(Record(i, true), false);
    }

    JobList& jobs = dynamic_cast<JobListView&>(panel->JobList()).Model();
    SourceList& sources = dynamic_cast<SourceListView&>(panel->SourceList()).Model();
    struct Result {
        const char* name;
        double read, load, frame;
    } results[2] = {{"job list (Out.db)", readOut, 0, 0}, {"source list (Source.db)", readSource, 0, 0}};
    for (int which = 0; which < 2; ++which) {
        auto t0 = Steady::now();
        if (which == 0)
            panel->JobList().Relayout();
        else
            panel->SourceList().Relayout();
        loop.RunUntilIdle();
        results[which].load = Ms(Steady::now() - t0);

        // A finger in the middle of the list moving up 4 px per frame; every move draws the list.
        const PanelRect list = which == 0 ? jobs.ListRect() : sources.ListRect();
        const int32_t x = list.left + list.Width() / 2, y = list.top + list.Height() / 2 + 300;
        panel->OnPress(true, x, y);
        panel->OnMove(true, x, y - 20);
        loop.RunUntilIdle();
        t0 = Steady::now();
        for (int f = 0; f < kScrollFrames; ++f) {
            panel->OnMove(true, x, y - 20 - 2 * f);
            loop.RunUntilIdle();
        }
        results[which].frame = Ms(Steady::now() - t0) / kScrollFrames;
        const ListScroller& scrolled = which == 0 ? jobs.Scroller() : sources.Scroller();
        if (scrolled.dragDelta == 0) std::fprintf(stderr, "%s did not scroll\n", results[which].name);
        panel->OnRelease(true, x, y - 20 - 2 * kScrollFrames);
        loop.RunUntilIdle();
    }
    std::printf("%d records per table, %.0f MB per table file\n", kRecords, mb);
    for (const Result& r : results)
        std::printf(
            "%-24s read table %8.1f ms | load + first frame %7.2f ms | scroll frame %6.2f ms "
            "(goal 8 ms) | frame / read %.4f\n",
            r.name, r.read, r.load, r.frame, r.frame / r.read);
    panel.reset();
    fs::remove_all(root);
    return 0;
}
