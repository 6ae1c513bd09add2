#pragma once
// A headless panel with the program's monitor set on F1-F3, and a small automation world on the
// fake automation clock: two simulated drives with PDO monitor tables, two PID controllers and
// two step trackers, with statistics from a scripted run of the loop.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include "framework/automation/cycle/ZKFauto.h"
#include "framework/automation/cycle/ZKFautoState.h"
#include "framework/automation/drives/ZKFfb.h"
#include "framework/automation/monitors/MonitorSet.h"
#include "framework/automation/pid/ZKFpid.h"
#include "tests/framework/automation/automation_support.h"
#include "tests/framework/ui/panel_fixture.h"

namespace zkf::test {

inline ::testing::AssertionResult MatchesMonitorGolden(const plat::Bitmap& actual, const std::string& name) {
    std::string path = std::string(JX_SOURCE_DIR) + "/tests/framework/automation/golden/" + name + ".png";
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
    if (off > 200) {
        plat::SavePng(actual, std::string(JX_BINARY_DIR) + "/" + name + ".actual.png");
        return ::testing::AssertionFailure() << off << " pixels differ from " << path;
    }
    return ::testing::AssertionSuccess();
}

class MonitoredDrive : public ZKFfb {
public:
    MonitoredDrive(ACC_FIELDBUS& bus, const char* name, const char* keyword = "virtual_can:")
        : ZKFfb(bus, name, keyword, 0) {
        bus.AddRxPdo(Device(), &rxImage, 0, 0);
        bus.AddTxPdo(Device(), &txImage, 0);
        ACC_DEV* d = Device();
        const PdoMonitorEntry table[] = {{100, "Inputs"},  {101, &d->rx[0]}, {1, "Door closed"}, {1, "Guard"},
                                         {-8, "Speed"},    {6, nullptr},     {16, "Count"},      {100, "Outputs"},
                                         {111, &d->tx[0]}, {1, "Lamp"},      {1, "Pump"},        {16, "Setpoint"},
                                         {0, nullptr}};
        SetPdoMonitorTable(table, std::size(table));
    }
    uint64_t rxImage = 0;
    uint64_t txImage = 0;
};

struct AutomationWorld {
    FlagsReset flags;
    FakeClock clock;
    AutomationTiming timing = [] {
        AutomationTiming t;
        t.beforeLoopMs = 0;
        t.loopExitMs = 0;
        return t;
    }();
    ACC_FIELDBUS bus{clock, timing};
    ZKFauto automation{bus};
    MonitoredDrive feeder{bus, "Feeder"};
    MonitoredDrive winder{bus, "Winder"};
    ZKFpid tension{"Tension"};
    ZKFpid heater{"Heater"};
    ZKFautoState job{"Job", {"Idle", "Loading", "Printing"}};
    ZKFautoState head{"Head", {"Parked", "Cleaning"}};

    AutomationWorld() {
        automation.AddDrive(&feeder);
        automation.AddDrive(&winder);
        // Speed -3, Count 1234, the door closed.
        feeder.Device()->rx[0].value = 1 | uint64_t(0xFD) << 2 | uint64_t(1234) << 16;
        feeder.txImage = 1 | uint64_t(500) << 2;
        winder.txImage = 2;
        job.SetState(2);
        tension.SetEnabled(1);
        tension.kp = 1.5;
        tension.ki = 0.05;
    }
    // 5001 cycles of 2 ms on the fake clock: one 10 s statistics window closes.
    void Run() {
        TheAutomationFlags().debugAuto = true;
        automation.SetDebugFile("/nonexistent-folder/debug.dat");
        std::promise<void> finished;
        automation.SetWaiterFactory([this, &finished](int32_t, int) {
            return std::make_unique<ScriptedWaiter>(
                [](uint64_t cycle) {
                    return ScriptedWaiter::Step{(cycle % 100 == 99 ? 12 : 2) * kAutoTicksPerMs, CycleWake::Timer};
                },
                5001, [this] { automation.Stop(); }, [&finished] { finished.set_value(); });
        });
        ASSERT_TRUE(automation.Start());
        finished.get_future().wait();
        automation.Stop();
        // The loop empties the drive list on its way out; the monitors list what is there.
        automation.AddDrive(&feeder);
        automation.AddDrive(&winder);
    }
    // Samples of the tension loop, one every 100 ms of the stopwatch's fake ticks.
    void StepTension(int samples) {
        for (int i = 0; i < samples; ++i) {
            FakeClock::Advance(100 * kAutoTicksPerMs);
            tension.setPoint = 40;
            tension.input = 40 * (1.0 - 1.0 / (1 + 0.05 * i)) + (i % 7) * 0.5;
            tension.Compute();
        }
    }
};

struct MonitorFixture : uitest::PanelFixture {
    std::unique_ptr<MonitorSet> monitors;

    void SetUp() override {
        PanelFixture::SetUp();
        monitors = std::make_unique<MonitorSet>();
        panel->hooks.toggleMonitor = [this](int key) { monitors->Toggle(key); };
        At(Now() + 10);
    }
    void TearDown() override {
        monitors.reset();  // their windows before the loop
        PanelFixture::TearDown();
    }
    void Key(plat::Key key, uint32_t modifiers = 0) {
        headless->InjectKey(key, Now() + 10, true, modifiers);
        headless->InjectKey(key, Now() + 20, false, modifiers);
        At(Now() + 20);
    }
    // A click at a point of a monitor's client area.
    void Click(const HUDwnd& hud, int x, int y, bool ctrl = false) {
        plat::Rect r = hud.ScreenRect();
        int64_t t = Now() + 1000;
        if (ctrl) headless->InjectKey(plat::Key::Control, t - 1, true);
        Down(r.x + x, r.y + y, t);
        Up(r.x + x, r.y + y, t + 10);
        if (ctrl) {
            headless->InjectKey(plat::Key::Control, t + 11, false);
            At(t + 11);
        }
    }
    plat::Bitmap Shot(const HUDwnd& hud) {
        At(Now() + 1000);
        plat::Rect r = hud.ScreenRect();
        plat::Bitmap screen = headless->Snapshot();
        plat::Bitmap out(r.w, r.h, plat::Rgb(0, 0, 0));
        plat::Canvas(out).Copy({0, 0}, screen, r);
        return out;
    }
};

}  // namespace zkf::test
