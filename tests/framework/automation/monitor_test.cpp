/*
 * Checks the on-screen monitor windows (automation, phase, gateway, PID and drive) and the HTML
 * and JSON text their static writers produce. It also checks the field decoder. MonitorFixture
 * supplies key presses, clicks, screenshots and golden comparisons. Tests without an automation
 * object check that the monitors open empty and that the feeds hold only a closing element.
 * LiveMonitorFixture builds and runs an AutomationWorld after the base setup and destroys it after
 * the monitors, so rows, feeds and forcing act on live controllers and drives. Clicks aim at row n
 * with y = 20 + 14 * n + 5.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "framework/automation/monitors/ZKFdrvMonitor.h"
#include "framework/automation/monitors/ZKFdrvMonitorEditBox.h"
#include "framework/automation/monitors/ZKFpidMonitor.h"
#include "framework/http/resources/ZKFhttpresource.h"
#include "framework/ui/logwnd/ZKFlogwnd.h"
#include "tests/framework/automation/monitor_fixture.h"

namespace zkf::test {
namespace {

// Adds nothing to ZKFhttpresource, so the static WriteJson and WriteHtml writers can fill it and
// Page() hands back the text.
class FeedPage : public ZKFhttpresource {};

// Renders into a fresh page on every call, so a later call reflects counters changed since an
// earlier one.
std::string AutoFeed() {
    FeedPage page;
    ZKFautoMonitor::WriteJson(page);
    return page.Page();
}

TEST_F(MonitorFixture, WithoutAnAutomationObjectFunctionKeysAndLogButtonsOpenEmptyMonitors) {
    ASSERT_EQ(TheAuto(), nullptr);
    Key(plat::Key::F1);
    ASSERT_TRUE(monitors->automation.IsOpen());
    // The x offset is 1920 - 250 - 10 = 1660: the monitor's 250 px width and a 10 px margin are
    // taken from 1920, while y keeps the same 10 px margin.
    EXPECT_EQ(monitors->automation.ScreenRect(), (plat::Rect{1920 - 250 - 10, 10, 250, 165}));
    EXPECT_TRUE(MatchesMonitorGolden(Shot(monitors->automation), "auto_monitor_empty"));
    Key(plat::Key::F2);
    ASSERT_TRUE(monitors->phase.IsOpen());
    EXPECT_EQ(monitors->phase.ScreenRect(), (plat::Rect{10, 10, 260, 25}));
    Key(plat::Key::F3);
    ASSERT_TRUE(monitors->gateway.IsOpen());
    // The height is a 25 px title plus 17 rows of 14 px: 25 + 238 = 263.
    EXPECT_EQ(monitors->gateway.ScreenRect(), (plat::Rect{100, 100, 200, 25 + 14 * 17}))
        << "one column wide without a CPU, so its title and close mark show";
    EXPECT_TRUE(MatchesMonitorGolden(Shot(monitors->gateway), "gateway_monitor_empty"));
    // A second press of each key toggles its monitor closed again.
    for (plat::Key k : {plat::Key::F1, plat::Key::F2, plat::Key::F3}) Key(k);
    EXPECT_FALSE(monitors->automation.IsOpen() || monitors->phase.IsOpen() || monitors->gateway.IsOpen());

    // The log window's buttons 1-3 reach the same monitors.
    ZKFlog log((std::filesystem::temp_directory_path() / "monitor_test").string());
    ZKFlogwnd wnd(*panel, log);
    wnd.Attach();
    panel->DockLogWindow();
    At(Now());
    panel->ShowLogWindow();
    At(Now() + 100);
    // Each monitor is closed again before the next tap: the open one may lie over the buttons.
    HUDwnd* opened[] = {&monitors->automation, &monitors->phase, &monitors->gateway};
    for (int slot : {1, 2, 3}) {
        // Button rects are relative to the log window, so the window's screen origin is added to
        // reach the centre of each button in screen coordinates.
        plat::Rect r = wnd.Button(slot).Rect(), w = wnd.PlatformWindow()->ScreenRect();
        // Each tap is timed 1000 after the current time, with the release 10 later, so it counts
        // as one press and release.
        int64_t t = Now() + 1000;
        Down(w.x + r.x + r.w / 2, w.y + r.y + r.h / 2, t);
        Up(w.x + r.x + r.w / 2, w.y + r.y + r.h / 2, t + 10);
        EXPECT_TRUE(opened[slot - 1]->IsOpen()) << slot;
        // Toggle takes the same slot number as the button, and opened[slot - 1] is the monitor
        // that slot reaches.
        monitors->Toggle(slot);
        EXPECT_FALSE(opened[slot - 1]->IsOpen()) << slot;
    }
}

// Runs without the fixture, so only the static writers are exercised and no window opens.
TEST(MonitorFeed, WithoutAnAutomationObjectTheFeedsHoldOnlyTheirClosingElement) {
    ASSERT_EQ(TheAuto(), nullptr);
    const char* empty = "{\r\n\"pair\": [\r\n{ \"id\" : \"l0\", \"val\" : \"\" }\r\n\r\n]\r\n\r\n}\r\n";
    EXPECT_EQ(AutoFeed(), empty);
    FeedPage phase;
    ZKFphaseMonitor::WriteJson(phase);
    EXPECT_EQ(phase.Page(), empty);
    FeedPage rows;
    ZKFautoMonitor::WriteHtml(rows);
    // The HTML still lists the fixed rows, with Total SDO at id l8, even without an automation
    // object, but it has no PID section.
    EXPECT_NE(rows.Page().find("<td style='width:150px;'>Total SDO:</td><td style='width:90px;' id='l8'>"),
              std::string::npos);
    EXPECT_EQ(rows.Page().find("PID monitor"), std::string::npos);
}

struct LiveMonitorFixture : MonitorFixture {
    std::unique_ptr<AutomationWorld> world;
    void SetUp() override {
        MonitorFixture::SetUp();
        // The world is created after the base setup has built the monitors, and Run starts it
        // before any test body reads statistics.
        world = std::make_unique<AutomationWorld>();
        world->Run();
    }
    void TearDown() override {
        MonitorFixture::TearDown();  // the monitors before what they show
        world.reset();
    }
};

TEST_F(LiveMonitorFixture, AutomationMonitorShowsTheRunAndItsRowsOpenPidAndDriveMonitors) {
    Key(plat::Key::F1);
    ZKFautoMonitor& m = monitors->automation;
    ASSERT_TRUE(m.IsOpen());
    // 6 statistics, blank, title, 2 PIDs, blank, title, 2 totals, spare, 2 drives.
    EXPECT_EQ(m.ScreenRect().h, 25 + 14 * (2 + 12 + 2));
    // RowEntry maps a row to the action a click there takes: rows 4 and 5 reset statistics, rows 8
    // and 9 open the PIDs in order, and rows 14 and 15 open the drives.
    EXPECT_EQ(m.RowEntry(4), ZKFautoMonitor::kResetMaxAverage);
    EXPECT_EQ(m.RowEntry(5), ZKFautoMonitor::kResetMaxCycle);
    EXPECT_EQ(m.RowEntry(8), ZKFautoMonitor::kPidEntry + 0);
    EXPECT_EQ(m.RowEntry(9), ZKFautoMonitor::kPidEntry + 1);
    EXPECT_EQ(m.RowEntry(14), ZKFautoMonitor::kDriveEntry + 0);
    EXPECT_EQ(m.RowEntry(15), ZKFautoMonitor::kDriveEntry + 1);
    // A row past the map yields 0, the value with no action.
    EXPECT_EQ(m.RowEntry(64), 0) << "beyond the map";
    EXPECT_TRUE(MatchesMonitorGolden(Shot(m), "auto_monitor_live"));

    ASSERT_GT(world->automation.Statistics().maxCycleTicks.load(), 0);
    ASSERT_GT(world->automation.Statistics().maxAverageMs.load(), 0.0f);
    // y = 20 + 70 + 5 = 95 lands on row 5, so only the max cycle resets; max average is checked to
    // survive before row 4 (y = 81) clears it.
    Click(m, 100, 20 + 14 * 5 + 5);
    EXPECT_EQ(world->automation.Statistics().maxCycleTicks.load(), 0);
    EXPECT_GT(world->automation.Statistics().maxAverageMs.load(), 0.0f);
    Click(m, 100, 20 + 14 * 4 + 5);
    EXPECT_EQ(world->automation.Statistics().maxAverageMs.load(), 0.0f);

    // Row 8 (y = 137) maps to kPidEntry + 0, so PidMonitor(0) is the one it opens, bound to the
    // tension controller.
    Click(m, 100, 20 + 14 * 8 + 5);  // Tension
    ZKFpidMonitor* pid = m.PidMonitor(0);
    ASSERT_TRUE(pid && pid->IsOpen());
    EXPECT_EQ(pid->ScreenRect(), (plat::Rect{60, 60, 520, 207}));
    EXPECT_EQ(pid->Controller(), &world->tension);
    // Row 15 (y = 235) maps to kDriveEntry + 1, the second drive; its monitor is 25 + 14 * 6 = 109
    // px high for six rows.
    Click(m, 100, 20 + 14 * 15 + 5);  // Winder
    ZKFdrvMonitor* drive = m.DriveMonitor(1);
    ASSERT_TRUE(drive && drive->IsOpen());
    EXPECT_EQ(drive->Drive(), &world->winder);
    EXPECT_EQ(drive->ScreenRect(), (plat::Rect{120, 120, 320, 25 + 14 * 6}));
    Click(m, 100, 20 + 14 * 15 + 5);
    EXPECT_FALSE(drive->IsOpen()) << "the row toggles its monitor";
    Click(m, 100, 20 + 14 * 8 + 5);
    EXPECT_FALSE(pid->IsOpen());
    // Indexes past the PID and drive lists give nullptr instead of a monitor.
    EXPECT_EQ(m.PidMonitor(32), nullptr);
    EXPECT_EQ(m.DriveMonitor(64), nullptr);
}

TEST_F(LiveMonitorFixture, FeedIdsMatchTheRowsAndNamesAreEscaped) {
    FeedPage rows;
    ZKFautoMonitor::WriteHtml(rows);
    const std::string html = rows.Page();
    for (const char* cell :
         {"Tension:</td><td style='width:90px;' id='l8'>", "Heater:</td><td style='width:90px;' id='l9'>",
          "Total SDO:</td><td style='width:90px;' id='l11'>", "Total PDO:</td><td style='width:90px;' id='l12'>",
          "Feeder:</td><td style='width:90px;' id='l13'>", "Winder:</td><td style='width:90px;' id='l14'>"})
        EXPECT_NE(html.find(cell), std::string::npos) << cell;
    const std::string feed = AutoFeed();
    const AutoStatisticsSnapshot s = world->automation.Statistics().Snapshot();
    // rfind with position 0 only matches at the start, so this checks the feed begins with l0
    // holding "10 ms".
    EXPECT_EQ(feed.rfind("{\r\n\"pair\": [\r\n{ \"id\" : \"l0\", \"val\" : \"10 ms\" },\r\n", 0), 0u) << feed;
    // l1 starts with the snapshot's slowCycles count followed by " (", so only the count is
    // compared.
    EXPECT_NE(feed.find("{ \"id\" : \"l1\", \"val\" : \"" + std::to_string(s.slowCycles) + " ("), std::string::npos);
    // Values are right-aligned, so the 12 ms figure carries three leading spaces.
    EXPECT_NE(feed.find("\"l5\", \"val\" : \"   12.00 ms\""), std::string::npos) << feed;
    for (const char* id : {"\"l8\"", "\"l9\"", "\"l11\"", "\"l12\"", "\"l13\"", "\"l14\""})
        EXPECT_NE(feed.find(id), std::string::npos) << id;
    EXPECT_EQ(feed.find("\"l10\""), std::string::npos) << "no cell has id 10";
    // "Total PDO:" counts every PDO sent and received, also those after the last window closed.
    world->bus.txPdosQueued += 3;
    world->bus.rxPdosReceived += 4;
    const uint32_t sent = world->bus.txPdosQueued.load(), received = world->bus.rxPdosReceived.load();
    EXPECT_NE(AutoFeed().find("{ \"id\" : \"l12\", \"val\" : \"     " + std::to_string(sent) + " / " +
                              std::to_string(received) + "\" }"),
              std::string::npos)
        << sent << " / " << received;
    // The first feed ends with an empty l15 element followed by the closing brackets, in the same
    // shape as the empty feed's lone l0.
    EXPECT_NE(feed.find("{ \"id\" : \"l15\", \"val\" : \"\" }\r\n\r\n]\r\n\r\n}\r\n"), std::string::npos);

    // A controller named with markup appears in the HTML only in escaped form, so no raw <b> tag
    // reaches the page.
    ZKFpid odd("<b>\"x\"");
    FeedPage escaped;
    ZKFautoMonitor::WriteHtml(escaped);
    EXPECT_NE(escaped.Page().find("&lt;b&gt;"), std::string::npos);
    EXPECT_EQ(escaped.Page().find("<b>"), std::string::npos);

    ZKFautoState quoted("Say \"hi\"\\", {"a\tb"});
    FeedPage phase;
    ZKFphaseMonitor::WriteJson(phase);
    // In the JSON the tab in the state's text is written as the escape \t.
    EXPECT_NE(phase.Page().find("\"val\" : \"a\\tb\""), std::string::npos) << phase.Page();
    EXPECT_NE(phase.Page().find("{ \"id\" : \"l0\", \"val\" : \"Printing\" }"), std::string::npos);
    FeedPage phaseRows;
    ZKFphaseMonitor::WriteHtml(phaseRows);
    // The HTML escapes the quotes as &quot; but leaves the backslash as it is, and the name is
    // followed by a colon.
    EXPECT_NE(phaseRows.Page().find("Say &quot;hi&quot;\\:"), std::string::npos) << phaseRows.Page();
}

TEST_F(LiveMonitorFixture, PidMonitorPlotsTheControllersHistoryAndItsButtonsSetTheRecording) {
    ZKFpidMonitor& pid = *monitors->automation.PidMonitor(0);
    pid.Open(60, 60, &world->tension);
    // Opening the monitor on the controller starts its history recording at a 100 ms period.
    EXPECT_EQ(world->tension.HistoryPeriod(), 100) << "running at 100 ms";
    for (int lit : {1, 4, 8}) EXPECT_TRUE(pid.ButtonLit(lit)) << lit;
    world->StepTension(200);  // fewer than 350: the plot starts further right
    // Buttons by index: what each does, as a table.
    struct Case {
        int index;
        bool running;
        int scale, span, period;
    } cases[] = {
        {1, false, 25, 100, 0},    {1, true, 25, 100, 100},   {2, true, 100, 100, 100},
        {5, true, 12, 100, 100},   {6, true, 12, 10, 10},     {11, true, 12, 1000, 1000},
        {0, true, 12, 1000, 1000}, {4, true, 25, 1000, 1000}, {8, true, 25, 100, 100},
    };
    for (const Case& c : cases) {
        HUDwnd::TitleButton b = pid.ButtonRange(c.index);
        // Buttons sit in the title bar, so each click lands at y = 8, midway across the button's
        // from..to range.
        Click(pid, (b.from + b.to) / 2, 8);
        EXPECT_EQ(pid.Running(), c.running) << c.index;
        EXPECT_EQ(pid.Scale(), c.scale) << c.index;
        EXPECT_EQ(pid.SpanMs(), c.span) << c.index;
        EXPECT_EQ(world->tension.HistoryPeriod(), c.period) << c.index;
    }
    // Row 2 (y = 53) toggles trace 1.
    Click(pid, 30, 20 + 14 * 2 + 5);  // "FFREF:" trace on
    EXPECT_TRUE(pid.TraceOn(1));
    Click(pid, 30, 20 + 14 * 0 + 5);  // "SET:" has no trace
    Click(pid, 30, 20 + 14 * 9 + 5);  // "Kp:" neither
    // Traces 2 and 3 were already on, so after the clicks on rows 0 and 9 only trace 1 changed;
    // the click on row 2 below turns it off again.
    EXPECT_TRUE(pid.TraceOn(1) && pid.TraceOn(2) && pid.TraceOn(3) && !pid.TraceOn(0));
    Click(pid, 30, 20 + 14 * 2 + 5);
    const plat::Bitmap& plot = pid.Plot();
    // Only 200 samples exist, fewer than 350, so at x = 120 the plot still shows the grey
    // background.
    EXPECT_EQ(plot.At(20 + 100, 5), plat::Rgb(100, 100, 100)) << "nothing left of the first sample";
    EXPECT_TRUE(MatchesMonitorGolden(Shot(pid), "pid_monitor"));
    // Opening with a null controller closes the monitor and sets the controller's history period
    // back to 0.
    pid.Open(0, 0, nullptr);
    EXPECT_FALSE(pid.IsOpen());
    EXPECT_EQ(world->tension.HistoryPeriod(), 0) << "the recording stops with its monitor";
}

TEST_F(LiveMonitorFixture, DriveMonitorForcesFieldsWhileOpenAndReleasesThemOnClose) {
    ZKFdrvMonitor& m = *monitors->automation.DriveMonitor(0);
    ACC_DEV& dev = *world->feeder.Device();
    MonitoredDrive bare(world->bus, "Bare");
    // With a null table and size 0, the Open below refuses and the monitor stays closed.
    bare.SetPdoMonitorTable(nullptr, 0);
    m.Open(100, 100, &bare);
    EXPECT_FALSE(m.IsOpen()) << "no table, no monitor";
    m.Open(100, 100, &world->feeder);
    ASSERT_TRUE(m.IsOpen());
    EXPECT_EQ(m.Columns(), 2);
    EXPECT_EQ(m.RowCount(), 6);
    // CellAt takes column then row; EncodeCell packs the sign flag, first bit, width and a fourth
    // argument into one cell value.
    EXPECT_EQ(m.CellAt(0, 4), ZKFdrvMonitor::EncodeCell(false, 0, 8, 2));
    EXPECT_EQ(m.CellAt(0, 5), ZKFdrvMonitor::EncodeCell(false, 0, 16, 16)) << "Count after the unlabelled bits";
    EXPECT_EQ(m.CellAt(1, 4), ZKFdrvMonitor::EncodeCell(false, 8, 16, 2));
    EXPECT_EQ(m.CellAt(0, 1), 0u) << "a word's own row is no field";
    EXPECT_TRUE(MatchesMonitorGolden(Shot(m), "drive_monitor"));

    auto y = [](int row) { return 20 + 14 * row + 5; };
    // A click without the extra true argument only acts on a field already forced; here the
    // and-mask stays all ones.
    Click(m, 60, y(2));  // plain click on an unforced field: nothing
    EXPECT_EQ(dev.rx[0].andMask.load(), ~uint64_t{0});
    // Forcing to 1 clears bit 0 in the and-mask (~1) and sets it in the or-mask, and it raises
    // kForcing in the receive flag union.
    Click(m, 60, y(2), true);  // force "Door closed" (1)
    EXPECT_EQ(dev.rx[0].andMask.load(), ~uint64_t{1});
    EXPECT_EQ(dev.rx[0].orMask.load(), 1u);
    EXPECT_TRUE(dev.rxFlagUnion.load() & RxPdoEntry::kForcing);
    Click(m, 60, y(2));  // a forced bit flips
    EXPECT_EQ(dev.rx[0].orMask.load(), 0u);
    // x = 160 + 60 falls in the second column; forcing Pump to 0 clears bit 1 in the and-mask (~2)
    // and sets nothing in the or-mask.
    Click(m, 160 + 60, y(3), true);  // force the "Pump" output (0)
    EXPECT_EQ(dev.tx[0].andMask.load(), ~uint64_t{2});
    // Setpoint starts at bit 2, so its forced value 500 shows in the or-mask as 500 << 2 = 2000.
    Click(m, 160 + 60, y(4), true);  // force "Setpoint" (500)
    EXPECT_EQ(dev.tx[0].orMask.load(), uint64_t(500) << 2);
    EXPECT_TRUE(MatchesMonitorGolden(Shot(m), "drive_monitor_forced"));

    // Typed values: whole decimal numbers that fit replace the field; anything else changes nothing.
    struct Case {
        std::u32string typed;
        uint64_t forced;
    } cases[] = {{U"1200", 1200u << 2}, {U"65536", 1200u << 2}, {U"-1", 1200u << 2}, {U"+7", 7u << 2}};
    for (const Case& c : cases) {
        // A plain click on a field already forced opens the edit box instead of flipping it.
        Click(m, 160 + 60, y(4));
        ASSERT_NE(m.EditBox(), nullptr);
        headless->InjectText(c.typed, Now() + 10);
        // Return commits the typed text and closes the edit box.
        Key(plat::Key::Return);
        EXPECT_EQ(m.EditBox(), nullptr);
        EXPECT_EQ(dev.tx[0].orMask.load(), c.forced) << std::string(c.typed.begin(), c.typed.end());
    }
    // Unforcing the only forced input clears kForcing, while AnyForced stays true because the two
    // output fields are still forced.
    Click(m, 60, y(2), true);  // unforce the door
    EXPECT_EQ(dev.rx[0].andMask.load(), ~uint64_t{0});
    EXPECT_FALSE(dev.rxFlagUnion.load() & RxPdoEntry::kForcing);
    EXPECT_TRUE(m.AnyForced());

    // Closing the monitor releases every field it forced, so the output masks return to all ones
    // and zero.
    m.Close();
    EXPECT_EQ(dev.tx[0].andMask.load(), ~uint64_t{0}) << "no output stays forced without its monitor";
    EXPECT_EQ(dev.tx[0].orMask.load(), 0u);
}

TEST(DriveMonitorField, ValuesAreTakenWithTheirSign) {
    struct Case {
        uint64_t word;
        int first, width;
        bool isSigned;
        int64_t value;
    } cases[] = {
        {0xFD << 2, 2, 8, true, -3},
        {0xFD << 2, 2, 8, false, 253},
        {0x8000, 0, 16, true, -32768},
        {0x7FFF0000, 16, 16, true, 0x7FFF},
        {0xFFFFFFFF00000000, 32, 32, true, -1},
        {~uint64_t{0}, 0, 64, false, -1},
        {0b100, 2, 1, false, 1},
    };
    // The last case reads one bit at position 2 of 0b100, giving 1.
    for (const Case& c : cases)
        EXPECT_EQ(ZKFdrvMonitor::FieldValue(c.word, c.first, c.width, c.isSigned), c.value)
            << c.first << "," << c.width;
}

}  // namespace
}  // namespace zkf::test
