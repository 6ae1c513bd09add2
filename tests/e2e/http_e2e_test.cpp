// The real program's web server on a loopback address and an unprivileged port, without a
// printer: static pages with keep-alive, HEAD and Basic credentials, a page of the simulated
// printer's web server through the relay, and a cross-site change refused.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <latch>
#include <regex>
#include <string>
#include <vector>

#include "framework/core/accounts/OperatorAccounts.h"
#include "platform/os/Thread.h"
#include "tests/e2e/startup_support.h"
#include "tests/framework/http/http_test_support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string UniqueHost(int last) {
    const int spread = int(getpid()) % 62000;
    return "127." + std::to_string(90 + last) + "." + std::to_string(spread / 250 + 1) + "." +
           std::to_string(spread % 250 + 1);
}

// The program folder: the binary, the offline printer replies, a web root and an account.
void Prepare(const startup::ProgramFolder& folder) {
    for (const auto& entry : fs::directory_iterator(fs::path(JX_SOURCE_DIR) / "data"))
        if (entry.path().filename().string().rfind("XR_", 0) == 0)
            fs::copy_file(entry.path(), folder / entry.path().filename().string());
    fs::create_directories(folder / "HTTP/css");
    std::ofstream(folder / "HTTP/index.html") << "<html><body>web root</body></html>";
    std::ofstream(folder / "HTTP/css/site.css") << "body{margin:0}";
    zkf::OperatorAccounts accounts;
    accounts.LoadAccounts(folder / "admins.dat", folder / "users.dat");
    ASSERT_EQ(accounts.AddUser(zkf::OperatorAccounts::kAdministrators, "chief", "pa55", "pa55", 4), 0);
}

// Waits until the program's web server answers a page of the root; false when it never does.
bool Serving(const std::string& base) {
    for (int i = 0; i < 200; ++i) {
        if (httptest::RunCapture(
                {"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", base + "/jovarex/css/site.css"})
                .value_or("") == "200")
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

class HttpEndToEnd : public ::testing::Test {
protected:
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            startup::WaitExit(pid_, 10s);
        }
    }
    pid_t pid_ = -1;
};

TEST_F(HttpEndToEnd, ServesTheWebRootAndRelaysThePrintersPages) {
    if (!httptest::HaveProgram("curl")) GTEST_SKIP() << "curl is not installed";
    const std::string host = UniqueHost(0);
    httptest::PrinterWebPeer printer(UniqueHost(1));
    ASSERT_TRUE(printer.Ready());
    startup::ProgramFolder folder(std::string(JX_BINARY_DIR) + "/jovarex");
    Prepare(folder);
    const std::string port = "8088";
    pid_ = startup::Start(folder, {"-no_printer"}, folder.root(),
                          {{"JX_LISTEN_ADDRESS", host},
                           {"JX_HTTP_PORT", port},
                           {"JX_PRINTER_ADDRESS", printer.Host()},
                           {"JX_PRINTER_HTTP_PORT", std::to_string(printer.Port())}},
                          folder / "stdout.txt");
    const std::string base = "http://" + host + ":" + port;
    // The server starts once the listeners open; wait until it answers.
    std::string code;
    for (int i = 0; i < 200 && code != "200"; ++i) {
        code =
            httptest::RunCapture({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", base + "/jovarex/index.html"})
                .value_or("");
        if (code != "200") std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(code, "200") << "the web server never answered";
    // The terminal names the pages once the server listens.
    const std::string announced = "Web pages: " + base + "/jovarex/\n";
    for (int i = 0; i < 200 && startup::ReadText(folder / "stdout.txt").find(announced) == std::string::npos; ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_NE(startup::ReadText(folder / "stdout.txt").find(announced), std::string::npos)
        << startup::ReadText(folder / "stdout.txt");

    EXPECT_EQ(httptest::RunCapture({"curl", "-s", "-o", "/dev/null", "-o", "/dev/null", "-w", "%{num_connects} ",
                                    base + "/jovarex/index.html", base + "/jovarex/css/site.css"}),
              "1 0 ")
        << "two pages over one connection";
    const std::string head = httptest::RunCapture({"curl", "-s", "-I", base + "/jovarex/css/site.css"}).value_or("");
    EXPECT_NE(head.find("Content-Type: text/css"), std::string::npos);
    EXPECT_NE(head.find("Content-Length: 14"), std::string::npos);
    EXPECT_EQ(head.find("margin"), std::string::npos) << "HEAD has no body";
    EXPECT_EQ(httptest::RunCapture({"curl", "-s", "-u", "chief:pa55", base + "/jovarex/index.html"}),
              "<html><body>web root</body></html>");
    EXPECT_EQ(httptest::RunCapture({"curl", "-s", base + "/page.html"}), "<html><body>printer page</body></html>");
    EXPECT_EQ(httptest::RunCapture({"curl", "-s", "--path-as-is", "-o", "/dev/null", "-w", "%{http_code}",
                                    base + "/jovarex/../admins.dat"}),
              "404");
    EXPECT_EQ(printer.Count("\"path\": \"/page.html\""), 1);

    // A change sent by a page of another site with the browser's credentials is refused and logged,
    // also when the page hides where it comes from (an image without Origin and Referer); the same
    // request from a script, which says so, is carried out.
    const std::string setParm = base + "/jovarex/set_parm?ZKF.AdminsLogoutTimer=11";
    EXPECT_EQ(httptest::RunCapture({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-u", "chief:pa55", "-H",
                                    "Origin: http://elsewhere.example", setParm}),
              "403");
    // The log line names the path without its query (the log pages are anyone's).
    EXPECT_NE(startup::WaitForLogText(folder, "GET /jovarex/set_parm: sent from another site", 10s), "");
    EXPECT_EQ(
        httptest::RunCapture({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-u", "chief:pa55", setParm}),
        "403");
    EXPECT_EQ(httptest::RunCapture({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-u", "chief:pa55", "-H",
                                    "X-Requested-With: curl", setParm}),
              "200");
    // No other site frames a page.
    const std::string frame = httptest::RunCapture({"curl", "-s", "-i", base + "/jovarex/"}).value_or("");
    EXPECT_NE(frame.find("X-Frame-Options: SAMEORIGIN\r\n"), std::string::npos) << frame;
    EXPECT_NE(frame.find("Content-Security-Policy: frame-ancestors 'self'\r\n"), std::string::npos) << frame;
}

// The summaries' counts of one kind from every address in the log files.
uint64_t SummarisedCount(const startup::ProgramFolder& folder, const std::string& kind) {
    const std::regex summary("\u2026 and ([0-9,]+) more " + kind + " from ");
    uint64_t total = 0;
    for (const std::string& file : startup::LogFiles(folder))
        for (const std::string& line : startup::Lines(file))
            if (std::smatch m; std::regex_search(line, m, summary)) {
                std::string digits = m[1];
                std::erase(digits, ',');
                total += std::stoull(digits);
            }
    return total;
}

size_t CountLines(const startup::ProgramFolder& folder, const std::string& text) {
    size_t count = 0;
    for (const std::string& file : startup::LogFiles(folder))
        for (const std::string& line : startup::Lines(file)) count += line.find(text) != std::string::npos;
    return count;
}

TEST_F(HttpEndToEnd, AFloodOfRequestsIsSummarisedAndTheLogHistoryStays) {
    if (!httptest::HaveProgram("curl")) GTEST_SKIP() << "curl is not installed";
    const std::string host = UniqueHost(3);
    startup::ProgramFolder folder(std::string(JX_BINARY_DIR) + "/jovarex");
    Prepare(folder);
    pid_ =
        startup::Start(folder, {"-no_printer"}, folder.root(),
                       {{"JX_LISTEN_ADDRESS", host}, {"JX_HTTP_PORT", "8090"}, {"JX_PRINTER_ADDRESS", UniqueHost(4)}});
    const std::string base = "http://" + host + ":8090";
    std::string code;
    for (int i = 0; i < 200 && code != "404"; ++i) {
        code = httptest::RunCapture({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", base + "/jovarex/start"})
                   .value_or("");
        if (code != "404") std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(code, "404") << "the web server never answered";
    ASSERT_NE(startup::WaitForLogText(folder, "Missing resource 'HTTP/start'", 10s), "");
    const std::vector<std::string> before = startup::LogFiles(folder);

    // Anonymous requests for pages that do not exist over one connection, then connections of one
    // request each.
    constexpr int kRequests = 20000, kConnections = 300;
    httptest::RunCapture({"curl", "-s", base + "/jovarex/flood/[1-" + std::to_string(kRequests) + "]"}, 300);
    httptest::RunCapture(
        {"curl", "-s", "-H", "Connection: close", base + "/jovarex/flood/c[1-" + std::to_string(kConnections) + "]"},
        300);

    // Every request is in the log, as a line or in a summary, once the summaries are out.
    const auto counted = [&] {
        return CountLines(folder, "Missing resource 'HTTP/flood/") +
               SummarisedCount(folder, "requests for missing resources");
    };
    const auto summarised = [&] {
        return counted() >= uint64_t(kRequests + kConnections) &&
               SummarisedCount(folder, "accepted connections") > uint64_t(kConnections / 2);
    };
    for (int i = 0; i < 600 && !summarised(); ++i) std::this_thread::sleep_for(100ms);
    EXPECT_EQ(counted(), uint64_t(kRequests + kConnections));
    EXPECT_LT(CountLines(folder, "Missing resource 'HTTP/flood/"), size_t(kRequests / 100));
    EXPECT_GT(SummarisedCount(folder, "accepted connections"), uint64_t(kConnections / 2));
    EXPECT_LT(CountLines(folder, "connection accepted  from"), size_t(kConnections / 2));
    for (const std::string& file : before) EXPECT_TRUE(fs::exists(file)) << file;
}

// HEAD is answered as GET would be, without acting: a change answers 405 and leaves the machine
// as it was, also with credentials and a script's header; the GET beside it acts.
TEST_F(HttpEndToEnd, HeadChangesNothing) {
    if (!httptest::HaveProgram("curl")) GTEST_SKIP() << "curl is not installed";
    const std::string host = UniqueHost(5);
    startup::ProgramFolder folder(std::string(JX_BINARY_DIR) + "/jovarex");
    Prepare(folder);
    pid_ =
        startup::Start(folder, {"-no_printer"}, folder.root(),
                       {{"JX_LISTEN_ADDRESS", host}, {"JX_HTTP_PORT", "8091"}, {"JX_PRINTER_ADDRESS", UniqueHost(6)}});
    const std::string base = "http://" + host + ":8091/jovarex/";
    ASSERT_TRUE(Serving("http://" + host + ":8091"));
    const auto timer = [&] {
        const std::string parms = httptest::RunCapture({"curl", "-s", base + "json/parms"}).value_or("");
        std::smatch m;
        return std::regex_search(parms, m, std::regex("\"id\": \"ZKF.AdminsLogoutTimer\",\\s*\"value\": ([0-9]+)"))
                   ? m[1].str()
                   : "";
    };
    const auto asScript = [&](std::vector<std::string> command) {
        command.insert(command.begin(), {"curl", "-s", "-u", "chief:pa55", "-H", "X-Requested-With: curl"});
        return httptest::RunCapture(command).value_or("");
    };
    const std::string before = timer();
    ASSERT_NE(before, "");
    ASSERT_NE(before, "43");
    for (const char* change : {"set_parm?ZKF.AdminsLogoutTimer=43", "access_create_user?user=headless&level=1",
                               "access_authenticate?level=4"}) {
        const std::string head = asScript({"-I", base + change});
        EXPECT_EQ(head.rfind("HTTP/1.1 405 Method Not Allowed\r\n", 0), 0u) << change << "\n" << head;
        EXPECT_NE(head.find("Allow: GET, POST\r\n"), std::string::npos) << head;
    }
    EXPECT_EQ(timer(), before);
    const std::string accounts = asScript({base + "access"});
    EXPECT_NE(accounts.find("No user logged in"), std::string::npos) << accounts;
    EXPECT_EQ(accounts.find("headless"), std::string::npos);
    // A page that changes nothing: the GET's headers.
    const std::string head = asScript({"-I", base + "json/parms"});
    const std::string get = asScript({"-i", base + "json/parms"});
    const auto length = [](const std::string& reply) {
        std::smatch m;
        return std::regex_search(reply, m, std::regex("Content-Length: ([0-9]+)")) ? m[1].str() : "none";
    };
    EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
    EXPECT_EQ(length(head), length(get));
    EXPECT_EQ(asScript({"-o", "/dev/null", "-w", "%{http_code}", base + "set_parm?ZKF.AdminsLogoutTimer=43"}), "200");
    EXPECT_EQ(timer(), "43");
}

// Thousands of idle keep-alive connections fill the server; a burst of new ones is served, each
// taking the place of a different idle one, round after round.
TEST_F(HttpEndToEnd, AFullServerGivesWayToNewConnections) {
    constexpr int kIdle = 4000, kIdleAddresses = 16, kBurst = 200, kBurstThreads = 8, kRounds = 3;
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < rlim_t(kIdle + kBurst) * 2 + 512)
        GTEST_SKIP() << "the process may open only " << files.rlim_cur << " files";
    const std::string host = UniqueHost(7);
    constexpr uint16_t kPort = 8092;
    startup::ProgramFolder folder(std::string(JX_BINARY_DIR) + "/jovarex");
    Prepare(folder);
    pid_ = startup::Start(
        folder, {"-no_printer"}, folder.root(),
        {{"JX_LISTEN_ADDRESS", host}, {"JX_HTTP_PORT", std::to_string(kPort)}, {"JX_PRINTER_ADDRESS", UniqueHost(8)}});
    ASSERT_TRUE(Serving("http://" + host + ":" + std::to_string(kPort)));
    const std::string request = "GET /jovarex/css/site.css HTTP/1.1\r\nHost: machine\r\n\r\n";
    const auto from = [](int network, int n) { return "127.5" + std::to_string(network) + ".0." + std::to_string(n); };

    std::vector<std::unique_ptr<httptest::RawClient>> idle(kIdle);
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The server full again: each connection it closed is opened anew and served once, so it
        // waits as a keep-alive.
        int opened = 0;
        for (int i = 0; i < kIdle; ++i) {
            if (idle[size_t(i)] && !idle[size_t(i)]->Readable(0)) continue;
            idle[size_t(i)] =
                std::make_unique<httptest::RawClient>(host, kPort, 10000, from(5, i % kIdleAddresses + 1));
            ++opened;
            ASSERT_TRUE(idle[size_t(i)]->Send(request));
            ASSERT_EQ(idle[size_t(i)]->ReadReply().status, 200) << i;
        }
        EXPECT_GE(opened, round == 0 ? kIdle : kBurst - (4096 - kIdle));

        // The burst: every thread opens its connections at once and reads their answers; none
        // closes before all are open, so the server holds them all together.
        std::atomic<int> served{0}, refused{0};
        std::latch allOpen(kBurstThreads);
        std::vector<plat::Thread> threads;
        for (int t = 0; t < kBurstThreads; ++t)
            threads.emplace_back("burst", [&, t] {
                std::vector<std::unique_ptr<httptest::RawClient>> burst;
                for (int i = 0; i < kBurst / kBurstThreads; ++i) {
                    burst.push_back(std::make_unique<httptest::RawClient>(host, kPort, 10000, from(6, t % 4 + 1)));
                    burst.back()->Send(request);
                }
                for (auto& client : burst) ++(client->ReadReply().status == 200 ? served : refused);
                allOpen.arrive_and_wait();
            });
        for (plat::Thread& thread : threads) thread.Join();
        EXPECT_EQ(served.load(), kBurst);
        EXPECT_EQ(refused.load(), 0);
    }
}

TEST_F(HttpEndToEnd, ABusyPortRaisesItsMessage) {
    const std::string host = UniqueHost(2);
    // Someone else holds the web port.
    const int busy = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(8089);
    inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(busy, 1), 0);
    startup::ProgramFolder folder(std::string(JX_BINARY_DIR) + "/jovarex");
    Prepare(folder);
    pid_ = startup::Start(folder, {"-no_printer"}, folder.root(),
                          {{"JX_LISTEN_ADDRESS", host}, {"JX_HTTP_PORT", "8089"}, {"JX_PRINTER_ADDRESS", "127.0.0.1"}});
    EXPECT_NE(startup::WaitForLogText(folder, "Can't open HTTP port", 15s), "");
    close(busy);
}

}  // namespace
