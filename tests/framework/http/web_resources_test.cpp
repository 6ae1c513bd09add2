// The application's and the framework's web resources served by a real server: each one's reply
// for a small state, who may use which, hostile texts coming out escaped, and the restore.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/queues/QueueTables.h"
#include "engine/store/DiskArray.h"
#include "engine/web/ApplicationWebResources.h"
#include "framework/core/accounts/OperatorAccounts.h"
#include "framework/core/application/ZKFapp.h"
#include "framework/core/backup/ParameterBackup.h"
#include "framework/core/log/ZKFlog.h"
#include "framework/core/parameters/ZKFparms.h"
#include "framework/http/framework_resources/FrameworkWebResources.h"
#include "framework/http/page/PageToken.h"
#include "framework/http/request/HttpDecoding.h"
#include "tests/framework/http/server_fixture.h"

using namespace httptest;

namespace {

namespace fs = std::filesystem;

// The application object's restore writes into the fixture's folder, not the working directory.
class TestApp : public zkf::ZKFapp {
public:
    // Keeps the folder RestoreBackup passes to ParameterBackup.
    explicit TestApp(std::string folder) : folder_(std::move(folder)) {}
    bool RestoreBackup(const std::string& file, const uint8_t* selection, size_t length,
                       std::string& message) override {
        return zkf::ParameterBackup::RestoreBackup(file, selection, length, message, folder_);
    }

private:
    std::string folder_;
};

// The password of the fixture's account of each level 1 to 5; level 0 sends none.
std::string Credentials(int level) {
    // Level 0 adds no header, so such a request is anonymous.
    if (level <= 0) return "";
    static const char* kNames[] = {"", "u1", "u2", "a3", "a4", "a5"};
    // Level 3, say, sends "a3:pw3" in Base64; the names and passwords match those SetUp creates.
    return "Authorization: Basic " + Base64(std::string(kNames[level]) + ":pw" + std::to_string(level)) + "\r\n";
}

// Sent by Request and by script-style posts; the last test shows change requests without it, or
// without a page token, refused with 403.
constexpr char kScriptHeader[] = "X-Requested-With: XMLHttpRequest\r\n";

class WebResources : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        // The program folder sits inside the web root's temporary folder, so each test starts from
        // empty files.
        folder_ = web_.Path() + "/program";
        fs::create_directories(folder_ + "/Logs");
        web_.Write("HTTP/frame.html", "<p>frame</p>");
        web_.Write("HTTP/parms.html", "<p>parms</p>");
        web_.Write("HTTP/js/logs.js", "function initPage(mode) {}");

        app_ = std::make_unique<TestApp>(folder_);
        log_ = std::make_unique<zkf::ZKFlog>(folder_ + "/Logs");
        parms_ = std::make_unique<zkf::ZKFparms>(zkf::ZKFparms::Settings{folder_});
        {
            // The parameter is made and the settings loaded while parms_ is current; logoutTimer_
            // starts at 10, the value the log later reports changing from.
            zkf::ZKFparms::ScopedCurrent current(*parms_);
            timer_ = std::make_unique<zkf::ZKFparm>("ZKF.AdminsLogoutTimer", 1, 10, 100, &logoutTimer_, 0);
            parms_->Load();
        }
        web_.Write("program/admins.dat", "");  // existing empty files replace what an earlier test left
        web_.Write("program/users.dat", "");
        accounts_.LoadAccounts(folder_ + "/admins.dat", folder_ + "/users.dat");
        // Five accounts, one per level: 1 and 2 in the user list, 3 to 5 in the administrator
        // list; AddUser returns 0 on success.
        for (int level = 1; level <= 5; ++level) {
            static const char* kNames[] = {"", "u1", "u2", "a3", "a4", "a5"};
            const auto list = level >= 3 ? zkf::OperatorAccounts::kAdministrators : zkf::OperatorAccounts::kUsers;
            const std::string password = "pw" + std::to_string(level);
            ASSERT_EQ(accounts_.AddUser(list, kNames[level], password, password, level), 0);
        }

        jx::DiskArrayOptions options;
        // Three disk folders D, E and F, which the info page reports as three disks.
        for (const char* letter : {"D", "E", "F"}) fs::create_directories(folder_ + "/Disks/" + letter + "/Jovarex");
        // A letter whose folder is missing maps to an empty string.
        options.driveFolder = [this](char letter) {
            const std::string disk = folder_ + "/Disks/" + std::string(1, letter);
            return fs::exists(disk) ? disk : std::string();
        };
        array_ = std::make_unique<jx::DiskArray>(options);
        array_->SetupDiskArray();
        queues_ = std::make_unique<jx::QueueTables>();
        // The first record brings a script tag as title and a quoted profile for the escaping
        // test; the second is marked invalid.
        AddSource("1001-1", "<script>alert('job')</script>", "Glossy \"A\"", 12.5f, false);
        AddSource("1001-2", "Plain", "Matt", 3.0f, true);
        AddJob(queues_->outTrash, "2002-1", "Banner & Co");

        zkf::FrameworkWebContext context;
        context.app = app_.get();
        context.log = log_.get();
        context.parms = parms_.get();
        context.accounts = &accounts_;
        context.uploadFolder = folder_;
        // Counts restarts; the refused restores must leave it at 0.
        context.restart = [this] { ++restarts_; };
        // Every member on a 100 GiB file system with 40 GiB free: two data disks, 200 GiB, 120 GiB used.
        const auto space = [](const std::string&) { return std::optional(jx::VolumeSpace{100ull << 30, 40ull << 30}); };
        // "3.0" is the version the info page shows as "Jovarex info (3.0)".
        application_ = std::make_unique<jx::ApplicationWebResources>(*array_, *queues_, "3.0", space);
        framework_ = std::make_unique<zkf::FrameworkWebResources>(std::move(context));
        StartServer();
    }
    void TearDown() override {
        ServerFixture::TearDown();  // the server stops before the resources go
        framework_.reset();
        application_.reset();
        // The log stops last, after every resource that could still write to it is gone.
        log_->Stop();
    }

    void AddSource(const char* name, const char* title, const char* profile, float mb, bool invalid) {
        jx::QueueRecord record;
        record.SetName(name);
        std::snprintf(record.Source().title, sizeof record.Source().title, "%s", title);
        std::snprintf(record.Source().text, sizeof record.Source().text, "%s", profile);
        record.sizeMB = mb;
        record.invalid = invalid;
        record.liveJob = 0x1234;  // a run-time byte that must never leave the process
        queues_->source.Append(record, false);
    }
    void AddJob(jx::QueueDatabase& table, const char* name, const char* title) {
        jx::QueueRecord record;
        record.SetName(name);
        std::snprintf(record.Job().title, sizeof record.Job().title, "%s", title);
        table.Append(record, false);
    }

    // As a script with credentials sends them (the pages' own scripts too).
    Reply Request(const std::string& url, int level = 0) {
        // Every URL is given under the server's "/jovarex" root.
        return Get("/jovarex" + url, Credentials(level) + kScriptHeader);
    }
    // script: as a page's script sends it (with X-Requested-With); else as a page's form.
    Reply Post(const std::string& url, const std::string& contentType, const std::string& body, int level,
               bool script = true) {
        RawClient client("127.0.0.1", port_);
        // Content-Length comes from body.size(), so binary bytes and NULs pass unchanged.
        client.Send("POST /jovarex" + url + " HTTP/1.1\r\nHost: t\r\n" + Credentials(level) +
                    (script ? kScriptHeader : "") + "Content-Type: " + contentType +
                    "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        return client.ReadReply();
    }
    // With a token, as the parameter page's form sends it: the file, then the token's field.
    Reply Upload(const std::string& bytes, int level, const std::string& token = "") {
        const std::string boundary = "----jxboundary";
        std::string body = "--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"backup\"; filename=\"b.zkfbk\"\r\n"
                           "Content-Type: application/octet-stream\r\n\r\n" +
                           bytes + "\r\n--" + boundary;
        // The token follows the file, as the parameter page's form orders its fields.
        if (!token.empty())
            body += "\r\nContent-Disposition: form-data; name=\"page_token\"\r\n\r\n" + token + "\r\n--" + boundary;
        body += "--\r\n";
        // Without a token the upload goes as a script with X-Requested-With; with one, as a form
        // that proves itself by the token alone.
        return Post("/restore_selection", "multipart/form-data; boundary=" + boundary, body, level, token.empty());
    }
    // Stored uploads end in ".bkfile", so this list is how the tests count them.
    std::vector<std::string> Uploads() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_))
            if (entry.path().extension() == ".bkfile") names.push_back(entry.path().filename().string());
        return names;
    }
    // A backup of two sections (with admins.dat in the second) made from the fixture's files.
    std::vector<uint8_t> MakeFixtureBackup() {
        web_.Write("program/Settings.par", "restored settings");
        web_.Write("program/Colours.par", "restored colours");
        // Two [TITLE] entries make two sections; the nullptr pair ends the list, and admins.dat
        // sits in the second section beside Colours.par.
        const zkf::ParameterBackup::FileSpec files[] = {
            {"[TITLE]", "Settings"},   {"Settings.par", "Machine settings"}, {"[COLUMN]", ""},
            {"[TITLE]", "<Accounts>"}, {"admins.dat", "Administrators"},     {"Colours.par", "Colours <b>"},
            {nullptr, nullptr},
        };
        return zkf::ParameterBackup::MakeBackup("Fixture", files, folder_);
    }

    std::string folder_;
    std::unique_ptr<TestApp> app_;
    std::unique_ptr<zkf::ZKFlog> log_;
    std::unique_ptr<zkf::ZKFparms> parms_;
    // The variable the ZKF.AdminsLogoutTimer parameter writes to, so tests read the current value
    // straight from it.
    int16_t logoutTimer_ = 10;
    std::unique_ptr<zkf::ZKFparm> timer_;
    // Basic credentials are checked against the program's accounts, so the fixture fills those.
    zkf::OperatorAccounts& accounts_ = zkf::TheAccounts();
    std::unique_ptr<jx::DiskArray> array_;
    std::unique_ptr<jx::QueueTables> queues_;
    std::unique_ptr<jx::ApplicationWebResources> application_;
    std::unique_ptr<zkf::FrameworkWebResources> framework_;
    std::atomic<int> restarts_{0};
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

size_t Count(const std::string& text, const std::string& fragment) {
    size_t n = 0;
    // Searching again from at + 1 counts overlapping finds: "aa" occurs twice in "aaa".
    for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++n;
    return n;
}

}  // namespace

TEST_F(WebResources, EachResourceAnswersItsRequestForTheFixture) {
    struct Case {
        std::string url;
        int level;
        int status;
        std::string contentType;
        std::vector<std::string> contains;
        std::vector<std::string> absent;
    };
    // The info page's free space is two data disks at 40 GiB each, 80.0 GB; the trash table with
    // level=0 leaves out the save button and the link script; "/set_parm?" with no parameter gives
    // 404 even at level 4; asking to authenticate above one's own level gives 401, and an unknown
    // level gives an alert.
    const std::vector<Case> cases = {
        {"/", 0, 200, "text/html", {"<p>frame</p>"}, {}},
        {"/info.html",
         0,
         200,
         "text/html",
         {"Jovarex info (3.0)", "Disk array (RAID4)", "Ready", "2 (0.0 GB)",
          "Total space:</strong></td><td class=\"text-left\">200.0 GB",
          "Free space:</strong></td><td class=\"text-left\">80.0 GB"},
         {"Machine info"}},
        {"/info",
         0,
         200,
         "text/html",
         {"dbase-out-trash", "Number of disks:</strong></td><td class=\"text-left\">3"},
         {}},
        {"/dbase-src-recent",
         0,
         200,
         "text/html",
         {"Source queue: recent items", "class='danger'", "Matt", "download_job_Source.db_1001-1",
          "download_job/2_data_1001-1.index", "download_job/0_source_1001-1.image", "Save data ..."},
         {"download_job/3_data"}},
        {"/dbase-out-trash?level=0",
         0,
         200,
         "text/html",
         {"Output queue: trash items", "Banner &amp; Co"},
         {"Save data", "var links"}},
        {"/dbase-out-trash", 0, 200, "text/html", {"download_job/0_layout_2002-1.layout"}, {}},
        {"/dbase-nothing", 0, 404, "", {}, {}},
        {"/download_job_Source.db_missing", 0, 404, "", {}, {}},
        {"/json/backupname", 0, 200, "application/json", {"\"extension\": \".zkfbk\""}, {}},
        {"/Backup-x.zkfbk", 0, 200, "application/octet-stream", {}, {}},
        {"/parameters", 0, 200, "text/html", {"<p>parms</p>"}, {}},
        {"/json/parms", 0, 200, "application/json", {"\"id\": \"ZKF.AdminsLogoutTimer\""}, {}},
        {"/log.html",
         0,
         200,
         "text/html",
         {"function initPage", "initPage('live')", "Download Machine Logs"},
         {"Debug windows"}},
        {"/log.html", 4, 200, "text/html", {"Debug windows", "auto_monitor"}, {}},
        {"/log.html?mode=errors", 2, 200, "text/html", {"initPage('errors')"}, {"Debug windows"}},
        {"/access",
         1,
         200,
         "text/html",
         {"Logged as: u1 (User)", "No user logged in", "RemoveUser('u1')", "disabled onclick=\"AddAccount('admin'"},
         {"RemoveUser('u2')", "RemoveUser('a5')"}},
        {"/access", 5, 200, "text/html", {"RemoveUser('a5')", "RemoveUser('u1')"}, {"disabled"}},
        {"/access_authenticate?level=2", 1, 401, "", {}, {}},
        {"/access_authenticate?level=9", 5, 200, "text/html", {"alert('Unknown access level.')"}, {}},
        {"/set_parm?", 4, 404, "", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url + " at level " + std::to_string(c.level));
        const Reply reply = Request(c.url, c.level);
        // ok is false when no reply could be read, which would make every later check meaningless.
        ASSERT_TRUE(reply.ok);
        EXPECT_EQ(reply.status, c.status);
        if (!c.contentType.empty()) {
            EXPECT_EQ(reply.Header("content-type"), c.contentType);
        }
        if (c.contentType == "text/html") {  // no other site frames a page
            EXPECT_EQ(reply.Header("x-frame-options"), "SAMEORIGIN");
            EXPECT_EQ(reply.Header("content-security-policy"), "frame-ancestors 'self'");
        }
        for (const std::string& fragment : c.contains)
            EXPECT_NE(reply.body.find(fragment), std::string::npos) << fragment;
        for (const std::string& fragment : c.absent)
            EXPECT_EQ(reply.body.find(fragment), std::string::npos) << fragment;
    }
}

TEST_F(WebResources, NoResourceActsForACallerBelowItsLevel) {
    struct Resource {
        std::string url;
        int level;
    };
    // Each resource paired with the lowest level allowed to use it.
    const std::vector<Resource> resources = {
        {"/", 0},
        {"/info", 0},
        {"/dbase-src-recent", 0},
        {"/download_job_Source.db_1001-1", 0},
        {"/log.html", 0},
        {"/json/logs/debug", 0},
        {"/parameters", 0},
        {"/json/parms", 0},
        {"/json/backupname", 0},
        {"/Backup-x", 0},
        {"/set_parm?ZKF.AdminsLogoutTimer=11", 4},
        {"/restore_selection", 4},
        {"/restore?restore_path=1.bkfile", 4},
        {"/access", 1},
        {"/access_authenticate?level=1", 1},
        {"/access_create_user?user=n1&level=1", 1},
        {"/access_remove_user?user=u1", 1},
    };
    // 17 resources at 6 levels make 102 requests; each allowed change runs once per allowed level.
    for (const Resource& resource : resources)
        for (int level = 0; level <= 5; ++level) {
            SCOPED_TRACE(resource.url + " at level " + std::to_string(level));
            const Reply reply = Request(resource.url, level);
            // A caller below the level gets a 401 with a Basic challenge; one at or above it gets
            // anything else.
            if (level < resource.level) {
                EXPECT_EQ(reply.status, 401);
                EXPECT_NE(reply.Header("www-authenticate").find("Basic"), std::string::npos);
            } else {
                EXPECT_NE(reply.status, 401);
            }
        }
    // The refused calls changed nothing; the allowed ones did what they say.
    EXPECT_EQ(logoutTimer_, 11);
    EXPECT_FALSE(accounts_.AccountExists("u1"));  // removed by the first allowed caller
    // The create of n1 succeeds at level 1 and the later tries find the name taken.
    EXPECT_TRUE(accounts_.AccountExists("n1"));

    // Removing and creating above the caller's own level is refused and changes nothing.
    EXPECT_EQ(Request("/access_remove_user?user=a4", 3).status, 401);
    EXPECT_TRUE(accounts_.AccountExists("a4"));
    EXPECT_EQ(Request("/access_create_user?user=n4&level=4", 3).status, 401);
    EXPECT_FALSE(accounts_.AccountExists("n4"));
}

TEST_F(WebResources, SetParmLogsTheChangeOrTheRefusalAndAnswersTheParameter) {
    // 20 is accepted; 500 is refused and the parameter keeps 20, and the reply still reports the
    // value in force.
    Reply reply = Request("/set_parm?ZKF.AdminsLogoutTimer=20", 4);
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.Header("content-type"), "application/json");
    EXPECT_NE(reply.body.find("\"value\": 20"), std::string::npos) << reply.body;
    EXPECT_EQ(logoutTimer_, 20);
    reply = Request("/set_parm?ZKF.AdminsLogoutTimer=500", 4);
    EXPECT_NE(reply.body.find("\"value\": 20"), std::string::npos) << reply.body;
    EXPECT_EQ(logoutTimer_, 20);

    std::string lines;
    // Reads the fixture's own log from the start, not the program-wide one.
    for (const zkf::LogEntry& entry : log_->Snapshot(0)) lines += std::string(entry.text) + "\n";
    EXPECT_NE(lines.find("ZKF.AdminsLogoutTimer changed from 10 to 20"), std::string::npos) << lines;
    EXPECT_NE(lines.find("ZKF.AdminsLogoutTimer: value '500' refused, kept 20"), std::string::npos) << lines;
    // The refused value logs no change, so no change from 20 to 20 appears.
    EXPECT_EQ(lines.find("changed from 20 to 20"), std::string::npos) << lines;
}

// A change the program folder refused is still made; the reply and the list say it is not saved
// yet until a later save writes it.
TEST_F(WebResources, AParameterChangeNotSavedYetIsSaidSo) {
    zkf::ZKFparms::ScopedCurrent current(*parms_);  // an earlier restore may have suspended the program's
    // A directory where the temporary file would go makes the save fail while the change still
    // holds.
    const std::string blocked = folder_ + "/ZKF.par.tmp";
    fs::create_directory(blocked);
    Reply reply = Request("/set_parm?ZKF.AdminsLogoutTimer=30", 4);
    ASSERT_EQ(reply.status, 200);
    EXPECT_NE(reply.body.find("\"value\": 30"), std::string::npos) << reply.body;
    EXPECT_NE(reply.body.find("\"unsaved\": true"), std::string::npos) << reply.body;
    EXPECT_EQ(logoutTimer_, 30);
    // The parameter list marks the value with "unsaved": 1, where set_parm answered "unsaved":
    // true.
    EXPECT_NE(Request("/json/parms", 4).body.find("\"unsaved\": 1"), std::string::npos);
    fs::remove(blocked);
    // With the directory gone, SaveModified writes the value, and the mark disappears from the
    // list and from later replies.
    EXPECT_TRUE(parms_->SaveModified(false));
    EXPECT_EQ(parms_->ReadStoredText("ZKF.AdminsLogoutTimer").value_or(""), "30");
    EXPECT_EQ(Request("/json/parms", 4).body.find("unsaved"), std::string::npos);
    reply = Request("/set_parm?ZKF.AdminsLogoutTimer=31", 4);
    EXPECT_EQ(reply.body.find("unsaved"), std::string::npos) << reply.body;
}

TEST_F(WebResources, TextsFromOutsideComeOutEscaped) {
    // A stored account name, a job name and profile, log texts and query values.
    accounts_.AddUser(zkf::OperatorAccounts::kUsers, "x'<b>\"", "hostile", "hostile", 1);
    // Quote, backslash, tab, bell and a script tag in one live log line.
    log_->Write(0, "quote \" backslash \\ tab \t bell \a <script>alert(1)</script>");
    // A stored log line with an img tag and both quote kinds for the log viewer.
    web_.Write("program/Logs/x.log", "01/01/24 10:00:00.000 Src: <img src=x onerror=alert(1)> '\"\n");

    const Reply access = Request("/access", 5);
    EXPECT_EQ(access.body.find("<b>\""), std::string::npos);
    EXPECT_NE(access.body.find("&lt;b&gt;"), std::string::npos);
    // The quote in the name must not close the RemoveUser argument in the page's script.
    EXPECT_EQ(access.body.find("RemoveUser('x'<"), std::string::npos);

    const Reply table = Request("/dbase-src-recent");
    EXPECT_EQ(table.body.find("<script>alert('job')"), std::string::npos);
    EXPECT_NE(table.body.find("&lt;script&gt;"), std::string::npos);
    EXPECT_EQ(table.body.find("Glossy \"A\""), std::string::npos);

    // Every string of the feed survives a JSON reader: no raw control character, quote or
    // backslash left unescaped.
    const Reply feed = Request("/json/logs/debug");
    ASSERT_EQ(feed.status, 200);
    // Every byte but CR and LF must be 0x20 or above; the cast to unsigned keeps UTF-8 bytes,
    // which are 0x80 and up, from counting as control characters.
    for (char c : feed.body) {
        if (c != '\r' && c != '\n') {
            EXPECT_GE(static_cast<unsigned char>(c), 0x20) << feed.body;
        }
    }
    // The log itself blanks control characters, so the feed carries blanks where they stood.
    EXPECT_NE(feed.body.find("quote \\\" backslash \\\\ tab   bell"), std::string::npos) << feed.body;
    EXPECT_EQ(feed.body.find_first_of("\t\a"), std::string::npos);
    EXPECT_EQ(feed.body.find("<script>"), std::string::npos);

    // A mode that would close the script's quoted string, a file name with a script tag, a real
    // stored file, and quoted values sent percent-encoded.
    const std::vector<std::string> hostileQueries = {
        "/log.html?mode=');window.x=1;('",
        "/log.html?mode=stored&file=<script>alert(1)</script>",
        "/log.html?mode=stored&file=x.log&line=0",
        "/log.html?mode=%22stored%22&file=%22x.log%22",
    };
    for (const std::string& query : hostileQueries) {
        SCOPED_TRACE(query);
        const Reply page = Request(query);
        EXPECT_EQ(page.status, 200);
        EXPECT_EQ(page.body.find("window.x=1"), std::string::npos);
        EXPECT_EQ(page.body.find("<script>alert"), std::string::npos);
        EXPECT_EQ(page.body.find("<img src=x"), std::string::npos);
    }
    // line=0 highlights the stored file's first line.
    EXPECT_NE(Request("/log.html?mode=stored&file=x.log&line=0").body.find("style='background-color:yellow;'"),
              std::string::npos);
}

TEST_F(WebResources, LogHistoryListsOnlyTheFilesThatStillExist) {
    web_.Write("program/Logs/kept.log", "01/01/24 10:00:00.000 A: kept\n");
    web_.Write("program/Logs/empty.log", "");
    // The log budget deleted "deleted.log" after the index named it.
    web_.Write("program/Logs/history.index",
               "deleted.log;2048;0;Starting log Version 1\nkept.log;2048;1;Starting log Version 2\n"
               "empty.log;0;0;Empty log\n../secret.log;2048;0;x\n");
    web_.Write("program/secret.log", "01/01/24 10:00:00.000 S: SECRET\n");
    const std::string page = Request("/log.html?mode=history").body;
    // A stored file gets a link with the ampersand written as an entity; empty.log is listed with
    // its text.
    EXPECT_NE(page.find("<a href='log.html?mode=stored&amp;file=kept.log'>kept.log</a>"), std::string::npos) << page;
    EXPECT_NE(page.find("empty.log Empty log"), std::string::npos) << page;
    EXPECT_EQ(page.find("deleted.log"), std::string::npos) << page;
    EXPECT_EQ(page.find("secret"), std::string::npos) << page;
}

TEST_F(WebResources, StoredLogViewOpensOnlyPlainNamesInTheLogFolder) {
    web_.Write("program/Logs/x.log",
               "01/01/24 10:00:00.000 A: zero\n01/01/24 10:00:01.000 A.Loop: one\n"
               "01/01/24 10:00:02.000 B: two SetError: bad\n01/01/24 10:00:03.000 B: three\n");
    web_.Write("program/secret.txt", "01/01/24 10:00:00.000 S: SECRET\n");
    // Lines are numbered from 0 as ids l0 to l3; line=3 paints "three" yellow, an ".Loop" source
    // shows brown and a line containing "SetError" red.
    const std::string page = Request("/log.html?mode=stored&file=x.log&line=3").body;
    EXPECT_NE(page.find("<td style='background-color:yellow;' id=l3>three</td>"), std::string::npos) << page;
    EXPECT_NE(page.find("<td style='color:brown;' id=l1>one</td>"), std::string::npos) << page;
    EXPECT_NE(page.find("<td style='color:red;' id=l2>two SetError: bad</td>"), std::string::npos) << page;
    // Relative and absolute paths, an encoded backslash, a dot name and an encoded slash all stay
    // outside the view.
    for (const char* file : {"../secret.txt", "/etc/passwd", "..%5Csecret.txt", ".hidden", "%2E%2E%2Fsecret.txt"}) {
        SCOPED_TRACE(file);
        const std::string other = Request(std::string("/log.html?mode=stored&file=") + file).body;
        EXPECT_EQ(other.find("SECRET"), std::string::npos);
        EXPECT_EQ(other.find("root:"), std::string::npos);
    }
}

TEST_F(WebResources, LiveFeedFollowsPastTheRingAndPassesBackItsCount) {
    const uint64_t before = log_->TotalCount();
    // 10000 lines overrun the ring of recent lines the feed serves.
    for (int i = 0; i < 10000; ++i) log_->Write(0, "line %d", i);
    const uint64_t total = before + 10000;

    const Reply all = Request("/json/logs/debug");
    EXPECT_NE(all.body.find("\"count\": \"" + std::to_string(total) + "\""), std::string::npos);
    // Without an index the feed sends the newest 2000 lines, 8000 to 9999, and reports the total
    // as a quoted count.
    EXPECT_EQ(Count(all.body, "\"msg\""), 2000u);
    EXPECT_NE(all.body.find("\"line 9999\""), std::string::npos);
    EXPECT_NE(all.body.find("\"line 8000\""), std::string::npos);
    EXPECT_EQ(all.body.find("\"line 7999\""), std::string::npos);

    // An index ten below the total returns the ten newest lines, 9990 to 9999.
    const Reply newer = Request("/json/logs/debug?index=" + std::to_string(total - 10));
    EXPECT_EQ(Count(newer.body, "\"msg\""), 10u);
    EXPECT_NE(newer.body.find("\"line 9990\""), std::string::npos);

    // A page left open across a restart passes a count the log never reached.
    const Reply ahead = Request("/json/logs/debug?index=" + std::to_string(total + 500));
    // A count above the total starts over with the full 2000 lines; the exact total returns none.
    EXPECT_EQ(Count(ahead.body, "\"msg\""), 2000u);
    const Reply none = Request("/json/logs/debug?index=" + std::to_string(total));
    EXPECT_EQ(Count(none.body, "\"msg\""), 0u);
}

TEST_F(WebResources, RecordAndJobFileDownloadsStayInsideTheStore) {
    // The record is sent as the raw bytes of a QueueRecord.
    const Reply record = Request("/download_job_Source.db_1001-1");
    ASSERT_EQ(record.status, 200);
    ASSERT_EQ(record.body.size(), sizeof(jx::QueueRecord));
    EXPECT_EQ(record.Header("content-disposition"), "attachment");
    jx::QueueRecord copy;
    std::memcpy(&copy, record.body.data(), sizeof copy);
    EXPECT_EQ(copy.Name(), "1001-1");
    // liveJob was set to 0x1234 when added and must arrive as 0.
    EXPECT_EQ(copy.liveJob, 0u);

    web_.Write("program/Disks/E/Jovarex/data/12-3.index", "index bytes");
    // The leading 1 picks the second disk folder, E, where the fixture wrote the file; D is 0.
    const Reply file = Request("/download_job/1_data_12-3.index");
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.body, "index bytes");
    EXPECT_NE(file.Header("content-disposition").find("12-3.index+1_data"), std::string::npos);

    web_.Write("program/Disks/D/secret", "SECRET");
    // Disk numbers past the three disks, dot-dot pieces, a folder other than data, a missing file
    // and a non-numeric disk all give 404.
    for (const char* url : {"/download_job/5_data_12-3.index", "/download_job/8_data_x", "/download_job/9_data_x",
                            "/download_job/0_.._secret", "/download_job/0_data_..", "/download_job/0_etc_passwd",
                            "/download_job/1_data_missing.index", "/download_job/x_data_12-3.index"}) {
        SCOPED_TRACE(url);
        const Reply refused = Request(url);
        EXPECT_EQ(refused.status, 404);
        EXPECT_EQ(refused.body.find("SECRET"), std::string::npos);
    }
}

TEST_F(WebResources, RestoreOffersTheSectionsAndRestoresOnlyWhatWasChosen) {
    const std::vector<uint8_t> backup = MakeFixtureBackup();
    ASSERT_FALSE(backup.empty());
    web_.Write("program/Settings.par", "current settings");
    web_.Write("program/Colours.par", "current colours");
    const std::string adminsBefore = ReadFile(folder_ + "/admins.dat");

    // Sent without a token, as a script.
    const Reply form = Upload(std::string(backup.begin(), backup.end()), 4);
    ASSERT_EQ(form.status, 200);
    EXPECT_NE(form.body.find("name=\"toggle_1\""), std::string::npos);
    EXPECT_NE(form.body.find("name=\"toggle_2\""), std::string::npos);
    // Two sections give two toggles and no third.
    EXPECT_EQ(form.body.find("toggle_3"), std::string::npos);
    EXPECT_EQ(form.body.find("Administrators"), std::string::npos);  // admins.dat is never offered
    EXPECT_NE(form.body.find("Colours b"), std::string::npos);       // brackets removed from the label
    EXPECT_EQ(Count(form.body, "class=\"col-xs-4\""), 2u);
    const std::vector<std::string> uploads = Uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_NE(form.body.find("value=\"" + uploads[0] + "\""), std::string::npos);

    // Find the entry index the form gives Colours.par and choose only it; admins.dat's index
    // and hostile values are posted too.
    const size_t at = form.body.find("Colours b");
    const size_t value = form.body.rfind("value=\"", at);
    // The 7 skips the characters of `value="`.
    const std::string index = form.body.substr(value + 7, form.body.find('"', value + 7) - value - 7);
    // Besides the chosen index, the form posts 4, 5000, -1 and x, none of which may restore
    // anything.
    const std::string body =
        "section_2=" + index + "&section_2=4&section_9=5000&section_1=-1&section_1=x&restore_path=" + uploads[0];
    const Reply done = Post("/restore", "application/x-www-form-urlencoded", body, 4);
    ASSERT_EQ(done.status, 200);
    EXPECT_NE(done.body.find("Restore completed succesfully."), std::string::npos) << done.body;
    EXPECT_NE(done.body.find("<li>Colours b</li>"), std::string::npos) << done.body;
    EXPECT_EQ(ReadFile(folder_ + "/Colours.par"), "restored colours");
    // The settings file keeps its current text and admins.dat its earlier bytes.
    EXPECT_EQ(ReadFile(folder_ + "/Settings.par"), "current settings");
    EXPECT_EQ(ReadFile(folder_ + "/admins.dat"), adminsBefore);
    // The uploaded file is deleted once the restore is done.
    EXPECT_TRUE(Uploads().empty());
}

// However a browser or a script frames the upload, the stored file is the uploaded one byte for
// byte, or nothing is stored and the page says why.
TEST_F(WebResources, AnUploadIsStoredWholeOrNotAtAll) {
    const std::vector<uint8_t> backup = MakeFixtureBackup();
    ASSERT_FALSE(backup.empty());
    const std::string bytes(backup.begin(), backup.end());
    // a4's token, matching the level-4 credentials Post sends.
    const std::string token = "Content-Disposition: form-data; name=\"page_token\"\r\n\r\n" + zkf::PageToken("a4");
    const std::string file =
        "Content-Disposition: form-data; name=\"backup\"; filename=\"b.zkfbk\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n" +
        bytes;
    struct Case {
        const char* name;
        std::string body;
        bool stored;
    };
    const Case cases[] = {
        {"the token first", "--b\r\n" + token + "\r\n--b\r\n" + file + "\r\n--b--\r\n", true},
        {"a preamble", "preamble\r\n--b\r\n" + file + "\r\n--b\r\n" + token + "\r\n--b--\r\n", true},
        {"no CR LF after the close delimiter", "--b\r\n" + file + "\r\n--b\r\n" + token + "\r\n--b--", true},
        {"cut before the close delimiter", "--b\r\n" + token + "\r\n--b\r\n" + file + "\r\n--", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's upload so the count checks this case alone.
        for (const std::string& name : Uploads()) fs::remove(folder_ + "/" + name);
        // script false: the form carries only the token, so the token must be read wherever the
        // part sits.
        const Reply reply = Post("/restore_selection", "multipart/form-data; boundary=b", c.body, 4, false);
        ASSERT_EQ(reply.status, 200);
        const std::vector<std::string> uploads = Uploads();
        if (c.stored) {
            ASSERT_EQ(uploads.size(), 1u) << reply.body;
            EXPECT_EQ(ReadFile(folder_ + "/" + uploads[0]), bytes);
            EXPECT_NE(reply.body.find("name=\"toggle_1\""), std::string::npos);
        } else {
            EXPECT_TRUE(uploads.empty());
            EXPECT_NE(reply.body.find("The upload arrived incomplete"), std::string::npos) << reply.body;
        }
    }
}

TEST_F(WebResources, RestoreRefusesHostileUploadsAndPaths) {
    // Garbage and an empty upload: the error alert, and nothing stored.
    for (const std::string& bytes : {std::string("not a backup at all"), std::string()}) {
        const Reply reply = Upload(bytes, 4);
        EXPECT_EQ(reply.status, 200);
        EXPECT_NE(reply.body.find("Restore error!"), std::string::npos);
    }
    // A body that is not multipart at all gets the same error page.
    EXPECT_NE(Post("/restore_selection", "text/plain", "", 4).body.find("Restore error!"), std::string::npos);
    EXPECT_TRUE(Uploads().empty());

    web_.Write("program/victim.txt", "keep me");
    web_.Write("program/123.bkfile.txt", "keep me");
    // An absolute path, a relative path out and back in, a plain name, a name with ".bkfile" only
    // in its middle, and a missing ".bkfile" are each refused, and neither file changes.
    for (const std::string& path :
         {folder_ + "/victim.txt", std::string("../program/victim.txt"), std::string("victim.txt"),
          std::string("123.bkfile.txt"), std::string("999.bkfile")}) {
        SCOPED_TRACE(path);
        const Reply reply = Post("/restore", "application/x-www-form-urlencoded", "restore_path=" + path, 4);
        EXPECT_NE(reply.body.find("Restore failed!"), std::string::npos);
    }
    EXPECT_EQ(ReadFile(folder_ + "/victim.txt"), "keep me");
    EXPECT_EQ(ReadFile(folder_ + "/123.bkfile.txt"), "keep me");
    // No refused restore may trigger a restart.
    EXPECT_EQ(restarts_.load(), 0);
}

TEST_F(WebResources, AccountsCreatedOverTheWebLogInAndBadNamesAreRefused) {
    // A level-3 caller can create a level-2 account, and the reply carries no alert.
    const Reply created = Request("/access_create_user?user=operator7&level=2", 3);
    ASSERT_EQ(created.status, 200);
    EXPECT_EQ(created.body.find("alert("), std::string::npos);
    std::string name;
    EXPECT_EQ(accounts_.LoginUser(&name, "operator7"), 2);

    // An empty name, the name just made, 31 characters, a control character, levels 0, -1 and 6,
    // and "pw1" are each answered with an alert and add no account.
    for (const std::string& query :
         {std::string("user=&level=1"), std::string("user=operator7&level=1"),
          std::string("user=") + std::string(31, 'n') + "&level=1", std::string("user=a%01b&level=1"),
          std::string("user=z&level=0"), std::string("user=z&level=-1"), std::string("user=z&level=6"),
          std::string("user=pw1&level=1")}) {
        SCOPED_TRACE(query);
        const int before = accounts_.Count(zkf::OperatorAccounts::kUsers);
        const Reply reply = Request("/access_create_user?" + query, 5);
        EXPECT_EQ(reply.status, 200);
        EXPECT_NE(reply.body.find("<script>alert("), std::string::npos);
        EXPECT_EQ(accounts_.Count(zkf::OperatorAccounts::kUsers), before);
    }

    // Authenticating at level 3 makes the current operator "Admin" with level 3.
    EXPECT_EQ(Request("/access_authenticate?level=3", 3).status, 200);
    EXPECT_STREQ(app_->GetCurrentOperator().name, "Admin");
    EXPECT_EQ(app_->GetCurrentOperator().accessLevel, 3);
    EXPECT_NE(Request("/access", 3).body.find("Admin (Admin)"), std::string::npos);
}

// An account change the program folder refused (here its temporary file cannot be made) is
// still made, and the page says it is not saved yet until a later save writes it.
TEST_F(WebResources, AnAccountChangeNotSavedYetIsShownSo) {
    zkf::ZKFparms::ScopedCurrent current(*parms_);  // an earlier restore may have suspended the program's
    // A directory named as the temporary file makes the users file unwritable while it exists.
    const std::string blocked = folder_ + "/users.dat.tmp";
    for (const char* change : {"/access_create_user?user=operator8&level=1", "/access_remove_user?user=operator8"}) {
        SCOPED_TRACE(change);
        std::filesystem::create_directory(blocked);
        const Reply reply = Request(change, 3);
        ASSERT_EQ(reply.status, 200);
        EXPECT_NE(reply.body.find("id=\"unsaved\""), std::string::npos);
        EXPECT_NE(Request("/access", 3).body.find("not saved yet"), std::string::npos);
        std::filesystem::remove(blocked);
        // Once the directory is gone, RetryPendingSave writes the accounts and the note
        // disappears.
        EXPECT_TRUE(accounts_.RetryPendingSave());
        EXPECT_EQ(Request("/access", 3).body.find("not saved yet"), std::string::npos);
    }
    // The second change removed the account the first one made.
    EXPECT_FALSE(accounts_.AccountExists("operator8"));
}

TEST_F(WebResources, LogArchivePassesUnzipTest) {
    // Opens the log file so the archive has something to pack.
    log_->OpenFile(false);
    log_->Write(0, "a line for the archive");
    const Reply archive = Request("/Logs-x-240101.zip");
    ASSERT_EQ(archive.status, 200);
    ASSERT_GT(archive.body.size(), 0u);
    const std::string zip = folder_ + "/logs.zip";
    std::ofstream(zip, std::ios::binary) << archive.body;
    // unzip's test mode exits 0 only when every entry checks out.
    EXPECT_EQ(std::system(("unzip -tq '" + zip + "' >/dev/null").c_str()), 0);
}

TEST_F(WebResources, OnlyThePagesOwnLinksFormsAndScriptsChangeTheMachine) {
    const std::string changes[] = {
        "/set_parm?ZKF.AdminsLogoutTimer=12", "/access_create_user?user=n9&level=1", "/access_remove_user?user=u1",
        "/access_authenticate?level=5",       "/restore?restore_path=1.bkfile",
    };
    // Another site's image without any header (its referrer policy hides even the Referer), or
    // its page with its Origin, whatever the browser's credentials.
    for (const std::string& headers : {std::string(), std::string("Origin: http://elsewhere.example\r\n")})
        for (const std::string& url : changes)
            EXPECT_EQ(Get("/jovarex" + url, Credentials(5) + headers).status, 403) << url << headers;
    EXPECT_EQ(logoutTimer_, 10);
    EXPECT_FALSE(accounts_.AccountExists("n9"));
    EXPECT_TRUE(accounts_.AccountExists("u1"));
    // The refused level-5 authenticate left the operator unchanged.
    EXPECT_NE(std::string(app_->GetCurrentOperator().name), "Developer");

    // The pages themselves open from a link on another site.
    for (const char* url : {"/info", "/access", "/parameters", "/json/parms"})
        EXPECT_EQ(Get(std::string("/jovarex") + url, Credentials(5) + "Referer: http://elsewhere.example/\r\n").status,
                  200)
            << url;

    // The accounts page's actions are forms its script posts with the token it holds; no URL
    // of the page carries the token.
    const std::string access = Get("/jovarex/access", Credentials(5)).body;
    const std::string marker = "var pageToken = \"";
    const size_t at = access.find(marker);
    ASSERT_NE(at, std::string::npos) << access;
    const std::string token =
        access.substr(at + marker.size(), access.find('"', at + marker.size()) - at - marker.size());
    // The token the page holds is the one for a5, the user whose credentials fetched it.
    EXPECT_EQ(token, zkf::PageToken("a5"));
    EXPECT_NE(access.find("Act('access_authenticate', {level: 1})"), std::string::npos);
    EXPECT_EQ(access.find("page_token="), std::string::npos) << access;
    for (const char* link : {"access_create_user?", "access_remove_user?", "access_authenticate?"})
        EXPECT_EQ(access.find(link), std::string::npos) << link;
    const auto form = [&](const std::string& url, const std::string& fields, int level = 5) {
        return Post(url, "application/x-www-form-urlencoded", fields, level, false);
    };
    // "n+9%26" decodes to the name "n 9&".
    EXPECT_EQ(form("/access_create_user", "user=n+9%26&level=1&page_token=" + token).status, 200);
    EXPECT_TRUE(accounts_.AccountExists("n 9&"));
    EXPECT_EQ(form("/access_authenticate", "level=1&page_token=" + token).status, 200);
    EXPECT_STREQ(app_->GetCurrentOperator().name, "User");
    EXPECT_EQ(form("/access_remove_user", "user=n+9%26&page_token=" + token).status, 200);
    EXPECT_FALSE(accounts_.AccountExists("n 9&"));
    // A token is its user's: one read by another (anonymous access shows pages to anyone) is
    // refused with an administrator's credentials; in a URL it proves nothing.
    EXPECT_NE(zkf::PageToken(""), token);
    // Tokens of the anonymous user and of u1 are refused with a5's credentials, and a5's own token
    // is refused in a GET URL or in a POST's query string.
    EXPECT_EQ(form("/access_create_user", "user=n8&level=1&page_token=" + zkf::PageToken("")).status, 403);
    EXPECT_EQ(form("/access_create_user", "user=n8&level=1&page_token=" + zkf::PageToken("u1")).status, 403);
    EXPECT_EQ(Get("/jovarex/access_create_user?user=n8&level=1&page_token=" + token, Credentials(5)).status, 403);
    EXPECT_EQ(form("/access_create_user?page_token=" + token, "user=n8&level=1").status, 403);
    EXPECT_FALSE(accounts_.AccountExists("n8"));
    // The parameter page hands the token to its upload form, which sends it as a field after the
    // file; the file is stored as uploaded, and the restore form carries the token in its body.
    EXPECT_NE(
        Get("/jovarex/parameters", Credentials(5)).body.find("<meta name=\"page_token\" content=\"" + token + "\">"),
        std::string::npos);
    const std::vector<uint8_t> backup = MakeFixtureBackup();
    const std::string bytes(backup.begin(), backup.end());
    // a5's token with a4's credentials is refused, and nothing is stored.
    EXPECT_EQ(Upload(bytes, 4, zkf::PageToken("a5")).status, 403);
    EXPECT_TRUE(Uploads().empty());
    const std::string selection = Upload(bytes, 4, zkf::PageToken("a4")).body;
    EXPECT_NE(selection.find("<form name=\"restore\" action=\"restore\" method=\"POST\">"), std::string::npos)
        << selection;
    EXPECT_NE(selection.find("<input type=\"hidden\" name=\"page_token\" value=\"" + zkf::PageToken("a4") + "\">"),
              std::string::npos);
    ASSERT_EQ(Uploads().size(), 1u);
    std::ifstream stored(folder_ + "/" + Uploads()[0], std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), {}), bytes);
    // A script with credentials sends X-Requested-With.
    EXPECT_EQ(Request("/set_parm?ZKF.AdminsLogoutTimer=12", 5).status, 200);
    EXPECT_EQ(logoutTimer_, 12);
}
