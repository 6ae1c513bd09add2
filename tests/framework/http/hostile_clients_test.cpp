// Hostile clients against the real server: requests trickled byte by byte, one host opening more
// connections than the server has, bodies announced far beyond what is sent, cross-site requests
// and bodies sent to resources the caller may not use.
#include <gtest/gtest.h>
#include <malloc.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/http/page/PageToken.h"
#include "framework/http/request/HttpRequest.h"
#include "tests/framework/http/server_fixture.h"

using namespace zkf;
using httptest::FunctionResource;
using httptest::RawClient;
using httptest::Reply;
using httptest::Text;

namespace {

// A resource that changes the machine: it counts the requests it carried out.
class Switch : public ZKFhttpresource {
public:
    explicit Switch(const char* path, int level = 0) { SetPath(path, level, false); }
    HttpResult HandleRequest(HttpRequest*) override {
        ++done;
        return Text(*this, "done");
    }
    bool ChangesState(const HttpRequest&) const override { return true; }
    bool TakesBody() const override { return true; }
    std::atomic<int> done{0};
};

// A sanitizer's allocator keeps freed memory for a while, so there the resident size says nothing.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kResidentSizeShowsHeldMemory = false;
#else
constexpr bool kResidentSizeShowsHeldMemory = true;
#endif

int64_t ResidentBytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
    return -1;
}

// Waits until the server has read every byte sent to it on its port: no socket of the port has
// bytes in its receive queue. False when that never happens.
bool ServerReadEverything(uint16_t port) {
    char local[16];
    std::snprintf(local, sizeof local, ":%04X ", unsigned(port));
    for (int i = 0; i < 600; ++i) {
        std::ifstream table("/proc/self/net/tcp");
        bool waiting = false;
        std::string line;
        std::getline(table, line);
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, localAddress, remote, state, queues;
            fields >> slot >> localAddress >> remote >> state >> queues;
            if ((localAddress + " ").find(local) == std::string::npos) continue;
            if (queues.substr(queues.find(':') + 1) != "00000000") waiting = true;
        }
        if (!waiting) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

class HostileClients : public httptest::ServerFixture {};

TEST_F(HostileClients, TrickledRequestsAreCutByTheirDeadline) {
    FunctionResource sink("/sink", 0, false, [](auto& r, auto&) { return Text(r, "whole"); });
    auto limits = httptest::ShortLimits();
    limits.headerDeadlineMs = 600;
    limits.bodyGraceMs = 600;
    limits.bodyMinBytesPerSecond = 1000;
    StartServer(limits);
    struct Case {
        const char* name;
        std::string sentAtOnce;
        std::string trickled;  // one byte every 200 ms; each alone would take minutes
    };
    const Case cases[] = {
        {"header", "", "GET /jovarex/sink HTTP/1.1\r\nX-Pad: " + std::string(600, 'p') + "\r\n\r\n"},
        {"body", "POST /jovarex/sink HTTP/1.1\r\nContent-Length: 600\r\n\r\n", std::string(600, 'b')},
    };
    for (const Case& c : cases) {
        const uint64_t mark = TheLog().TotalCount();
        RawClient client("127.0.0.1", port_);
        ASSERT_TRUE(client.Send(c.sentAtOnce) || c.sentAtOnce.empty());
        size_t sent = 0;
        while (sent < c.trickled.size() && !client.Readable(200))
            if (!client.Send(c.trickled.substr(sent++, 1))) break;
        EXPECT_LT(sent, c.trickled.size()) << c.name << ": the whole request got through";
        const Reply reply = client.ReadReply();
        EXPECT_EQ(reply.status, 408) << c.name;
        EXPECT_TRUE(client.ClosedByServer()) << c.name;
        EXPECT_NE(LogSince(mark).find("408 to 127.0.0.1"), std::string::npos) << c.name;
    }
    EXPECT_EQ(Get("/jovarex/sink").body, "whole");
    StopServer();
}

TEST_F(HostileClients, OneHostCannotTakeEverySlot) {
    FunctionResource quick("/quick", 0, false, [](auto& r, auto&) { return Text(r, "quick"); });
    auto limits = httptest::ShortLimits();
    limits.maxConnections = 128;  // a sixteenth of them for one address
    StartServer(limits);
    std::vector<std::unique_ptr<RawClient>> trickling;
    for (int i = 0; i < 140; ++i) {
        trickling.push_back(std::make_unique<RawClient>("127.0.0.1", port_));
        trickling.back()->Send("GET /jovarex/quick HTTP/1.1\r\nHo");  // and the rest one byte at a time
    }
    RawClient other("127.0.0.1", port_, 5000, "127.0.0.2");
    ASSERT_TRUE(other.Connected()) << "no second loopback address";
    other.Send("GET /jovarex/quick HTTP/1.1\r\nHost: t\r\n\r\n");
    const Reply reply = other.ReadReply();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "quick");
    EXPECT_LE(server_->ActiveConnections(), limits.PerAddressCap() + 1);
    StopServer();
}

TEST_F(HostileClients, AnnouncedBodiesHoldNoMoreMemoryThanTheBound) {
    FunctionResource sink("/sink", 0, false, [](auto& r, auto&) { return Text(r, "whole"); });
    // Freed buffers go back to the system at once, so the resident size shows what is held.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    auto limits = httptest::ShortLimits();
    limits.receiveTimeoutMs = 20000;
    limits.headerDeadlineMs = 20000;
    limits.bodyGraceMs = 20000;
    limits.maxConnectionsPerAddress = limits.maxConnections;
    constexpr int64_t kBound = 32ll << 20;
    limits.bodyMemory = kBound;
    StartServer(limits);
    const int64_t before = ResidentBytes();
    const std::string sent(2 << 20, 'x');
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 100; ++i) {
        clients.push_back(std::make_unique<RawClient>("127.0.0.1", port_));
        clients.back()->Send("POST /jovarex/sink HTTP/1.1\r\nContent-Length: 67108864\r\n\r\n");
        clients.back()->Send(sent);  // 2 MiB of the 64, then nothing
    }
    ASSERT_TRUE(ServerReadEverything(port_));
    const int64_t grown = ResidentBytes() - before;
    if (kResidentSizeShowsHeldMemory) {
        EXPECT_LT(grown, kBound + (24ll << 20)) << "100 x 2 MiB were sent";
    }
    int refused = 0;
    for (auto& client : clients)
        if (client->Readable(0) && client->ReadReply().status == 503) ++refused;
    EXPECT_GT(refused, 0);
    clients.clear();
    EXPECT_EQ(Get("/jovarex/sink").body, "whole");
    StopServer();
}

TEST_F(HostileClients, ABodyForAResourceAboveTheCallersLevelIsNeverRead) {
    Switch guarded("/guarded", 4);
    StartServer();
    RawClient client("127.0.0.1", port_);
    client.Send("POST /jovarex/guarded HTTP/1.1\r\nHost: t\r\nContent-Length: 67108864\r\n\r\n");
    const Reply reply = client.ReadReply();
    EXPECT_EQ(reply.status, 401);
    EXPECT_NE(reply.Header("www-authenticate"), "");
    EXPECT_TRUE(client.ClosedByServer());
    EXPECT_EQ(guarded.done.load(), 0);
    StopServer();
}

TEST_F(HostileClients, RequestsThatChangeTheMachineMustComeFromItsOwnPages) {
    Switch change("/change");
    FunctionResource page("/page", 0, false, [](auto& r, auto&) { return Text(r, "page"); });
    auto limits = httptest::ShortLimits();
    limits.logLines.linesPerAddress = limits.logLines.linesPerInterval = 100;  // every refusal's reason is read
    StartServer(limits);
    const std::string token = PageToken("");  // these requests come without credentials
    struct Case {
        std::string request;  // method and URL
        std::string headers;
        int status;
        const char* why;  // in the log line of a refusal
        std::string body = {};
    };
    const std::string script = "X-Requested-With: XMLHttpRequest\r\n";
    const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
    const std::string multipart = "Content-Type: multipart/form-data; boundary=XyZ\r\n";
    // A file and then the token, as the restore form sends them.
    const auto upload = [](const std::string& tokenPart) {
        return "--XyZ\r\nContent-Disposition: form-data; name=\"backup\"; filename=\"page_token\"\r\n"
               "Content-Type: application/octet-stream\r\n\r\nDATA\r\n--XyZ\r\n" +
               tokenPart + "\r\n--XyZ--\r\n";
    };
    const Case cases[] = {
        // Another site's image, link or form, whatever it hides.
        {"GET /jovarex/change", "Host: machine\r\n", 403, "neither the page token nor X-Requested-With"},
        {"POST /jovarex/change", "Host: machine\r\n" + form, 403, "neither", "page_token=" + token.substr(1)},
        {"POST /jovarex/change", "Host: machine\r\n" + form, 403, "neither", "page_token="},
        {"GET /jovarex/change", "Host: machine\r\nOrigin: http://elsewhere.example\r\n" + script, 403,
         "another site 'http://elsewhere.example'"},
        // Of a Referer the log names the origin only: its path and query may carry secrets.
        {"GET /jovarex/change",
         "Host: machine\r\nReferer: http://u:secret@Elsewhere.example:81/secret?k=secret\r\n" + script, 403,
         "another site 'http://elsewhere.example:81'"},
        {"GET /jovarex/change", "Host: machine\r\nReferer: elsewhere/secret\r\n" + script, 403, "another site"},
        {"GET /jovarex/change", "Host: machine\r\nOrigin: null\r\n" + script, 403, "another site"},
        {"GET /jovarex/change", "Host: machine:8080\r\nOrigin: http://machine\r\n" + script, 403, "another site"},
        {"GET /jovarex/change", "Origin: http://machine\r\n" + script, 403, "another site"},
        {"GET /jovarex/change", "Host: machine\r\nOrigin: http://machine\r\nReferer: http://other/\r\n" + script, 403,
         "another site"},
        {"POST /jovarex/change", "Host: machine\r\nOrigin: http://elsewhere.example\r\n" + form, 403, "another site",
         "page_token=" + token},
        // A token in a URL proves nothing: histories and Referer headers keep it. The log line
        // names the path without its query.
        {"GET /jovarex/change?page_token=" + token, "Host: machine\r\n", 403, "neither"},
        {"POST /jovarex/change?page_token=" + token, "Host: machine\r\n" + form, 403, "neither", "x=1"},
        // A part named only in a file name is no token field.
        {"POST /jovarex/change", "Host: machine\r\n" + multipart, 403, "neither",
         "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"page_token\"\r\n\r\n" + token +
             "\r\n--XyZ--\r\n"},
        // The program's own pages: a script's header, or a form with the token in its body.
        {"GET /jovarex/change", "Host: machine\r\n" + script, 200, nullptr},
        {"GET /jovarex/change", "Host: Machine\r\nOrigin: http://machine:80\r\n" + script, 200, nullptr},
        {"GET /jovarex/change", "Host: machine:8080\r\nReferer: http://user@machine:8080/jovarex/x\r\n" + script, 200,
         nullptr},
        {"POST /jovarex/change", "Host: machine\r\n" + form, 200, nullptr, "page_token=" + token},
        {"POST /jovarex/change?x=1", "Host: machine\r\nReferer: http://machine/jovarex/x\r\n" + form, 200, nullptr,
         "user=a&page_token=" + token},
        {"POST /jovarex/change", "Host: machine\r\n" + multipart, 200, nullptr,
         upload("Content-Disposition: form-data; name=\"page_token\"\r\n\r\n" + token)},
        {"POST /jovarex/change", "Host: machine\r\n" + multipart, 403, "neither",
         upload("Content-Disposition: form-data; name=\"page_token\"\r\n\r\n" + token + "0")},
        // A page that changes nothing is anyone's.
        {"GET /jovarex/page", "Host: machine\r\nReferer: http://elsewhere.example/\r\n", 200, nullptr},
        {"GET /jovarex/page", "Host: machine\r\n", 200, nullptr},
    };
    int carriedOut = 0;
    for (const Case& c : cases) {
        const uint64_t mark = TheLog().TotalCount();
        RawClient client("127.0.0.1", port_);
        const std::string length = c.body.empty() ? "" : "Content-Length: " + std::to_string(c.body.size()) + "\r\n";
        client.Send(c.request + " HTTP/1.1\r\n" + c.headers + length + "\r\n" + c.body);
        const Reply reply = client.ReadReply();
        EXPECT_EQ(reply.status, c.status) << c.request << "\n" << c.headers << c.body;
        if (c.status == 403) {
            const std::string log = LogSince(mark);
            const std::string method = c.request.substr(0, c.request.find(' '));
            EXPECT_NE(log.find("403 to 127.0.0.1: " + method + " /jovarex/change: "), std::string::npos)
                << c.headers << log;
            EXPECT_NE(log.find(c.why), std::string::npos) << c.headers << log;
            EXPECT_EQ(log.find(token.substr(0, 8)), std::string::npos) << log;
            EXPECT_EQ(log.find("secret"), std::string::npos) << log;
        } else if (c.request.find(" /jovarex/change") != std::string::npos) {
            ++carriedOut;
        }
    }
    EXPECT_EQ(change.done.load(), carriedOut);
    // The preflight another site's script would need before it may send the header is refused.
    RawClient preflight("127.0.0.1", port_);
    preflight.Send(
        "OPTIONS /jovarex/change HTTP/1.1\r\nHost: machine\r\nOrigin: http://elsewhere.example\r\n"
        "Access-Control-Request-Method: GET\r\nAccess-Control-Request-Headers: x-requested-with\r\n\r\n");
    const Reply refused = preflight.ReadReply();
    EXPECT_GE(refused.status, 400);
    EXPECT_EQ(refused.Header("access-control-allow-headers"), "");
    EXPECT_EQ(refused.Header("access-control-allow-origin"), "");
    EXPECT_EQ(change.done.load(), carriedOut);
    StopServer();
}

// HEAD asks for what GET would answer without its body; it never acts, whatever it proves.
TEST_F(HostileClients, HeadNeverChangesTheMachine) {
    Switch change("/change");
    Switch guarded("/guarded", 4);
    FunctionResource page("/page", 0, false, [](auto& r, auto&) { return Text(r, "a page"); });
    StartServer();
    const std::string script = "Host: machine\r\nX-Requested-With: XMLHttpRequest\r\n";
    struct Case {
        std::string request;
        int status;
        std::string allow;
        std::string length;  // Content-Length of the HEAD's answer
    };
    // The refusal's page, whose length the HEAD announces as the GET's.
    const Reply refusal = Get("/jovarex/guarded");
    ASSERT_EQ(refusal.status, 401);
    ASSERT_FALSE(refusal.body.empty());
    const Case cases[] = {
        {"HEAD /jovarex/change", 405, "GET, POST", "0"},
        {"HEAD /jovarex/change?x=1", 405, "GET, POST", "0"},
        {"HEAD /jovarex/guarded", 401, "", std::to_string(refusal.body.size())},  // the level first, as for GET
        {"HEAD /jovarex/page", 200, "", "6"},
        // A method's name is read in any case.
        {"head /jovarex/change?x=1", 405, "GET, POST", "0"},
        {"Head /jovarex/page", 200, "", "6"},
    };
    for (const Case& c : cases) {
        RawClient client("127.0.0.1", port_);
        // The GET beside it on the same connection: the HEAD's answer left nothing behind.
        client.Send(c.request + " HTTP/1.1\r\n" + script + "\r\nGET /jovarex/page HTTP/1.1\r\n" + script + "\r\n");
        const Reply head = client.ReadReply(true);
        EXPECT_EQ(head.status, c.status) << c.request;
        EXPECT_EQ(head.Header("allow"), c.allow) << c.request;
        EXPECT_EQ(head.Header("content-length"), c.length) << c.request;
        EXPECT_EQ(client.ReadReply().body, "a page") << c.request;
    }
    EXPECT_EQ(change.done.load(), 0);
    EXPECT_EQ(guarded.done.load(), 0);
    EXPECT_EQ(Get("/jovarex/change", "X-Requested-With: XMLHttpRequest\r\n").status, 200);
    EXPECT_EQ(change.done.load(), 1) << "the GET beside it acts";
    StopServer();
}

}  // namespace
