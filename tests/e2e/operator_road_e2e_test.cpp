// The operator's road on the running program, touched through its window on a private X server:
// the simulated RIP sends two jobs, which show in the source list; both are dragged into the
// layout view and one is then dragged to a place of its own; the layout is queued paused with
// the view's "print suspended" button and started from the job list (long press on its row,
// then "play"). The simulated printer's rebuilt raster must equal the layout composed pixel by
// pixel from the RIP's own rasters where the panel placed them, and every step's screen must
// match its golden image.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/queues/Layout.h"
#include "engine/queues/LayoutEnvironment.h"
#include "engine/queues/QueueDatabase.h"
#include "engine/queues/QueueTables.h"
#include "engine/store/DiskArray.h"
#include "engine/store/JobEnvironment.h"
#include "platform/gfx/Bitmap.h"
#include "platform/gfx/ImageCodecs.h"
#include "tests/e2e/rip_print_support.h"
#include "tests/e2e/startup_support.h"
#include "tests/e2e/x_pointer.h"
#include "tests/engine/print_support.h"
#include "tests/operator/mainpage_golden.h"
#include "tests/platform/display/XScreenGrab.h"
#include "tests/platform/display/XvfbServer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace printtest;
using namespace ripprint;

constexpr int kWidth = 1920, kHeight = 1080;

// Where the main page puts things on a 1920 x 1080 panel (cells of 79 x 59 pixels).
constexpr int kSourceLeft = 1444, kSourceTop = 68, kRowHeight = 106;
constexpr int kJobListLeft = 15, kJobListTop = 322;
constexpr int kViewLeft = 529, kViewTop = 111, kViewWidth = 902;
// The job list's filter buttons (queue, printed, ...) share a row with the toolbar that replaces
// them while rows are selected; the toolbar also covers the view-mode button at the row's end.
constexpr int kToolbarLeft = 15, kToolbarTop = 266, kToolbarHeight = 50, kFilterWidth = 98, kViewModeLeft = 420;
// The printer names 500 mm as its widest media, which the layout view spans.
constexpr int kMediaWidthMm = 500;

// View pixels of the layout in the printer pixels of the 600 dpi mode the jobs ask for.
double PrinterPixels(int view) {
    return view * double(kMediaWidthMm) / kViewWidth * 600 / 25.4;
}

struct RipJob {
    int seed;
    uint32_t width;
    uint32_t lines;
    int previewWidth, previewHeight;
    std::string Title() const { return "Job " + std::to_string(seed); }
    // A preview of its own, so the thumbnails do not take a colour drawn at random.
    std::string Json() const {
        return "{\"seed\": " + std::to_string(seed) + ", \"width\": " + std::to_string(width) +
               ", \"lines\": " + std::to_string(lines) + ", \"dpd\": 3, \"channels\": [0, 1, 3, 5], \"title\": \"" +
               Title() + "\", \"p\": [1, 1, 0, 0], \"preview\": [" + std::to_string(previewWidth) + ", " +
               std::to_string(previewHeight) + "]}";
    }
};

// The staged program with its panel in a window on the test's X server.
class WindowedProgram {
public:
    WindowedProgram() : folder_(JX_BINARY_DIR "/jovarex") {
        staged_ = Shell(std::string(JX_SOURCE_DIR "/scripts/stage '") + JX_BINARY_DIR + "' '" + folder_.root() + "'");
    }
    ~WindowedProgram() { Stop(); }

    bool Prepared() const { return fs::exists(folder_ / "HTTP") && fs::exists(folder_ / "Disks/D"); }
    const std::string& Why() const { return staged_; }
    const startup::ProgramFolder& Folder() const { return folder_; }

    void Start(const std::string& display, const std::string& printer, const std::string& host) {
        pid_ = startup::Start(folder_, {"-ip:" + printer}, folder_.root(),
                              {{"DISPLAY", display},
                               {"JX_DISPLAY", "window"},
                               {"SDL_VIDEODRIVER", "x11"},
                               {"JX_LISTEN_ADDRESS", host},
                               {"JX_HTTP_PORT", "8080"}});
    }
    // SIGTERM, then the exit code. A crash screen the program started is ended with it.
    int Stop() {
        if (pid_ <= 0) return -1;
        std::vector<pid_t> children;
        std::ifstream list("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children");
        for (pid_t child; list >> child;) children.push_back(child);
        kill(pid_, SIGTERM);
        const int code = startup::WaitExit(pid_, 60s);
        for (pid_t child : children) kill(child, SIGKILL);
        pid_ = -1;
        return code;
    }

    size_t LogCount(const std::string& text) const { return startup::LogCount(folder_, text); }
    std::string Log() const {
        std::string text;
        for (const std::string& file : startup::LogFiles(folder_)) text += startup::ReadText(file);
        return text;
    }

private:
    startup::ProgramFolder folder_;
    std::string staged_;
    pid_t pid_ = -1;
};

// The disk array's state as the web status page words it.
std::string ArrayStatus(const std::string& host) {
    const std::string page = Shell("curl -s --max-time 10 'http://" + host + ":8080/jovarex/info'");
    const std::string label = "Status:</strong></td><td class=\"text-left\">";
    const size_t at = page.find(label);
    if (at == std::string::npos) return "";
    const size_t from = at + label.size();
    return page.substr(from, page.find('<', from) - from);
}

bool White(plat::Pixel p) {
    return (p & 0xFFFFFF) == 0xFFFFFF;
}

// Nearly every pixel of the rectangle painted: an image or a thumbnail lies there (their
// previews hold no pure white).
bool Painted(const plat::Bitmap& s, int left, int top, int width, int height) {
    int painted = 0;
    for (int y = top; y < top + height; ++y)
        for (int x = left; x < left + width; ++x) painted += White(s.At(x, y)) ? 0 : 1;
    return painted * 10 >= width * height * 9;
}

// Nothing but the white ground of the layout view or a list.
bool Blank(const plat::Bitmap& s, int left, int top, int width, int height) {
    for (int y = top; y < top + height; ++y)
        for (int x = left; x < left + width; ++x)
            if (!White(s.At(x, y))) return false;
    return true;
}

// The rulers mark where an image being dragged lies, until the finger lifts.
bool RulerMarked(const plat::Bitmap& s) {
    for (int x = kViewLeft; x < kViewLeft + kViewWidth; ++x)
        if ((s.At(x, kViewTop - 20) & 0xFFFFFF) == 0xFF8080) return true;
    return false;
}

bool Changed(const plat::Bitmap& a, const plat::Bitmap& b, int left, int top, int width, int height) {
    for (int y = top; y < top + height; ++y)
        for (int x = left; x < left + width; ++x)
            if (a.At(x, y) != b.At(x, y)) return true;
    return false;
}

struct Area {
    int left, top, width, height;
};

// The parts of the screen that change by themselves: the wall clock, the times the lists print
// (and a carried row prints), and the free space and usage of this machine's disks.
void BlankTimes(plat::Bitmap& s, const std::vector<Area>& more) {
    auto blank = [&s](int left, int top, int width, int height) {
        for (int y = top; y < top + height; ++y)
            for (int x = left; x < left + width; ++x) s.Set(x, y, 0xFF000000u);
    };
    blank(300, 1040, 180, 40);
    for (int row = 0; row < 2; ++row) blank(kSourceLeft + 108, kSourceTop + row * kRowHeight + 80, 112, 20);
    blank(kJobListLeft + 108, kJobListTop + 56, 112, 20);
    blank(1757, 1017, 140, 20);
    blank(1496, 1042, 400, 25);
    for (const Area& a : more) blank(a.left, a.top, a.width, a.height);
}

// The golden helper's own count of differing pixels, to wait for a repaint to finish before
// the helper judges the screen.
int OffPixels(const plat::Bitmap& actual, const plat::Bitmap& expected) {
    if (actual.GetSize() != expected.GetSize()) return kWidth * kHeight;
    int off = 0;
    for (int y = 0; y < actual.Height(); ++y)
        for (int x = 0; x < actual.Width(); ++x) {
            const plat::Pixel a = actual.At(x, y), e = expected.At(x, y);
            for (int s = 0; s < 32; s += 8)
                if (std::abs(int((a >> s) & 0xFF) - int((e >> s) & 0xFF)) > 24) {
                    ++off;
                    break;
                }
        }
    return off;
}

TEST(OperatorRoad, RipJobsDraggedIntoALayoutQueuedAndStartedByTouchPrintWherePlaced) {
    xtest::XvfbServer server;
    if (!server.Start({kWidth, kHeight})) GTEST_SKIP() << "Xvfb is not installed (scripts/setup installs it)";
    xinput::Pointer finger(server.Display());
    if (!finger.Ok()) GTEST_SKIP() << "libXtst is not installed (scripts/setup installs xvfb, which brings it)";
    SimPrinter printer;
    ASSERT_TRUE(printer.Ready());
    ASSERT_TRUE(printer.Command(R"({"cmd": "info", "state": 3, "max_width": 500})"));
    WindowedProgram program;
    ASSERT_TRUE(program.Prepared()) << program.Why();
    const std::string rasters = program.Folder() / "printed";
    fs::create_directories(rasters);
    DataPortSim data(printer.Host(), rasters);
    ASSERT_TRUE(data.Ready());
    const std::string host =
        "127.67." + std::to_string(getpid() % 250 + 1) + "." + std::to_string(getpid() / 250 % 250 + 1);
    const std::string shots = JX_BINARY_DIR "/operator_road";
    fs::create_directories(shots);

    plat::Bitmap screen(kWidth, kHeight);
    auto grab = [&] { return GrabXScreen(server.Display(), kWidth, kHeight, screen.Data()); };
    // For a failed wait: the screen it last saw.
    auto kept = [&] {
        plat::SavePng(screen, shots + "/failed.png");
        return "; the screen is kept as " + shots + "/failed.png";
    };
    const char* update = std::getenv("JX_UPDATE_GOLDEN");
    const bool updating = update && std::string(update) == "1";
    // The step's screen, taken once it shows what its golden holds, and judged by the golden
    // helper (which writes the golden instead when asked to).
    auto expectScreen = [&](const std::string& step, const std::vector<Area>& times = {}) {
        const std::string name = "operator_road_" + step;
        plat::BitmapPtr golden =
            updating ? nullptr : plat::LoadImageFile(JX_SOURCE_DIR "/tests/operator/golden/" + name + ".png");
        plat::Bitmap shown(kWidth, kHeight);
        WaitUntil(
            [&] {
                if (!GrabXScreen(server.Display(), kWidth, kHeight, shown.Data())) return false;
                BlankTimes(shown, times);
                return !golden || OffPixels(shown, *golden) <= 200;
            },
            golden ? 30s : 0s);
        plat::SavePng(shown, shots + "/" + step + ".png");
        EXPECT_TRUE(mainpagetest::MatchesScreenGolden(shown, name)) << step;
    };

    program.Start(server.Display(), printer.Host(), host);
    ASSERT_TRUE(printer.WaitFor("control_hello", 60s)) << "no control link";
    // The web server starts after the RIP's data port listens.
    ASSERT_TRUE(WaitUntil([&] { return ArrayStatus(host) == "Ready"; }, 60s)) << program.Log();
    ASSERT_TRUE(WaitUntil([&] { return grab() && White(screen.At(1000, 600)) && White(screen.At(1700, 600)); }, 60s))
        << "the main page did not show" << kept();

    // 1. The jobs, one after the other so the list's order is known; each send returns once the
    // program has stored its job.
    const std::vector<RipJob> rip = {{41, 1200, 900, 60, 45}, {42, 900, 1200, 45, 60}};
    for (size_t i = 0; i < rip.size(); ++i) {
        const std::string sent =
            Shell("python3 " JX_SOURCE_DIR "/tests/peers/sim_rip.py send --host " + host + " --expect " +
                  (program.Folder() / ("rip" + std::to_string(i))) + " --job '" + rip[i].Json() + "'");
        ASSERT_NE(sent.find("\"sent\": true"), std::string::npos) << sent;
    }
    ASSERT_TRUE(WaitUntil([&] { return program.LogCount("XE: end of data") >= 2; }, 60s)) << program.Log();
    // Both rows with their thumbnails, and the receiving section gone from under them.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return grab() && Painted(screen, kSourceLeft + 43, kSourceTop + 42, 20, 20) &&
                   Painted(screen, kSourceLeft + 43, kSourceTop + kRowHeight + 42, 20, 20) &&
                   Blank(screen, kSourceLeft + 5, kSourceTop + 2 * kRowHeight + 10, 400, 650);
        },
        60s))
        << "the jobs did not show in the source list" << kept();
    expectScreen("1_sources");

    // 2. Each row dragged into the layout view: a press, a swipe to the left that picks the image
    // up (made at once, so the press never lasts long enough to select the row instead), then
    // steps over the view, each awaited by where the carried row is drawn. The drop adds the
    // image at the place its RIP asked for, the same for both.
    for (int row = 0; row < 2; ++row) {
        const int rowTop = kSourceTop + row * kRowHeight;
        const int x0 = 1700, y0 = rowTop + 53;
        ASSERT_TRUE(grab());
        const plat::Bitmap before = screen;
        finger.Move(x0, y0);
        finger.Press(true);
        finger.Move(x0 - 30, y0);
        ASSERT_TRUE(WaitUntil([&] { return grab() && Changed(before, screen, 1380, rowTop - 30, 530, 240); }, 30s))
            << "row " << row << " was not picked up" << kept();
        // The finger travels down as well, so the panel never reads a long swipe to the left.
        for (const auto& [dx, dy] : {std::pair{-200, 139}, {-500, 329}, {-700, 479}}) {
            finger.Move(x0 + dx, y0 + dy);
            // The carried row's thumbnail, 8 pixels up and left of where the row would have moved.
            const int cx = kSourceLeft + dx - 8 + 48, cy = rowTop + dy - 8 + 47;
            ASSERT_TRUE(WaitUntil([&] { return grab() && Painted(screen, cx, cy, 10, 10); }, 30s))
                << "row " << row << " is not carried to " << dx << ", " << dy << kept();
        }
        // The carried row prints its arrival time as well; it lies on its shadow, 8 pixels in.
        if (row == 0) expectScreen("2_dragging", {{kSourceLeft - 700 + 108, rowTop + 479 + 80, 112, 20}});
        finger.Press(false);
        const int cx = kSourceLeft - 700 - 8 + 48, cy = rowTop + 479 - 8 + 47;
        // The first image is 91 x 68 view pixels, the second 68 x 91 over it: the part of the
        // second below the first shows it arrived.
        const int ix = kViewLeft + (row == 0 ? 20 : 10), iy = kViewTop + (row == 0 ? 20 : 75);
        ASSERT_TRUE(WaitUntil(
            [&] { return grab() && Blank(screen, cx, cy, 10, 10) && Painted(screen, ix, iy, row == 0 ? 40 : 45, 13); },
            30s))
            << "row " << row << " did not drop into the layout" << kept();
    }
    // The source list is left as the drops draw it: around the released row it is not drawn
    // again until something lays it out.
    expectScreen("3_placed");

    // The second image, on top, dragged 200 view pixels right and 109 down in steps clear of the
    // first one's edges, where the view would snap it.
    const int px = kViewLeft + 34, py = kViewTop + 80;
    finger.Move(px, py);
    finger.Press(true);
    int lastX = kViewLeft + 10, lastY = kViewTop + 75;
    for (const auto& [dx, dy] : {std::pair{110, 49}, {160, 79}, {200, 109}}) {
        finger.Move(px + dx, py + dy);
        // Its middle now lies where the finger took it, and where it was is blank again.
        const int mx = kViewLeft + dx + 34 - 3, my = kViewTop + 1 + dy + 45 - 3;
        ASSERT_TRUE(WaitUntil(
            [&] { return grab() && Painted(screen, mx, my, 6, 6) && Blank(screen, lastX, lastY, 6, 6); }, 30s))
            << "the image did not follow the finger to " << dx << ", " << dy << kept();
        lastX = mx;
        lastY = my;
    }
    finger.Press(false);
    ASSERT_TRUE(WaitUntil([&] { return grab() && !RulerMarked(screen); }, 30s)) << "the image was not let go" << kept();
    expectScreen("4_moved");

    // 3. "Print suspended" below the view files the layout paused in the job queue.
    ASSERT_TRUE(grab());
    const plat::Bitmap unqueued = screen;
    finger.Tap(7 * 79 + 12 + 39, 17 * 59 + 9 + 29);
    ASSERT_TRUE(WaitUntil([&] { return program.LogCount("Add new layout to OutQ (Pause)") == 1; }, 30s))
        << program.Log();
    // The queue's count on its filter button follows at the page's refresh, after the command
    // has ended, so the next press cannot be taken for one made during the command and dropped.
    ASSERT_TRUE(WaitUntil(
        [&] { return grab() && Changed(unqueued, screen, kToolbarLeft, kToolbarTop, kFilterWidth, kToolbarHeight); },
        30s))
        << "the queue's count did not change" << kept();
    // The list counts its rows anew: the paused layout shows without another touch.
    ASSERT_TRUE(WaitUntil([&] { return grab() && Painted(screen, kJobListLeft + 43, kJobListTop + 43, 20, 20); }, 30s))
        << "the layout did not show in the job list" << kept();
    expectScreen("5_queued");

    // A long press on the row selects it and swaps the filters for the toolbar; "play" on the
    // toolbar makes the layout ready and the queue starts it.
    const plat::Bitmap unselected = screen;
    finger.Move(kJobListLeft + 115, kJobListTop + 52);
    finger.Press(true);
    const bool toolbar = WaitUntil(
        [&] { return grab() && Changed(unselected, screen, kViewModeLeft, kToolbarTop, 50, kToolbarHeight); }, 30s);
    finger.Press(false);
    ASSERT_TRUE(toolbar) << "the long press did not select the row" << kept() << program.Log();
    expectScreen("6_selected");
    finger.Tap(int(79 * (0.04 + 4 * 5.8 / 7 + 0.4)) + 12, int(59 * (4.36 + 0.45)) + 9);

    // 4. The printer receives the layout; the record is filed as printed and the queue is empty.
    ASSERT_TRUE(data.WaitFor("\"event\": \"job\"", 120s)) << "nothing printed\n" << data.Text() << program.Log();
    ASSERT_TRUE(WaitUntil([&] { return program.LogCount("Print end (completed)") == 1; }, 60s)) << program.Log();
    ASSERT_TRUE(WaitUntil(
        [&] {
            // The view-mode button, which the toolbar covered, is back, and the counts of the
            // queue and the printed jobs have changed.
            return grab() && Blank(screen, kJobListLeft + 10, kJobListTop + 10, 400, 90) &&
                   !Changed(unselected, screen, kViewModeLeft, kToolbarTop, 50, kToolbarHeight) &&
                   Changed(unselected, screen, kToolbarLeft, kToolbarTop, kFilterWidth, kToolbarHeight) &&
                   Changed(unselected, screen, kToolbarLeft + kFilterWidth + 1, kToolbarTop, kFilterWidth,
                           kToolbarHeight);
        },
        60s))
        << "the job list did not return to the empty queue" << kept();
    expectScreen("7_printed");
    EXPECT_EQ(program.Stop(), 0);

    // The layout as filed: the first image where its RIP asked, the second where the finger left
    // it; the raster must be both images' pixels at exactly those places.
    OfflineArray offline(program.Folder());
    std::vector<PixelJob> jobs;
    for (size_t i = 0; i < rip.size(); ++i) {
        jobs.push_back(RipRasterPixels(ReadFile(program.Folder() / ("rip" + std::to_string(i) + "/job0.raw")),
                                       rip[i].width, rip[i].lines));
        jobs.back().name = offline.SourceName(rip[i].Title());
        ASSERT_FALSE(jobs.back().name.empty()) << rip[i].Title();
    }
    std::string layoutName;
    {
        QueueDatabase::Guard guard({&offline.tables.outPrinted, &offline.tables.out, &offline.tables.outActive});
        ASSERT_EQ(offline.tables.outPrinted.Count(), 1);
        EXPECT_EQ(offline.tables.outPrinted.At(0)->Job().state, kJobPrinted);
        EXPECT_EQ(offline.tables.out.Count(), 0);
        EXPECT_EQ(offline.tables.outActive.Count(), 0);
        layoutName = std::string(offline.tables.outPrinted.At(0)->Name());
    }
    Layout layout(offline.layouts);
    ASSERT_TRUE(layout.Init(layoutName.c_str()));
    ASSERT_EQ(layout.PlacementCount(), 2);
    std::vector<Placed> placed;
    for (size_t i = 0; i < 2; ++i) {
        const LayoutPlacement& p = layout.Placements()[i];
        EXPECT_EQ(std::string(p.Name()), jobs[i].name) << "placement " << i;
        placed.push_back({&jobs[i], p});
    }
    const LayoutPlacement& first = placed[0].placement;
    const LayoutPlacement& second = placed[1].placement;
    // The RIP's (11, 22) lies in view pixel (0, 1), where the first image shows: not moved, it
    // prints exactly there.
    EXPECT_EQ(first.x, 11);
    EXPECT_EQ(first.y, 22);
    EXPECT_NEAR(second.x, PrinterPixels(200), 1.0);
    EXPECT_NEAR(second.y, PrinterPixels(1 + 109), 1.0);
    // The RIP described whole images: each prints once, whole, as the view shows it.
    for (const Placed& p : placed) {
        EXPECT_EQ(p.placement.repeatWidth, 0u);
        EXPECT_EQ(p.placement.length, 0u);
        EXPECT_EQ(p.placement.CoveredWidth(), p.job->width);
        EXPECT_EQ(p.placement.CoveredLines(), p.job->lines);
    }

    const std::string summary = ReadFile(rasters + "/job1.json");
    EXPECT_EQ(JsonRaw(summary, "errors"), "[]") << summary;
    uint32_t width = 0, lines = 0;
    const auto expected = ReferenceComposition(placed, &width, &lines);
    EXPECT_EQ(JsonNumber(summary, "width"), width);
    EXPECT_EQ(JsonNumber(summary, "lines"), lines);
    EXPECT_EQ(CompareRaster(rasters, "job1", expected, width, 2, lines), "");
}

// One run of the staged program in a window on a private X server, against the simulated
// printer (ready, 500 mm media), with the screen as last grabbed and a folder for its shots.
struct WindowedRun {
    // The second byte of the program's loopback address keeps the tests' addresses apart.
    WindowedRun(int net, const std::string& shotsFolder) : shots(JX_BINARY_DIR "/" + shotsFolder) {
        if (!server.Start({kWidth, kHeight})) {
            skipped = "Xvfb is not installed (scripts/setup installs it)";
            return;
        }
        finger = std::make_unique<xinput::Pointer>(server.Display());
        if (!finger->Ok()) skipped = "libXtst is not installed (scripts/setup installs xvfb, which brings it)";
        host = "127." + std::to_string(net) + "." + std::to_string(getpid() % 250 + 1) + "." +
               std::to_string(getpid() / 250 % 250 + 1);
        fs::create_directories(shots);
    }
    // The printer answers as ready, with its widest media in mm, and the program folder is staged.
    ::testing::AssertionResult Ready(int maxWidth = 500) {
        if (!printer.Ready()) return ::testing::AssertionFailure() << "no simulated printer";
        if (!printer.Command(R"({"cmd": "info", "state": 3, "max_width": )" + std::to_string(maxWidth) + "}"))
            return ::testing::AssertionFailure() << "the printer took no information";
        if (!program.Prepared()) return ::testing::AssertionFailure() << program.Why();
        return ::testing::AssertionSuccess();
    }
    void Start() { program.Start(server.Display(), printer.Host(), host); }
    bool Grab() { return GrabXScreen(server.Display(), kWidth, kHeight, screen.Data()); }
    void Save(const std::string& name) const { plat::SavePng(screen, shots + "/" + name + ".png"); }
    std::string Kept() const {
        Save("failed");
        return "; the screen is kept as " + shots + "/failed.png";
    }
    // The main page shows: the layout view and the source list are drawn white.
    bool MainPage() {
        return WaitUntil([&] { return Grab() && White(screen.At(1000, 600)) && White(screen.At(1700, 600)); }, 60s);
    }

    std::string skipped;  // why the run cannot take place here
    xtest::XvfbServer server;
    std::unique_ptr<xinput::Pointer> finger;
    SimPrinter printer;
    WindowedProgram program;
    std::string host;
    const std::string shots;
    plat::Bitmap screen{kWidth, kHeight};
};

// The two floating pages of the main page, operated by touch: on "Settings" the unit field is
// disabled (a tap on it opens nothing, while the media width beside it opens the keyboard), and on
// an image's properties the X repeat follows the tiles across typed on the keyboard while the
// page stays open.
TEST(OperatorRoad, FloatingPagesShowTheirDisabledFieldAndTheirDependentFieldsWhileTyping) {
    WindowedRun run(68, "floating_pages");
    if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
    ASSERT_TRUE(run.Ready());
    xinput::Pointer& finger = *run.finger;
    SimPrinter& printer = run.printer;
    WindowedProgram& program = run.program;
    const std::string& host = run.host;
    plat::Bitmap& screen = run.screen;
    auto grab = [&] { return run.Grab(); };
    auto save = [&](const std::string& name) { run.Save(name); };
    auto kept = [&] { return run.Kept(); };
    // Waits until the screen differs from `before` in the rectangle (or, with false, equals it).
    auto await = [&](const plat::Bitmap& before, int x, int y, int w, int h, bool changed = true) {
        return WaitUntil([&] { return grab() && Changed(before, screen, x, y, w, h) == changed; }, 30s);
    };
    // A window builds before it shows; what it shows is taken once two grabs agree.
    auto settle = [&] {
        plat::Bitmap last = screen;
        return WaitUntil(
            [&] {
                const bool same = grab() && !Changed(last, screen, 0, 0, kWidth, kHeight);
                last = screen;
                return same;
            },
            30s);
    };
    // The number pad of the keyboard over a 1920 x 1080 panel: 100 x 60 keys from (760, 274).
    auto key = [&](int column, int row) { finger.Tap(760 + 100 * column + 50, 274 + 60 * (3 + row) + 30); };
    constexpr int kPadLeft = 760, kPadTop = 454, kPadWidth = 400, kPadHeight = 300;

    run.Start();
    ASSERT_TRUE(printer.WaitFor("control_hello", 60s)) << "no control link";
    ASSERT_TRUE(WaitUntil([&] { return ArrayStatus(host) == "Ready"; }, 60s)) << program.Log();
    ASSERT_TRUE(run.MainPage()) << "the main page did not show" << kept();
    ASSERT_TRUE(settle()) << kept();
    const plat::Bitmap main = screen;

    // 1. Settings, from its button below the layout view: the page (4.3 x 8.5 cells) rests on the
    // panel's bottom edge, centred on the press.
    finger.Tap(12 * 79 + 12 + 39, 17 * 59 + 9 + 29);
    constexpr int kSetX = 830, kSetY = 563, kSetW = 339, kSetH = 501;
    ASSERT_TRUE(await(main, kSetX, kSetY, kSetW, kSetH)) << "the settings page did not open" << kept();
    ASSERT_TRUE(settle()) << kept();
    const plat::Bitmap settings = screen;
    save("1_settings");
    // The unit field: nothing opens over the page.
    finger.Tap(kSetX + 170 + 59, kSetY + 97 + 29);
    EXPECT_FALSE(await(settings, kPadLeft, kPadTop, kPadWidth / 2, kPadHeight)) << "the disabled unit opened" << kept();
    // The media width field beside it opens the keyboard; Esc closes it again.
    finger.Tap(kSetX + 51 + 59, kSetY + 97 + 29);
    ASSERT_TRUE(await(settings, kPadLeft, kPadTop, kPadWidth / 2, kPadHeight)) << "no keyboard" << kept();
    save("2_settings_keyboard");
    key(0, 0);
    ASSERT_TRUE(await(settings, kPadLeft, kPadTop, kPadWidth / 2, kPadHeight, false))
        << "the keyboard stayed" << kept();
    // Close.
    finger.Tap(kSetX + 170 + 59, kSetY + 422 + 22);
    ASSERT_TRUE(await(main, kSetX, kSetY, kSetW, kSetH, false)) << "the settings page stayed" << kept();

    // 2. A job from the RIP, dragged from the source list into the layout view.
    const RipJob rip{43, 1200, 900, 60, 45};
    const std::string sent = Shell("python3 " JX_SOURCE_DIR "/tests/peers/sim_rip.py send --host " + host +
                                   " --expect " + (program.Folder() / "rip") + " --job '" + rip.Json() + "'");
    ASSERT_NE(sent.find("\"sent\": true"), std::string::npos) << sent;
    ASSERT_TRUE(WaitUntil([&] { return grab() && Painted(screen, kSourceLeft + 43, kSourceTop + 42, 20, 20); }, 60s))
        << "the job did not show in the source list" << kept();
    const int x0 = 1700, y0 = kSourceTop + 53;
    finger.Move(x0, y0);
    finger.Press(true);
    finger.Move(x0 - 30, y0);
    for (const auto& [dx, dy] : {std::pair{-200, 139}, {-500, 329}, {-700, 479}}) {
        finger.Move(x0 + dx, y0 + dy);
        const int cx = kSourceLeft + dx - 8 + 48, cy = kSourceTop + dy - 8 + 47;
        ASSERT_TRUE(WaitUntil([&] { return grab() && Painted(screen, cx, cy, 10, 10); }, 30s))
            << "the row is not carried to " << dx << ", " << dy << kept();
    }
    finger.Press(false);
    ASSERT_TRUE(WaitUntil([&] { return grab() && Painted(screen, kViewLeft + 20, kViewTop + 20, 40, 13); }, 30s))
        << "the image did not drop into the layout" << kept();

    // 3. A double press on it opens its properties (6.2 x 9 cells), centred on the press and kept
    // 16 pixels inside the panel.
    ASSERT_TRUE(settle()) << kept();
    const plat::Bitmap placed = screen;
    finger.DoubleTap(kViewLeft + 40, kViewTop + 40);
    constexpr int kPropX = 325, kPropY = 16, kPropW = 489, kPropH = 531;
    ASSERT_TRUE(await(placed, kPropX, kPropY, kPropW, kPropH)) << "the properties did not open" << kept();
    ASSERT_TRUE(settle()) << kept();
    const plat::Bitmap properties = screen;
    save("3_properties");
    const int repeatX = kPropX + 51, repeatY = kPropY + 127, fieldW = 110, fieldH = 29;
    // Tiles across: 2 on the keyboard, and Enter.
    finger.Tap(kPropX + 51 + 55, kPropY + 186 + 14);
    ASSERT_TRUE(await(properties, kPadLeft, kPadTop + 200, kPadWidth, 100)) << "no keyboard" << kept();
    save("4_properties_keyboard");
    key(2, 0);  // AC
    key(1, 1);  // 2
    key(3, 3);  // Enter
    ASSERT_TRUE(await(properties, kPadLeft, kPadTop + 200, kPadWidth, 100, false)) << "the keyboard stayed" << kept();
    // The X repeat shows twice the image's width while the page is still open.
    EXPECT_TRUE(await(properties, repeatX, repeatY, fieldW, fieldH)) << "the X repeat did not follow" << kept();
    save("5_properties_typed");
    finger.Tap(kPropX + 304 + 59, kPropY + 463 + 22);
    // Close: the active-job box it covered shows again, and the view repeats the image.
    EXPECT_TRUE(await(placed, kPropX, kPropY + 40, 140, 200, false)) << "the properties stayed" << kept();
    EXPECT_TRUE(Painted(screen, kViewLeft + 110, kViewTop + 20, 40, 13)) << "not repeated" << kept();
    EXPECT_EQ(program.Stop(), 0);
}

// The printer renamed while it is below ready (state 1) changes the skin, which draws the main
// page again without its active-job box, lists and layout view; when the printer is ready again
// (state 3, no new name, so no event of its own) the page is whole again.
TEST(OperatorRoad, ThePageComesBackWholeWhenThePrinterIsReadyAgainAfterARename) {
    WindowedRun run(69, "ready_again");
    if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
    ASSERT_TRUE(run.Ready());
    const plat::Bitmap& screen = run.screen;
    // The layout view and the source list are white where drawn; the empty active-job box
    // wears the dark veil of "READY TO PRINT" over the page's light ground.
    auto veiled = [&] {
        const plat::Pixel p = screen.At(245, 150);
        return ((p >> 16) & 0xFF) < 200 && ((p >> 8) & 0xFF) < 200 && (p & 0xFF) < 200;
    };
    auto whole = [&] { return White(screen.At(1000, 600)) && White(screen.At(1700, 600)) && veiled(); };

    run.Start();
    ASSERT_TRUE(run.printer.WaitFor("control_hello", 60s)) << "no control link";
    ASSERT_TRUE(run.MainPage()) << "the main page did not show" << run.Kept();
    ASSERT_TRUE(WaitUntil([&] { return run.Grab() && whole(); }, 30s)) << "no active-job box" << run.Kept();
    run.Save("1_ready");

    ASSERT_TRUE(run.printer.Command(R"({"cmd": "push", "state": 1, "name": "Renamed"})"));
    ASSERT_TRUE(WaitUntil([&] { return run.Grab() && !White(screen.At(1000, 600)) && !veiled(); }, 30s))
        << "the rename below ready did not draw the page again" << run.Kept();
    run.Save("2_renamed_below_ready");
    ASSERT_TRUE(run.printer.Command(R"({"cmd": "push", "state": 3, "name": "Renamed"})"));
    EXPECT_TRUE(WaitUntil([&] { return run.Grab() && whole(); }, 30s))
        << "the page stayed without its lists" << run.Kept();
    run.Save("3_ready_again");
    EXPECT_EQ(run.program.Stop(), 0);
}

// A layout printed twice is listed twice in the printed list under one name. A long press
// selects one of the two rows; "archive" on the toolbar, answered "Yes", moves that record only.
TEST(OperatorRoad, ArchivingOneOfTwoRowsOfOneNameMovesThatRecordOnly) {
    WindowedRun run(70, "one_of_two");
    if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
    ASSERT_TRUE(run.Ready());
    xinput::Pointer& finger = *run.finger;
    WindowedProgram& program = run.program;
    plat::Bitmap& screen = run.screen;
    auto grab = [&] { return run.Grab(); };
    auto kept = [&] { return run.Kept(); };

    // A first run makes the array; between the runs the printed table gets the two records.
    run.Start();
    ASSERT_TRUE(run.MainPage()) << "the main page did not show" << program.Log();
    ASSERT_EQ(program.Stop(), 0);
    {
        OfflineArray offline(program.Folder());
        QueueDatabase& printed = offline.tables.outPrinted;
        QueueDatabase::Guard guard({&printed});
        for (uint32_t started : {1'700'000'000u, 1'700'090'000u}) {
            QueueRecord r;
            r.SetName("Twice");
            std::snprintf(r.Job().title, sizeof r.Job().title, "Printed twice");
            r.Job().state = kJobPrinted;
            printed.Append(r, false);
            printed.At(0)->timeAdded = started;  // newest first: the one just added is row 0
        }
        ASSERT_TRUE(printed.Save());
    }
    ASSERT_TRUE(run.Ready());
    run.Start();
    ASSERT_TRUE(run.MainPage()) << "the main page did not show again" << program.Log();

    // The printed filter, then a long press on the second row.
    finger.Tap(int(79 * (1.29 + 0.6)) + 12, int(59 * (4.36 + 0.42)) + 9);
    ASSERT_TRUE(
        WaitUntil([&] { return grab() && Painted(screen, kJobListLeft + 43, kJobListTop + 106 + 43, 20, 20); }, 30s))
        << "the printed rows did not show" << kept();
    const plat::Bitmap unselected = screen;
    finger.Move(kJobListLeft + 115, kJobListTop + 106 + 52);
    finger.Press(true);
    const bool toolbar = WaitUntil(
        [&] { return grab() && Changed(unselected, screen, kViewModeLeft, kToolbarTop, 50, kToolbarHeight); }, 30s);
    finger.Press(false);
    ASSERT_TRUE(toolbar) << "the long press did not select the row" << kept();
    run.Save("1_selected");
    const plat::Bitmap selected = screen;
    finger.Tap(int(79 * (0.04 + 3 * 5.8 / 7 + 0.4)) + 12, int(59 * (4.36 + 0.45)) + 9);
    ASSERT_TRUE(WaitUntil([&] { return grab() && Changed(selected, screen, 700, 400, 500, 200); }, 30s))
        << "no question" << kept();
    run.Save("2_question");
    const plat::Bitmap asked = screen;
    finger.Tap(666, 442);  // "Yes", beneath the question
    ASSERT_TRUE(WaitUntil(
        [&] {
            return grab() && Changed(asked, screen, 700, 400, 500, 200) &&
                   !Changed(unselected, screen, kViewModeLeft, kToolbarTop, 50, kToolbarHeight);
        },
        30s))
        << "the question stayed, or the toolbar" << kept();
    run.Save("3_archived");
    ASSERT_EQ(program.Stop(), 0);

    // The older record, the second row, went; the newer one is still listed as printed.
    OfflineArray offline(program.Folder());
    QueueDatabase::Guard guard({&offline.tables.outPrinted, &offline.tables.outArchive});
    ASSERT_EQ(offline.tables.outPrinted.Count(), 1);
    EXPECT_EQ(offline.tables.outPrinted.At(0)->timeAdded, 1'700'090'000u);
    ASSERT_EQ(offline.tables.outArchive.Count(), 1);
    EXPECT_EQ(offline.tables.outArchive.At(0)->Name(), "Twice");
}

// The media width's number pad shows "Min: 500" while its default is 0 ("not set"): "Def"
// neither offers nor commits it, and Enter keeps the printer's width.
TEST(OperatorRoad, TheMediaWidthPadDoesNotTakeItsDefaultBelowTheMinimum) {
    WindowedRun run(71, "media_width_pad");
    if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
    ASSERT_TRUE(run.Ready(1800));
    const plat::Bitmap& screen = run.screen;
    auto await = [&](const plat::Bitmap& before, int x, int y, int w, int h, bool changed = true) {
        return WaitUntil([&] { return run.Grab() && Changed(before, screen, x, y, w, h) == changed; }, 30s);
    };
    auto key = [&](int column, int row) { run.finger->Tap(760 + 100 * column + 50, 274 + 60 * (3 + row) + 30); };
    constexpr int kSetX = 830, kSetY = 563, kSetW = 339, kSetH = 501;
    constexpr int kPadLeft = 760, kPadTop = 454, kPadWidth = 400, kPadHeight = 300;

    run.Start();
    ASSERT_TRUE(run.MainPage()) << "the main page did not show" << run.Kept();
    const plat::Bitmap main = screen;
    run.finger->Tap(12 * 79 + 12 + 39, 17 * 59 + 9 + 29);
    ASSERT_TRUE(await(main, kSetX, kSetY, kSetW, kSetH)) << "the settings page did not open" << run.Kept();
    const plat::Bitmap settings = screen;
    run.finger->Tap(kSetX + 51 + 59, kSetY + 97 + 29);
    ASSERT_TRUE(await(settings, kPadLeft, kPadTop, kPadWidth / 2, kPadHeight)) << "no keyboard" << run.Kept();
    run.Save("1_pad");
    key(1, 0);  // Def
    key(3, 3);  // Enter
    ASSERT_TRUE(await(settings, kPadLeft, kPadTop, kPadWidth / 2, kPadHeight, false))
        << "the keyboard stayed" << run.Kept();
    run.Save("2_entered");
    run.finger->Tap(kSetX + 170 + 59, kSetY + 422 + 22);
    ASSERT_TRUE(await(main, kSetX, kSetY, kSetW, kSetH, false)) << "the settings page stayed" << run.Kept();
    ASSERT_EQ(run.program.Stop(), 0);
    std::string saved;
    for (const auto& entry : fs::directory_iterator(run.program.Folder().root()))
        if (entry.path().extension() == ".par") saved += ReadFile(entry.path());
    EXPECT_NE(saved.find("Settings.Layout.MediaWidth=1800"), std::string::npos) << saved;
}

}  // namespace
