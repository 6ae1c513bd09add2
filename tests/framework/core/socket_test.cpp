/*
 * Exercises the ZKFsocket channel over loopback TCP and UDP: listener modes, closing and
 * reopening, connection limits, receive and send rules, connect retries and their log lines.
 * EchoChannel and UdpEcho are handed out as clones to serve each connection or socket. They report
 * through a shared ServerStats, so tests can see how many ran together and how many finished.
 * Clients are plain platform sockets, so each exchange is checked against code outside the class.
 * Thread counts from /proc/self/task, taken before a listener opens and after it closes, show
 * whether closing leaves threads behind.
 */
#include "framework/core/net/ZKFsocket.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/log/ZKFlog.h"
#include "platform/net/SocketOps.h"

using namespace zkf;

namespace net = plat::net;
using namespace std::chrono_literals;

namespace {

// Counts this process's threads by listing /proc/self/task and skipping the dot entries; it
// returns 0 if the folder cannot be opened.
int ThreadCount() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}

// Polls the predicate every 2 ms until it holds or the limit passes, returning false on timeout,
// so callers can ASSERT on it instead of sleeping for a fixed time.
template <class Predicate>
bool WaitFor(Predicate done, std::chrono::milliseconds limit = 5000ms) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Connects a platform socket to the loopback port with a 2000 ms connect limit and a 5000 ms
// receive timeout, so a read from a stuck server fails instead of hanging the test; an empty
// socket comes back on failure.
net::Socket ConnectLoopback(uint16_t port) {
    net::ConnectResult r = net::ConnectTcp({net::kLoopbackAddress, port}, 2000);
    if (r.socket) net::SetReceiveTimeout(r.socket.Fd(), 5000);
    return std::move(r.socket);
}

// Reads until length bytes arrive, the peer closes (count 0) or a read fails, then trims the
// string to what came, so a short result shows an early close or timeout.
std::string ReadAll(int fd, size_t length) {
    std::string text(length, '\0');
    size_t got = 0;
    while (got < length) {
        net::IoResult r = net::ReceiveSome(fd, text.data() + got, length - got);
        if (!r.Ok() || r.count == 0) break;
        got += size_t(r.count);
    }
    text.resize(got);
    return text;
}

// Echoes one line-less message: reads up to 64 bytes once, answers them upper-cased, and counts
// how many clones run at the same time.
struct ServerStats {
    // Clones inside Run now: raised on entry and lowered after answering.
    std::atomic<int> running{0};
    // Clones that ever entered Run; it is never lowered, so a clone waiting on holdUntilRunning
    // also counts arrivals that have already finished.
    std::atomic<int> started{0};
    // Highest value that running has reached.
    std::atomic<int> mostAtOnce{0};
    // Clones that left Run, whether or not they answered.
    std::atomic<int> served{0};
    std::atomic<int> holdUntilRunning{0};  // a clone waits until this many run together
    std::chrono::milliseconds pause{0};    // a clone's pause before it answers
};

// Listener and server in one: Listen is called on one object and connections are served by Clone
// copies of it, which share the ServerStats pointer and so the same counters.
class EchoChannel : public ZKFsocket {
public:
    explicit EchoChannel(ServerStats* stats) : stats_(stats) {}
    ~EchoChannel() override { Close(); }
    std::unique_ptr<ZKFsocket> Clone() const override { return std::make_unique<EchoChannel>(*this); }

    void Run() override {
        ++stats_->started;
        // Raises mostAtOnce to now unless it is already higher: a failed compare_exchange_weak
        // reloads most, so the loop ends once most >= now. E.g. running goes 1 then 2; the second
        // clone lifts 1 to 2, and the first finds 2 and stops.
        int now = ++stats_->running;
        int most = stats_->mostAtOnce;
        while (now > most && !stats_->mostAtOnce.compare_exchange_weak(most, now)) {}
        // With holdUntilRunning at 0 this returns at once. With 2, the first clone waits until a
        // second has started, which only happens if connections are served in parallel, and gives
        // up after 3000 ms otherwise.
        WaitFor([&] { return stats_->started >= stats_->holdUntilRunning; }, 3000ms);
        std::this_thread::sleep_for(stats_->pause);
        char text[64];
        // Takes whatever the first read yields, up to 64 bytes; n is 0 on a receive timeout and -1
        // on a broken connection, and then nothing is sent back.
        int32_t n = Receive(text, sizeof text, false);
        for (int32_t i = 0; i < n; ++i) text[i] = char(std::toupper(static_cast<unsigned char>(text[i])));
        if (n > 0) Send(text, n);
        --stats_->running;
        ++stats_->served;
    }

private:
    ServerStats* stats_;
};

class SocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Binds listeners to loopback only, so tests neither need nor open outside ports.
        ZKFsocket::SetListenAddress(net::kLoopbackAddress);
        TheLog();  // its writer thread is not one the sockets leave behind
    }
};

// Connects, sends text and reads back as many bytes as were sent; the echo upper-cases them, so
// "one" should return as "ONE". A failed connect yields a marker string that no expectation
// matches.
std::string Exchange(uint16_t port, const std::string& text) {
    net::Socket client = ConnectLoopback(port);
    if (!client) return "<no connection>";
    net::SendAll(client.Fd(), text.data(), text.size());
    return ReadAll(client.Fd(), text.size());
}

}  // namespace

// The two clients start together. holdUntilRunning 2 keeps the first clone from answering until
// the second has started, so mostAtOnce 2 proves two connections were served at once.
TEST_F(SocketTest, ThreadPerConnectionServesClientsTogether) {
    ServerStats stats;
    stats.holdUntilRunning = 2;
    EchoChannel listener(&stats);
    ASSERT_TRUE(listener.Listen("Echo", 0, true, false));
    std::string first, second;
    std::thread a([&] { first = Exchange(listener.LocalPort(), "one"); });
    std::thread b([&] { second = Exchange(listener.LocalPort(), "two"); });
    a.join();
    b.join();
    EXPECT_EQ(first, "ONE");
    EXPECT_EQ(second, "TWO");
    EXPECT_EQ(stats.mostAtOnce, 2);
}

// With the third Listen argument false, the test expects one clone at a time: the second client
// waits while the first clone pauses, and mostAtOnce stays 1 even though both get answers.
TEST_F(SocketTest, InlineListenerServesOneConnectionAtATime) {
    ServerStats stats;
    stats.pause = 300ms;  // long enough for the second client to be waiting
    EchoChannel listener(&stats);
    ASSERT_TRUE(listener.Listen("Echo", 0, false, false));
    std::string first, second;
    std::thread a([&] { first = Exchange(listener.LocalPort(), "abc"); });
    std::thread b([&] { second = Exchange(listener.LocalPort(), "xyz"); });
    a.join();
    b.join();
    EXPECT_EQ(first, "ABC");
    EXPECT_EQ(second, "XYZ");
    EXPECT_EQ(stats.mostAtOnce, 1);
}

// Round 0 asks for port 0 and keeps the ephemeral port it got; each later round listens again on
// that exact port, so Close must release it at once. Each round must end with no open connections
// and the baseline thread count, and 100 rounds give served 100.
TEST_F(SocketTest, ListenerClosedAndReopenedOnSamePortHundredTimes) {
    ServerStats stats;
    const int threadsBefore = ThreadCount();
    EchoChannel listener(&stats);
    ASSERT_TRUE(listener.Listen("Echo", 0, true, false));
    const uint16_t port = listener.LocalPort();
    for (int round = 0; round < 100; ++round) {
        if (round > 0) {
            ASSERT_TRUE(listener.Listen("Echo", port, true, false)) << "round " << round;
        }
        ASSERT_EQ(Exchange(port, "ping"), "PING") << "round " << round;
        // The clone finishes after the client has its reply, so this waits for it before closing.
        ASSERT_TRUE(WaitFor([&] { return listener.OpenConnections() == 0; }));
        listener.Close();
        ASSERT_TRUE(WaitFor([&] { return ThreadCount() == threadsBefore; }))
            << "round " << round << ": " << ThreadCount() << " threads, " << threadsBefore << " before";
    }
    EXPECT_EQ(stats.served, 100);
}

// Inline mode: Run executes on the accept thread, blocked in Receive because the client sends
// nothing. The checks right after Close require Close to end that run and wait for it before
// returning.
TEST_F(SocketTest, CloseEndsAConnectionServedOnTheAcceptThread) {
    ServerStats stats;
    EchoChannel listener(&stats);
    ASSERT_TRUE(listener.Listen("Echo", 0, false, false));
    net::Socket idle = ConnectLoopback(listener.LocalPort());  // sends nothing: Run blocks
    ASSERT_TRUE(idle);
    ASSERT_TRUE(WaitFor([&] { return stats.running == 1; }));
    listener.Close();
    EXPECT_EQ(stats.served, 1);
    EXPECT_EQ(stats.running, 0);
}

// Two threaded clones block in Receive. The test expects Close to stop accepting only, and
// CloseConnections to wake both clones and wait for them, since OpenConnections is 0 and served is
// 2 straight after it returns.
TEST_F(SocketTest, CloseConnectionsWakesBlockedConnectionThreads) {
    ServerStats stats;
    EchoChannel listener(&stats);
    ASSERT_TRUE(listener.Listen("Echo", 0, true, false));
    net::Socket a = ConnectLoopback(listener.LocalPort());
    net::Socket b = ConnectLoopback(listener.LocalPort());
    ASSERT_TRUE(WaitFor([&] { return stats.running == 2; }));
    listener.Close();
    EXPECT_EQ(listener.OpenConnections(), 2);  // closing the listener leaves live connections alone
    listener.CloseConnections();
    EXPECT_EQ(listener.OpenConnections(), 0);
    EXPECT_EQ(stats.served, 2);
}

// The kernel completes the second handshake, so second is connected. The server is expected to
// close it at once, which the client sees as a read of 0 bytes, and mostAtOnce shows that no
// second clone ran.
TEST_F(SocketTest, ConnectionsBeyondTheLimitAreRefused) {
    ServerStats stats;
    EchoChannel listener(&stats);
    listener.SetConnectionLimit(1);
    ASSERT_TRUE(listener.Listen("Echo", 0, true, false));
    net::Socket first = ConnectLoopback(listener.LocalPort());
    ASSERT_TRUE(WaitFor([&] { return stats.running == 1; }));
    net::Socket second = ConnectLoopback(listener.LocalPort());
    ASSERT_TRUE(second);
    char byte;
    EXPECT_EQ(net::ReceiveSome(second.Fd(), &byte, 1).count, 0);  // closed at once
    EXPECT_EQ(stats.mostAtOnce, 1);
    listener.Close();
    listener.CloseConnections();
}

// ---- receive ----

namespace {

// A connected pair: `channel` connected through ZKFsocket::Connect, `peer` the raw accepted end.
struct ConnectedPair {
    ZKFsocket channel;
    net::Socket peer;

    // Opens a raw listener on an ephemeral port, connects channel to it with a limit of 2, then
    // accepts the raw end into peer. The raw listener closes when Open returns, while the accepted
    // pair stays connected.
    bool Open() {
        net::ListenResult listener = net::OpenTcpListener({net::kLoopbackAddress, 0}, 5);
        if (!listener.socket) return false;
        uint16_t port = net::LocalPort(listener.socket.Fd());
        if (!channel.Connect("Pair", "127.0.0.1", port, 2, false)) return false;
        net::Ipv4Endpoint from;
        int error = 0;
        peer = net::AcceptConnection(listener.socket.Fd(), from, error);
        return bool(peer);
    }
    void PeerSends(const std::string& bytes) { net::SendAll(peer.Fd(), bytes.data(), bytes.size()); }
    // SO_LINGER on with a zero timeout makes close send a reset instead of an orderly shutdown, so
    // the channel sees a broken connection rather than end of stream.
    void PeerResets() {
        linger hard{1, 0};
        setsockopt(peer.Fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        peer.Close();
    }
};

}  // namespace

// One Receive call: what the peer sends before and during it, how the peer ends, how much is asked
// for, and the expected count and bytes.
struct ReceiveCase {
    const char* name;
    int readBuffer;  // 0 = none
    bool exact;
    const char* firstPart;  // sent before the receive
    const char* later;      // sent 100 ms into the receive, or null
    enum { kStayOpen, kClose, kReset } ending;
    // asked is the byte count passed to Receive. expected is its result: 0 for a timeout with
    // nothing read, -1 for a broken connection.
    int32_t asked;
    int32_t expected;
    const char* expectedBytes;
};

class ReceiveTable : public SocketTest, public ::testing::WithParamInterface<ReceiveCase> {};

// The channel's receive timeout is 400 ms and the later bytes come at 100 ms, so an exact receive
// can still collect them, while cases with nothing later run into the timeout.
TEST_P(ReceiveTable, GivesCountOrFailure) {
    const ReceiveCase& c = GetParam();
    ConnectedPair pair;
    ASSERT_TRUE(pair.Open());
    pair.channel.SetReceiveTimeout(400);
    if (c.readBuffer) pair.channel.SetReadBuffer(c.readBuffer);
    pair.PeerSends(c.firstPart);
    std::thread laterSender([&] {
        std::this_thread::sleep_for(100ms);
        if (c.later) pair.PeerSends(c.later);
        if (c.ending == ReceiveCase::kClose)
            pair.peer.Close();
        else if (c.ending == ReceiveCase::kReset)
            pair.PeerResets();
    });
    // One extra zeroed byte keeps the buffer terminated for EXPECT_STREQ even when every asked
    // byte arrives.
    std::vector<char> buffer(size_t(c.asked) + 1, '\0');
    int32_t result = pair.channel.Receive(buffer.data(), c.asked, c.exact);
    laterSender.join();
    EXPECT_EQ(result, c.expected);
    if (c.expectedBytes) {
        EXPECT_STREQ(buffer.data(), c.expectedBytes);
    }
}

// The table pins these rules: an exact receive waits for every byte; a non-exact one returns the
// first chunk; a timeout before any byte gives 0; a timeout after some bytes, an orderly close or
// a reset gives -1; a 4-byte read buffer still fills all 11 bytes over several refills.
INSTANTIATE_TEST_SUITE_P(
    Socket, ReceiveTable,
    ::testing::Values(
        ReceiveCase{"ExactWaitsForEveryByte", 0, true, "hello", " world", ReceiveCase::kStayOpen, 11, 11,
                    "hello world"},
        ReceiveCase{"FirstChunkOnly", 0, false, "hello", " world", ReceiveCase::kStayOpen, 11, 5, "hello"},
        ReceiveCase{"TimeoutWithNothingIsZero", 0, true, "", nullptr, ReceiveCase::kStayOpen, 4, 0, nullptr},
        ReceiveCase{"TimeoutMidFrameIsBroken", 0, true, "abc", nullptr, ReceiveCase::kStayOpen, 8, -1, nullptr},
        ReceiveCase{"OrderlyCloseIsBroken", 0, true, "ab", nullptr, ReceiveCase::kClose, 8, -1, nullptr},
        ReceiveCase{"ResetIsBroken", 0, true, "", nullptr, ReceiveCase::kReset, 8, -1, nullptr},
        ReceiveCase{"BufferedFillsAcrossRefills", 4, false, "hello", " world", ReceiveCase::kStayOpen, 11, 11,
                    "hello world"},
        ReceiveCase{"BufferedTimeoutWithNothingIsZero", 16, true, "", nullptr, ReceiveCase::kStayOpen, 4, 0, nullptr},
        ReceiveCase{"BufferedTimeoutMidFrameIsBroken", 16, true, "abc", nullptr, ReceiveCase::kStayOpen, 8, -1,
                    nullptr},
        ReceiveCase{"BufferedCloseIsBroken", 16, true, "", nullptr, ReceiveCase::kClose, 8, -1, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// 500 bytes cycling a to z go out in one write; 100 exact receives of 5 bytes must return them in
// order, served from refills of the 4096-byte read buffer.
TEST_F(SocketTest, ReadBufferServesManySmallReadsFromOneWrite) {
    ConnectedPair pair;
    ASSERT_TRUE(pair.Open());
    pair.channel.SetReadBuffer(4096);
    std::string stream;
    for (int i = 0; i < 500; ++i) stream += char('a' + i % 26);
    pair.PeerSends(stream);
    std::string got;
    for (int i = 0; i < 100; ++i) {
        char five[5];
        ASSERT_EQ(pair.channel.Receive(five, 5, true), 5);
        got.append(five, 5);
    }
    EXPECT_EQ(got, stream);
}

// A channel that never connected has no socket, so receive and send both fail with -1.
TEST_F(SocketTest, ReceiveWithoutSocketFails) {
    ZKFsocket idle;
    char byte;
    EXPECT_EQ(idle.Receive(&byte, 1, true), -1);
    EXPECT_EQ(idle.Send("x"), -1);
}

// ---- send ----

TEST_F(SocketTest, SendOfLengthZeroSendsTheText) {
    // The one-argument Send is expected to take the length from the text itself: 5 bytes for "GET
    // /".
    ConnectedPair pair;
    ASSERT_TRUE(pair.Open());
    EXPECT_EQ(pair.channel.Send("GET /"), 5);
    EXPECT_EQ(ReadAll(pair.peer.Fd(), 5), "GET /");
}

// SendValue(0x11223344, n) sends the low n bytes, least significant first: 1 gives 0x44, 2 gives
// 0x44 0x33, and 4 gives 0x44 0x33 0x22 0x11. Width 3 returns -1, so the peer gets 7 bytes in all.
TEST_F(SocketTest, SendValueSendsLowBytesLeastSignificantFirst) {
    ConnectedPair pair;
    ASSERT_TRUE(pair.Open());
    EXPECT_EQ(pair.channel.SendValue(0x11223344, 1), 1);
    EXPECT_EQ(pair.channel.SendValue(0x11223344, 2), 2);
    EXPECT_EQ(pair.channel.SendValue(0x11223344, 4), 4);
    EXPECT_EQ(pair.channel.SendValue(0x11223344, 3), -1);
    EXPECT_EQ(ReadAll(pair.peer.Fd(), 7), std::string("\x44\x44\x33\x44\x33\x22\x11", 7));
}

// With 256-byte send buffering, 2000 small pieces, a 100000-byte block and a tail must reach the
// peer byte for byte and in order. The reader starts before the flush because the data exceed what
// the socket buffers can hold, so with nobody reading the flush would block.
TEST_F(SocketTest, BufferedSendsArriveWholeAndInOrder) {
    ConnectedPair pair;
    ASSERT_TRUE(pair.Open());
    pair.channel.SetSendBuffering(256);
    std::string expected;
    auto send = [&](const std::string& piece) {
        ASSERT_EQ(pair.channel.Send(piece.data(), int32_t(piece.size())), int32_t(piece.size()));
        expected += piece;
    };
    for (int i = 0; i < 2000; ++i) send(std::to_string(i) + ",");
    std::string large(100000, '\0');
    // char(i * 7) repeats only every 256 bytes, so a misplaced or dropped chunk changes the
    // comparison.
    for (size_t i = 0; i < large.size(); ++i) large[i] = char(i * 7);
    send(large);  // far larger than a buffer
    send("tail");
    std::string received;
    std::thread reader([&] { received = ReadAll(pair.peer.Fd(), expected.size()); });
    EXPECT_EQ(pair.channel.Send(nullptr, 17), 17);  // a flush returns the length argument
    reader.join();
    ASSERT_EQ(received.size(), expected.size());
    // EXPECT_TRUE on the comparison avoids printing strings over 100 KB long on failure.
    EXPECT_TRUE(received == expected);
    pair.channel.Disconnect();
    EXPECT_FALSE(pair.channel.IsConnected());
}

// Both 6-byte pieces fit in the 64-byte buffer, so nothing has gone out before Disconnect. The
// peer then reads 12 bytes and end of stream, which stops ReadAll short of 100.
TEST_F(SocketTest, DisconnectSendsWhatIsStillBuffered) {
    ConnectedPair pair;
    ASSERT_TRUE(pair.Open());
    pair.channel.SetSendBuffering(64);
    pair.channel.Send("first-");
    pair.channel.Send("second");
    pair.channel.Disconnect();
    EXPECT_EQ(ReadAll(pair.peer.Fd(), 100), "first-second");
}

// Disconnect on a channel that never connected is expected to do nothing and leave Handle at -1.
TEST_F(SocketTest, DisconnectWithoutConnectionIsHarmless) {
    ZKFsocket never;
    never.Disconnect();
    EXPECT_FALSE(never.IsConnected());
    EXPECT_EQ(never.Handle(), -1);
}

// ---- connect ----

namespace {

// Binds a listener to an ephemeral loopback port and returns its number. The listener closes when
// probe goes out of scope, so a later connect to that port is refused.
uint16_t UnusedPort() {
    net::ListenResult probe = net::OpenTcpListener({net::kLoopbackAddress, 0}, 1);
    return net::LocalPort(probe.socket.Fd());
}

}  // namespace

// A refused connect is retried until the limit of 2 runs out instead of failing at once. The
// elapsed time must be at least 1900 ms and under 4000 ms, and the channel must end with no
// handle.
TEST_F(SocketTest, ConnectToARefusingPortGivesUpAtItsTimeout) {
    ZKFsocket channel;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(channel.Connect("Refused", "127.0.0.1", UnusedPort(), 2, false));
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 4000ms);
    EXPECT_FALSE(channel.IsConnected());
    EXPECT_EQ(channel.Handle(), -1);
}

namespace {

// Lines written under one source since the capture began.
class LogCapture {
public:
    // Records the log's total count at construction, so LinesOf sees only entries written after
    // the capture began.
    LogCapture() : from_(TheLog().TotalCount()) {}
    // Filters the entries since construction down to one source, keeping their order.
    std::vector<std::string> LinesOf(uint32_t source) const {
        std::vector<std::string> lines;
        for (const LogEntry& entry : TheLog().Snapshot(from_))
            if (entry.source == source) lines.emplace_back(entry.text);
        return lines;
    }

private:
    uint64_t from_;
};

}  // namespace

// With logging on, a limit of 2 should give two tries: one line per try, the second showing
// elapsed 1/2, then a failure line with ECONNREFUSED. A nonzero LogSource shows the channel got a
// source to log under.
TEST_F(SocketTest, ConnectLogsOneLinePerTryAndPausesBetweenTries) {
    const uint16_t port = UnusedPort();
    const std::string target = "127.0.0.1:" + std::to_string(port);
    LogCapture capture;
    ZKFsocket channel;
    EXPECT_FALSE(channel.Connect("SockRefused", "127.0.0.1", port, 2, true));
    ASSERT_NE(channel.LogSource(), 0u);
    EXPECT_EQ(capture.LinesOf(channel.LogSource()),
              (std::vector<std::string>{"connecting to " + target, "connecting to " + target + " (elapsed time 1/2)",
                                        "connect " + target + " failed error code " + std::to_string(ECONNREFUSED)}));
}

// The inner block destroys the first listener before the bind clash is tried. The second Listen
// reuses busy's port, so it must fail with EADDRINUSE and log exactly one line.
TEST_F(SocketTest, ListenerAndDisconnectLogUnderTheChannelsSource) {
    ServerStats stats;
    LogCapture capture;
    {
        EchoChannel listener(&stats);
        ASSERT_TRUE(listener.Listen("SockLogged", 0, true, true));
        EXPECT_EQ(Exchange(listener.LocalPort(), "x"), "X");
        listener.Close();
        listener.Disconnect();
        EXPECT_EQ(
            capture.LinesOf(listener.LogSource()),
            (std::vector<std::string>{"waiting connection...", "connection accepted  from 127.0.0.1", "Disconnected"}));
    }
    EchoChannel busy(&stats), second(&stats);
    ASSERT_TRUE(busy.Listen("SockBusy", 0, true, false));
    EXPECT_FALSE(second.Listen("SockBind", busy.LocalPort(), true, true));
    EXPECT_EQ(second.LastError(), EADDRINUSE);
    // The address and the cause, so the operator knows which port to free or move.
    EXPECT_EQ(capture.LinesOf(second.LogSource()),
              std::vector<std::string>{"bind() failed on 127.0.0.1:" + std::to_string(busy.LocalPort()) + ": " +
                                       std::strerror(EADDRINUSE)});
}

// A limit of 0 is expected to retry without end: the listener opens only after 1500 ms, yet the
// connect succeeds, and a round trip through the late clone returns "HI".
TEST_F(SocketTest, ConnectWithoutLimitWaitsForALateListener) {
    const uint16_t port = UnusedPort();
    ServerStats stats;
    EchoChannel late(&stats);
    std::thread opener([&] {
        std::this_thread::sleep_for(1500ms);
        late.Listen("Late", port, true, false);
    });
    ZKFsocket channel;
    EXPECT_TRUE(channel.Connect("Client", "127.0.0.1", port, 0, false));
    opener.join();
    EXPECT_TRUE(channel.IsConnected());
    EXPECT_EQ(channel.Send("hi"), 2);
    char reply[3] = {};
    EXPECT_EQ(channel.Receive(reply, 2, true), 2);
    EXPECT_STREQ(reply, "HI");
    channel.Disconnect();
    // Close only stops accepting, so CloseConnections follows to end any clone still serving this
    // connection.
    late.Close();
    late.CloseConnections();
}

TEST_F(SocketTest, ConnectToASilentPeerHonoursItsTimeout) {
    // A listener whose accept queue is full drops further handshakes: a silent host on loopback.
    net::ListenResult full = net::OpenTcpListener({net::kLoopbackAddress, 0}, 0);
    ASSERT_TRUE(full.socket);
    // Backlog 0 plus four connects that are never accepted fill the accept queue, so the channel's
    // handshake gets no answer.
    const uint16_t port = net::LocalPort(full.socket.Fd());
    std::vector<net::Socket> fillers;
    for (int i = 0; i < 4; ++i)
        fillers.push_back(std::move(net::ConnectTcp({net::kLoopbackAddress, port}, 300).socket));
    ZKFsocket channel;
    auto start = std::chrono::steady_clock::now();
    // The result must be false and must come in under 4000 ms, so a silent peer cannot hold
    // Connect far past its limit of 2.
    bool connected = channel.Connect("Silent", "127.0.0.1", port, 2, false);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(connected) << "fillers " << fillers.size() << " " << bool(fillers[0]);
    EXPECT_LT(took, 4000ms);
}

// Only a dotted-quad address is accepted: a host name and a null pointer both fail.
TEST_F(SocketTest, ConnectRejectsAnAddressThatIsNotDottedQuad) {
    ZKFsocket channel;
    EXPECT_FALSE(channel.Connect("Bad", "printer.local", 80, 1, false));
    EXPECT_FALSE(channel.Connect("Bad", nullptr, 80, 1, false));
}

// ---- UDP ----

namespace {

// UDP counterpart of EchoChannel: Run answers each datagram with "re:" plus its text, sent to the
// address it came from, until ReceiveFrom returns a negative value. An empty datagram gives 0 and
// keeps the loop going.
class UdpEcho : public ZKFsocket {
public:
    ~UdpEcho() override { Close(); }
    std::unique_ptr<ZKFsocket> Clone() const override { return std::make_unique<UdpEcho>(*this); }
    void Run() override {
        char text[64];
        UdpPeer peer;
        int32_t n;
        while ((n = ReceiveFrom(peer, text, sizeof text)) >= 0) {
            std::string reply = "re:" + std::string(text, size_t(n));
            SendTo(peer, reply.data(), int32_t(reply.size()));
        }
    }
};

// Sends one datagram from an ephemeral loopback socket and waits up to 3000 ms for the reply; a
// failed or timed-out receive gives "<error>", which no expectation matches.
std::string UdpAsk(uint16_t port, const std::string& question) {
    int error = 0;
    net::Socket client = net::OpenUdpSocket({net::kLoopbackAddress, 0}, false, error);
    net::SetReceiveTimeout(client.Fd(), 3000);
    sockaddr_in to = net::ToSockaddr({net::kLoopbackAddress, port});
    net::SendDatagram(client.Fd(), question.data(), question.size(), to, sizeof to);
    char reply[64];
    sockaddr_in from{};
    socklen_t fromLength = 0;
    net::IoResult r = net::ReceiveDatagram(client.Fd(), reply, sizeof reply, from, fromLength);
    return r.Ok() ? std::string(reply, size_t(r.count)) : "<error>";
}

}  // namespace

// The responder is closed and reopened on the same port five times and must answer at once after
// each reopening. The final thread count, waited for, must match the count taken before the
// responder opened.
TEST_F(SocketTest, UdpCloneAnswersTheSenderAndThePortReopensAtOnce) {
    const int threadsBefore = ThreadCount();
    UdpEcho responder;
    ASSERT_TRUE(responder.OpenUdp("Responder", 0, false));
    const uint16_t port = responder.LocalPort();
    EXPECT_EQ(UdpAsk(port, "WhoRU"), "re:WhoRU");
    EXPECT_EQ(UdpAsk(port, ""), "re:");  // an empty datagram does not end the clone
    for (int round = 0; round < 5; ++round) {
        responder.Close();
        ASSERT_TRUE(responder.OpenUdp("Responder", port, false));
        EXPECT_EQ(UdpAsk(port, "again"), "re:again");
    }
    responder.Close();
    // A joined thread can still be listed for a moment while the kernel reaps it.
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() == threadsBefore; }))
        << ThreadCount() << " threads, " << threadsBefore << " before";
}
