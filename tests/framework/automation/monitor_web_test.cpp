// The monitor web pages and feeds over a real server: without an automation object (as in this
// program) every one answers and the feeds parse; with two drives the PDO page and feed number
// their cells alike and show the fields' values; the controls change the drive; who may use what.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "framework/automation/web/MonitorWebResources.h"
#include "framework/core/accounts/OperatorAccounts.h"
#include "framework/core/log/ZKFlog.h"
#include "framework/http/framework_resources/LogResources.h"
#include "tests/framework/automation/monitor_fixture.h"
#include "tests/framework/http/server_fixture.h"

using namespace httptest;

namespace {

std::string Credentials(int level) {
    // Level 0 or below sends no Authorization header; level 5 sends Basic Base64("m5:mpw5"), the
    // account SetUp adds.
    if (level <= 0) return "";
    return "Authorization: Basic " + Base64("m" + std::to_string(level) + ":mpw" + std::to_string(level)) + "\r\n";
}

// What Python's json module makes of the text: its ids and values one per line, or "invalid".
std::string ParsedJson(const std::string& text, const TempFolder& folder) {
    // The feed goes to a file inside the test's temporary folder, and Python reads it back from
    // there.
    const std::string file = folder.Path() + "/feed.json";
    // Binary mode keeps the feed's \r\n line ends exactly as the server sent them.
    std::ofstream(file, std::ios::binary) << text;
    // Python prints invalid on a ValueError; otherwise it prints id=val for each element of the
    // first top-level array. 2>&1 merges any error text into the output being compared.
    const std::string command =
        "python3 -c \"import json,sys\n"
        "try: d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
        "except ValueError: print('invalid'); sys.exit()\n"
        "for e in list(d.values())[0]: print(e['id'] + '=' + e['val'])\" '" +
        file + "' 2>&1";
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[512];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    if (pipe) pclose(pipe);
    return out;
}

class MonitorWeb : public ServerFixture {
protected:
    // The account files start empty, so m4 and m5, both added as administrators with levels 4 and
    // 5, are the only users; AddUser returns 0 on success.
    void SetUp() override {
        ServerFixture::SetUp();
        folder_.Write("admins.dat", "");
        folder_.Write("users.dat", "");
        accounts_.LoadAccounts(folder_.Path() + "/admins.dat", folder_.Path() + "/users.dat");
        for (int level = 4; level <= 5; ++level) {
            const std::string password = "mpw" + std::to_string(level);
            ASSERT_EQ(accounts_.AddUser(zkf::OperatorAccounts::kAdministrators, "m" + std::to_string(level), password,
                                        password, level),
                      0);
        }
        resources_ = std::make_unique<zkf::MonitorWebResources>();
        // The resources are created before the server starts, so the first request already finds
        // the monitor pages.
        StartServer();
    }
    void TearDown() override {
        // The server stops before the resources it serves are destroyed.
        ServerFixture::TearDown();
        resources_.reset();
    }
    Reply Request(const std::string& path, int level = 5) { return Get("/jovarex" + path, Credentials(level)); }
    // A switch as the page's script sends it: jQuery says so with X-Requested-With.
    Reply Click(const std::string& path) {
        // Every Click goes out at level 5 with the XMLHttpRequest header, the way the page's
        // script sends it.
        return Get("/jovarex" + path, Credentials(5) + "X-Requested-With: XMLHttpRequest\r\n");
    }

    TempFolder folder_;
    zkf::OperatorAccounts& accounts_ = zkf::TheAccounts();
    std::unique_ptr<zkf::MonitorWebResources> resources_;
};

TEST_F(MonitorWeb, WithoutAutomationEveryResourceAnswersAndFeedsParse) {
    struct Case {
        const char* path;
        const char* json;  // the parsed feed, null for a page
    };
    const Case cases[] = {
        {"/auto_monitor", nullptr},     {"/phase_monitor", nullptr},     {"/phase_monitor?toggle_log=3", nullptr},
        {"/pdo_monitor?id=1", nullptr}, {"/json/auto_monitor", "l0=\n"}, {"/json/phase_monitor", "l0=\n"},
        {"/json/pdo_monitor?id=1", ""},
    };
    for (const Case& c : cases) {
        Reply reply = Click(c.path);
        EXPECT_EQ(reply.status, 200) << c.path;
        if (c.json) {
            EXPECT_EQ(reply.Header("content-type"), "application/json") << c.path;
            EXPECT_EQ(ParsedJson(reply.body, folder_), c.json) << c.path << "\n" << reply.body;
        } else {
            EXPECT_NE(reply.body.find("<link href='css/hud.css' rel='stylesheet'/>"), std::string::npos) << c.path;
            EXPECT_NE(reply.body.find("$(document).ready(updatePage('json/"), std::string::npos) << c.path;
            // An HTML page answer must hold the stylesheet link and the updatePage call, and never
            // the text page_token.
            EXPECT_EQ(reply.body.find("page_token"), std::string::npos) << c.path << ": a token never in a URL";
        }
    }
    EXPECT_NE(Request("/auto_monitor").body.find(">ZKFauto monitor</td>"), std::string::npos);
    EXPECT_NE(Request("/auto_monitor").body.find("Slow Counter Threshold:"), std::string::npos);
    EXPECT_NE(Request("/phase_monitor").body.find(">ZKFphase monitor</td>"), std::string::npos);
    // With no automation object there is no drive 1, so the PDO page has no device name cell.
    EXPECT_EQ(Request("/pdo_monitor?id=1").body.find("dev-name"), std::string::npos);
}

TEST_F(MonitorWeb, PdoPageAndFeedShowTheDrivesTable) {
    zkf::test::AutomationWorld world;
    // Received: the door closed, Speed -3, Count 1234; sent: the lamp on, Setpoint 500.
    world.feeder.rxImage = 1 | uint64_t(0xFD) << 2 | uint64_t(1234) << 16;
    // 1 | 500 << 2 = 2001 = 0x7D1, the TX1 word expected below.
    world.feeder.Device()->tx[0].lastValue = 1 | uint64_t(500) << 2;
    Reply page = Request("/pdo_monitor?id=1");
    ASSERT_EQ(page.status, 200);
    const std::string& b = page.body;
    EXPECT_NE(b.find("<title>PDOmonitor: Feeder</title>"), std::string::npos);
    EXPECT_NE(b.find("<td id='dev-name' style='color:white;'>Feeder</td>"), std::string::npos);
    EXPECT_NE(b.find("<tr><td class='left' colspan=3>Inputs</td></tr>"), std::string::npos);
    EXPECT_NE(b.find("<td id=c1r2 class='left' colspan=3>RX1: 0x0000000004D203F5</td>"), std::string::npos) << b;
    // A set bit is drawn as the filled circle &#x2B24 and a clear bit as the empty &#x25EF.
    EXPECT_NE(b.find("<td class='item'>Door closed</td><td class='bit' id=c1r3 width='15px'>&#x2B24</td>"
                     "<td width='65px'>bit 0</td>"),
              std::string::npos);
    EXPECT_NE(b.find("<td class='bit' id=c1r4 width='15px'>&#x25EF</td><td width='65px'>bit 1</td>"),
              std::string::npos);
    EXPECT_NE(b.find("<td class='item'>Speed</td><td colspan=2 id=c1r5 width='80px'>-3</td>"), std::string::npos);
    // The unlabelled 6 bits take row 6 and bits 10-15; Count follows at bit 16.
    EXPECT_NE(b.find("<td class='item'>Count</td><td colspan=2 id=c1r7 width='80px'>1234</td>"), std::string::npos);
    EXPECT_NE(b.find("<tr><td class='left' colspan=3>Outputs</td></tr>"), std::string::npos);
    EXPECT_NE(b.find("id=c2r2 class='left' colspan=3>TX1: 0x00000000000007D1</td>"), std::string::npos);
    EXPECT_NE(b.find("$(document).ready(updatePage('json/pdo_monitor?id=1'));"), std::string::npos);

    // The feed is fetched at level 0, without credentials.
    Reply feed = Request("/json/pdo_monitor?id=1", 0);
    EXPECT_EQ(feed.status, 200);
    // The feed does carry the row-1 captions (Inputs, Outputs) but has no c1r6 element, since the
    // unlabelled bits have none.
    EXPECT_EQ(ParsedJson(feed.body, folder_),
              "c1r1=Inputs\nc1r2=RX1: 0x0000000004D203F5\nc1r3=\u2B24\nc1r4=\u25EF\nc1r5=-3\nc1r7=1234\n"
              "c2r1=Outputs\nc2r2=TX1: 0x00000000000007D1\nc2r3=\u2B24\nc2r4=\u25EF\nc2r5=500\n");
    // Every value of the feed has its cell on the page.
    std::regex id("\"id\" : \"(c\\d+r\\d+)\"");
    for (auto it = std::sregex_iterator(feed.body.begin(), feed.body.end(), id); it != std::sregex_iterator(); ++it) {
        const std::string cell = (*it)[1].str();
        // Row-1 captions are written on the page without an id, so only cells from row 2 on are
        // looked up by id.
        if (cell.substr(cell.find('r')) != "r1") {
            EXPECT_NE(b.find("id=" + cell + " "), std::string::npos) << cell;
        }
    }
}

TEST_F(MonitorWeb, FieldsTakeOnlyTheBitsTheWordHasAndTextsComeOutEscaped) {
    zkf::test::AutomationWorld world;
    zkf::ACC_DEV* d = world.winder.Device();
    const zkf::PdoMonitorEntry table[] = {{100, "Edge <\"q\"> & \\"},
                                          {101, &d->rx[0]},
                                          {-16, "S16"},
                                          {-32, "S32"},
                                          {8, "Top"},
                                          {16, "Past 63"},
                                          {4, "Beyond"},
                                          {100, "Wide"},
                                          {102, &d->rx[1]},
                                          {64, "U64 <b>"},
                                          {112, &d->tx[1]},
                                          {63, "U63"},
                                          {0, nullptr}};
    world.winder.SetPdoMonitorTable(table, std::size(table));
    // The word is 0xCDABFFFFFFFE8000. The traced values: S16 reads 0x8000 as -32768 and S32 reads
    // 0xFFFFFFFE as -2. Top reads 0xAB as 171. Past 63 keeps only the 8 bits left, 0xCD = 205, and
    // Beyond reads 0.
    world.winder.rxImage = 0x8000 | uint64_t(0xFFFFFFFE) << 16 | uint64_t(0xAB) << 48 | uint64_t(0xCD) << 56;
    // With every bit set in the second words, U64 prints 18446744073709551615 and U63 prints
    // 9223372036854775807.
    d->rx[1].value = ~uint64_t{0};
    d->tx[1].lastValue = ~uint64_t{0};

    Reply feed = Request("/json/pdo_monitor?id=2", 0);
    EXPECT_EQ(ParsedJson(feed.body, folder_),
              "c1r1=Edge <\"q\"> & \\\nc1r2=RX1: 0xCDABFFFFFFFE8000\nc1r3=-32768\nc1r4=-2\nc1r5=171\nc1r6=205\n"
              "c1r7=0\nc2r1=Wide\nc2r2=RX2: 0xFFFFFFFFFFFFFFFF\nc2r3=18446744073709551615\n"
              "c2r4=TX2: 0xFFFFFFFFFFFFFFFF\nc2r5=9223372036854775807\n")
        << feed.body;
    Reply page = Request("/pdo_monitor?id=2");
    // The caption's <, ", > and & are escaped on the page, but the backslash passes unchanged.
    EXPECT_NE(page.body.find(">Edge &lt;&quot;q&quot;&gt; &amp; \\</td>"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find(">U64 &lt;b&gt;</td>"), std::string::npos);
    EXPECT_EQ(page.body.find("<b>"), std::string::npos);
}

TEST_F(MonitorWeb, ControlsChangeTheDrive) {
    zkf::test::AutomationWorld world;
    zkf::ACC_DEV* d = world.feeder.Device();
    // The starting log flags are saved so the toggles can be checked against them, whatever the
    // world set them to.
    const bool rx = d->logRx.load(), tx = d->logTx.load();
    // Without the XMLHttpRequest header a control request gets 403, and the level and flags stay
    // as they were.
    EXPECT_EQ(Request("/pdo_monitor?id=1&log_level=3").status, 403);  // not from the page's script
    EXPECT_EQ(Request("/pdo_monitor?id=1&toggle=rx").status, 403);
    EXPECT_EQ(world.feeder.logLevel.load(), 2);
    EXPECT_EQ(d->logRx.load(), rx);
    Reply page = Click("/pdo_monitor?id=1&log_level=3");
    EXPECT_EQ(world.feeder.logLevel.load(), 3);
    // The page defines the script its switches call.
    EXPECT_NE(page.body.find("function act(action, page)"), std::string::npos);
    EXPECT_NE(page.body.find(
                  "<td class='on' onclick='act(\"pdo_monitor?id=1&log_level=0\", \"pdo_monitor?id=1\")'>&nbsp;LOG"),
              std::string::npos)
        << page.body;
    EXPECT_NE(
        page.body.find("<td class='on' onclick='act(\"pdo_monitor?id=1&log_level=3\", \"pdo_monitor?id=1\")'>&nbsp;3"),
        std::string::npos);
    EXPECT_NE(
        page.body.find("<td class='off' onclick='act(\"pdo_monitor?id=1&log_level=2\", \"pdo_monitor?id=1\")'>&nbsp;2"),
        std::string::npos);
    // 300 is not accepted as a level, so the value set before stays.
    Click("/pdo_monitor?id=1&log_level=300");  // no such level: kept
    EXPECT_EQ(world.feeder.logLevel.load(), 3);
    Click("/pdo_monitor?id=1&log_level=0");
    EXPECT_EQ(world.feeder.logLevel.load(), 0);
    EXPECT_NE(
        Request("/pdo_monitor?id=1")
            .body.find(
                "<td class='off' onclick='act(\"pdo_monitor?id=1&log_level=0\", \"pdo_monitor?id=1\")'>&nbsp;LOG"),
        std::string::npos);

    Click("/pdo_monitor?id=1&toggle=rx");
    EXPECT_EQ(d->logRx.load(), !rx);
    EXPECT_EQ(d->logTx.load(), tx);
    // The quoted value %22tx%22 still toggles tx.
    Click("/pdo_monitor?id=1&toggle=%22tx%22");
    EXPECT_EQ(d->logTx.load(), !tx);
    // A parameter named toggles is ignored, so rx keeps its last state.
    Click("/pdo_monitor?id=1&toggles=rx");  // not the pair's exact name
    EXPECT_EQ(d->logRx.load(), !rx);
}

TEST_F(MonitorWeb, IdsOutsideTheDrivesGiveTheEmptyPageAndFeed) {
    zkf::test::AutomationWorld world;
    // Zero, negative, past the two drives, INT_MAX and non-numeric ids all give the empty page and
    // feed. The controls in the URL act on no drive, so both log levels stay 2.
    for (const char* id : {"0", "-1", "3", "2147483647", "x"}) {
        Reply page = Click(std::string("/pdo_monitor?id=") + id + "&log_level=4&toggle=rx");
        EXPECT_EQ(page.status, 200) << id;
        EXPECT_EQ(page.body.find("dev-name"), std::string::npos) << id;
        Reply feed = Request(std::string("/json/pdo_monitor?id=") + id, 0);
        EXPECT_EQ(ParsedJson(feed.body, folder_), "") << id << feed.body;
    }
    EXPECT_EQ(world.feeder.logLevel.load(), 2);
    EXPECT_EQ(world.winder.logLevel.load(), 2);
}

TEST_F(MonitorWeb, DebugWindowsListEveryDriveWithAPdoTable) {
    zkf::ZKFlog log(folder_.Path() + "/Logs");
    zkf::FrameworkWebContext context;
    context.log = &log;
    context.debugWindows = zkf::PdoMonitorWindows;
    zkf::ZKF_HTTP_Log_Activity viewer(context);
    // Cuts the page from "Debug windows" to the next </ul>, or gives "no menu" when the page has
    // no such heading.
    const auto menu = [this] {
        const std::string page = Request("/log.html", 4).body;
        const size_t start = page.find("Debug windows"), end = page.find("</ul>", start);
        return start == std::string::npos ? std::string("no menu") : page.substr(start, end - start);
    };
    const char* monitors =
        "<li><a href='#' onclick=\"window.open('auto_monitor','auto_monitor','width=260,height=800');return "
        "false;\">ZKFauto monitor</a></li>\r\n"
        "<li><a href='#' onclick=\"window.open('phase_monitor','phase_monitor','width=320,height=800');return "
        "false;\">ZKFphase monitor</a></li>\r\n";
    EXPECT_EQ(menu().substr(menu().find("<li>")), monitors) << "no automation object: no drives, no divider";
    {
        zkf::test::AutomationWorld world;
        // A drive without a table is left out, and the drives after it keep their numbers.
        zkf::ZKFfb plain(world.bus, "Plain", "virtual_can:", 0);
        zkf::test::MonitoredDrive cutter(world.bus, "Cutter");
        world.automation.AddDrive(&plain);
        world.automation.AddDrive(&cutter);
        // Two columns of 185 px; the longest (caption, word and four fields) 6 rows of 18 px, and the bar.
        std::string expected = std::string(monitors) + "<li role='separator' class='divider'></li>\r\n";
        // The window width is 2 * 185 = 370; the height is 6 * 18 + 20 = 128, taking 20 px for the
        // bar.
        for (const auto& [id, name] : {std::pair{1, "Feeder"}, {2, "Winder"}, {4, "Cutter"}})
            expected += "<li><a href='#' onclick=\"window.open('pdo_monitor?id=" + std::to_string(id) + "','" + name +
                        "','width=370,height=128');return false;\">" + name + "</a></li>\r\n";
        EXPECT_EQ(menu().substr(menu().find("<li>")), expected);
        EXPECT_NE(Request("/pdo_monitor?id=4").body.find("<td id='dev-name' style='color:white;'>Cutter</td>"),
                  std::string::npos)
            << "the entry opens its drive's page";
    }
    // The server and the log are stopped before the log, context and viewer go out of scope.
    StopServer();
    log.Stop();
}

TEST_F(MonitorWeb, PagesNeedLevelFiveFeedsAreOpen) {
    // Without credentials (level 0) or at level 4, each page answers 401 with a Basic challenge;
    // only level 5 gets 200.
    for (const char* path : {"/auto_monitor", "/phase_monitor", "/pdo_monitor?id=1"}) {
        for (int level : {0, 4}) {
            Reply reply = Request(path, level);
            EXPECT_EQ(reply.status, 401) << path << " " << level;
            EXPECT_NE(reply.Header("www-authenticate").find("Basic"), std::string::npos) << path << " " << level;
        }
        EXPECT_EQ(Request(path, 5).status, 200) << path;
    }
    // The JSON feeds answer 200 with no credentials at all.
    for (const char* path : {"/json/auto_monitor", "/json/phase_monitor", "/json/pdo_monitor?id=1"})
        EXPECT_EQ(Request(path, 0).status, 200) << path;
}

}  // namespace
