/*
 * Tests the monitor models both alone and in their windows. It covers the phase monitor's grid
 * layout, hit testing and per-tracker logging, the gateway monitor's row count and CPU columns,
 * and the graph's trace rules, percent scaling, sample marks, ring and title buttons. Window tests
 * use MonitorFixture's headless panel: they open monitors with F2 and F3, click at client
 * coordinates and compare shots with golden images. GraphFixture drives a ZKFgraph on a fake
 * clock, where Run presses the run button and StepMs advances the clock.
 */
#include <gtest/gtest.h>

#include "framework/automation/monitors/ZKFgraph.h"
#include "tests/framework/automation/monitor_fixture.h"

namespace zkf::test {
namespace {

// Each case fits columns = trackers / rows, rounded up, with rows limited by the screen height. 10
// trackers in 4 rows need 3 columns, while 8 need exactly 2.
TEST(PhaseMonitorLayout, ColumnsAndRowsFitTheScreen) {
    struct Case {
        int trackers, screenHeight, rows, columns;
    } cases[] = {
        {10, 50 + 4 * 14, 4, 3},  // 3 columns of 4
        {8, 50 + 4 * 14, 4, 2},   // an exact multiple needs no fifth row
        {3, 30, 1, 3},            // a screen under 64 pixels still has one row
        {0, 1080, 0, 1},          // no tracker: the title only
        {5, 1080, 5, 1},
    };
    for (const Case& c : cases) {
        ZKFphaseMonitor::Layout l = ZKFphaseMonitor::MakeLayout(c.trackers, c.screenHeight);
        EXPECT_EQ(l.rows, c.rows) << c.trackers << " on " << c.screenHeight;
        EXPECT_EQ(l.columns, c.columns) << c.trackers << " on " << c.screenHeight;
    }
    // Rows start 20 pixels down and are 14 high, and indices run down each column first. x 260
    // lies in the second column, so its row 3 is index 4 + 3 = 7. A cell past the last tracker,
    // below the rows or in the title gives -1.
    const ZKFphaseMonitor::Layout l = ZKFphaseMonitor::MakeLayout(10, 50 + 4 * 14);
    struct Click {
        int x, y, index;
    } clicks[] = {
        {10, 25, 0}, {260, 20 + 14 * 3 + 2, 7}, {510, 20 + 14, 9}, {510, 20 + 14 * 2, -1}, {10, 20 + 14 * 4 + 2, -1},
        {10, 10, -1}};
    for (const Click& c : clicks) EXPECT_EQ(ZKFphaseMonitor::IndexAt(l, {c.x, c.y}), c.index) << c.x << "," << c.y;
}

// Indices -1 and n lie outside the snapshot and must leave every tracker's logging off; n - 1 is
// the last entry.
TEST(PhaseMonitorLog, OnlyAnExistingTrackerIsToggled) {
    ZKFautoState a("A", {"x"});
    const int n = int(ZKFautoState::Snapshot().size());
    ZKFphaseMonitor::ToggleLog(-1);
    ZKFphaseMonitor::ToggleLog(n);
    for (const AutoStateView& v : ZKFautoState::Snapshot()) EXPECT_FALSE(v.logging) << v.name;
    ZKFphaseMonitor::ToggleLog(n - 1);
    EXPECT_TRUE(ZKFautoState::Snapshot().back().logging);
}

TEST(GatewayMonitor, RowsFollowTheScreenAndEveryNamedCpuGetsAColumn) {
    // The row count depends only on the screen height and never drops below one.
    EXPECT_EQ(ZKFgatewayMonitor::RowsFor(1080), 17);
    EXPECT_EQ(ZKFgatewayMonitor::RowsFor(200), 10);
    EXPECT_EQ(ZKFgatewayMonitor::RowsFor(20), 1);
    FakeClock clock;
    ACC_FIELDBUS bus(clock);
    ASSERT_NE(bus.CreateDevice("a", "tarvo_gwx:1 can0:1", nullptr), nullptr);
    ASSERT_NE(bus.CreateDevice("b", "tarvo_gwx:20 can1:2", nullptr), nullptr);
    // ShownCpus lists the CPUs named by the bus's devices, here 1 then 20; with no source the list
    // is empty.
    ZKFgatewayMonitor m;
    m.SetSource(&bus);
    EXPECT_EQ(m.ShownCpus(), (std::vector<int>{1, 20})) << "CPUs above 15 show too";
    m.SetSource(nullptr);
    EXPECT_TRUE(m.ShownCpus().empty());
}

TEST_F(MonitorFixture, GatewayMonitorOfTwoCpusIsTwoColumnsWide) {
    FakeClock clock;
    ACC_FIELDBUS bus(clock);
    bus.CreateDevice("a", "tarvo_gwx:1 can0:1", nullptr);
    bus.CreateDevice("b", "tarvo_gwx:20 can1:2", nullptr);
    bus.SetCpuName(1, "Head CPU");
    // Writes CPU 1's statistics straight into the bus record; the monitor picks them up when it
    // paints.
    GatewayCpuStatistics& head = bus.Cpu(1)->statistics;
    head.temperature = 45;
    head.maxLoop = 2500;
    head.line[0].counterHigh = 4194304;
    monitors->gateway.SetSource(&bus);
    Key(plat::Key::F3);
    // 17 rows of 14 pixels under a 25-pixel title, the same count RowsFor(1080) gives.
    EXPECT_EQ(monitors->gateway.ScreenRect(), (plat::Rect{100, 100, 400, 25 + 14 * 17}));
    EXPECT_TRUE(MatchesMonitorGolden(Shot(monitors->gateway), "gateway_monitor_two_cpus"));
    // A value that shrinks on a tick leaves what a full paint shows: no digit behind, the label whole.
    head.line[0].counterHigh = 7;
    // Shrinks counterHigh from 4194304 to 7. A shot after a tick must match a full Redraw pixel
    // for pixel, so the tick has to clear the wider old value.
    const plat::Bitmap ticked = Shot(monitors->gateway);
    monitors->gateway.Redraw();
    const plat::Bitmap painted = Shot(monitors->gateway);
    for (int y = 0; y < painted.Height(); ++y)
        for (int x = 0; x < painted.Width(); ++x) ASSERT_EQ(ticked.At(x, y), painted.At(x, y)) << x << "," << y;
    Click(monitors->gateway, 300, 20 + 14 * 5 + 5);  // no connection behind CPU 20: nothing to reset
    // The second F3 toggles the monitor shut.
    Key(plat::Key::F3);
    EXPECT_FALSE(monitors->gateway.IsOpen());
}

TEST_F(MonitorFixture, PhaseMonitorListsTrackersAndGrowsWhenOneRegisters) {
    ZKFautoState job("Job", {"Idle", "Printing"});
    job.SetState(1);
    const int before = int(ZKFautoState::Snapshot().size());
    Key(plat::Key::F2);
    ZKFphaseMonitor& m = monitors->phase;
    // Height is 25 pixels of title plus one 14-pixel row per tracker in the snapshot.
    EXPECT_EQ(m.ScreenRect().h, 25 + 14 * before);
    {
        // The new tracker takes the row after the existing ones, so the click below is on row
        // before.
        ZKFautoState late("Late", {"Waiting"});
        At(Now() + 100);
        EXPECT_EQ(m.ScreenRect().h, 25 + 14 * (before + 1)) << "the next tick lays the window out again";
        Click(m, 240, 20 + 14 * before + 5);  // the new tracker's "LOG"
        EXPECT_TRUE(ZKFautoState::Snapshot().back().logging);
        EXPECT_TRUE(MatchesMonitorGolden(Shot(m), "phase_monitor"));
    }
    Key(plat::Key::F2);
}

// ---- graph ----

struct GraphFixture : ::testing::Test {
    FakeClock clock;
    ZKFgraph graph{clock, false};
    int32_t a = 0, b = 0, c = 0;
    // Title button 1 toggles running, so each call starts or stops sampling.
    void Run() { graph.OnTitleButton(1, {}); }
    void StepMs(int ms) { FakeClock::Advance(int64_t(ms) * kAutoTicksPerMs); }
};

TEST_F(GraphFixture, TracesAreRefusedWhenDuplicateNinthOrWithoutRange) {
    int32_t v[9] = {};
    struct Case {
        const char* name;
        int32_t* variable;
        int min, max;
        bool added;
    } cases[] = {
        {"t0", &v[0], 0, 100, true},      {"t0", &v[1], 0, 100, false},  {"flat", &v[1], 5, 5, false},
        {"inverted", &v[1], 9, 1, false}, {"sym", &v[1], -50, 50, true}, {"t2", &v[2], 0, 1, true},
        {"t3", &v[3], 0, 1, true},        {"t4", &v[4], 0, 1, true},     {"t5", &v[5], 0, 1, true},
        {"t6", &v[6], 0, 1, true},        {"t7", &v[7], 0, 1, true},     {"t8", &v[8], 0, 1, false},
    };
    // A duplicate name, an empty or inverted range, and a ninth trace are all refused; t0, sym and
    // t2 to t7 make the eight that count.
    for (const Case& c : cases) EXPECT_EQ(graph.AddTrace(c.name, c.variable, c.min, c.max, false), c.added) << c.name;
    EXPECT_EQ(graph.TraceCount(), 8);
    // A null name clears every trace.
    graph.AddTrace(nullptr, nullptr, 0, 0, false);
    EXPECT_EQ(graph.TraceCount(), 0);
}

// Each case fits (value - min) * 100 / (max - min), with no clamp. 2500 in 1000..3000 gives 1500 *
// 100 / 2000 = 75, and 20 in 0..10 gives 200. For the full int32 range, 0 must give 50, so the
// span of 2^32 - 1 cannot be held in 32 bits.
TEST_F(GraphFixture, SamplesArePercentOfTheRange) {
    struct Case {
        int min, max, value, percent;
    } cases[] = {{0, 100, 50, 50},       {-50, 50, 0, 50}, {-50, 50, -50, 0},
                 {1000, 3000, 2500, 75}, {0, 10, 20, 200}, {INT32_MIN, INT32_MAX, 0, 50}};
    for (const Case& c : cases) {
        // Clears the previous case's trace so "a" is trace 0 again.
        graph.AddTrace(nullptr, nullptr, 0, 0, false);
        a = c.value;
        ASSERT_TRUE(graph.AddTrace("a", &a, c.min, c.max, false));
        graph.Sample();
        EXPECT_EQ(graph.SampleCount(0), 0u) << "nothing while stopped";
        Run();
        graph.Sample();
        // A sample taken while stopped is not recorded; the one taken while running is index 0,
        // the newest.
        Run();
        ZKFgraph::Point p;
        ASSERT_TRUE(graph.SampleAt(0, 0, p));
        EXPECT_EQ(p.value, c.percent) << c.min << ".." << c.max << " at " << c.value;
    }
}

TEST_F(GraphFixture, SecondsAndGapsAreMarkedAndManualTracesWrapTheirRing) {
    graph.AddTrace("a", &a, 0, 100, false);
    graph.AddTrace("m", &b, 0, 100, true);
    Run();
    // At the default 20 ms period, sample 50 carries the one-second mark. The 100 ms step before
    // sample 55 spans five periods, so that sample is marked as a gap, and sample 54 has no mark.
    // SampleAt counts back from the newest, so 59 - k is sample k.
    for (int i = 0; i < 60; ++i) {
        StepMs(i == 55 ? 100 : 20);  // one pause of five periods
        graph.Sample();
    }
    ZKFgraph::Point p;
    ASSERT_TRUE(graph.SampleAt(0, 59 - 50, p));
    EXPECT_EQ(p.mark, ZKFgraph::kMarkSecond) << "every 1000 / 20 samples";
    ASSERT_TRUE(graph.SampleAt(0, 59 - 55, p));
    EXPECT_EQ(p.mark, ZKFgraph::kMarkGap);
    ASSERT_TRUE(graph.SampleAt(0, 59 - 54, p));
    EXPECT_EQ(p.mark, 0);
    EXPECT_EQ(graph.SampleCount(1), 0u) << "a manual trace samples only on request";
    // The manual ring keeps only the last 1000 of 2500 samples while SampleCount still reports
    // 2500. Index 0 is sample 2499 and index 999 is sample 1500.
    for (int i = 0; i < 2500; ++i) {
        b = i % 100;
        graph.SampleTrace(1);
    }
    EXPECT_EQ(graph.SampleCount(1), 2500u);
    ASSERT_TRUE(graph.SampleAt(1, 0, p));
    EXPECT_EQ(p.value, 2499 % 100);
    ASSERT_TRUE(graph.SampleAt(1, 999, p));
    EXPECT_EQ(p.value, 1500 % 100);
    EXPECT_FALSE(graph.SampleAt(1, 1000, p)) << "the ring holds 1000";
}

TEST_F(GraphFixture, TitleButtonsByIndex) {
    struct Case {
        int index;
        bool running;
        int zoom, period;
        bool timeAxis, points, doubleZoom;
    } cases[] = {
        {0, false, 100, 20, true, false, false},  {1, true, 100, 20, true, false, false},
        {5, true, 12, 20, true, false, false},    {3, true, 50, 20, true, false, false},
        {6, true, 50, 1, true, false, false},     {11, true, 50, 100, true, false, false},
        {12, true, 50, 100, false, false, false}, {13, true, 50, 100, false, true, false},
        {14, true, 50, 100, false, true, true},   {1, false, 50, 100, false, true, true},
    };
    // Rows run in order on one graph, so each row is the state after all earlier presses. Buttons
    // 2 to 5 set zoom 100, 50, 25 and 12, and buttons 6 to 11 set periods of 1, 2, 5, 10, 20 and
    // 100 ms. Buttons 12 to 14 toggle time axis, points and double zoom. Button 0 changes none of
    // these and is never lit.
    for (const Case& c : cases) {
        graph.OnTitleButton(c.index, {});
        EXPECT_EQ(graph.RunningFlag(), c.running) << c.index;
        EXPECT_EQ(graph.Zoom(), c.zoom) << c.index;
        EXPECT_EQ(graph.PeriodMs(), c.period) << c.index;
        EXPECT_EQ(graph.TimeAxis(), c.timeAxis) << c.index;
        EXPECT_EQ(graph.PointMode(), c.points) << c.index;
        EXPECT_EQ(graph.DoubleZoom(), c.doubleZoom) << c.index;
        for (int i = 0; i < 15; ++i) {
            // Lit means the button of the current zoom, the button of the current period, and each
            // toggle that is on.
            const bool lit = i == 1    ? c.running
                             : i <= 5  ? i >= 2 && graph.Zoom() == (int[]){100, 50, 25, 12}[i - 2]
                             : i <= 11 ? graph.PeriodMs() == (int[]){1, 2, 5, 10, 20, 100}[i - 6]
                             : i == 12 ? c.timeAxis
                             : i == 13 ? c.points
                                       : c.doubleZoom;
            EXPECT_EQ(graph.ButtonLit(i), i != 0 && lit) << c.index << " lights " << i;
        }
    }
}

TEST_F(MonitorFixture, GraphPlotsItsTracesAndItsSamplerStopsWithTheWindow) {
    FakeClock clock;
    int32_t speed = 0, level = 0;
    {
        ZKFgraph graph(clock, false);
        graph.AddTrace("speed", &speed, 0, 100, false);
        graph.AddTrace("level", &level, -100, 100, false);
        graph.Create(20, 300);
        ASSERT_TRUE(graph.IsOpen());
        graph.OnTitleButton(1, {});
        for (int i = 0; i < 400; ++i) {
            speed = (i / 4) % 50;
            level = (i % 100) - 50;
            // The 200 ms step at sample 300 leaves a gap mark in the golden picture.
            FakeClock::Advance((i == 300 ? 200 : 20) * kAutoTicksPerMs);
            graph.Sample();
        }
        // The legend has one 14-pixel row per trace, so row 1 is the second trace.
        Click(graph, 30, 20 + 14 * 1 + 5);  // hides "level"
        EXPECT_FALSE(graph.Shown(1));
        Click(graph, 30, 20 + 14 * 4 + 5);  // below the legend: "RUN"
        EXPECT_FALSE(graph.RunningFlag());
        EXPECT_TRUE(MatchesMonitorGolden(Shot(graph), "graph"));
        graph.Close();
    }
    // With its own sampler: started by Create, joined by Close and by destruction.
    ZKFgraph sampled;
    sampled.AddTrace("speed", &speed, 0, 100, false);
    sampled.Create(20, 300);
    sampled.OnTitleButton(1, {});
    // Period button 6 picks 1 ms, so the sampler runs fast while it lives.
    sampled.OnTitleButton(6, {});
    sampled.Close();
    // Left open, so the destructor must join this second sampler.
    sampled.Create(20, 300);
}

}  // namespace
}  // namespace zkf::test
