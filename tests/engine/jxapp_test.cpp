/*
 * Tests for JXapp, covering the mapping of panel results to exit codes, the error filter's flags,
 * print status requests, parameter registration with its run-time media width limits, web page
 * URLs, messages for a web port that cannot open, and listeners that open while one port is taken.
 * Three helpers back the tests: loopback settings with a free web port, a counter of new log lines
 * that holds a fragment, and a one-shot TCP connect probe. The listener test binds a per-process
 * loopback address and must reset it at its end so later tests are not affected.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/JXapp.h"
#include "framework/core/log/ZKFlog.h"
#include "framework/core/messages/ErrorRecord.h"
#include "framework/core/net/ZKFsocket.h"
#include "framework/core/parameters/ZKFparm.h"
#include "framework/core/parameters/ZKFparms.h"

using namespace zkf;
using namespace jx;

namespace {

// Every test that builds a JXapp starts from these settings, with the printer on the loopback
// address.
JXapp::Settings TestSettings() {
    JXapp::Settings settings;
    settings.printerAddress = "127.0.0.1";
    settings.httpPort = 0;  // the web server on a free port: no test needs the privileged 80
    return settings;
}

// Counts log entries from position from onward whose text holds fragment; entries that also say
// "not shown" are skipped, so one failure logged as a repeat counts once.
std::size_t LogLinesSince(uint64_t from, const std::string& fragment) {
    std::size_t n = 0;
    for (const LogEntry& entry : TheLog().Snapshot(from))
        if (std::string(entry.text).find(fragment) != std::string::npos &&
            std::string(entry.text).find("not shown") == std::string::npos)  // the same error again
            ++n;
    return n;
}

// Opens a new socket for each probe and closes it whatever the result; true only when connect
// succeeds, so a closed or refused port gives false.
bool CanConnect(const std::string& host, uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

}  // namespace

TEST(JXapp, PanelResultsBecomeExitCodes) {
    // Pairs of panel result and expected exit code: 0 gives 2, both 3 and 7 give 3, 5 gives 1, and
    // 4, 1 and -1 all give 0.
    const std::pair<int, int> cases[] = {{0, 2}, {3, 3}, {7, 3}, {5, 1}, {4, 0}, {1, 0}, {-1, 0}};
    for (auto [result, code] : cases) EXPECT_EQ(JXapp::ExitCodeForPanelResult(result), code) << result;
}

TEST(JXapp, ErrorsWithoutButtonsGetTheDefaultButton) {
    JXapp app(TestSettings());
    FormattedError none;
    FormattedError some;
    // A nonzero flags value, which the filter is expected to leave unchanged.
    some.flags = 1056;
    EXPECT_TRUE(app.FilterError(&none));
    EXPECT_TRUE(app.FilterError(&some));
    // Zero flags become 32, while the error with flags already set keeps its 1056.
    EXPECT_EQ(none.flags, 32u);
    EXPECT_EQ(some.flags, 1056u);
}

TEST(JXapp, PrintStatusTakesOnlyStopAndAbortRequests) {
    JXapp app(TestSettings());
    app.SetPrintStatus(PrintControl::kStopRequest, 0x800000FFu, "Stopping");
    EXPECT_EQ(app.Print().request.load(), PrintControl::kStopRequest);
    // Request 7 is neither stop nor abort, so the stored request stays at stop, yet the text and
    // colour are still replaced.
    app.SetPrintStatus(7, 0x8000FF00u, "Odd");
    EXPECT_EQ(app.Print().request.load(), PrintControl::kStopRequest);
    EXPECT_EQ(app.Print().Text().text, "Odd");
    EXPECT_EQ(app.Print().Text().colour, 0x8000FF00u);
    // A 60-byte text is cut to kMaxTextBytes, and abort replaces the earlier stop.
    app.SetPrintStatus(PrintControl::kAbortRequest, 0x80000000u, std::string(60, 'x').c_str());
    EXPECT_EQ(app.Print().request.load(), PrintControl::kAbortRequest);
    EXPECT_EQ(app.Print().Text().text.size(), PrintControl::kMaxTextBytes);
}

TEST(JXapp, ParametersAndTheirRunTimeMediaWidthLimits) {
    JXapp app(TestSettings());
    {
        // A registry in the test's temporary directory; ScopedCurrent makes it the one
        // RegisterParameters fills, and the braces end both before the app.
        ZKFparms registry(ZKFparms::Settings{::testing::TempDir(), std::chrono::milliseconds(1000),
                                             std::chrono::milliseconds(10000)});
        ZKFparms::ScopedCurrent current(registry);
        app.RegisterParameters();

        struct Expected {
            uint32_t id;
            const char* name;
            double min, def, max;
        };
        // Expected id, name, minimum, default and maximum of each registered parameter; an empty
        // name means the parameter has none, and for text parameters only the name is checked.
        const Expected table[] = {
            {17, "", 0, 0, 0},
            {33, "", 1, 1, 5000},
            {2, "Settings.OutQ.ViewMode", 0, 0, 2},
            {19, "Settings.SourceQ.ViewMode", 0, 0, 2},
            {44, "", 0, 0, 0},
            {31, "", 0, 0, 0},
            {32, "", 0, 0, 0},
            {18, "Settings.Layout.Grid", 0, 0, 1},
            {71, "Settings.Layout.MediaWidth", 10, 0, 1800},
            {72, "Settings.Layout.Unit", 0, 1, 2},
            {73, "Settings.Grid.Xspacing", 0, 10, 3200},
            {74, "Settings.Grid.Yspacing", 0, 10, 3200},
            {75, "Settings.Nesting.Xspacing", 0, 10, 3200},
            {76, "Settings.Nesting.Yspacing", 0, 10, 3200},
            {77, "Settings.Layout.RepeatUnit", 0, 0, 1},
            {57, "", 0, 0, 3200},
            {58, "", 0, 0, 10000000},
            {59, "", 0, 0, 10000},
            {60, "", 0, 0, 10000},
            {61, "", 0, 0, 100},
            {62, "", 0, 0, 10000000},
            {63, "", 0, 0, 0},
            {64, "", 0, 0, 0},
            {94, "", 0, 0, 0},
        };
        for (const Expected& e : table) {
            ZKFparm* parm = registry.Lookup(e.id);
            ASSERT_NE(parm, nullptr) << e.id;
            EXPECT_STREQ(parm->Name(), e.name) << e.id;
            if (!parm->IsText()) {
                EXPECT_EQ(parm->Minimum(), e.min) << e.id;
                EXPECT_EQ(parm->Default(), e.def) << e.id;
                EXPECT_EQ(parm->Maximum(), e.max) << e.id;
            }
        }
        // Parameter 63 is expected to offer 9 options and 72 to offer 3.
        EXPECT_EQ(registry.Lookup(63)->OptionCount(), 9u);
        EXPECT_EQ(registry.Lookup(72)->OptionCount(), 3u);

        ZKFparm& width = *registry.Lookup(JXapp::kMediaWidthParameter);
        struct Step {
            uint16_t printerMax;
            int valueBefore;  // -1: leave as it is
            double min, max, value;
        };
        // The steps run in order on the same parameter, so each starts from the value the previous
        // one left; the minimum is 500 in every step.
        const Step steps[] = {
            {1800, -1, 500, 1800, 1800},  // 0 becomes the printer's maximum
            {1600, 900, 500, 1600, 900},  // a value is kept
            {0, 0, 500, 0, 0},            // a printer without a width: limits 500..0
        };
        for (const Step& s : steps) {
            // Only steps with a valueBefore of 0 or more set the value before the printer maximum
            // is applied.
            if (s.valueBefore >= 0) width.SetInt(s.valueBefore);
            app.ApplyMaxMediaWidth(s.printerMax);
            EXPECT_EQ(width.Minimum(), s.min) << s.printerMax;
            EXPECT_EQ(width.Maximum(), s.max) << s.printerMax;
            EXPECT_EQ(width.Value(), s.value) << s.printerMax;
        }
    }
}

TEST(JXapp, WebPagesUrlsNameTheMachinesAddressesAndThePortOnlyWhenItIsNot80) {
    struct Case {
        const char* address;
        uint16_t port;
        std::vector<std::string> machine;
        std::vector<std::string> urls;
    } cases[] = {
        {"",
         80,
         {"127.0.0.1", "192.168.10.20", "10.0.0.3"},
         {"http://192.168.10.20/jovarex/", "http://10.0.0.3/jovarex/"}},
        {"", 8080, {"127.0.0.1"}, {"http://127.0.0.1:8080/jovarex/"}},
        {"", 80, {}, {"http://127.0.0.1/jovarex/"}},
        {"", 80, {"10.0.0.3", "10.0.0.3"}, {"http://10.0.0.3/jovarex/"}},
        {"192.168.10.20", 80, {"10.0.0.3"}, {"http://192.168.10.20/jovarex/"}},
        {"127.0.0.1", 8080, {}, {"http://127.0.0.1:8080/jovarex/"}},
    };
    for (const Case& c : cases) {
        JXapp::Settings settings;
        settings.listenAddress = c.address;
        settings.httpPort = c.port;
        EXPECT_EQ(settings.WebPagesUrls(c.machine), c.urls) << c.address << " " << c.port;
    }
}

TEST(JXapp, AWebPortThatCannotBeOpenedSaysWhereAndWhatToDo) {
    struct Case {
        const char* address;
        uint16_t port;
        int error;
        std::vector<std::string> lines;
    } cases[] = {
        {"",
         80,
         EACCES,
         {"The web server cannot listen on 0.0.0.0:80: Permission denied",
          "Port 80 needs root or CAP_NET_BIND_SERVICE; or choose another port with JX_HTTP_PORT, e.g. "
          "JX_HTTP_PORT=8080"}},
        {"127.0.0.1",
         8080,
         EADDRINUSE,
         {"The web server cannot listen on 127.0.0.1:8080: Address already in use",
          "Another program holds the port: end it, or choose another port with JX_HTTP_PORT, e.g. JX_HTTP_PORT=8080"}},
        {"10.9.9.9",
         80,
         EADDRNOTAVAIL,
         {"The web server cannot listen on 10.9.9.9:80: Cannot assign requested address",
          "JX_LISTEN_ADDRESS is not an address of this machine"}},
    };
    for (const Case& c : cases) {
        JXapp::Settings settings;
        settings.listenAddress = c.address;
        settings.httpPort = c.port;
        // WebPortFailure gives two lines for each of the three errors tested.
        const std::vector<std::string> lines = settings.WebPortFailure(c.error);
        EXPECT_EQ(lines, c.lines) << c.error;
        // Each is one log line, which holds 119 bytes.
        for (const std::string& line : lines) EXPECT_LE(line.size(), 119u) << line;
    }
}

TEST(JXapp, BusyPortRaisesItsMessageWhileTheOtherListenersOpen) {
    // Each octet is kept in 1..250 from the process id, so concurrent test processes likely get
    // different loopback addresses; for pid 1000 this is 127.77.1.5.
    const std::string host =
        "127.77." + std::to_string(getpid() % 250 + 1) + "." + std::to_string(getpid() / 250 % 250 + 1);
    // From here ZKFsocket listeners bind to this host.
    ASSERT_TRUE(ZKFsocket::SetListenAddress(host.c_str()));
    // Someone else holds the status port.
    const int busy = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(JXapp::kStatusPort);
    inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    // Binding and listening here first leaves JXapp's own status port open to fail.
    ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(busy, 1), 0);

    {
        JXapp app(TestSettings());
        JXapp::Channels channels;
        channels.dataPort = std::make_unique<ZKFsocket>();
        channels.statusPort = std::make_unique<ZKFsocket>();
        channels.controlPort = std::make_unique<ZKFsocket>();
        channels.responder = std::make_unique<ZKFsocket>();
        // The app takes ownership of all four sockets.
        app.SetChannels(std::move(channels));

        // Marks the log so only lines written by OpenListeners are counted.
        const uint64_t mark = TheLog().TotalCount();
        app.OpenListeners();
        // The trailing space in the fragment matches error 244 only, and only lines with no value
        // after the number.
        EXPECT_EQ(LogLinesSince(mark, "Error #244 "), 1u) << "the TCP status port's error, without a value";
        // "Error #24" matches any error number starting with 24, so a count of one shows that no
        // other listener failed.
        EXPECT_EQ(LogLinesSince(mark, "Error #24"), 1u) << "no other port failed, the UDP one included";
        EXPECT_TRUE(CanConnect(host, JXapp::kControlPort));
        EXPECT_TRUE(CanConnect(host, JXapp::kDataPort));

        // Closing must release the control and data ports, so the probes are refused afterwards.
        app.CloseListeners();
        EXPECT_FALSE(CanConnect(host, JXapp::kControlPort));
        EXPECT_FALSE(CanConnect(host, JXapp::kDataPort));
        // Closed listeners open again at the next link start.
        close(busy);
        // With the blocking socket closed, opening again succeeds for the status port too.
        app.OpenListeners();
        EXPECT_TRUE(CanConnect(host, JXapp::kStatusPort));
        app.CloseListeners();
    }
    // Resets the listen address so later tests do not bind to this host.
    ZKFsocket::SetListenAddress(0u);
}
