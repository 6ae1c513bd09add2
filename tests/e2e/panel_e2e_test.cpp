// The program with its panel in a window on a private X server, against the simulated printer:
// the start-up page gives way to the main page once the printer is ready, the maintenance menu
// opens on a double tap on the logo and runs a rebuild whose progress shows on the panel and the
// web status page, and SIGTERM ends the program with 0.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/gfx/Bitmap.h"
#include "platform/gfx/ImageCodecs.h"
#include "tests/e2e/panel_program.h"
#include "tests/e2e/rip_print_support.h"
#include "tests/e2e/startup_support.h"
#include "tests/e2e/x_pointer.h"
#include "tests/engine/printer_sim_harness.h"
#include "tests/platform/display/XScreenGrab.h"
#include "tests/platform/display/XvfbServer.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using paneltest::IsMainPage;
using paneltest::kHeight;
using paneltest::kWidth;
using paneltest::PanelProgram;
using ripprint::WaitUntil;

namespace {

std::string Fetch(const std::string& url) {
    std::string out;
    FILE* pipe = popen(("curl -s --max-time 5 '" + url + "'").c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

// The disk array's state as the web status page words it.
std::string ArrayStatus(const std::string& base) {
    const std::string page = Fetch(base + "/jovarex/info");
    const std::string label = "Status:</strong></td><td class=\"text-left\">";
    const size_t at = page.find(label);
    if (at == std::string::npos) return "";
    const size_t from = at + label.size();
    return page.substr(from, page.find('<', from) - from);
}

// The disk box shows a progress text where the legend starts with its purple swatch.
bool IsDiskBoxBusy(const plat::Bitmap& screen) {
    bool swatch = false, text = false;
    for (int y = 1015; y < 1040; ++y)
        for (int x = 1494; x < 1700; ++x) {
            const plat::Pixel p = screen.At(x, y);
            const int r = int(p >> 16) & 0xFF, g = int(p >> 8) & 0xFF, b = int(p) & 0xFF;
            swatch |= x < 1510 && r > 120 && b > 200 && g < 160;
            text |= r < 80 && g < 80 && b < 80;
        }
    return text && !swatch;
}

// The row of the question box's "Yes" button by its green mark (the box sits over the disk box),
// 0 while no box shows.
int YesRow(const plat::Bitmap& screen) {
    for (int y = 900; y < 1060; ++y)
        for (int x = 1740; x < 1790; ++x) {
            const plat::Pixel p = screen.At(x, y);
            const int r = int(p >> 16) & 0xFF, g = int(p >> 8) & 0xFF, b = int(p) & 0xFF;
            if (g > 150 && r < 120 && b < 120) return y;
        }
    return 0;
}

}  // namespace

TEST(PanelEndToEnd, StartsOnThePrinterRunsARebuildFromTheMaintenanceMenuAndEndsWithZero) {
    xtest::XvfbServer server;
    if (!server.Start({kWidth, kHeight})) GTEST_SKIP() << "Xvfb is not installed (scripts/setup installs it)";
    xinput::Pointer finger(server.Display());
    if (!finger.Ok()) GTEST_SKIP() << "libXtst is not installed (scripts/setup installs xvfb, which brings it)";
    SimPrinter sim;
    ASSERT_TRUE(sim.Ready());
    ASSERT_TRUE(sim.Command(R"({"cmd": "info", "state": 1})"));
    PanelProgram program;
    ASSERT_TRUE(program.Staged());
    const std::string host = paneltest::ListenAddress();
    const std::string web = "http://" + host + ":8080";
    program.Start({"-ip:" + sim.Host()}, {"DISPLAY=" + server.Display(), "JX_DISPLAY=window", "SDL_VIDEODRIVER=x11",
                                          "JX_LISTEN_ADDRESS=" + host, "JX_HTTP_PORT=8080"});
    plat::Bitmap screen(kWidth, kHeight);
    auto grab = [&] { return GrabXScreen(server.Display(), kWidth, kHeight, screen.Data()); };
    auto save = [&](const char* name) { plat::SavePng(screen, std::string(JX_BINARY_DIR) + "/" + name + ".png"); };

    // The printer's link is up but it is not ready: the start-up page.
    ASSERT_TRUE(sim.WaitFor("control_hello", 20s));
    ASSERT_TRUE(WaitUntil([&] { return ArrayStatus(web) == "Ready"; }, 20s)) << program.Log();
    ASSERT_TRUE(WaitUntil([&] { return grab() && (screen.At(960, 540) & 0xFFFFFF) != 0; }, 20s));
    save("panel_e2e_startup");
    EXPECT_FALSE(IsMainPage(screen));
    EXPECT_NE(program.Terminal().find("operator panel in a window"), std::string::npos) << program.Terminal();

    ASSERT_TRUE(sim.Command(R"({"cmd": "push", "state": 3})"));
    ASSERT_TRUE(WaitUntil([&] { return grab() && IsMainPage(screen); }, 20s)) << "the main page did not show";
    save("panel_e2e_main");

    // A stored job whose info file holds the rebuild until the test lets it go: a pipe, made
    // after the start-up clean-up. The rebuild then finds it unreadable and leaves it.
    for (const char* member : {"D", "E", "F"})
        ASSERT_EQ(mkfifo((program / "Disks/" + member + "/Jovarex/source/hold.image").c_str(), 0644), 0);

    // Double tap on the logo, "Rebuild 'Source images' database" (the fourth row of the menu
    // over the disk box), and Yes to both questions.
    finger.DoubleTap(1500, 1040);
    ASSERT_TRUE(WaitUntil([&] { return grab() && (screen.At(1000, 600) & 0xFFFFFF) != 0xFFFFFF; }, 10s))
        << "the menu did not open over a blurred panel";
    save("panel_e2e_menu");
    finger.Tap(1576, 821);
    int lastYes = 0;
    for (int question = 0; question < 2; ++question) {
        int yes = 0;
        ASSERT_TRUE(
            WaitUntil([&] { return grab() && (yes = YesRow(screen)) != 0 && std::abs(yes - lastYes) > 8; }, 10s))
            << "question " << question + 1 << " did not show";
        save(question ? "panel_e2e_question2" : "panel_e2e_question1");
        finger.Tap(1754, yes);
        lastYes = yes;
    }

    // The rebuild waits on the pipe: the array stays in maintenance (state 4) and the panel says so.
    EXPECT_TRUE(WaitUntil([&] { return ArrayStatus(web) == "Rebuilding ..."; }, 20s)) << program.Log();
    EXPECT_TRUE(WaitUntil([&] { return program.Log().find("Rebuilding Image Dbase...") != std::string::npos; }, 20s));
    ASSERT_TRUE(WaitUntil([&] { return grab() && IsDiskBoxBusy(screen); }, 10s)) << "no progress on the panel";
    save("panel_e2e_rebuilding");
    int held = -1;
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const char* member : {"D", "E", "F"}) {
                const std::string pipe = program / "Disks/" + member + "/Jovarex/source/hold.image";
                if ((held = open(pipe.c_str(), O_WRONLY | O_NONBLOCK)) >= 0) return true;
            }
            return false;
        },
        20s))
        << "the rebuild does not read the held job";
    close(held);

    // The end of the maintenance (event 56): the array is ready again and the disk box shows its
    // figures.
    EXPECT_TRUE(WaitUntil([&] { return ArrayStatus(web) == "Ready"; }, 20s));
    EXPECT_TRUE(WaitUntil([&] { return program.Log().find("cannot read job hold") != std::string::npos; }, 20s));
    EXPECT_TRUE(WaitUntil([&] { return grab() && !IsDiskBoxBusy(screen); }, 10s)) << "the disk figures did not return";
    save("panel_e2e_rebuilt");
    EXPECT_TRUE(IsMainPage(screen));

    EXPECT_EQ(program.Stop(), 0);
    EXPECT_EQ(program.Log().find("Maintenance refused"), std::string::npos);
}
