// The crash screen on the headless back end: what it shows, and what ends it.
#include <gtest/gtest.h>

#include "framework/ui/crash/ZKFsod.h"
#include "platform/display/FakeClock.h"
#include "platform/display/HeadlessBackend.h"
#include "tests/framework/ui/GoldenImage.h"

using namespace zkf;

namespace {

const std::vector<std::string> kLines = {"FATAL ERROR: EXCEPTION_ACCESS_VIOLATION (WRITE)",
                                         "    (anonymous namespace)::StoreLine(int):42", "    main"};

struct Screen {
    plat::HeadlessBackend* headless = nullptr;
    std::shared_ptr<plat::FakeClock> clock = std::make_shared<plat::FakeClock>();
    std::unique_ptr<plat::EventLoop> loop;
    std::unique_ptr<ZKFsod> sod;

    explicit Screen(plat::Size size) {
        auto backend = std::make_unique<plat::HeadlessBackend>(size);
        headless = backend.get();
        loop = std::make_unique<plat::EventLoop>(std::move(backend), clock);
        sod = std::make_unique<ZKFsod>(*loop, kLines, ZKFsod::CreateFont("DejaVu Sans"));
        loop->RunUntilIdle();
    }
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
        screen.clock->SetAutoAdvance(true);
        // Without a double-click only the screen's own time limit ends it.
        EXPECT_EQ(screen.sod->Run(5000), 3) << c.what;
        EXPECT_EQ(screen.loop->Now() - start < 5000, c.ends) << c.what;
    }
}
