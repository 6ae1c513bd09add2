// The machine as an operator at the web's remote display meets it: the simulated RIP sends two
// jobs to the running program, a layout of both waits paused in the job queue, a long press on its
// row and a press on "play" start it from the panel, and the simulated printer's rebuilt raster
// must equal the layout composed pixel by pixel from the RIP's own raster; the record is filed as
// printed. The remote display posts presses and releases only, never moves, so no drag can compose
// the layout: it is queued the way a drop on the job list queues one, while the program is down.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/queues/Layout.h"
#include "engine/queues/LayoutEnvironment.h"
#include "engine/queues/QueueDatabase.h"
#include "engine/queues/QueueTables.h"
#include "engine/store/DiskArray.h"
#include "engine/store/JobEnvironment.h"
#include "engine/store/StoredJob.h"
#include "platform/gfx/Bitmap.h"
#include "platform/gfx/ImageCodecs.h"
#include "tests/e2e/rip_print_support.h"
#include "tests/e2e/startup_support.h"
#include "tests/engine/print_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace printtest;
using namespace ripprint;

// Panel grid of the headless display (cell size and margins), as the main page lays it out.
constexpr double kCellW = 79, kCellH = 59, kMarginX = 12, kMarginY = 9;

int GridX(double cells) {
    return int(kCellW * cells + kMarginX);
}
int GridY(double cells) {
    return int(kCellH * cells + kMarginY);
}

struct RipJob {
    int seed;
    uint32_t width;
    uint32_t lines;
    std::string Title() const { return "Job " + std::to_string(seed); }
    std::string Json() const {
        return "{\"seed\": " + std::to_string(seed) + ", \"width\": " + std::to_string(width) +
               ", \"lines\": " + std::to_string(lines) + ", \"dpd\": 3, \"channels\": [0, 1, 3, 5], \"title\": \"" +
               Title() + "\", \"p\": [1, 1, 0, 0]}";
    }
};

// The staged program, run and stopped by the test, seen and pressed through the remote display.
class RemotePanel {
public:
    RemotePanel() : folder_(JX_BINARY_DIR "/jovarex"), shots_(JX_BINARY_DIR "/panel_print_e2e") {
        staged_ = Shell(std::string(JX_SOURCE_DIR "/scripts/stage '") + JX_BINARY_DIR + "' '" + folder_.root() + "'");
        account_ =
            Shell(std::string(JX_SOURCE_DIR "/scripts/add-account --folder '") + folder_.root() + "' chief chiefpw 4");
        fs::create_directories(shots_);
    }
    ~RemotePanel() { Stop(); }

    bool Prepared() const { return fs::exists(folder_ / "HTTP/remote.html") && fs::exists(folder_ / "admins.dat"); }
    std::string Why() const { return staged_ + account_; }
    const startup::ProgramFolder& Folder() const { return folder_; }

    void Start(const std::string& printer, const std::string& host) {
        host_ = host;
        pid_ = startup::Start(folder_, {"-ip:" + printer}, folder_.root(),
                              {{"JX_DISPLAY", "headless"}, {"JX_LISTEN_ADDRESS", host}, {"JX_HTTP_PORT", "80"}});
    }
    // SIGTERM, then the exit code. A crash screen the program started is ended with it.
    int Stop() {
        if (pid_ <= 0) return -1;
        std::vector<pid_t> children;
        std::ifstream list("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children");
        for (pid_t child; list >> child;) children.push_back(child);
        kill(pid_, SIGTERM);
        const int code = startup::WaitExit(pid_, 30s);
        for (pid_t child : children) kill(child, SIGKILL);
        pid_ = -1;
        return code;
    }

    size_t LogCount(const std::string& text) const { return startup::LogCount(folder_, text); }

    std::string Get(const std::string& query) {
        return Shell("curl -s --max-time 10 -u chief:chiefpw -H 'X-Requested-With: curl' 'http://" + host_ +
                     "/jovarex/remote?" + query + "'");
    }
    void Press(int x, int y) {
        Down(x, y);
        Up(x, y);
    }
    void Down(int x, int y) { Get("mouse=down&x=" + std::to_string(x) + "&y=" + std::to_string(y)); }
    void Up(int x, int y) { Get("mouse=up&x=" + std::to_string(x) + "&y=" + std::to_string(y)); }

    // The panel's current picture, also kept as a PNG named after the step.
    plat::BitmapPtr Frame(const std::string& step) {
        const std::string jpeg = Get("frame=" + std::to_string(++frames_));
        plat::BitmapPtr bitmap = plat::DecodeJpeg(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size());
        if (bitmap && !step.empty()) plat::SavePng(*bitmap, shots_ + "/" + step + ".png");
        return bitmap;
    }

private:
    startup::ProgramFolder folder_;
    std::string shots_;
    std::string staged_, account_, host_;
    pid_t pid_ = -1;
    int frames_ = 0;
};

// Mean colour difference of a panel rectangle between two pictures, or (with a second origin)
// between two places of one picture.
double Difference(const plat::Bitmap& a, const plat::Bitmap& b, int left, int top, int width, int height,
                  int otherLeft = -1, int otherTop = -1) {
    if (a.Width() != b.Width() || a.Height() != b.Height()) return 1e9;
    if (otherLeft < 0) otherLeft = left, otherTop = top;
    double sum = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                sum += std::abs(int(a.Bytes()[size_t(top + y) * a.StrideBytes() + size_t(left + x) * 4 + c]) -
                                int(b.Bytes()[size_t(otherTop + y) * b.StrideBytes() + size_t(otherLeft + x) * 4 + c]));
    return sum / (double(width) * height * 3);
}

TEST(PanelPrintEndToEnd, RipJobsLaidOutAndStartedFromTheRemotePanelPrintPixelForPixel) {
    RemotePanel panel;
    ASSERT_TRUE(panel.Prepared()) << panel.Why();
    SimPrinter printer;
    ASSERT_TRUE(printer.Ready());
    ASSERT_TRUE(printer.Command(R"({"cmd": "info", "state": 3})"));
    const std::string rasters = panel.Folder() / "printed";
    fs::create_directories(rasters);
    DataPortSim data(printer.Host(), rasters);
    ASSERT_TRUE(data.Ready());
    const std::string host = SimPrinter::UniqueHost();

    // The RIP's two jobs arrive while the program runs.
    panel.Start(printer.Host(), host);
    ASSERT_TRUE(printer.WaitFor("control_hello", 30s)) << "no control link";
    ASSERT_TRUE(WaitUntil([&] { return panel.Frame("") != nullptr; }, 30s)) << "no picture from the remote display";
    const std::vector<RipJob> rip = {{31, 203, 37}, {32, 150, 29}};
    const std::string expect = panel.Folder() / "rip";
    std::string send = "python3 " JX_SOURCE_DIR "/tests/peers/sim_rip.py send --host " + host + " --expect " + expect;
    for (const RipJob& job : rip) send += " --job '" + job.Json() + "'";
    const std::string sent = Shell(send);
    ASSERT_EQ(std::count(sent.begin(), sent.end(), '\n'), 2) << sent;
    ASSERT_TRUE(WaitUntil([&] { return panel.LogCount("XE: end of data") >= 2; }, 60s)) << "the jobs were not received";
    panel.Frame("1-jobs-received");
    ASSERT_EQ(panel.Stop(), 0);

    // The layout: the first job repeated across, the second beside it and tiled down with a step.
    std::vector<PixelJob> jobs;
    std::string layoutName;
    LayoutPlacement across, down;
    across.repeatWidth = 2 * 203 + 51;
    across.length = 37;
    down.x = 457 + 9;
    down.y = 4;
    down.length = 2 * 29 + 7;
    down.step = 41;
    down.repeatWidth = 150;
    {
        OfflineArray offline(panel.Folder());
        ASSERT_EQ(offline.source.Count(), 2);
        Layout layout(offline.layouts);
        layout.Init(nullptr);
        std::vector<std::unique_ptr<StoredJob>> stored;
        for (size_t i = 0; i < rip.size(); ++i) {
            jobs.push_back(
                RipRasterPixels(ReadFile(expect + "/job" + std::to_string(i) + ".raw"), rip[i].width, rip[i].lines));
            jobs.back().name = offline.SourceName(rip[i].Title());
            ASSERT_FALSE(jobs.back().name.empty()) << rip[i].Title();
            stored.push_back(std::make_unique<StoredJob>(offline.environment));
            ASSERT_TRUE(stored.back()->Init(jobs.back().name.c_str(), true));
            const LayoutPlacement& g = i == 0 ? across : down;
            ASSERT_TRUE(layout.AddPlacement(stored.back().get(), g.x, g.y, g.repeatWidth, g.length, g.step, g.drop));
        }
        std::snprintf(layout.title, sizeof layout.title, "%s", "Two RIP jobs");
        layout.printMode = stored.front()->PrintMode();
        layout.printMode.direction = stored.front()->Header().direction;
        layout.copies = 1;
        layout.ComputeExtents();
        layout.RenderThumbnail();
        ASSERT_TRUE(layout.Write());
        ASSERT_GE(offline.tables.out.AddLayout(layout, kJobPaused, true), 0);
        layoutName = layout.Name();
        layout.ReleaseJobs();
    }

    // Started again, the paused layout waits at the top of the job queue.
    const int toolbarTop = GridY(4.36), toolbarHeight = int(0.85 * kCellH);
    panel.Start(printer.Host(), host);
    ASSERT_TRUE(printer.WaitCount("control_hello", 2, 30s)) << "no control link after the restart";
    // The main page is up once the filter buttons stand out of the plain start-up ground.
    plat::BitmapPtr before;
    ASSERT_TRUE(WaitUntil(
        [&] {
            before = panel.Frame("2-layout-queued");
            return before && Difference(*before, *before, GridX(0.1), toolbarTop, int(5.5 * kCellW), toolbarHeight,
                                        GridX(0.1), toolbarTop - 2 * toolbarHeight) > 4;
        },
        60s))
        << "the main page did not show";
    // A long press on the first row selects it and swaps the filters for the toolbar.
    const int rowX = GridX(1.5), rowY = GridY(6.2);
    panel.Down(rowX, rowY);
    plat::BitmapPtr selected;
    const bool toolbar = WaitUntil(
        [&] {
            selected = panel.Frame("");
            return selected &&
                   Difference(*before, *selected, GridX(0.1), toolbarTop, int(5.5 * kCellW), toolbarHeight) > 4;
        },
        30s);
    panel.Up(rowX, rowY);
    if (selected) plat::SavePng(*selected, JX_BINARY_DIR "/panel_print_e2e/3-row-selected.png");
    ASSERT_TRUE(toolbar) << "the long press did not select the row";
    // "Play" on the toolbar makes the layout ready; the queue starts it.
    panel.Press(GridX(0.04 + 4 * 5.8 / 7 + 0.4), GridY(4.36 + 0.45));
    ASSERT_TRUE(data.WaitFor("\"event\": \"job\"", 120s)) << "nothing printed\n" << data.Text();
    panel.Frame("4-printed");
    const std::string summary = ReadFile(rasters + "/job1.json");
    EXPECT_EQ(JsonRaw(summary, "errors"), "[]") << summary;
    const std::vector<Placed> placed = {{&jobs[0], across}, {&jobs[1], down}};
    uint32_t width = 0, lines = 0;
    const auto expected = ReferenceComposition(placed, &width, &lines);
    EXPECT_EQ(JsonNumber(summary, "width"), width);
    EXPECT_EQ(JsonNumber(summary, "lines"), lines);
    EXPECT_EQ(CompareRaster(rasters, "job1", expected, width, 2, lines), "");

    // The record is filed as printed once the printer has finished; the program files it before
    // it ends.
    ASSERT_TRUE(WaitUntil([&] { return panel.LogCount("Print end (completed)") >= 1; }, 60s))
        << "the print did not end";
    panel.Frame("5-ended");
    EXPECT_EQ(panel.Stop(), 0);
    OfflineArray offline(panel.Folder());
    QueueDatabase::Guard guard({&offline.tables.outPrinted, &offline.tables.out, &offline.tables.outActive});
    const int32_t index = offline.tables.outPrinted.IndexOf(layoutName.c_str());
    ASSERT_GE(index, 0) << "not in Out_Printed.db";
    EXPECT_EQ(offline.tables.outPrinted.At(index)->Job().state, kJobPrinted);
    EXPECT_EQ(offline.tables.out.Count(), 0);
    EXPECT_EQ(offline.tables.outActive.Count(), 0);
}

// A power cut between the two saves of a print's start leaves the layout in the job queue, ready,
// and in the active table. The next start lists it once, at the head of the queue, paused, with
// the printer ready: nothing is sent to the printer until the operator starts it.
TEST(PanelPrintEndToEnd, APrintStartACutInterruptedWaitsPausedAtTheNextStart) {
    RemotePanel panel;
    ASSERT_TRUE(panel.Prepared()) << panel.Why();
    SimPrinter printer;
    ASSERT_TRUE(printer.Ready());
    ASSERT_TRUE(printer.Command(R"({"cmd": "info", "state": 3})"));
    const std::string rasters = panel.Folder() / "printed-after-cut";
    fs::create_directories(rasters);
    DataPortSim data(printer.Host(), rasters);
    ASSERT_TRUE(data.Ready());
    const std::string host = SimPrinter::UniqueHost();
    panel.Start(printer.Host(), host);
    ASSERT_TRUE(printer.WaitFor("control_hello", 30s)) << "no control link";
    const RipJob job{33, 120, 21};
    const std::string sent =
        Shell("python3 " JX_SOURCE_DIR "/tests/peers/sim_rip.py send --host " + host + " --job '" + job.Json() + "'");
    ASSERT_TRUE(WaitUntil([&] { return panel.LogCount("XE: end of data") >= 1; }, 60s)) << sent;
    ASSERT_EQ(panel.Stop(), 0);

    std::string layoutName;
    {
        OfflineArray offline(panel.Folder());
        StoredJob stored(offline.environment);
        ASSERT_TRUE(stored.Init(offline.SourceName(job.Title()).c_str(), true));
        Layout layout(offline.layouts);
        layout.Init(nullptr);
        ASSERT_TRUE(layout.AddPlacement(&stored, 0, 0, job.width, job.lines, 0, 0));
        std::snprintf(layout.title, sizeof layout.title, "%s", "Cut start");
        layout.printMode = stored.PrintMode();
        layout.printMode.direction = stored.Header().direction;
        layout.copies = 1;
        layout.ComputeExtents();
        layout.RenderThumbnail();
        ASSERT_TRUE(layout.Write());
        ASSERT_GE(offline.tables.out.AddLayout(layout, kJobReady, true), 0);
        layoutName = layout.Name();
        layout.ReleaseJobs();
        // The print starts: the active table is saved, and the power goes before the job queue is.
        std::vector<std::pair<std::string, std::string>> queued;
        for (int m = 0; m < offline.array->ConfiguredDisks(); ++m)
            for (const char* file : {"/Out.db", "/Out.db.gen"})
                if (const std::string path = offline.array->MemberFolder(m) + file; fs::exists(path))
                    queued.emplace_back(path, ReadFile(path));
        ASSERT_FALSE(queued.empty());
        QueueDatabase::MoveTo(offline.tables.out, 0, offline.tables.outActive, true);
        for (const auto& [path, bytes] : queued) std::ofstream(path, std::ios::binary) << bytes;
    }

    panel.Start(printer.Host(), host);
    ASSERT_TRUE(printer.WaitCount("control_hello", 2, 30s)) << "no control link after the restart";
    const int toolbarTop = GridY(4.36), toolbarHeight = int(0.85 * kCellH);
    ASSERT_TRUE(WaitUntil(
        [&] {
            const plat::BitmapPtr shown = panel.Frame("6-after-cut-start");
            return shown && Difference(*shown, *shown, GridX(0.1), toolbarTop, int(5.5 * kCellW), toolbarHeight,
                                       GridX(0.1), toolbarTop - 2 * toolbarHeight) > 4;
        },
        60s))
        << "the main page did not show";
    EXPECT_EQ(panel.LogCount("(a move was cut): kept in Out_Active.db"), 1u);
    EXPECT_EQ(panel.LogCount("(Cut start) was printing when the program ended"), 1u);
    ASSERT_EQ(panel.Stop(), 0);
    EXPECT_EQ(data.Text().find("\"event\": \"job\""), std::string::npos) << data.Text();
    OfflineArray offline(panel.Folder());
    QueueDatabase::Guard guard({&offline.tables.out, &offline.tables.outActive, &offline.tables.outPrinted});
    ASSERT_EQ(offline.tables.out.Count(), 1);
    EXPECT_EQ(std::string(offline.tables.out.At(0)->Name()), layoutName);
    EXPECT_EQ(offline.tables.out.At(0)->Job().state, kJobPaused);
    EXPECT_EQ(offline.tables.outActive.Count(), 0);
    EXPECT_EQ(offline.tables.outPrinted.Count(), 0);
}

}  // namespace
