// The operator's main page with a 20-image layout, 200 queued layouts and 200 received images on
// the headless display: a full redraw of the page (every widget, both lists and the layout view)
// and one frame of a finger dragging an image, each printed next to a plain copy of a full frame.
// Goals: 8 ms per full frame, 4 ms per drag frame, on one core.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/JXapp.h"
#include "framework/core/parameters/ZKFparms.h"
#include "operator/JXpanel.h"
#include "operator/model/ComposerStore.h"
#include "platform/display/EventLoop.h"
#include "platform/display/FakeClock.h"
#include "platform/display/HeadlessBackend.h"

#include "../engine/queue_fixture.h"

using namespace jx;
using Steady = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr int kImages = 20;
constexpr int kRecords = 200;
constexpr int kFullFrames = 60;
constexpr int kDragFrames = 300;

// A stored job of width x lines pixels at 360 dpi.
std::string Store(queuetest::Bench& bench, uint32_t width, uint32_t lines, int i) {
    JobHeader header = queuetest::MakeHeader(width, lines, 2);
    header.xDpi = header.yDpi = 360;
    std::snprintf(header.title, sizeof header.title, "Image %d", i);
    const queuetest::Raster raster(lines, header.BytesPerLine(), queuetest::Pattern::kSparse, uint32_t(i + 1));
    return queuetest::StoreJob(bench, header, raster, lines);
}

double Ms(Steady::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

QueueRecord Record(int i, bool source, const JobHeader& header, const PrintModeRecord& mode) {
    QueueRecord r;
    r.SetName((source ? "S" : "L") + std::to_string(i));
    for (size_t p = 0; p < QueueRecord::kThumbnailBytes; p += 4) {
        r.thumbnail[p] = uint8_t(i * 7 + p / 400);
        r.thumbnail[p + 1] = uint8_t(i * 13);
        r.thumbnail[p + 2] = uint8_t(p / 4 % 100 * 2);
        r.thumbnail[p + 3] = 255;
    }
    r.printMode = mode;
    if (source) {
        JobHeader& h = r.Source();
        h = header;
        std::snprintf(h.title, sizeof h.title, "Image %03d of a long night's production run.tif", i);
    } else {
        QueueJobFields& j = r.Job();
        std::snprintf(j.title, sizeof j.title, "Layout %03d with a title long enough to be cut", i);
        j.state = kJobReady;
        j.widthMm = 1600;
        j.lengthMm = float(1000 + i);
        j.copiesWanted = int16_t(1 + i % 5);
        j.imageCount = uint16_t(1 + i % 3);
    }
    return r;
}

}  // namespace

int main() {
    queuetest::Bench jobs(1);
    PrintModeRecord mode360;
    mode360.id = 'A';
    std::snprintf(mode360.name, sizeof mode360.name, "Mode 360");
    mode360.xDpi = mode360.yDpi = 360;
    mode360.depth = 2;
    jobs.modes = std::make_shared<std::vector<PrintModeRecord>>(std::vector<PrintModeRecord>{mode360});
    const fs::path root = fs::temp_directory_path() / ("main_page_frame_" + std::to_string(getpid()));
    fs::create_directories(root / "Skins");
    fs::create_directory_symlink(fs::path(JX_SOURCE_DIR) / "data" / "Skins" / "Default", root / "Skins" / "Default");
    JXapp::Settings settings;
    settings.httpPort = 0;
    JXapp app(settings);
    app.RegisterParameters();
    auto clock = std::make_shared<plat::FakeClock>(1000);
    auto backend = std::make_unique<plat::HeadlessBackend>(plat::Size{1920, 1080});
    plat::HeadlessBackend& headless = *backend;
    plat::EventLoop loop(std::move(backend), clock);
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
    zkf::ZKFparms::Current().Lookup(JXapp::kMediaWidthParameter)->SetInt(1600);
    app.Printer().SetState(2);
    for (int i = 0; i < 3; ++i) {
        clock->Advance(600);
        loop.RunUntilIdle();
    }

    // Twenty images of a few sizes, four to a row, some repeated, down the layout.
    LayoutEditorState& s = panel->Editor().Composer().State();
    for (int i = 0; i < kImages; ++i) {
        LayoutImage e;
        e.job = OpenStoredJob(jobs.environment, Store(jobs, 1417 + 283 * (i % 3), 1417, i));
        if (!e.job) {
            std::fprintf(stderr, "no stored job\n");
            return 1;
        }
        e.x = (i % 4) * 220;
        e.y = (i / 4) * 110;
        if (i % 5 == 0) e.repeatLength = 300;
        s.images.push_back(std::move(e));
    }
    panel->Editor().Composer().RescaleLayoutImages();
    const JobHeader header = s.images[0].job->Header();
    const PrintModeRecord mode = s.images[0].job->PrintMode();
    for (int i = 0; i < kRecords; ++i) {
        app.Queues().out.Append(Record(i, false, header, mode), false);
        app.Queues().source.Append(Record(i, true, header, mode), false);
    }
    panel->RefreshPages();
    panel->JobList().Relayout();
    panel->SourceList().Relayout();
    loop.RunUntilIdle();

    // A plain copy of a full frame: the floor any redraw stands on.
    const plat::Bitmap frame = headless.Snapshot();
    plat::Bitmap copy;
    auto t0 = Steady::now();
    for (int f = 0; f < kFullFrames; ++f) copy = frame;
    const double copyMs = Ms(Steady::now() - t0) / kFullFrames;

    // Everything on the page drawn again and put on the screen.
    t0 = Steady::now();
    for (int f = 0; f < kFullFrames; ++f) {
        panel->RedrawAll();
        panel->RefreshPages();
        panel->Flush(0, 0, 0, 0);
        loop.RunUntilIdle();
    }
    const double fullMs = Ms(Steady::now() - t0) / kFullFrames;

    // A finger on the second image moving right and down a pixel a frame, to and fro.
    const int32_t x = s.viewLeft + s.images[1].x + 20, y = s.viewTop + s.images[1].y + 20;
    panel->OnPress(true, x, y);
    panel->OnMove(true, x + 4, y + 4);
    loop.RunUntilIdle();
    t0 = Steady::now();
    for (int f = 0; f < kDragFrames; ++f) {
        const int32_t d = 4 + f % 60;
        panel->OnMove(true, x + d, y + d);
        loop.RunUntilIdle();
    }
    const double dragMs = Ms(Steady::now() - t0) / kDragFrames;
    const int32_t movedX = s.images[1].x;
    panel->OnRelease(true, x + 4, y + 4);
    loop.RunUntilIdle();
    if (movedX == 220) std::fprintf(stderr, "the image did not follow the finger\n");

    std::printf("main page 1920x1080, %d images, %d queued, %d received\n", kImages, kRecords, kRecords);
    std::printf("plain full-frame copy %6.3f ms\n", copyMs);
    std::printf("full redraw           %6.3f ms (goal 8 ms) | full / copy %.1f\n", fullMs, fullMs / copyMs);
    std::printf("drag frame            %6.3f ms (goal 4 ms) | drag / copy %.1f\n", dragMs, dragMs / copyMs);
    s.images.clear();
    panel.reset();
    fs::remove_all(root);
    return 0;
}
