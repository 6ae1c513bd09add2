#include <SDL2/SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/display/DisplayBackendFactory.h"
#include "platform/display/EventLoop.h"
#include "platform/display/InputClock.h"
#include "platform/display/SdlBackend.h"
#include "tests/platform/display/DemoScene.h"
#include "tests/platform/display/X11Messages.h"
#include "tests/platform/display/XScreenGrab.h"
#include "tests/platform/display/XvfbServer.h"
#include "tests/platform/gfx/GoldenImage.h"

extern char** environ;

using namespace plat;

namespace {

void PushFinger(Uint32 type, SDL_FingerID finger, float x, float y) {
    SDL_Event ev{};
    ev.type = type;
    ev.tfinger.touchId = 1;
    ev.tfinger.fingerId = finger;
    ev.tfinger.x = x;
    ev.tfinger.y = y;
    SDL_PushEvent(&ev);
}

void PushKey(SDL_Keycode sym, Uint16 mod = 0) {
    SDL_Event ev{};
    ev.type = SDL_KEYDOWN;
    ev.key.keysym.sym = sym;
    ev.key.keysym.mod = mod;
    SDL_PushEvent(&ev);
}

void PushDrop(Uint32 type, const char* file) {
    SDL_Event ev{};
    ev.type = type;
    ev.drop.file = file ? SDL_strdup(file) : nullptr;
    SDL_PushEvent(&ev);
}

struct DummyVideo : ::testing::Test {
    void SetUp() override { setenv("SDL_VIDEODRIVER", "dummy", 1); }
    void TearDown() override { unsetenv("SDL_VIDEODRIVER"); }
};

}  // namespace

TEST_F(DummyVideo, TranslatesFingersKeysTextAndDrops) {
    auto sdl = SdlBackend::Open({true, {400, 200}, "test"});
    ASSERT_TRUE(sdl) << "SDL dummy video driver unavailable";
    SdlBackend* backend = sdl.get();
    EventLoop loop(std::move(sdl));
    Window w(loop, {0, 0, 400, 200});
    w.Show(true);
    loop.SetMainWindow(&w);
    std::vector<std::string> got;
    w.callbacks.onPointer = [&](const Event& e) {
        got.push_back("p" + std::to_string(int(e.type)) + ":" + std::to_string(e.pos.x) + "," +
                      std::to_string(e.pos.y));
    };
    w.callbacks.onKey = [&](const Event& e) {
        got.push_back(e.type == EventType::Char ? "c" + std::to_string(uint32_t(e.ch))
                                                : "k" + std::to_string(int(e.key)));
    };
    w.callbacks.onDrop = [&](const Event& e) {
        got.push_back("drop" + std::to_string(e.files.size()) + e.files.back());
    };

    PushFinger(SDL_FINGERDOWN, 5, 0.5f, 0.5f);
    PushFinger(SDL_FINGERDOWN, 6, 0.1f, 0.1f);  // a second finger is ignored
    PushFinger(SDL_FINGERMOTION, 6, 0.2f, 0.2f);
    PushFinger(SDL_FINGERMOTION, 5, 0.25f, 0.5f);
    PushFinger(SDL_FINGERUP, 5, 0.25f, 0.5f);
    PushKey(SDLK_F3);
    PushKey(SDLK_BACKSPACE);
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    std::strcpy(text.text.text, "\xC3\xA9");
    SDL_PushEvent(&text);
    PushDrop(SDL_DROPBEGIN, nullptr);
    PushDrop(SDL_DROPFILE, "/tmp/a.tif");
    PushDrop(SDL_DROPTEXT, "dragged words");  // not a file: ignored, and not leaked
    PushDrop(SDL_DROPFILE, "/tmp/b.tif");
    PushDrop(SDL_DROPCOMPLETE, nullptr);
    int64_t before = loop.Now();
    loop.RunUntilIdle();
    EXPECT_EQ(got, (std::vector<std::string>{"p0:200,100", "p1:100,100", "p2:100,100", "k3", "k15", "c8", "c233",
                                             "drop2/tmp/b.tif"}));
    // A post from another thread wakes a loop waiting in SDL.
    std::thread poster([&] { loop.RequestEndLoop(w.Id(), 4); });
    EXPECT_EQ(loop.RunModal(w), 4);
    poster.join();
    EXPECT_GE(loop.Now(), before);

    // Presenting fills the streaming texture.
    Bitmap drawing(400, 200, Rgb(10, 200, 30));
    w.Flush(drawing, drawing.Bounds());
    loop.RunUntilIdle();
    Bitmap shown = backend->ReadScreen();
    ASSERT_EQ(shown.GetSize(), (Size{400, 200}));
    EXPECT_EQ(shown.At(200, 100) & 0x00FFFFFFu, Rgb(10, 200, 30) & 0x00FFFFFFu);
    backend->SetCursor(CursorShape::SizeNWSE);
    backend->ShowCursor(false);
}

// Times of a clock read alongside (SDL's ticks) and of one that is not (the X server's), read
// in batches after a stall: each keeps its distance from the others, none lies in the future.
TEST(InputClock, MapsSourceTimesOntoTheLoopClock) {
    EXPECT_EQ(InputClock::FromTicks(1000, 1400, 5000), 4600);
    EXPECT_EQ(InputClock::FromTicks(0xFFFFFF00u, 0x100u, 5000), 5000 - 0x200);  // across the wrap
    EXPECT_EQ(InputClock::FromTicks(1401, 1400, 5000), 5000);                   // taken just after

    InputClock server;
    EXPECT_EQ(server.FromServer(777, 9000), 9000);  // nothing observed yet
    const struct {
        std::vector<uint32_t> batch;  // stamps read together
        int64_t now;
        std::vector<int64_t> want;
    } batches[] = {
        // After a 400 ms stall: taps 100 ms apart, then 400 ms apart.
        {{70000, 70100, 70200, 70600}, 10600, {10000, 10100, 10200, 10600}},
        // Read promptly: the offset stays.
        {{71000}, 11000, {11000}},
        // Read 300 ms late: still its own time.
        {{71200}, 11500, {11200}},
        {{0}, 11600, {11600}},  // "current time"
    };
    for (const auto& b : batches) {
        for (uint32_t s : b.batch) server.Observe(s, b.now);
        for (size_t i = 0; i < b.want.size(); ++i) EXPECT_EQ(server.FromServer(b.batch[i], b.now), b.want[i]);
    }
    // The server's 32-bit clock wraps: the stamps either side keep their 32 ms.
    InputClock wrapping;
    wrapping.Observe(0xFFFFFF00u, 1000);
    wrapping.Observe(0xFFFFFFF0u, 1240);
    wrapping.Observe(0x10u, 1272);
    EXPECT_EQ(wrapping.FromServer(0x10u, 1272), 1272);
    EXPECT_EQ(wrapping.FromServer(0xFFFFFFF0u, 1272), 1240);
    // A server clock 5 ms slow after 10 s is followed: a prompt reading is not put in the past.
    InputClock drifting;
    drifting.Observe(1000, 100000);
    drifting.Observe(11000 - 5, 110000);
    EXPECT_EQ(drifting.FromServer(11000 - 5, 110000), 110000);
}

// Presses the X server stamped 100 ms and 400 ms apart, read in one batch after a stall: the
// loop gets them with those distances, not all at the moment it read them.
TEST_F(DummyVideo, PressesReadInOneBatchKeepTheXServersTimes) {
    auto sdl = SdlBackend::Open({true, {400, 200}, "test"});
    ASSERT_TRUE(sdl) << "SDL dummy video driver unavailable";
    EventLoop loop(std::move(sdl));
    Window w(loop, {0, 0, 400, 200});
    w.Show(true);
    loop.SetMainWindow(&w);
    std::vector<int64_t> downs, keys;
    w.callbacks.onPointer = [&](const Event& e) {
        if (e.type == EventType::PointerDown) downs.push_back(e.time);
    };
    w.callbacks.onKey = [&](const Event& e) {
        if (e.type == EventType::KeyDown) keys.push_back(e.time);
    };
    auto button = [](bool down, uint32_t serverTime) {
        x11test::PushButtonMessage(down, serverTime);
        SDL_Event ev{};
        ev.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        ev.button.which = 0;
        ev.button.button = SDL_BUTTON_LEFT;
        ev.button.x = 50;
        ev.button.y = 50;
        SDL_PushEvent(&ev);
    };
    for (uint32_t t : {20000u, 20100u, 20500u}) {
        button(true, t);
        button(false, t + 40);
    }
    x11test::PushKeyMessage(20600);
    PushKey(SDLK_F2);
    loop.RunUntilIdle();
    ASSERT_EQ(downs.size(), 3u);
    EXPECT_EQ(downs[1] - downs[0], 100);
    EXPECT_EQ(downs[2] - downs[1], 400);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0] - downs[2], 100);
    EXPECT_LE(keys[0], loop.Now());
}

TEST_F(DummyVideo, TouchMatrixRotatesTheGlass) {
    SdlOptions options{true, {101, 51}, "test"};
    options.touchMatrix = {0, 1, 0, -1, 0, 1};  // glass mounted a quarter turn round
    auto sdl = SdlBackend::Open(options);
    ASSERT_TRUE(sdl);
    PushFinger(SDL_FINGERDOWN, 1, 0.0f, 0.5f);
    PushFinger(SDL_FINGERUP, 1, 1.0f, 0.0f);
    std::vector<Event> events;
    sdl->Pump(events, 5);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].pos, (Point{50, 50}));
    EXPECT_EQ(events[1].pos, (Point{0, 0}));
    // Stamped when SDL queued it, a tick or more before the pump on a loaded machine: never later.
    EXPECT_LE(events[1].time, 5);
}

TEST_F(DummyVideo, ScaledWindowMapsThePointerBackToScreenPixels) {
    SdlOptions options{true, {400, 200}, "test"};
    options.windowScale = 0.5f;
    auto sdl = SdlBackend::Open(options);
    ASSERT_TRUE(sdl);
    EXPECT_EQ(sdl->ScreenSize(), (Size{400, 200}));
    // The renderer maps only events of its own window, the one window open now.
    Uint32 windowId = 0;
    for (Uint32 id = 1; id < 1000 && !windowId; ++id)
        if (SDL_GetWindowFromID(id)) windowId = id;
    SDL_Event ev{};
    ev.type = SDL_MOUSEBUTTONDOWN;
    ev.button.windowID = windowId;
    ev.button.button = SDL_BUTTON_LEFT;
    ev.button.x = 100;
    ev.button.y = 50;
    SDL_PushEvent(&ev);
    ev.button.which = SDL_TOUCH_MOUSEID;  // synthesised from touch: ignored
    SDL_PushEvent(&ev);
    std::vector<Event> events;
    sdl->Pump(events, 0);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].pos, (Point{200, 100}));
}

TEST_F(DummyVideo, FactoryFallsBackToHeadless) {
    setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
    auto b = CreateDisplayBackend({false, false, {320, 240}});
    EXPECT_STREQ(b->Name(), "headless");
    EXPECT_EQ(b->ScreenSize(), (Size{320, 240}));
    EXPECT_STREQ(CreateDisplayBackend({true, false, {}})->Name(), "headless");
}

TEST(SdlOnX11, DemoSceneScreenshotMatchesGolden) {
    const Size size{640, 360};
    xtest::XvfbServer server;
    if (!server.Start(size)) GTEST_SKIP() << "Xvfb is not available";
    // Restored however the test ends, so later tests in this process see no dead display.
    struct EnvironmentRestore {
        ~EnvironmentRestore() {
            unsetenv("SDL_VIDEODRIVER");
            unsetenv("DISPLAY");
        }
    } restore;
    setenv("DISPLAY", server.Display().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    {
        auto sdl = SdlBackend::Open({false, size, "jovarex"});
        ASSERT_TRUE(sdl);
        EXPECT_EQ(sdl->VideoDriver(), "x11");
        EventLoop loop(std::move(sdl));
        demo::DemoScene scene(size);
        scene.Draw();
        auto windows = scene.Show(loop);
        loop.RunUntilIdle();
        // Let the server map the window and take the frame; present again after an expose.
        for (int i = 0; i < 20; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            loop.RunUntilIdle();
        }
        Bitmap shot(size.width, size.height);
        ASSERT_TRUE(GrabXScreen(server.Display(), size.width, size.height, shot.Data()));
        SavePng(shot, std::string(JX_BINARY_DIR) + "/demo_scene_xvfb.png");
        EXPECT_TRUE(golden::MatchesGolden(shot, "demo_scene", 24, 200));
    }
}
