// The server over real sockets: two-pass dispatch, access levels, static files, keep-alive,
// failing handlers, resource serialisation, limits and protocol errors; curl as a client.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/accounts/OperatorAccounts.h"
#include "framework/http/replies/HttpReplies.h"
#include "framework/http/request/HttpRequest.h"
#include "platform/os/Thread.h"
#include "tests/framework/http/server_fixture.h"

using namespace zkf;
using httptest::FunctionResource;
using httptest::RawClient;
using httptest::Reply;
using httptest::Text;

namespace {

// Gives the fixture's tests the name Server.
class Server : public httptest::ServerFixture {};

TEST_F(Server, TwoPassDispatchInRegistrationOrder) {
    // Counts calls of shy's handler, which declines only its first call.
    std::atomic<int> declined{0};
    FunctionResource info("/info*", 0, false, [](auto& r, auto&) { return Text(r, "info prefix"); });
    FunctionResource root("/", 0, true, [](auto& r, auto&) { return Text(r, "frame"); });
    // "/info.html" matches both info's prefix and machine's exact path; the expected "info prefix"
    // reply shows the first-pass match wins over a second-pass one.
    FunctionResource machine("/info.html", 0, true, [](auto& r, auto&) { return Text(r, "machine"); });
    // The first call returns HTTP_NOT_HANDLED, so the same request goes to the second pass and
    // calls shy again; declined ends at 2.
    FunctionResource shy("/shy", 0, false,
                         [&](auto& r, auto&) { return ++declined == 1 ? HTTP_NOT_HANDLED : Text(r, "second pass"); });
    // An anonymous request for "/guarded" is refused with 401 by the level-3 resource instead of
    // falling through to after, registered later for the same path.
    FunctionResource guarded("/guarded", 3, false, [](auto& r, auto&) { return Text(r, "guarded"); });
    FunctionResource after("/guarded", 0, false, [](auto& r, auto&) { return Text(r, "after"); });
    // A handler that returns HTTP_UNAUTHORIZED itself gets a 401 with no WWW-Authenticate header,
    // unlike a refusal by level.
    FunctionResource quiet("/quiet", 0, false, [](auto&, auto&) { return HTTP_UNAUTHORIZED; });
    StartServer();

    EXPECT_EQ(Get("/jovarex/").body, "frame");
    EXPECT_EQ(Get("/jovarex/info.html").body, "info prefix");
    EXPECT_EQ(Get("/jovarex/shy").body, "second pass");
    EXPECT_EQ(declined.load(), 2);
    const Reply denied = Get("/jovarex/guarded");
    EXPECT_EQ(denied.status, 401);
    EXPECT_EQ(denied.Header("www-authenticate"), "Basic realm=\"Authentication required\"");
    EXPECT_NE(denied.body.find("<h1>Login required</h1>"), std::string::npos) << denied.body;
    const Reply quietly = Get("/jovarex/quiet");
    EXPECT_EQ(quietly.status, 401);
    EXPECT_EQ(quietly.Header("www-authenticate"), "");
    // The root without its trailing slash is redirected with 301 to the slashed form.
    const Reply moved = Get("/jovarex");
    EXPECT_EQ(moved.status, 301);
    EXPECT_EQ(moved.Header("location"), "/jovarex/");
    EXPECT_EQ(Get("/elsewhere").status, 404) << "outside the root with no forward";
    StopServer();
}

TEST_F(Server, AnonymousLevelComesFromTheSetting) {
    FunctionResource access("/access*", 1, true, [](auto& r, auto&) { return Text(r, "accounts"); });
    FunctionResource set("/set_parm?*", 4, true, [](auto& r, auto&) { return Text(r, "set"); });
    std::atomic<int> anonymous{1};
    StartServer();
    // The source is asked per request: at 1 an anonymous caller reaches the level-1 resource but
    // not the level-4 one, and at 0 both give 401.
    server_->SetAnonymousLevelSource([&] { return anonymous.load(); });
    EXPECT_EQ(Get("/jovarex/access").status, 200);
    EXPECT_EQ(Get("/jovarex/set_parm?x=1").status, 401);
    anonymous = 0;
    EXPECT_EQ(Get("/jovarex/access").status, 401);
    StopServer();
}

TEST_F(Server, StaticFilesFromTheWebRoots) {
    StartServer();
    // Everything from the first question mark on, a second one included, is left out of the file
    // name.
    const Reply css = Get("/jovarex/css/site.css?v=1?again");
    EXPECT_EQ(css.status, 200);
    EXPECT_EQ(css.body, "body{}");
    EXPECT_EQ(css.Header("content-type"), "text/css");
    // Static files carry a one-hour cache lifetime.
    EXPECT_EQ(css.Header("cache-control"), "max-age=3600");
    // The file lives under the second web root's folder, not under HTTP.
    EXPECT_EQ(Get("/jovarex/js/second.js").body, "var second;") << "the second root";
    // A lower-case URL finds "Pages/Index.HTML".
    EXPECT_EQ(Get("/jovarex/pages/index.html").body, "<p>mixed</p>") << "names without regard to case";
    // %20 is decoded to a space before the file is looked up.
    EXPECT_EQ(Get("/jovarex/with%20space.txt").body, "spaced");
    const Reply icon = Get("/jovarex/favicon.ico");
    // Both spellings exist on disk; the lower-case request gets the lower-case file.
    EXPECT_EQ(icon.body, "icon") << "the exact spelling first";
    EXPECT_EQ(icon.Header("content-type"), "image/png");
    // StaticContentType gives no type for "FAVICON.ICO", so the reply carries no content-type
    // header.
    EXPECT_EQ(Get("/jovarex/FAVICON.ICO").Header("content-type"), "");
    EXPECT_EQ(Get("/jovarex/missing.css").status, 404);
    // A folder name gives 404 rather than a listing.
    EXPECT_EQ(Get("/jovarex/css").status, 404) << "a folder";
}

TEST_F(Server, PathsThatLeaveTheRootAreRefused) {
    StartServer();
    // Raw, percent-encoded and backslash dot-dot forms, a harmless "./" step, an encoded NUL and
    // an encoded slash must each give 404 and leak neither the file outside the root nor the
    // system password file.
    for (const char* url :
         {"/jovarex/../secret.txt", "/jovarex/../../../../etc/passwd", "/jovarex/%2e%2e/secret.txt",
          "/jovarex/css/../../secret.txt", "/jovarex/css\\..\\..\\secret.txt", "/jovarex/./css/site.css",
          "/jovarex/css/site.css%00.png", "/jovarex/%2E%2E%2Fsecret.txt"}) {
        const Reply reply = Get(url);
        EXPECT_EQ(reply.status, 404) << url;
        EXPECT_EQ(reply.body.find("SECRET"), std::string::npos) << url;
        EXPECT_EQ(reply.body.find("root:"), std::string::npos) << url;
    }
    // 300 characters is past the file-path limit yet short of the 2100 that the protocol test
    // turns into a 414, so the reply is a plain 404.
    EXPECT_EQ(Get("/jovarex/" + std::string(300, 'a')).status, 404) << "over the path limit";
}

TEST_F(Server, KeepAliveServesPipelinedRequestsInOrder) {
    // The reply reads method, parameter v (or "-") and body, joined by colons.
    FunctionResource echo("/echo", 0, false, [](auto& r, HttpRequest& q) {
        return Text(r, std::string(q.Method()) + ":" + q.GetParamString("v", "-") + ":" + (q.Body() ? q.Body() : ""));
    });
    StartServer();
    RawClient client("127.0.0.1", port_);
    // All six requests go in one send; the POST's body "v=2" runs straight into the next request
    // line, so the server must split by Content-Length.
    client.Send(
        "GET /jovarex/echo?v=1 HTTP/1.1\r\n\r\n"
        "POST /jovarex/echo HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 3\r\n\r\nv=2"
        "GET /jovarex/nothing-here HTTP/1.1\r\n\r\n"
        "HEAD /jovarex/echo?v=4 HTTP/1.1\r\n\r\n"
        "GET /jovarex/echo?v=5 HTTP/1.1\r\nContent-Length: 3\r\n\r\nxyz"
        "GET /jovarex/echo?v=6 HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(client.ReadReply().body, "GET:1:");
    EXPECT_EQ(client.ReadReply().body, "POST:2:v=2");
    EXPECT_EQ(client.ReadReply().status, 404);
    // The true argument marks a reply to HEAD, which carries headers but no body.
    const Reply head = client.ReadReply(true);
    EXPECT_EQ(head.status, 200);
    // The body left out would be "HEAD:4:", 7 characters.
    EXPECT_EQ(head.Header("content-length"), "7") << "HEAD announces the body it leaves out";
    // The GET's 3-byte body is read and dropped: the handler sees no body, and "xyz" is not taken
    // for the start of the next request.
    EXPECT_EQ(client.ReadReply().body, "GET:5:") << "a GET's body never passes for a request";
    const Reply last = client.ReadReply();
    EXPECT_EQ(last.body, "GET:6:");
    EXPECT_EQ(last.Header("connection"), "close");
    // The last request asked for Connection: close, and the server both says so and closes.
    EXPECT_TRUE(client.ClosedByServer());
    StopServer();
}

TEST_F(Server, AThrowingHandlerAnswers500AndReleasesTheResource) {
    std::atomic<bool> fail{true};
    FunctionResource fragile("/fragile", 0, false, [&](auto& r, auto&) -> HttpResult {
        // exchange returns true only for the first call, so only that call throws.
        if (fail.exchange(false)) {
            r.Printf("half a page");
            throw std::runtime_error("broken");
        }
        return Text(r, "whole");
    });
    StartServer();
    RawClient client("127.0.0.1", port_);
    client.Send("GET /jovarex/fragile HTTP/1.1\r\n\r\n");
    // After the exception the connection gets a 500 and is closed rather than kept alive.
    EXPECT_EQ(client.ReadReply().status, 500);
    EXPECT_TRUE(client.ClosedByServer());
    const Reply again = Get("/jovarex/fragile");
    EXPECT_EQ(again.status, 200);
    // The second call's reply holds only what it wrote.
    EXPECT_EQ(again.body, "whole") << "the half page of the failed call is gone";
    StopServer();
}

TEST_F(Server, OneClientAtATimeInAResourceYetASlowReaderBlocksNobody) {
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    // 8 << 20 is 8388608 bytes, too large to fit into the socket buffers, so the send blocks.
    const std::string big(8 << 20, 'b');
    FunctionResource counted("/counted", 0, false, [&](auto& r, HttpRequest& q) {
        // inside counts handlers running at once and most keeps the highest count seen.
        const int now = ++inside;
        most = std::max(most.load(), now);
        // The pause widens the window in which two calls would overlap.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        r.SetContentType("application/octet-stream");
        if (q.GetParamInt("big", 0))
            r.SetBody(big.data(), big.size());
        else
            r.Printf("ok");
        --inside;
        return HTTP_REPLY;
    });
    StartServer();
    // A client asks for the big reply and never reads it: its send stalls on a full socket.
    RawClient stalled("127.0.0.1", port_);
    stalled.Send("GET /jovarex/counted?big=1 HTTP/1.1\r\n\r\n");
    // Gives the stalled request time to leave the handler and block in its send.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<plat::Thread> clients;
    std::atomic<int> served{0};
    for (int i = 0; i < 6; ++i)
        clients.emplace_back("http-client", [&] {
            if (Get("/jovarex/counted").body == "ok") ++served;
        });
    for (auto& c : clients) c.Join();
    // All six replies arrive while the big send is still blocked, and most stays 1: calls into the
    // resource run one at a time, and the blocked send does not hold the resource.
    EXPECT_EQ(served.load(), 6);
    EXPECT_EQ(most.load(), 1);
    StopServer();
}

TEST_F(Server, IdleAndStalledClientsAreClosed) {
    auto limits = httptest::ShortLimits();
    // 200 ms limits make both closes quick: idle stands for a client that never sends, halfway for
    // one that stops mid-header.
    limits.idleTimeoutMs = 200;
    limits.receiveTimeoutMs = 200;
    StartServer(limits);
    RawClient idle("127.0.0.1", port_);
    EXPECT_TRUE(idle.ClosedByServer());
    RawClient halfway("127.0.0.1", port_);
    halfway.Send("GET /jovarex/ HTTP/1.1\r\nHo");
    EXPECT_TRUE(halfway.ClosedByServer());
}

TEST_F(Server, ConnectionsAboveTheCapAreTold503) {
    auto limits = httptest::ShortLimits();
    limits.maxConnections = 2;
    limits.maxConnectionsPerAddress = 2;
    StartServer(limits);
    const uint64_t mark = TheLog().TotalCount();
    RawClient a("127.0.0.1", port_);
    RawClient b("127.0.0.1", port_);
    // Without this wait the third connection could be counted before one of the first two and be
    // accepted.
    ASSERT_TRUE(WaitForConnections(2));
    RawClient c("127.0.0.1", port_);
    const Reply refused = c.ReadReply();
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.Header("connection"), "close");
    EXPECT_TRUE(c.ClosedByServer());
    EXPECT_NE(LogSince(mark).find("503 to 127.0.0.1: all 2 connections are in use"), std::string::npos)
        << LogSince(mark);
}

TEST_F(Server, ProtocolErrorsAnswerAndClose) {
    FunctionResource any("/any", 0, false, [](auto& r, auto&) { return Text(r, "any"); });
    auto limits = httptest::ShortLimits();
    limits.uploadCap = 1000;
    StartServer(limits);
    // Each raw request breaks one rule: a 2100-character target, a 3000-byte header, a length
    // above the 1000-byte cap, a negative length, chunked encoding, the DELETE method and a
    // request line with no target.
    const std::pair<std::string, int> cases[] = {
        {"GET /jovarex/" + std::string(2100, 'u') + " HTTP/1.1\r\n\r\n", 414},
        {"GET /jovarex/any HTTP/1.1\r\nX: " + std::string(3000, 'h') + "\r\n\r\n", 431},
        {"POST /jovarex/any HTTP/1.1\r\nContent-Length: 1001\r\n\r\n", 413},
        {"POST /jovarex/any HTTP/1.1\r\nContent-Length: -5\r\n\r\n", 400},
        {"POST /jovarex/any HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
        {"DELETE /jovarex/any HTTP/1.1\r\n\r\n", 501},
        {"GET\r\n\r\n", 400},
    };
    for (const auto& [raw, status] : cases) {
        RawClient client("127.0.0.1", port_);
        client.Send(raw);
        const Reply reply = client.ReadReply();
        EXPECT_EQ(reply.status, status) << raw.substr(0, 40);
        // The browser shows this page instead of a bare status.
        if (status == 413) {
            EXPECT_NE(reply.body.find("at most 1000 bytes"), std::string::npos) << reply.body;
        }
        EXPECT_EQ(reply.Header("connection"), "close");
        EXPECT_TRUE(client.ClosedByServer()) << raw.substr(0, 40);
    }
    StopServer();
}

TEST(RefusalPages, SayWhatToDo) {
    // Without an account the page says how to make one, in the program's own folder.
    const std::string none = UnauthorizedPage(false, "/opt/<jx>");
    EXPECT_NE(none.find("No operator account exists yet"), std::string::npos) << none;
    EXPECT_NE(none.find("scripts/add-account --folder /opt/&lt;jx&gt; NAME PASSWORD 4"), std::string::npos) << none;
    EXPECT_EQ(UnauthorizedPage(true, "/opt/jx").find("add-account"), std::string::npos);
    // 64 << 20 is 67108864 bytes, shown as 64 MiB.
    EXPECT_NE(TooLargePage(64 << 20).find("at most 64 MiB"), std::string::npos);
}

TEST_F(Server, CurlAsAClient) {
    if (!httptest::HaveProgram("curl")) GTEST_SKIP() << "curl is not installed";
    // Account files in the fixture's temporary folder keep the program's real ones untouched.
    TheAccounts().LoadAccounts(web_.Path() + "/admins.dat", web_.Path() + "/users.dat");
    TheAccounts().AddUser(OperatorAccounts::kAdministrators, "chief", "pa55", "pa55", 4);
    FunctionResource json("/json/x", 0, true, [](ZKFhttpresource& r, auto&) {
        r.JsonBegin();
        r.JsonInt("x", 1);
        r.JsonEnd();
        return HTTP_REPLY;
    });
    FunctionResource who("/who", 2, true, [](auto& r, HttpRequest& q) { return Text(r, q.User()); });
    FunctionResource upload("/upload", 0, true, [](auto& r, HttpRequest& q) {
        return Text(r, std::to_string(q.MultipartPartLength()) + ":" +
                           std::string(q.MultipartPart() ? q.MultipartPart() : "", q.MultipartPart() ? 5 : 0));
    });
    StartServer();
    // Two URLs on one connection: the second needs no connect of its own.
    EXPECT_EQ(httptest::RunCapture({"curl", "-s", "-o", "/dev/null", "-o", "/dev/null", "-w", "%{num_connects} ",
                                    Url("/jovarex/css/site.css"), Url("/jovarex/json/x")}),
              "1 0 ");
    // -I sends HEAD; Content-Length 6 is the length of "body{}", which must not appear.
    const auto head = httptest::RunCapture({"curl", "-s", "-I", Url("/jovarex/css/site.css")});
    ASSERT_TRUE(head);
    EXPECT_NE(head->find("Content-Length: 6"), std::string::npos);
    EXPECT_EQ(head->find("body{}"), std::string::npos);
    EXPECT_EQ(httptest::RunCapture({"curl", "-s", "-u", "chief:pa55", Url("/jovarex/who")}), "chief");
    EXPECT_EQ(httptest::RunCapture({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", Url("/jovarex/who")}),
              "401");
    // --path-as-is keeps curl from folding the dot-dot steps, so the server receives them.
    EXPECT_EQ(httptest::RunCapture({"curl", "-s", "--path-as-is", "-o", "/dev/null", "-w", "%{http_code}",
                                    Url("/jovarex/../../../../etc/passwd")}),
              "404");
    // 2 << 20 is 2097152 zero bytes after "12345", so the part is 2097157 bytes and the handler
    // echoes its first five.
    web_.Write("upload.bin", std::string("12345") + std::string(2 << 20, '\0'));
    EXPECT_EQ(
        httptest::RunCapture({"curl", "-s", "-F", "file=@" + web_.Path() + "/upload.bin", Url("/jovarex/upload")}),
        std::to_string(5 + (2 << 20)) + ":12345")
        << "a body over 1 MiB: curl waits for 100 Continue";
    // The account would otherwise stay in the shared accounts for later tests.
    TheAccounts().DeleteUser("chief");
    StopServer();
}

}  // namespace
