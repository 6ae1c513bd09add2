#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/display/SdlBackend.h"
#include "tests/framework/ui/panel_demo.h"
#include "tests/framework/ui/panel_fixture.h"
#include "tests/platform/display/XScreenGrab.h"
#include "tests/platform/display/XvfbServer.h"

using namespace zkf;
namespace demo = uitest::demo;

// The panel of the headless page test, in an SDL2 window on a private X server: what reaches
// the screen is what the headless snapshot pinned.
TEST(PanelOnX11, ProductionPageScreenshotMatchesGolden) {
    const plat::Size size{1920, 1080};
    xtest::XvfbServer server;
    if (!server.Start(size)) GTEST_SKIP() << "Xvfb is not installed (scripts/setup installs it)";
    struct EnvironmentRestore {
        ~EnvironmentRestore() {
            unsetenv("SDL_VIDEODRIVER");
            unsetenv("DISPLAY");
        }
    } restore;
    setenv("DISPLAY", server.Display().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);

    auto sdl = plat::SdlBackend::Open({false, size, "jovarex"});
    ASSERT_TRUE(sdl) << "SDL could not open the X display";
    plat::EventLoop loop(std::move(sdl));
    demo::Machine machine;
    demo::ProductionPage production;
    demo::SettingsPage settings;
    auto panel = std::make_unique<uitest::RecordingPanel>();
    panel->SetSize(uint16_t(size.width), uint16_t(size.height), 24, 18);
    panel->SetProgramRoot(uitest::TestSkinRoot());
    panel->SetSkin("Test");
    CommandLine commandLine;
    commandLine.text = "jovarex -xlog=0";
    ASSERT_TRUE(panel->CreatePanelWindow(loop, commandLine));
    panel->ShowPage(demo::kProductionPage);
    // The server maps the window and takes the frame; an expose is presented again.
    for (int i = 0; i < 20; ++i) {
        loop.RunUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    loop.RunUntilIdle();
    plat::Bitmap shot(size.width, size.height);
    ASSERT_TRUE(GrabXScreen(server.Display(), size.width, size.height, shot.Data()));
    plat::SavePng(shot, std::string(JX_BINARY_DIR) + "/panel_production_xvfb.png");
    EXPECT_TRUE(uitest::MatchesUiGolden(shot, "panel_production"));
    panel.reset();
}
