/*
 * Tests the remote panel: a ZKFrpanel server sends the panel's screen to a TCP viewer as a
 * screen-size header followed by JPEG rectangles, and takes mouse events back that the panel turns
 * into presses. A small viewer built only from the wire structures connects over loopback and
 * collects whole messages on its own thread, while the fixture shows a one-button page and steps
 * the fake-clock event loop until a condition holds. Tests cover rectangle clipping and header
 * bytes, the first frame and a button press, clamping of viewer coordinates, dropping a viewer
 * that stops reading, and a panel starting its own server.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "framework/ui/page/ZKFpage.h"
#include "framework/ui/remote/RemotePanelProtocol.h"
#include "framework/ui/remote/ZKFrpanel.h"
#include "framework/ui/widget/WidgetStyle.h"
#include "platform/gfx/ImageCodecs.h"
#include "tests/framework/ui/panel_fixture.h"

using namespace zkf;

namespace {

// One button at a fixed place; the tests expect a left click at 200,140 to reach it and log
// "command1500".
class RemoteButtonPage : public ZKFpage {
public:
    using ZKFpage::ZKFpage;
    void Build() override {
        ClearWidgets();
        AddWidgetRow(1, 0, 0, 4096 + 100, 4096 + 100, 4096 + 200, 4096 + 80, nullptr, UI_BUTTON | UI_CENTER, 1500, "Go",
                     {"Go", nullptr});
    }
};
// Defined at namespace scope so the page exists before any test shows it by the name
// "RemoteButtons".
RemoteButtonPage gRemotePage("RemoteButtons");

// A viewer written from the wire format: reads whole messages on its own thread.
class TestViewer {
public:
    // One message as read off the socket: the header, then exactly header.Length() payload bytes.
    struct Message {
        RemoteMessageHeader header;
        std::vector<uint8_t> payload;
    };

    // With reads false no thread drains the socket, so the server's sends eventually block; the
    // stall test relies on that.
    explicit TestViewer(uint16_t port, bool reads = true) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        if (connected_ && reads) reader_ = std::thread([this] { ReadLoop(); });
    }
    ~TestViewer() { Close(); }
    // Shutting down first wakes a reader blocked in recv so the join can return; the descriptor is
    // closed only after the reader has stopped using it.
    void Close() {
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
        if (reader_.joinable()) reader_.join();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool Connected() const { return connected_; }
    // Sends the raw event struct; MSG_NOSIGNAL turns a closed peer into a failed assertion instead
    // of SIGPIPE.
    void Send(int16_t message, int16_t x, int16_t y) {
        RemoteEvent e;
        e.message = message;
        e.x = x;
        e.y = y;
        ASSERT_EQ(::send(fd_, &e, sizeof e, MSG_NOSIGNAL), ssize_t(sizeof e));
    }
    // Waits (bounded) until n messages or the end of the stream.
    std::vector<Message> WaitFor(size_t n) {
        return WaitUntil([n](const std::vector<Message>& m) { return m.size() >= n; });
    }
    // Waits at most 10 seconds and returns a copy of everything received so far even if the
    // condition never held, so callers must check the size.
    template <typename F>
    std::vector<Message> WaitUntil(F done) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(10), [&] { return done(messages_) || ended_; });
        return messages_;
    }
    // Returns false if the stream has not ended within 10 seconds.
    bool WaitEnded() {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return ended_; });
    }

private:
    // recv may return fewer bytes than asked, so this loops until n bytes arrive; a closed peer
    // (0) or an error returns false.
    bool ReadAll(void* p, size_t n) {
        auto* b = static_cast<uint8_t*>(p);
        while (n > 0) {
            ssize_t got = ::recv(fd_, b, n, 0);
            if (got <= 0) return false;
            b += got;
            n -= size_t(got);
        }
        return true;
    }
    // A short read of either header or payload ends the loop, and setting ended_ wakes every
    // waiter so none sits out its full timeout.
    void ReadLoop() {
        for (;;) {
            Message m;
            if (!ReadAll(&m.header, sizeof m.header)) break;
            m.payload.resize(m.header.Length());
            if (!ReadAll(m.payload.data(), m.payload.size())) break;
            std::lock_guard lock(mutex_);
            messages_.push_back(std::move(m));
            cv_.notify_all();
        }
        std::lock_guard lock(mutex_);
        ended_ = true;
        cv_.notify_all();
    }

    int fd_ = -1;
    bool connected_ = false;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Message> messages_;
    bool ended_ = false;
};

struct RemotePanelFixture : uitest::PanelFixture {
    std::unique_ptr<ZKFrpanel> server;

    void SetUp() override {
        PanelFixture::SetUp();
        panel->ShowPage("RemoteButtons");
        At(Now() + 10);
        // Tries up to 50 consecutive numbers starting from 1000 + pid % 30000 (pid 12345 starts at
        // 13345), so test processes running side by side usually pick different ports.
        for (uint32_t n = 1000 + uint32_t(getpid()) % 30000, tries = 0; tries < 50; ++n, ++tries) {
            server = std::make_unique<ZKFrpanel>(n);
            if (server->Listening()) break;
        }
        // If all 50 numbers were taken, the last server is not listening and SetUp fails here.
        ASSERT_TRUE(server->Listening());
    }
    void TearDown() override {
        server.reset();
        PanelFixture::TearDown();
    }
    // Runs the loop until the condition holds; the viewer's events arrive from the server's thread.
    template <typename F>
    bool RunUntil(F done) {
        // At most 5000 rounds of 1 ms fake time plus 1 ms real sleep; the real sleep gives the
        // server's thread time to deliver viewer events.
        for (int i = 0; i < 5000 && !done(); ++i) {
            At(Now() + 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }
    bool Has(const std::string& entry) {
        return std::find(panel->log.begin(), panel->log.end(), entry) != panel->log.end();
    }
};

// Samples every third pixel in each direction and compares only the low 24 bits with a tolerance
// of 24 per channel; decoded is read from its own origin, drawn from the offset of at.
int FramePixelsOff(const plat::Bitmap& decoded, const plat::Bitmap& drawn, const plat::Rect& at) {
    int off = 0;
    for (int y = 0; y < at.h; y += 3)
        for (int x = 0; x < at.w; x += 3) {
            plat::Pixel a = decoded.At(x, y), b = drawn.At(at.x + x, at.y + y);
            for (int s = 0; s < 24; s += 8)
                if (std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)) > 24) {
                    ++off;
                    break;
                }
        }
    return off;
}

}  // namespace

TEST(RemotePanelProtocol, RectanglesAreClippedToTheScreen) {
    struct Case {
        int x, y, w, h;
        std::optional<plat::Rect> sent;
    } cases[] = {
        {1900, 0, 100, 50, plat::Rect{1900, 0, 20, 50}},
        {-30, 10, 100, 50, plat::Rect{0, 10, 70, 50}},
        {0, 1060, 100, 50, plat::Rect{0, 1060, 100, 20}},
        {10, -1, 100, 50, std::nullopt},
        {10, 10, 0, 50, std::nullopt},
        {1920, 10, 10, 10, std::nullopt},
        {-100, 10, 50, 10, std::nullopt},
    };
    // A rectangle past the right or bottom edge is trimmed (x 1900 + 100 keeps width 20), and x
    // -30 is trimmed to 0 with width 70; a negative y, a zero width, or one lying wholly off
    // screen is not sent at all.
    for (const Case& c : cases) EXPECT_EQ(ClipRemoteRect(c.x, c.y, c.w, c.h, 1920, 1080), c.sent) << c.x << "," << c.y;
    RemoteMessageHeader h = MakeRemoteHeader(kRemoteRect, kRemoteJpegSubType, 0x123456, {1, 2, 3, 4});
    uint8_t bytes[12];
    std::memcpy(bytes, &h, sizeof h);
    // After the first byte come the 24-bit length little-endian (0x123456 as 56 34 12) and then
    // the four 16-bit values, each little-endian.
    EXPECT_EQ(bytes[0], 0x32);
    EXPECT_EQ((std::vector<uint8_t>(bytes + 1, bytes + 12)),
              (std::vector<uint8_t>{0x56, 0x34, 0x12, 1, 0, 2, 0, 3, 0, 4, 0}));
}

TEST_F(RemotePanelFixture, ViewerSeesThePanelAndPressesAWidget) {
    TestViewer viewer(server->Port());
    ASSERT_TRUE(viewer.Connected());
    // A new connection first gets the screen size with no payload, then the whole screen as one
    // JPEG rectangle.
    std::vector<TestViewer::Message> got = viewer.WaitFor(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].header.Type(), kRemoteScreenSize);
    EXPECT_EQ(got[0].header.Length(), 0u);
    EXPECT_EQ(got[0].header.width, 1920);
    EXPECT_EQ(got[0].header.height, 1080);
    EXPECT_EQ(got[1].header.Type(), kRemoteRect);
    EXPECT_EQ(got[1].header.SubType(), kRemoteJpegSubType);
    plat::BitmapPtr frame = plat::DecodeJpeg(got[1].payload.data(), got[1].payload.size());
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->GetSize(), (plat::Size{1920, 1080}));
    plat::Bitmap drawn;
    panel->CopyDrawingBuffer(drawn);
    // Up to 49 sampled pixels may differ, allowing for JPEG loss.
    EXPECT_LT(FramePixelsOff(*frame, drawn, drawn.Bounds()), 50);
    ASSERT_TRUE(RunUntil([] { return ZKFrpanel::HasActiveViewer(); }));

    viewer.Send(0x204, 200, 140);  // right button: ignored
    viewer.Send(kRemoteLeftDown, 200, 140);
    viewer.Send(kRemoteLeftUp, 200, 140);
    EXPECT_TRUE(RunUntil([&] { return Has("command1500"); }));
    EXPECT_TRUE(ZKFrpanel::HasActiveViewer()) << "the ignored event kept the connection";

    // Pressing redrew the button: its flushes arrive as rectangles, the last one as it stands now.
    At(Now() + 100);
    // Flushing from x 1900 with width 100 crosses the 1920-pixel edge and is sent 20 wide.
    panel->Flush(1900, 100, 100, 80);
    // Waits for the rectangle that starts at x 1900, which comes after those sent for the press.
    got = viewer.WaitUntil([](const std::vector<TestViewer::Message>& m) { return m.back().header.x == 1900; });
    const RemoteMessageHeader& rect = got.back().header;
    EXPECT_EQ(rect.width, 20) << "clipped at the panel's right edge";
    EXPECT_GT(got.size(), 3u);
    plat::BitmapPtr part = plat::DecodeJpeg(got.back().payload.data(), got.back().payload.size());
    ASSERT_TRUE(part);
    EXPECT_EQ(part->GetSize(), (plat::Size{rect.width, rect.height}));
    panel->CopyDrawingBuffer(drawn);
    EXPECT_LT(FramePixelsOff(*part, drawn, {rect.x, rect.y, rect.width, rect.height}), 10);

    viewer.Close();
    EXPECT_TRUE(RunUntil([] { return !ZKFrpanel::HasActiveViewer(); }));
    panel->Flush(0, 0, 0, 0);  // no viewer: nothing is sent, nothing fails
}

TEST_F(RemotePanelFixture, OutOfRangeViewerCoordinatesAreClampedToThePanel) {
    TestViewer viewer(server->Port());
    ASSERT_EQ(viewer.WaitFor(2).size(), 2u);
    ASSERT_TRUE(RunUntil([] { return ZKFrpanel::HasActiveViewer(); }));
    // -5 clamps to 0 and 30000 to 1079, the last row, so the press lands on the background.
    viewer.Send(kRemoteLeftDown, -5, 30000);
    viewer.Send(kRemoteLeftUp, -5, 30000);
    EXPECT_TRUE(RunUntil([&] { return Has("release bg 0,1079"); }));
}

TEST_F(RemotePanelFixture, AViewerThatStopsReadingIsDroppedAndNeverStallsThePanel) {
    TestViewer viewer(server->Port(), false);
    ASSERT_TRUE(RunUntil([] { return ZKFrpanel::HasActiveViewer(); }));
    {
        // Noise compresses badly, so the socket's buffers fill after a few frames.
        std::lock_guard lock(panel->Mutex());
        // A fixed seed keeps the noise, and so the number of flushes, the same on every run.
        std::mt19937 random(7);
        // The drawing bitmap is written under the panel's mutex.
        plat::Bitmap& b = panel->DrawingBitmap();
        for (int y = 0; y < b.Height(); ++y)
            for (int x = 0; x < b.Width(); ++x) b.Set(x, y, plat::Rgb(uint8_t(random()), uint8_t(random()), 0));
    }
    int flushes = 0;
    // Each flush sends the whole screen; the test needs the server to drop the unread viewer
    // within 200 flushes without any flush blocking.
    while (ZKFrpanel::HasActiveViewer() && flushes < 200) {
        panel->Flush(0, 0, 0, 0);
        ++flushes;
    }
    EXPECT_FALSE(ZKFrpanel::HasActiveViewer());
    EXPECT_LT(flushes, 200);
}

TEST_F(RemotePanelFixture, ThePanelStartsItsOwnServerKeepsItAndAViewerOperatesThePanel) {
    EXPECT_EQ(panel->RemotePanel(), nullptr) << "nothing starts it by itself";
    // The number is the fixture server's port minus the base, so that port is still held and
    // starting fails.
    const uint32_t number = server->Port() - ZKFrpanel::kBasePort;
    EXPECT_FALSE(panel->StartRemotePanel(number)) << "the port is taken";
    EXPECT_EQ(panel->RemotePanel(), nullptr);
    // Releasing the fixture's server frees the port for the panel's own.
    server.reset();
    ASSERT_TRUE(panel->StartRemotePanel(number));
    ASSERT_NE(panel->RemotePanel(), nullptr);
    EXPECT_EQ(panel->RemotePanel()->Port(), ZKFrpanel::kBasePort + number);

    TestViewer viewer(panel->RemotePanel()->Port());
    ASSERT_TRUE(viewer.Connected());
    std::vector<TestViewer::Message> got = viewer.WaitFor(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].header.Type(), kRemoteScreenSize);
    EXPECT_EQ(got[1].header.Type(), kRemoteRect);
    ASSERT_TRUE(RunUntil([] { return ZKFrpanel::HasActiveViewer(); }));
    viewer.Send(kRemoteLeftDown, 200, 140);
    viewer.Send(kRemoteLeftUp, 200, 140);
    EXPECT_TRUE(RunUntil([&] { return Has("command1500"); }));
}
