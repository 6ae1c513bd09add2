// The crash screen on the headless back end: what it shows, and what ends it.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "framework/ui/crash/ZKFsod.h"
#include "platform/display/FakeClock.h"
#include "platform/display/HeadlessBackend.h"
#include "tests/framework/ui/GoldenImage.h"

using namespace zkf;

namespace {

// The lines handed to the crash screen; the first test compares how they are drawn with a golden
// image.
const std::vector<std::string> kLines = {"FATAL ERROR: EXCEPTION_ACCESS_VIOLATION (WRITE)",
                                         "    (anonymous namespace)::StoreLine(int):42", "    main"};

// Builds a headless event loop on a fake clock and puts the crash screen on it. The loop runs
// until idle so the first frame is drawn before any check. The loop owns the backend; headless
// only points at it.
struct Screen {
    plat::HeadlessBackend* headless = nullptr;
    std::shared_ptr<plat::FakeClock> clock = std::make_shared<plat::FakeClock>();
    std::unique_ptr<plat::EventLoop> loop;
    std::unique_ptr<ZKFsod> sod;

    explicit Screen(plat::Size size, std::optional<plat::Rect> panelArea = std::nullopt) {
        auto backend = std::make_unique<plat::HeadlessBackend>(size);
        headless = backend.get();
        loop = std::make_unique<plat::EventLoop>(std::move(backend), clock);
        sod = std::make_unique<ZKFsod>(*loop, kLines, ZKFsod::CreateFont("DejaVu Sans"), panelArea);
        loop->RunUntilIdle();
    }
    // One press is a down and an up 40 ms apart at a single point; two presses make up the
    // double-click cases.
    void Press(int64_t at, int x, int y) {
        headless->InjectPointer(plat::EventType::PointerDown, x, y, at);
        headless->InjectPointer(plat::EventType::PointerUp, x, y, at + 40);
    }
};

}  // namespace

TEST(CrashScreen, ShowsTheLinesInBandsAndTheRestartTextBottomRight) {
    Screen screen({640, 200});
    const plat::Bitmap shot = screen.headless->Snapshot();
    EXPECT_TRUE(uitest::MatchesGolden(shot, "crash_screen", 8));
    // Red everywhere but the text, which is white.
    EXPECT_EQ(shot.At(630, 100), plat::Rgb(160, 0, 0));
    // Searches the lowest 18 rows of the right part of the screen for any white pixel, the colour
    // of the restart text.
    bool white = false;
    for (int x = 500; x < 640; ++x)
        for (int y = 182; y < 200; ++y) white |= shot.At(x, y) == plat::Rgb(255, 255, 255);
    EXPECT_TRUE(white) << "no restart text in the last band";
}

TEST(CrashScreen, EndsWithThreeOnADoubleClickOnly) {
    struct Case {
        const char* what;
        int64_t secondPressAfter;
        int secondX;
        bool ends;
    };
    // Only the second press varies: after 300 ms at the same point it ends the screen; 700 ms
    // later, or 40 pixels away, it does not.
    const Case cases[] = {
        {"double-click", 300, 100, true},
        {"second press too late", 700, 100, false},
        {"second press too far", 300, 140, false},
    };
    for (const Case& c : cases) {
        Screen screen({320, 120});
        const int64_t start = screen.loop->Now();
        screen.Press(start + 10, 100, 60);
        screen.Press(start + 10 + c.secondPressAfter, c.secondX, 60);
        // With auto-advance the fake clock moves while Run waits, so an unended screen runs out
        // its 5000 limit. Run returns 3 either way; only the elapsed time tells a double-click
        // from the time limit.
        screen.clock->SetAutoAdvance(true);
        // Without a double-click only the screen's own time limit ends it.
        EXPECT_EQ(screen.sod->Run(5000), 3) << c.what;
        EXPECT_EQ(screen.loop->Now() - start < 5000, c.ends) << c.what;
    }
}

// On a screen wider than the panel the screen covers the panel's area only, and its texts stand
// there: the first line at the panel's left, the restart text at its bottom right (it was at
// the screen's right edge).
TEST(CrashScreen, OnAWiderScreenItsTextsStayInThePanelsArea) {
    // The shown area is the panel's rectangle cut to the 960x240 screen. For example, x 500 plus
    // width 640 passes 960, leaving a width of 460. An area wholly off the screen, or none at all,
    // gives the whole screen.
    struct Case {
        const char* what;
        std::optional<plat::Rect> area;
        plat::Rect shown;
    } const cases[] = {
        {"panel at the screen's left", plat::Rect{0, 0, 640, 200}, {0, 0, 640, 200}},
        {"panel moved by its options", plat::Rect{200, 40, 640, 200}, {200, 40, 640, 200}},
        {"panel running off the screen", plat::Rect{500, 0, 640, 200}, {500, 0, 460, 200}},
        {"panel wholly off the screen", plat::Rect{2000, 0, 640, 200}, {0, 0, 960, 240}},
        {"no panel told", std::nullopt, {0, 0, 960, 240}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Screen screen({960, 240}, c.area);
        ASSERT_EQ(screen.sod->Area(), c.shown);
        const plat::Bitmap shot = screen.headless->Snapshot();
        // Each case's picture is saved as a PNG numbered by its index in the table.
        plat::SavePng(shot, std::string(JX_BINARY_DIR) + "/crash_screen_wide_" + std::to_string(&c - cases) + ".png");
        // Counts white pixels inside r, cut to the bounds of the shot.
        auto white = [&](const plat::Rect& r) {
            int n = 0;
            for (int y = std::max(0, r.y); y < std::min(shot.Height(), r.Bottom()); ++y)
                for (int x = std::max(0, r.x); x < std::min(shot.Width(), r.Right()); ++x)
                    n += shot.At(x, y) == plat::Rgb(255, 255, 255);
            return n;
        };
        const plat::Rect& a = c.shown;
        EXPECT_EQ(shot.At(a.x + a.w / 2, a.y + a.h / 2), plat::Rgb(160, 0, 0));
        // The first line's text must reach into the first 60 pixels of the area's top band.
        EXPECT_GT(white({a.x, a.y, 60, ZKFsod::kBandHeight}), 0) << "first line";
        EXPECT_GT(white({a.Right() - 140, a.Bottom() - ZKFsod::kBandHeight, 140, ZKFsod::kBandHeight}), 0)
            << "restart text";
        // Outside the area nothing of the screen's.
        const plat::Rect outside[] = {
            {0, 0, a.x, 240}, {a.Right(), 0, 960 - a.Right(), 240}, {0, a.Bottom(), 960, 240}};
        for (const plat::Rect& r : outside)
            for (int y = r.y; y < std::min(240, r.Bottom()); ++y)
                for (int x = r.x; x < std::min(960, r.Right()); ++x)
                    ASSERT_EQ(shot.At(x, y), plat::Rgb(0, 0, 0)) << x << "," << y;
    }
}

// The option is x,y,w,h with a negative position allowed. A missing number, a zero or negative
// size, trailing characters or non-numbers all give nullopt.
TEST(CrashScreen, TheAreaOptionIsFourNumbersWithASize) {
    EXPECT_EQ(ParseCrashArea("0,0,1920,1080"), (plat::Rect{0, 0, 1920, 1080}));
    EXPECT_EQ(ParseCrashArea("-10,5,800,600"), (plat::Rect{-10, 5, 800, 600}));
    for (const char* bad : {"", "1,2,3", "0,0,0,1080", "0,0,1920,-1", "0,0,1920,1080x", "a,b,c,d"})
        EXPECT_EQ(ParseCrashArea(bad), std::nullopt) << bad;
}
