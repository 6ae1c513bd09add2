#pragma once
// A panel on the headless display with a fake clock, drawing with the default skin's images and
// DejaVu fonts (a test skin beside the default one), so snapshots are the same on every machine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/application/ZKFapp.h"
#include "framework/ui/panel/ZKFpanel.h"
#include "platform/display/EventLoop.h"
#include "platform/display/FakeClock.h"
#include "platform/display/HeadlessBackend.h"
#include "platform/gfx/ImageCodecs.h"

namespace uitest {

// Goldens of the toolkit live beside its tests; JX_UPDATE_GOLDEN=1 rewrites them.
inline ::testing::AssertionResult MatchesUiGolden(const plat::Bitmap& actual, const std::string& name) {
    std::string path = std::string(JX_SOURCE_DIR) + "/tests/framework/ui/golden/" + name + ".png";
    const char* update = std::getenv("JX_UPDATE_GOLDEN");
    if (update && std::string(update) == "1") {
        plat::SavePng(actual, path);
        return ::testing::AssertionSuccess();
    }
    plat::BitmapPtr expected = plat::LoadImageFile(path);
    if (!expected || expected->GetSize() != actual.GetSize())
        return ::testing::AssertionFailure() << "no golden of that size: " << path;
    int off = 0;
    for (int y = 0; y < actual.Height(); ++y)
        for (int x = 0; x < actual.Width(); ++x) {
            plat::Pixel a = actual.At(x, y), e = expected->At(x, y);
            for (int s = 0; s < 32; s += 8)
                if (std::abs(int((a >> s) & 0xFF) - int((e >> s) & 0xFF)) > 24) {
                    ++off;
                    break;
                }
        }
    // Font rasterisers of other versions move a few edge pixels.
    if (off > 400) {
        plat::SavePng(actual, std::string(JX_BINARY_DIR) + "/" + name + ".actual.png");
        return ::testing::AssertionFailure() << off << " pixels differ from " << path;
    }
    return ::testing::AssertionSuccess();
}

class RecordingPanel : public zkf::ZKFpanel {
public:
    ~RecordingPanel() override { StopCommandThread(); }
    void OnPress(bool bg, int x, int y) override { Note("press", bg, x, y); }
    void OnLongPress(bool bg, int x, int y) override { Note("long", bg, x, y); }
    void OnRelease(bool bg, int x, int y) override { Note("release", bg, x, y); }
    void OnDoubleClick(bool bg, int x, int y) override { Note("double", bg, x, y); }
    void OnUserTimer(int id) override { log.push_back("timer" + std::to_string(id)); }
    // Asynchronous commands run on the command thread while the test reads `log`, so they are
    // noted apart under a lock.
    void OnCommand(uint32_t id, uint64_t param, bool async) override {
        if (async) {
            std::lock_guard lock(asyncMutex);
            asyncLog.push_back("async" + std::to_string(id));
        } else {
            log.push_back("command" + std::to_string(id));
        }
        if (onCommand) onCommand(id, async);
    }
    bool OnCharFirst(uint32_t key) override { return key == claimed; }
    void Note(const char* what, bool bg, int x, int y) {
        log.push_back(std::string(what) + (bg ? " bg " : " widget ") + std::to_string(x) + "," + std::to_string(y));
    }
    std::vector<std::string> log;
    std::mutex asyncMutex;
    std::vector<std::string> asyncLog;
    std::function<void(uint32_t, bool)> onCommand;
    uint32_t claimed = 0;
};

// A program folder with the "Test" skin, made afresh once per test process: a folder an earlier
// process of the same pid left behind may link another checkout's default skin (since removed)
// or hold what its tests wrote there.
inline std::string TestSkinRoot() {
    namespace fs = std::filesystem;
    static const fs::path root = [] {
        const fs::path folder = fs::temp_directory_path() / ("ui_skin_" + std::to_string(getpid()));
        std::error_code ec;
        fs::remove_all(folder, ec);
        fs::create_directories(folder / "Skins" / "Test");
        fs::create_directory_symlink(fs::path(JX_SOURCE_DIR) / "data" / "Skins" / "Default",
                                     folder / "Skins" / "Default", ec);
        std::ofstream(folder / "Skins" / "Test" / "Fonts.txt")
            << "DEFAULT,DejaVu Sans,20\nTINY,DejaVu Sans,13\nSMALL,DejaVu Sans,16\nMEDIUM,DejaVu Sans,22\n"
               "BIG,DejaVu Sans,28\nHUGE,DejaVu Sans,40\nBOOT,DejaVu Sans,24\n";
        return folder;
    }();
    return root.string();
}

struct PanelFixture : ::testing::Test {
    std::shared_ptr<plat::FakeClock> clock = std::make_shared<plat::FakeClock>(1000);
    plat::HeadlessBackend* headless = nullptr;
    std::unique_ptr<plat::EventLoop> loop;
    std::unique_ptr<RecordingPanel> panel;
    // A fixture may start the panel with other options (set before SetUp).
    std::string commandLine = "jovarex -xlog=0 -showcursor";

    void SetUp() override {
        auto backend = std::make_unique<plat::HeadlessBackend>(plat::Size{1920, 1080});
        headless = backend.get();
        loop = std::make_unique<plat::EventLoop>(std::move(backend), clock);
        panel = std::make_unique<RecordingPanel>();
        panel->SetSize(1920, 1080, 24, 18);
        panel->SetProgramRoot(TestSkinRoot());
        panel->SetSkin("Test");
        zkf::CommandLine cl;
        cl.text = commandLine;
        ASSERT_TRUE(panel->CreatePanelWindow(*loop, cl));
    }
    void TearDown() override {
        panel.reset();
        loop.reset();
    }
    int64_t Now() const { return clock->NowMs(); }
    void At(int64_t ms) {
        if (ms > Now()) clock->Advance(ms - Now());
        loop->RunUntilIdle();
    }
    void Down(int x, int y, int64_t t) {
        headless->InjectPointer(plat::EventType::PointerDown, x, y, t);
        At(t);
    }
    void Move(int x, int y, int64_t t) {
        headless->InjectPointer(plat::EventType::PointerMove, x, y, t);
        At(t);
    }
    void Up(int x, int y, int64_t t) {
        headless->InjectPointer(plat::EventType::PointerUp, x, y, t);
        At(t);
    }
};

}  // namespace uitest
