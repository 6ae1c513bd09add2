#include <gtest/gtest.h>

#include <cstdlib>

#include "app/PanelRunner.h"

using namespace jx;

// With no display server the panel's only screen is the bare one; the off-screen driver SDL
// falls back to when that is missing too shows nothing, so the panel runs headless instead.
TEST(DisplayChoice, WithoutADisplayServerOnlyTheBareScreenOrHeadless) {
    struct Case {
        DisplayChoice choice;
        bool desktop;
        bool headless, windowed;
        const char* driver;
    };
    const Case cases[] = {
        {DisplayChoice::kAuto, false, false, false, "kmsdrm"},
        {DisplayChoice::kAuto, true, false, true, ""},
        {DisplayChoice::kFullScreen, false, false, false, "kmsdrm"},
        {DisplayChoice::kFullScreen, true, false, false, ""},
        {DisplayChoice::kWindow, true, false, true, ""},
        {DisplayChoice::kHeadless, true, true, false, ""},
    };
    for (const Case& c : cases) {
        const plat::DisplayOptions o = DisplayOptionsFor(c.choice, c.desktop);
        EXPECT_EQ(o.headless, c.headless) << int(c.choice) << c.desktop;
        EXPECT_EQ(o.windowed, c.windowed) << int(c.choice) << c.desktop;
        EXPECT_EQ(o.driver, c.driver) << int(c.choice) << c.desktop;
    }

    unsetenv("SDL_VIDEODRIVER");
    plat::DisplayOptions fallback = DisplayOptionsFor(DisplayChoice::kAuto, false);
    fallback.driver = "offscreen";  // what SDL reaches when nothing else opens
    EXPECT_STREQ(plat::CreateDisplayBackend(fallback)->Name(), "headless");
}
