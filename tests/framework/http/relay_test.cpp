// The relay to the printer's web server, against the simulated one: every way a reply is framed,
// a printer that closes, one that never answers, and one that cannot be reached.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/framework/http/server_fixture.h"

using httptest::RawClient;
using httptest::Reply;

namespace {

class Relay : public httptest::ServerFixture {
protected:
    // The peer_ member is built before SetUp runs, so the simulated printer is already started;
    // Ready means it reported its port within the ten seconds its constructor waits. The server
    // must be started before SetForward can be called on server_.
    void SetUp() override {
        ServerFixture::SetUp();
        ASSERT_TRUE(peer_.Ready()) << "the simulated printer web server did not start";
        StartServer();
        server_->SetForward("*", "127.0.0.1", peer_.Port());
    }
    httptest::PrinterWebPeer peer_;
};

TEST_F(Relay, RepliesWithALengthArriveByteExact) {
    RawClient client("127.0.0.1", port_);
    // Three requests go out in one send, so the relay must split a pipelined stream and answer in
    // order.
    client.Send("GET /len/5000 HTTP/1.1\r\n\r\nGET /lower/100 HTTP/1.1\r\n\r\nGET /page.html HTTP/1.1\r\n\r\n");
    const Reply a = client.ReadReply();
    EXPECT_EQ(a.head, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5000\r\n\r\n");
    EXPECT_EQ(a.body.size(), 5000u);
    EXPECT_EQ(a.body.substr(0, 5), "abcde");
    EXPECT_EQ(client.ReadReply().body.size(), 100u) << "a lower-case content-length";
    EXPECT_EQ(client.ReadReply().body, "<html><body>printer page</body></html>");
    // Count finds each "connect" event in the peer's log, so a value of 1 shows all three requests
    // reused one forward connection.
    EXPECT_EQ(peer_.Count("\"connect\""), 1) << "one forward connection serves the client connection";
}

// A body-less reply that still declares a length must not make the relay wait for that many bytes,
// or every reply queued behind it would stall.
TEST_F(Relay, RepliesWithoutABodyDoNotHang) {
    RawClient client("127.0.0.1", port_);
    client.Send(
        "HEAD /len/50 HTTP/1.1\r\n\r\nGET /empty HTTP/1.1\r\n\r\nGET /notmod HTTP/1.1\r\n\r\n"
        "HEAD /chunked HTTP/1.1\r\n\r\nGET /len/3 HTTP/1.1\r\n\r\n");
    // Passing true makes ReadReply stop after the head, because the 50 bytes that Content-Length
    // announces are never sent after HEAD.
    const Reply head = client.ReadReply(true);
    EXPECT_EQ(head.Header("content-length"), "50");
    EXPECT_EQ(client.ReadReply().status, 204);
    const Reply notModified = client.ReadReply();
    EXPECT_EQ(notModified.status, 304);
    EXPECT_EQ(notModified.Header("content-length"), "1234");
    EXPECT_EQ(client.ReadReply(true).Header("transfer-encoding"), "chunked");
    EXPECT_EQ(client.ReadReply().body, "abc");
}

TEST_F(Relay, ChunkedAndInterimRepliesAreRelayedWhole) {
    RawClient client("127.0.0.1", port_);
    client.Send("GET /chunked HTTP/1.1\r\n\r\nGET /continue HTTP/1.1\r\n\r\nGET /len/2 HTTP/1.1\r\n\r\n");
    // ReadReply cannot decode chunked framing, so the raw bytes are read up to the end of the
    // trailer. Comparing them exactly shows the chunk extension and the trailer pass through
    // untouched.
    EXPECT_EQ(client.ReadUntil("X-Done: yes\r\n\r\n"),
              "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X-Done\r\n\r\n"
              "7\r\nhello, \r\n5;ext=1\r\nworld\r\n0\r\nX-Done: yes\r\n\r\n");
    // The interim 100 reply is relayed as its own reply, before the final one.
    EXPECT_EQ(client.ReadReply().status, 100);
    EXPECT_EQ(client.ReadReply().body, "done");
    EXPECT_EQ(client.ReadReply().body, "ab");
}

TEST_F(Relay, ACloseDelimitedReplyClosesTheClientToo) {
    RawClient client("127.0.0.1", port_);
    client.Send("GET /close HTTP/1.1\r\n\r\n");
    // With neither a length nor chunking, the reply ends only at the close; ReadAll returning this
    // exact text shows the relay closed the client connection after the last byte.
    EXPECT_EQ(client.ReadAll(), "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nuntil the end");
}

TEST_F(Relay, TheRequestGoesOutAsReceivedWithItsBody) {
    RawClient client("127.0.0.1", port_);
    const std::string request =
        "PUT /echo HTTP/1.1\r\nHost: printer\r\nX-Case: MiXeD\r\nContent-Length: 7\r\n\r\npayload";
    client.Send(request);
    // The peer echoes what it received, so an exact match shows the relay keeps header case and
    // forwards the body.
    EXPECT_EQ(client.ReadReply().body, request);
    // A client that waits for 100 Continue gets it, and the body then goes through.
    const std::string waiting = "POST /echo HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n";
    client.Send(waiting);
    EXPECT_EQ(client.ReadReply().status, 100);
    client.Send("data");
    EXPECT_EQ(client.ReadReply().body, waiting + "data");
}

TEST_F(Relay, APrinterThatClosesIsReconnected) {
    RawClient client("127.0.0.1", port_);
    client.Send("GET /bye HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.ReadReply().body, "bye");
    client.Send("GET /quietbye HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.ReadReply().body, "quiet");
    // Without this pause the next request could go out on the forward connection the printer is
    // closing.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the printer's close arrives
    client.Send("GET /len/4 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.ReadReply().body, "abcd");
    // One connect for the first request and one more after each of the two closing replies.
    EXPECT_EQ(peer_.Count("\"connect\""), 3);
}

TEST_F(Relay, NoAnswerGives404AndTheClientStays) {
    RawClient client("127.0.0.1", port_);
    client.Send("GET /drop HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.ReadReply().status, 404);
    client.Send("GET /stall HTTP/1.1\r\n\r\n");
    // The relay waits for the printer only up to its receive time-out, then answers 404 itself.
    EXPECT_EQ(client.ReadReply().status, 404) << "the printer's silence ends with the receive time-out";
    client.Send("GET /len/1 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.ReadReply().body, "a");
}

TEST_F(Relay, AReplyThatBreaksOffClosesTheClient) {
    RawClient client("127.0.0.1", port_);
    client.Send("GET /cut HTTP/1.1\r\n\r\n");
    const std::string all = client.ReadAll();
    // Only the head and the first ten bytes of the announced 100 arrive; ReadAll returning at all
    // shows the client connection was closed once the reply broke off.
    EXPECT_NE(all.find("Content-Length: 100\r\n\r\n0123456789"), std::string::npos);
}

TEST_F(Relay, AReplyHeadOverItsBoundClosesTheClient) {
    RawClient client("127.0.0.1", port_);
    client.Send("GET /bigheader/40 HTTP/1.1\r\n\r\n");
    const Reply large = client.ReadReply();
    EXPECT_GT(large.head.size(), 40000u);
    // A head of 40 filler lines, each 985 characters, passes whole, while one of 70 is over the
    // relay's bound.
    EXPECT_EQ(large.Header("x-filler-39").size(), 985u);
    EXPECT_EQ(large.body, "ok");
    client.Send("GET /bigheader/70 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.ReadAll(), "") << "no part of a head that was never whole goes out";
}

TEST_F(Relay, AnUnreachablePrinterGives404) {
    // The forward is changed after SetUp, so it replaces the one pointing at the peer.
    server_->SetForward("*", "127.0.0.1", 1);  // nothing listens on port 1
    RawClient client("127.0.0.1", port_);
    client.Send("GET /page.html HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.ReadReply().status, 404);
    // A URL under the root also gets 404 here, and the reply shows the same connection is still
    // served after the failed forward.
    client.Send("GET /jovarex/nothing HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.ReadReply().status, 404) << "the connection is still served";
}

// This uses the program's own server rather than the fixture's. The prefix and host fields are
// fixed-size arrays, which snprintf fills without overrunning.
TEST_F(Relay, TheProgramsServerRelaysFromItsFirstConnection) {
    zkf::HttpForward printer;
    std::snprintf(printer.prefix, sizeof printer.prefix, "*");
    std::snprintf(printer.host, sizeof printer.host, "127.0.0.1");
    printer.port = peer_.Port();
    ASSERT_TRUE(zkf::StartHttpServer(nullptr, "/jovarex/", 0, &printer));
    // The client connects to the port the server actually bound, read back through LocalPort.
    RawClient client("127.0.0.1", zkf::TheHttpServer()->LocalPort());
    client.Send("GET /len/3 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.ReadReply().body, "abc");
    zkf::StopHttpServer();
}

TEST_F(Relay, OnlyURLsOutsideTheRootAreRelayed) {
    RawClient client("127.0.0.1", port_);
    client.Send("GET /jovarex/page.html HTTP/1.1\r\n\r\nGET /jovarex HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.ReadReply().status, 404);
    // The root without its trailing slash is answered with a redirect by the server itself.
    EXPECT_EQ(client.ReadReply().status, 301);
    // No request event in the peer's log shows that neither URL under the root was forwarded.
    EXPECT_EQ(peer_.Count("\"request\""), 0);
}

}  // namespace
