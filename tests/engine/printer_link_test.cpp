/*
 * Runs PrinterLink against the Python printer simulator, a silent peer and stored reply files, and
 * checks what reaches the host, the shared PrinterState, the log and a fake system clock. Each
 * live test builds a SimPrinter, a FakeClock, a status channel, a state and a FakeHost, then runs
 * the link on its own thread through RunningLink. The link works asynchronously, so the tests wait
 * on simulator lines or on polled conditions. Objects declared before RunningLink are destroyed
 * after it, so the link is stopped and joined while the channel, state, host and clock it uses
 * still exist.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "engine/printer/PrinterLink.h"
#include "framework/core/log/ZKFlog.h"
#include "platform/os/NetworkAdapters.h"
#include "platform/os/SystemControl.h"
#include "printer_sim_harness.h"
#include "tests/engine/mute_printer.h"

using namespace zkf;
using namespace jx;

using namespace std::chrono_literals;

namespace {

// Polls the condition every 10 ms until the limit passes, then checks it one last time. A
// condition that became true during the final sleep still counts, and false comes back only if
// that last check fails too.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

// Stands in for the host the link reports to. The link calls it from its own thread while the test
// reads it, so the counters are atomic and the event list is guarded by a mutex.
class FakeHost : public PrinterLinkHost {
public:
    void PostEvent(int code) override {
        std::lock_guard lock(mutex_);
        events_.push_back(code);
    }
    void ApplyMaxMediaWidth(uint16_t width) override { maxWidth.store(width); }
    void OpenListeners() override {
        // Called after the information reply was read and before the control link connects.
        if (state && state->State() != 0) ++openedWithState;
        ++opened;
    }
    void CloseListeners() override { ++closed; }
    // The modes the state holds when the host hears of them.
    void PrintModesLearned() override { modesLearned.store(state ? int(state->Modes()->size()) : 0); }

    // Returns a copy taken under the lock, so the caller can compare it while the link keeps
    // posting.
    std::vector<int> Events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

    // Set only by tests that want OpenListeners and PrintModesLearned to look at the state. Left
    // null, openedWithState is never counted and modesLearned records 0.
    const PrinterState* state = nullptr;
    std::atomic<int> opened{0};
    std::atomic<int> openedWithState{0};
    std::atomic<int> closed{0};
    // Stays -1 until ApplyMaxMediaWidth is called, and modesLearned likewise until
    // PrintModesLearned, so a test can tell a call that never came from a value of 0.
    std::atomic<int> maxWidth{-1};
    std::atomic<int> modesLearned{-1};

private:
    std::mutex mutex_;
    std::vector<int> events_;
};

// Installs itself through UseSystemControl for its whole lifetime, so the link's SetClock calls
// are recorded here. Each call is recorded whether or not accept lets it succeed. Declared before
// the link, it is removed only after the link has stopped.
class FakeClock : public plat::SystemControl {
public:
    FakeClock() { plat::UseSystemControl(this); }
    ~FakeClock() override { plat::UseSystemControl(nullptr); }
    bool SetClock(int64_t seconds, int milliseconds) override {
        std::lock_guard lock(mutex_);
        sets.emplace_back(seconds, milliseconds);
        return accept;
    }
    std::vector<std::pair<int64_t, int>> Sets() {
        std::lock_guard lock(mutex_);
        return sets;
    }
    bool accept = true;

private:
    std::mutex mutex_;
    std::vector<std::pair<int64_t, int>> sets;
};

// The short attempt time and pause keep each reconnect cycle within the few seconds the tests wait
// for a second control hello.
PrinterLinkSettings FastSettings(const std::string& address) {
    PrinterLinkSettings settings;
    settings.printerAddress = address;
    settings.connectAttemptSeconds = 1;
    settings.reconnectPause = 200ms;
    return settings;
}

// The link on a thread of its own, stopped and joined at the end of the test.
struct RunningLink {
    // link is declared before thread, so it is fully built before the thread starts calling Run.
    // Swapping the two members would start Run on an unbuilt object.
    RunningLink(PrinterStatusChannel& status, PrinterState& state, PrinterLinkHost& host, PrinterLinkSettings settings)
        : link(status, state, host, std::move(settings)), thread([this] { link.Run(); }) {}
    // RequestStop must come first, because join alone would wait on a Run that keeps reconnecting
    // online until it is asked to stop.
    ~RunningLink() {
        link.RequestStop();
        thread.join();
    }
    PrinterLink link;
    std::thread thread;
};

// Counts log entries from position from onward whose text holds fragment. Tests take TotalCount
// before acting, so lines from earlier tests are not counted.
std::size_t LogLinesSince(uint64_t from, const std::string& fragment) {
    std::size_t n = 0;
    for (const LogEntry& entry : TheLog().Snapshot(from))
        if (std::string(entry.text).find(fragment) != std::string::npos) ++n;
    return n;
}

}  // namespace

TEST(PrinterLink, StartsWithModesCommandsAndInformationThenHoldsTheControlLink) {
    SimPrinter sim;
    ASSERT_TRUE(sim.Ready());
    FakeClock clock;
    PrinterStatusChannel status;
    PrinterState state;
    FakeHost host;
    RunningLink running(status, state, host, FastSettings(sim.Host()));

    // The checks below read the state without waiting, so they rely on it being filled before the
    // control link is greeted.
    ASSERT_TRUE(sim.WaitFor("control_hello", 10s));
    // Only requests 5, 6 and 7, in that order, go out on the status port before the control link
    // comes up.
    EXPECT_EQ(sim.RequestedCodes(), (std::vector<int>{5, 6, 7}));
    // Exactly "jx_connect" and "3.0", each NUL-padded to 16 bytes.
    EXPECT_EQ(sim.CountOf("\"hex\": \"6a785f636f6e6e656374000000000000332e3000000000000000000000000000\""), 1u);
    ASSERT_EQ(state.Modes()->size(), 4u);
    EXPECT_EQ(state.Modes()->at(3).id, 'd') << "\"Ascent\": second character 's'";
    EXPECT_TRUE(state.HasExtendedCommand('U'));
    EXPECT_FALSE(state.HasExtendedCommand('X'));
    EXPECT_EQ(state.Information(), "Demo");
    // The width comes from the information reply the simulator sends at start-up, and start-up
    // posts exactly one event.
    EXPECT_EQ(host.maxWidth.load(), 1800);
    EXPECT_EQ(host.Events(), (std::vector<int>{45}));
    EXPECT_EQ(host.opened.load(), 1);
    EXPECT_EQ(state.State(), 3) << "the state comes with the information block";
}

// The state byte counts only while a control connection is up: not while the information
// reply has been read and the control link is still being connected, first or again.
TEST(PrinterLink, StateIsZeroUntilTheControlLinkIsUpAgain) {
    SimPrinter sim;
    ASSERT_TRUE(sim.Ready());
    FakeClock clock;
    PrinterStatusChannel status;
    PrinterState state;
    FakeHost host;
    // With the pointer set, FakeHost can see whether the state is nonzero at each OpenListeners
    // call.
    host.state = &state;
    RunningLink running(status, state, host, FastSettings(sim.Host()));
    ASSERT_TRUE(sim.WaitFor("control_hello", 10s));
    // State 5 is pushed first, so there is a nonzero state for the drop to clear before the
    // reconnect.
    ASSERT_TRUE(sim.Command(R"({"cmd": "push", "state": 5})"));
    ASSERT_TRUE(Eventually([&] { return state.State() == 5; }));
    // The second hello shows the link went through the information reply and OpenListeners again.
    // openedWithState staying 0 shows that state 5 was cleared before that second opening.
    ASSERT_TRUE(sim.Command(R"({"cmd": "drop"})"));
    ASSERT_TRUE(sim.WaitCount("control_hello", 2, 15s));
    EXPECT_EQ(host.opened.load(), 2);
    EXPECT_EQ(host.openedWithState.load(), 0);
}

TEST(PrinterLink, FollowsUpdatesAndStartsOverWhenTheLinkByteChanges) {
    SimPrinter sim;
    ASSERT_TRUE(sim.Ready());
    FakeClock clock;
    PrinterStatusChannel status;
    PrinterState state;
    FakeHost host;
    RunningLink running(status, state, host, FastSettings(sim.Host()));
    ASSERT_TRUE(sim.WaitFor("control_hello", 10s));
    // Events are counted from here, so the start-up event stays out of the comparisons.
    const std::size_t eventsAtStart = host.Events().size();

    ASSERT_TRUE(sim.Command(R"({"cmd": "push", "state": 5})"));
    EXPECT_TRUE(Eventually([&] { return state.State() == 5; }));
    // The extra wait gives a wrongly posted event time to arrive before the count is checked.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(host.Events().size(), eventsAtStart) << "same name: no event";

    ASSERT_TRUE(sim.Command(R"({"cmd": "push", "name": "Wide"})"));
    EXPECT_TRUE(Eventually([&] { return state.Information() == "Wide"; }));
    EXPECT_EQ(host.Events().size(), eventsAtStart + 1);

    // Kept as sent for display; only the skin choice refuses it as a folder name.
    ASSERT_TRUE(sim.Command(R"({"cmd": "push", "name": "../etc"})"));
    EXPECT_TRUE(Eventually([&] { return state.Information() == "../etc"; }));

    ASSERT_TRUE(sim.Command(R"({"cmd": "push", "date": [2027, 3, 0, 14, 9, 30, 15, 250]})"));
    ASSERT_TRUE(Eventually([&] { return clock.Sets().size() == 1; }));
    // The fields run year, month, a third field, day, hour, minute, second, milliseconds. 14 March
    // 2027, 09:30:15 counted as UTC is 20891 days × 86400 + 34215 = 1805016615 seconds, with the
    // 250 ms passed separately.
    EXPECT_EQ(clock.Sets()[0], (std::pair<int64_t, int>{1805016615, 250}));
    ASSERT_TRUE(sim.Command(R"({"cmd": "push", "date": [2027, 13, 0, 14, 9, 30, 15, 0]})"));
    ASSERT_TRUE(sim.Command(R"({"cmd": "push", "date": [2027, 2, 0, 30, 9, 30, 15, 0]})"));
    // State 6 serves as a marker. Once it is seen, the two bad dates pushed before it have been
    // handled, so a single clock setting shows they were rejected.
    ASSERT_TRUE(sim.Command(R"({"cmd": "push", "state": 6})"));
    EXPECT_TRUE(Eventually([&] { return state.State() == 6; }));
    EXPECT_EQ(clock.Sets().size(), 1u) << "month 13 and 30 February are not applied";

    EXPECT_EQ(host.closed.load(), 0);
    // A new link byte makes the link close the control connection and the listeners, then start
    // over with the same three requests. State 4 is what the printer reports after that restart.
    ASSERT_TRUE(sim.Command(R"({"cmd": "push", "link": 1, "state": 4})"));
    ASSERT_TRUE(sim.WaitFor("control_closed", 5s));
    EXPECT_TRUE(Eventually([&] { return host.closed.load() == 1; }));
    ASSERT_TRUE(sim.WaitCount("control_hello", 2, 10s)) << "the link starts over";
    EXPECT_EQ(running.link.ControlConnections(), 2);
    EXPECT_EQ(host.opened.load(), 2) << "the listeners are opened again";
    EXPECT_EQ(sim.RequestedCodes(), (std::vector<int>{5, 6, 7, 5, 6, 7}));
    EXPECT_TRUE(Eventually([&] { return state.State() == 4; })) << "the printer's state after the restart";
    EXPECT_EQ(state.LinkByte(), 1) << "the byte that ended the link is held, so the next update keeps the link";
    // This push has no link field, so ControlConnections staying at 2 shows the held byte is not
    // taken as another change.
    ASSERT_TRUE(sim.Command(R"({"cmd": "push", "state": 5})"));
    EXPECT_TRUE(Eventually([&] { return state.State() == 5; }));
    EXPECT_EQ(running.link.ControlConnections(), 2);
}

TEST(PrinterLink, LostLinkDropsTheStateAndComesBackWithoutAFlood) {
    SimPrinter sim;
    ASSERT_TRUE(sim.Ready());
    FakeClock clock;
    PrinterStatusChannel status;
    PrinterState state;
    FakeHost host;
    RunningLink running(status, state, host, FastSettings(sim.Host()));
    ASSERT_TRUE(sim.WaitFor("control_hello", 10s));
    // 3 is the state the simulator's information block starts with, as the first test checks.
    ASSERT_TRUE(Eventually([&] { return state.State() == 3; }));

    // The mark is taken before the outage, so only the lines it causes are counted.
    const uint64_t logMark = TheLog().TotalCount();
    // The printer goes away for two seconds: both ports refuse.
    std::thread refuse([&] { sim.Command(R"({"cmd": "refuse", "seconds": 2})", 10s); });
    // Command blocks until the simulator reports done, so refuse is sent from its own thread while
    // this thread watches the state and listeners during the refusal.
    ASSERT_TRUE(sim.WaitFor("refusing", 5s));
    // Both waits are limited to 2 s, the length of the refusal, so the state must drop to 0 and
    // the listeners must close while the printer is away.
    EXPECT_TRUE(Eventually([&] { return state.State() == 0; }, 2s));
    EXPECT_TRUE(Eventually([&] { return host.closed.load() == 1; }, 2s));
    refuse.join();
    // Once the refusal ends, the link must reconnect by itself and reopen the listeners a second
    // time.
    ASSERT_TRUE(sim.WaitCount("control_hello", 2, 15s));
    EXPECT_TRUE(Eventually([&] { return state.State() == 3; }));
    EXPECT_EQ(host.opened.load(), 2);
    // About one try a second while the printer refused, and one line for the outage that says
    // where the printer was looked for.
    EXPECT_LE(LogLinesSince(logMark, "connect"), 8u);
    // 9101 is the status port the dump test connects to. The outage is reported once with this
    // address, even though the link retries about once a second.
    EXPECT_EQ(LogLinesSince(logMark, "Printer not reachable at " + sim.Host() + ":9101 (status port): "), 1u);
    EXPECT_EQ(LogLinesSince(logMark, "Printer reached at " + sim.Host() + ":9101"), 1u);
    EXPECT_EQ(LogLinesSince(logMark, "Disconnected"), 0u);
}

TEST(PrinterLink, OfflineAnswersFromFilesAndEndsAfterOpeningTheListeners) {
    // A folder name per process keeps parallel test runs from sharing reply files.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("jx_printer_offline_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    {
        // The simulator exists only inside this block, so when the link runs no printer is
        // reachable and every reply has to come from the files.
        SimPrinter sim;
        ASSERT_TRUE(sim.Ready());
        PrinterStatusChannel dumper;
        dumper.SetReplyFolder(folder.string());
        ASSERT_TRUE(dumper.ConnectLink(sim.Host(), 9101, 5));
        // 6 is one stored reply for each code the dump requests.
        ASSERT_EQ(DumpPrinterStatus(dumper), 6);
    }
    PrinterStatusChannel status;
    status.SetReplyFolder(folder.string());
    PrinterState state;
    FakeHost host;
    host.state = &state;
    PrinterLinkSettings settings = FastSettings("127.0.0.1");
    settings.offline = true;
    PrinterLink link(status, state, host, settings);
    // Offline, Run reads the stored replies, opens the listeners and returns without RequestStop,
    // so it is called on this thread.
    link.Run();  // returns by itself
    EXPECT_TRUE(status.IsOffline());
    EXPECT_EQ(link.ControlConnections(), 0);
    EXPECT_EQ(host.opened.load(), 1);
    EXPECT_EQ(host.closed.load(), 0);
    EXPECT_EQ(state.Modes()->size(), 4u);
    EXPECT_EQ(host.modesLearned.load(), 4) << "jobs filed meanwhile get their modes from the list";
    EXPECT_EQ(state.State(), 0) << "no control connection: the stored block's state does not count";
    EXPECT_EQ(state.Information(), "Demo");
    std::filesystem::remove_all(folder);
}

TEST(PrinterLink, PrinterAddressOption) {
    struct Case {
        const char* commandLine;
        std::optional<std::string> address;
    };
    const Case cases[] = {
        {"jovarex -no_logs", std::nullopt},
        {"jovarex -ip:10.0.0.7", "10.0.0.7"},
        {"jovarex -ip:10.0.0.7 -no_logs", "10.0.0.7"},
        {"jovarex -ip:192.168.100.200123456", "192.168.100.200"},
        {"jovarex -ip: 10.0.0.7", ""},
        {"jovarex -ip:", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(PrinterAddressOption(c.commandLine), c.address) << c.commandLine;
}

TEST(PrinterLink, DataPortAddressOnlyFromSoundTexts) {
    // The two adapter lists differ only in whether the 10GbE data port is present.
    const std::vector<std::string> both = {"lo", "DataPort-1GbE", "DataPort-10GbE"};
    const std::vector<std::string> slow = {"lo", "DataPort-1GbE"};
    struct Case {
        const std::vector<std::string>* adapters;
        const char* address;
        const char* mask;
        const char* adapter;  // null: nothing is set
    };
    const Case cases[] = {
        {&both, "192.168.10.10", "255.255.255.0", "DataPort-10GbE"},
        {&slow, "192.168.10.10", "255.255.0.0", "DataPort-1GbE"},
        {&both, "1.2.3.4;reboot", "255.255.255.0", nullptr},
        {&both, "192.168.10.10", "255.0.255.0", nullptr},
        {&both, "192.168.10.10", "", nullptr},
        {&both, "", "255.255.255.0", nullptr},
        {&both, "192.168.10.256", "255.255.255.0", nullptr},
    };
    for (const Case& c : cases) {
        auto plan = PlanDataPortAddress(*c.adapters, c.address, c.mask);
        EXPECT_EQ(plan.has_value(), c.adapter != nullptr) << c.address << " " << c.mask;
        // Adapter and address are compared only when a plan was both expected and made; a
        // has_value mismatch is already reported above.
        if (plan && c.adapter) {
            EXPECT_EQ(plan->adapter, c.adapter);
            EXPECT_EQ(plan->address, c.address);
        }
    }
}

TEST(PrinterLink, ClockRefusalIsLoggedOnce) {
    FakeClock clock;
    clock.accept = false;
    PrinterStatusChannel status;
    PrinterState state;
    FakeHost host;
    PrinterLink link(status, state, host, FastSettings("127.0.0.1"));
    const uint64_t mark = TheLog().TotalCount();
    // Same field order as the pushed date arrays: year, month, a third field, day, hour, minute,
    // second, milliseconds.
    PrinterSystemTime time{2026, 12, 6, 12, 10, 0, 0, 0};
    link.ApplyClock(time);
    link.ApplyClock(time);
    // Both refused calls reach SetClock; only the log line is limited to one.
    EXPECT_EQ(clock.Sets().size(), 2u);
    EXPECT_EQ(LogLinesSince(mark, "refused to set the clock"), 1u);
}

TEST(PrinterLink, EmbeddedEditionSetsTheDataPortAddressFromSoundTextsOnly) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("jx_printer_adapter_" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path calls = folder / "calls";
    // A shell script named ip stands in for the network tool and appends each argument list it
    // gets to the calls file, one line per call.
    const fs::path tool = folder / "ip";
    {
        std::ofstream script(tool);
        script << "#!/bin/sh\necho \"$@\" >> '" << calls.string() << "'\n";
    }
    // owner_all replaces the permissions with read, write and execute for the owner, which is
    // enough to run the script.
    fs::permissions(tool, fs::perms::owner_all);
    // The second tool is set to /bin/false, which does nothing and fails. The defaults ip and
    // dhclient are set again at the end of the test.
    plat::SetNetworkTools(tool.string(), "/bin/false");

    struct Case {
        const char* address;
        const char* mask;
        const char* expected;  // the "addr add" call, or null for no call at all
    };
    const Case cases[] = {
        {"192.168.10.10", "255.255.255.0", "-4 addr add 192.168.10.10/24 dev DataPort-1GbE"},
        {"1.2.3.4;reboot", "255.255.255.0", nullptr},
        {"10.0.0.2", "255.0.255.0", nullptr},
        {"10.0.0.2", "", nullptr},
    };
    for (const Case& c : cases) {
        // Removing the calls file keeps one case's calls out of the next. When no call is made the
        // file never exists and reads as empty text.
        fs::remove(calls);
        PrinterInfoBlock block;
        std::memcpy(block.dataPortAddress, c.address, std::strlen(c.address));
        std::memcpy(block.dataPortMask, c.mask, std::strlen(c.mask));
        PrinterStatusChannel status;
        status.SetReplyFolder(folder.string());
        // The block is stored as the information reply file, so the offline link reads it as if
        // the printer had sent it.
        ASSERT_TRUE(status.WriteReplyFile(PrinterRequest::kJovarexInfo,
                                          std::span(reinterpret_cast<const uint8_t*>(&block), sizeof block)));
        PrinterState state;
        FakeHost host;
        PrinterLinkSettings settings = FastSettings("127.0.0.1");
        settings.offline = true;
        settings.embeddedEdition = true;
        // A temporary link runs to the end on this thread, since offline Run returns by itself.
        PrinterLink(status, state, host, settings).Run();

        std::ifstream in(calls);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (c.expected)
            EXPECT_NE(text.find(c.expected), std::string::npos) << c.address << "\n" << text;
        else
            EXPECT_TRUE(text.empty()) << c.address << "\n" << text;
    }
    plat::SetNetworkTools("ip", "dhclient");
    fs::remove_all(folder);
}

// A printer that accepts and never answers: the stop ends the request waiting on it, asks
// nothing more, and opens no listener.
TEST(PrinterLink, AStopBesideAPrinterThatNeverAnswersOpensNothing) {
    // Port 0 lets the system choose a free port, read back through Port().
    testpeers::MutePrinter printer("127.0.0.1", 0);
    ASSERT_NE(printer.Port(), 0);
    PrinterStatusChannel status;  // the real reply time-out
    PrinterState state;
    FakeHost host;
    PrinterLinkSettings settings = FastSettings("127.0.0.1");
    // Both ports point at the mute peer, so the first status request of the link is the one left
    // waiting.
    settings.statusPort = settings.controlPort = printer.Port();
    {
        RunningLink running(status, state, host, settings);
        // Leaving this block stops the link while its first request is still unanswered.
        ASSERT_TRUE(Eventually([&] { return printer.Requests() > 0; }));
    }  // stopped and joined here
    // One request means the stop ended the wait rather than the link asking again. The default
    // time-out is long enough that only the stop can have ended it here.
    EXPECT_EQ(printer.Requests(), 1);
    EXPECT_EQ(host.opened.load(), 0);
    EXPECT_EQ(state.State(), 0);
}

// Its silence is logged with its address, once, when the first request goes unanswered.
TEST(PrinterLink, APrinterThatNeverAnswersIsLoggedWithItsAddress) {
    testpeers::MutePrinter printer("127.0.0.1", 0);
    ASSERT_NE(printer.Port(), 0);
    PrinterStatusChannel status;
    // The short time-out makes the link give up and retry many times before the test ends, so the
    // one-line limit is tested against repeated silence.
    status.SetReplyTimeout(50);
    PrinterState state;
    FakeHost host;
    PrinterLinkSettings settings = FastSettings("127.0.0.1");
    settings.statusPort = settings.controlPort = printer.Port();
    const uint64_t mark = TheLog().TotalCount();
    const std::string line = "Printer at 127.0.0.1:" + std::to_string(printer.Port()) +
                             " (status port) took the connection but does not answer";
    {
        RunningLink running(status, state, host, settings);
        ASSERT_TRUE(Eventually([&] { return LogLinesSince(mark, line) > 0; }));
    }
    // Counted again after the link has stopped, so retries made during shutdown also fall under
    // the limit of one.
    EXPECT_EQ(LogLinesSince(mark, line), 1u);
}
