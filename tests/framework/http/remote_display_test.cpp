// The remote display over a real server and a headless panel: the viewer page, frames that
// decode to what the window on top shows, presses that reach the panel clamped to it, who may use
// it, and frames taken while the user-interface thread opens and closes windows.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/accounts/OperatorAccounts.h"
#include "framework/http/remote/PanelFrameCapture.h"
#include "framework/http/remote/ZKF_HTTP_RemoteDisplay.h"
#include "platform/os/PostQueue.h"
#include "tests/framework/http/server_fixture.h"
#include "tests/framework/ui/panel_fixture.h"

using namespace httptest;

namespace {

// Builds a Basic header for the account "r<level>" with password "rpw<level>", the pair SetUp adds
// for levels 3 to 5. For example, level 4 encodes "r4:rpw4". Level 0 or below returns no header,
// so the request goes out anonymous.
std::string Credentials(int level) {
    if (level <= 0) return "";
    return "Authorization: Basic " + Base64("r" + std::to_string(level) + ":rpw" + std::to_string(level)) + "\r\n";
}

// A decoded frame held as tightly packed RGB rows, three bytes per pixel, with no padding between
// rows.
struct Decoded {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    plat::Pixel At(int x, int y) const {
        // The byte offset is (y * width + x) * 3. At width 1920, pixel (480, 270) starts at (270 *
        // 1920 + 480) * 3 = 1556640. There is no bounds check, so callers keep x and y inside
        // width and height.
        const uint8_t* p = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
        return plat::Rgb(p[0], p[1], p[2]);
    }
};

// Reads the header first to learn the size, allocates the RGB buffer to match, then decompresses
// into it with pitch 0 (rows packed to width * 3). It returns false if either step fails, and the
// handle is destroyed on both paths.
bool Decode(const std::string& jpeg, Decoded& out) {
    tjhandle handle = tjInitDecompress();
    int subsampling = 0, colorspace = 0;
    bool ok = tjDecompressHeader3(handle, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(), &out.width,
                                  &out.height, &subsampling, &colorspace) == 0;
    if (ok) {
        out.rgb.resize(size_t(out.width) * size_t(out.height) * 3);
        ok = tjDecompress2(handle, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(), out.rgb.data(),
                           out.width, 0, out.height, TJPF_RGB, 0) == 0;
    }
    tjDestroy(handle);
    return ok;
}

::testing::AssertionResult Near(plat::Pixel actual, plat::Pixel expected) {
    // Compares the three 8-bit channels at shifts 0, 8 and 16 and allows up to 12 per channel,
    // because JPEG is lossy. Bits above 24 are not compared.
    for (int shift : {0, 8, 16})
        if (std::abs(int((actual >> shift) & 0xFF) - int((expected >> shift) & 0xFF)) > 12)
            return ::testing::AssertionFailure() << std::hex << "0x" << actual << " is not near 0x" << expected;
    return ::testing::AssertionSuccess();
}

// A plain window over the panel, as a modal box is: it joins the window stack when created.
class CoverWindow : public zkf::ZKFwnd {
public:
    // Stops the command thread in the derived destructor, while this class's OnCommand override
    // still exists.
    ~CoverWindow() override { StopCommandThread(); }
    // Commands are ignored; the window only exists to lie over the panel.
    void OnCommand(uint32_t, uint64_t, bool) override {}
};

// For rotate 0, PaintQuadrants gives top-left kQuadrants[0], top-right [1], bottom-left [2] and
// bottom-right [3]. This matches the xs[q % 2], ys[q / 2] sampling in the frame test.
const plat::Pixel kQuadrants[4] = {plat::Rgb(220, 30, 30), plat::Rgb(30, 200, 40), plat::Rgb(30, 60, 220),
                                   plat::Rgb(240, 240, 240)};

class RemoteDisplay : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        web_.Write("HTTP/remote.html", "<p>viewer</p>");
        folder_.Write("admins.dat", "");
        folder_.Write("users.dat", "");
        accounts_.LoadAccounts(folder_.Path() + "/admins.dat", folder_.Path() + "/users.dat");
        // Levels 3 to 5 give one account below the level that may use the display and two at or
        // above it.
        for (int level = 3; level <= 5; ++level) {
            const std::string password = "rpw" + std::to_string(level);
            ASSERT_EQ(accounts_.AddUser(zkf::OperatorAccounts::kAdministrators, "r" + std::to_string(level), password,
                                        password, level),
                      0);
        }
        resource_ = std::make_unique<zkf::ZKF_HTTP_RemoteDisplay>();
        // The capture is a single shared instance, so a picture left by an earlier test is cleared
        // before this one starts.
        zkf::PanelFrameCapture::Instance().Clear();

        auto backend = std::make_unique<plat::HeadlessBackend>(plat::Size{1920, 1080});
        // Only a raw pointer is kept, because the event loop takes ownership of the backend on the
        // next line.
        headless_ = backend.get();
        loop_ = std::make_unique<plat::EventLoop>(std::move(backend), clock_);
        panel_ = std::make_unique<uitest::RecordingPanel>();
        panel_->SetSize(1920, 1080, 24, 18);
        panel_->SetProgramRoot(uitest::TestSkinRoot());
        panel_->SetSkin("Test");
        zkf::CommandLine cl;
        cl.text = "jovarex -xlog=0 -showcursor";
        ASSERT_TRUE(panel_->CreatePanelWindow(*loop_, cl));
        loop_->AttachPostQueue(plat::MainPostQueue());
        panel_->SetReady(true);  // no page: the test paints the panel itself
        // Drains the loop once so the panel's creation settles before the server starts taking
        // requests.
        Run();
        StartServer();
    }
    void TearDown() override {
        // The server fixture is torn down before the resource, panel and loop it serves are
        // destroyed. They then go in that order: resource, panel, loop.
        ServerFixture::TearDown();
        resource_.reset();
        panel_.reset();
        loop_.reset();
    }

    void Run() {
        // Moves the fake clock 10 ms forward before draining, so timed work that is due gets to
        // run.
        clock_->Advance(10);
        loop_->RunUntilIdle();
    }

    // Paints four coloured quadrants into a window's drawing buffer and shows them.
    static void PaintQuadrants(zkf::ZKFwnd& window, int rotate) {
        {
            // The drawing bitmap is written only under the window's mutex. Flush is called after
            // the lock is released.
            std::lock_guard lock(window.Mutex());
            plat::Bitmap& b = window.DrawingBitmap();
            const int half = b.Width() / 2;
            for (int y = 0; y < b.Height(); ++y) {
                // Row index is rotate plus 2 for the bottom half. The left half takes row % 4 and
                // the right half (row + 1) % 4. For rotate 1: top-left [1], top-right [2],
                // bottom-left [3], bottom-right [0].
                const int row = rotate + (y >= b.Height() / 2) * 2;
                std::fill_n(b.Row(y), half, kQuadrants[row % 4]);
                // Width minus half fills the right side fully even when the width is odd.
                std::fill_n(b.Row(y) + half, b.Width() - half, kQuadrants[(row + 1) % 4]);
            }
        }
        window.Flush(0, 0, 0, 0);
    }

    // As the page's script sends it.
    Reply Request(const std::string& query, int level = 4) {
        // Sends to "/jovarex/remote" plus the query, with level 4 credentials unless told
        // otherwise.
        return Get("/jovarex/remote" + query, Credentials(level) + "X-Requested-With: XMLHttpRequest\r\n");
    }

    // The panel's record of presses since the last call.
    std::vector<std::string> Presses() {
        clock_->Advance(500);  // apart enough that no two presses make a double press
        loop_->RunUntilIdle();
        std::vector<std::string> out;
        for (const std::string& entry : panel_->log)
            if (entry.rfind("press", 0) == 0 || entry.rfind("release", 0) == 0) out.push_back(entry);
        // The log is cleared so the next call sees only presses made after this one.
        panel_->log.clear();
        return out;
    }

    TempFolder folder_;
    // Refers to the process-wide accounts, so the users added in SetUp are visible to the server.
    zkf::OperatorAccounts& accounts_ = zkf::TheAccounts();
    std::unique_ptr<zkf::ZKF_HTTP_RemoteDisplay> resource_;
    // The fake clock starts at 1000 and moves only when a test advances it.
    std::shared_ptr<plat::FakeClock> clock_ = std::make_shared<plat::FakeClock>(1000);
    plat::HeadlessBackend* headless_ = nullptr;
    std::unique_ptr<plat::EventLoop> loop_;
    std::unique_ptr<uitest::RecordingPanel> panel_;
};

// The bare resource serves the viewer page as text/html, and "?frame=1" answers with image/jpeg.
// The last check shows a later bare request is html again.
TEST_F(RemoteDisplay, ViewerPageIsHtmlAndFramesAreJpegAfterIt) {
    Reply page = Request("");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, "<p>viewer</p>");
    EXPECT_EQ(page.Header("content-type").rfind("text/html", 0), 0u);
    PaintQuadrants(*panel_, 0);
    EXPECT_EQ(Request("?frame=1").Header("content-type"), "image/jpeg");
    // The frame's type does not stay with the resource.
    EXPECT_EQ(Request("").Header("content-type").rfind("text/html", 0), 0u);
}

TEST_F(RemoteDisplay, FrameDecodesToTheTopWindowsPixels) {
    PaintQuadrants(*panel_, 0);
    Decoded frame;
    ASSERT_TRUE(Decode(Request("?frame=1").body, frame));
    // A frame has the full panel size, 1920 by 1080. Each quadrant is sampled at its centre.
    ASSERT_EQ(frame.width, 1920);
    ASSERT_EQ(frame.height, 1080);
    const int xs[2] = {480, 1440}, ys[2] = {270, 810};
    for (int q = 0; q < 4; ++q) EXPECT_TRUE(Near(frame.At(xs[q % 2], ys[q / 2]), kQuadrants[q])) << "quadrant " << q;

    // A window over the panel is what the frame shows; once it is gone the panel is again.
    auto cover = std::make_unique<CoverWindow>();
    // The cover takes exactly the panel's screen rectangle, so it hides the whole panel.
    cover->Create(*loop_, panel_->PlatformWindow()->ScreenRect());
    cover->SetReady(true);
    PaintQuadrants(*cover, 1);
    ASSERT_TRUE(Decode(Request("?frame=2").body, frame));
    // The cover was painted with rotate 1, so its top-left is [1] and its bottom-right is [0].
    EXPECT_TRUE(Near(frame.At(480, 270), kQuadrants[1]));
    EXPECT_TRUE(Near(frame.At(1440, 810), kQuadrants[0]));
    PaintQuadrants(*panel_, 2);  // under the cover: not shown
    ASSERT_TRUE(Decode(Request("?frame=3").body, frame));
    EXPECT_TRUE(Near(frame.At(480, 270), kQuadrants[1]));
    cover.reset();
    PaintQuadrants(*panel_, 3);
    ASSERT_TRUE(Decode(Request("?frame=4").body, frame));
    // After the cover is destroyed, the panel painted with rotate 3 shows: top-left [3], top-right
    // [0].
    EXPECT_TRUE(Near(frame.At(480, 270), kQuadrants[3]));
    EXPECT_TRUE(Near(frame.At(1440, 270), kQuadrants[0]));

    // Asked again without a change, the same picture comes back.
    EXPECT_EQ(Request("?frame=5").body, Request("?frame=6").body);
}

TEST_F(RemoteDisplay, NothingShownYetGivesAnEmptyFrame) {
    zkf::PanelFrameCapture::Instance().Clear();
    // With the capture cleared, the reply is still 200 but carries an empty body rather than an
    // image.
    Reply reply = Request("?frame=1");
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.body.empty());
}

TEST_F(RemoteDisplay, PressesReachThePanelClampedToIt) {
    PaintQuadrants(*panel_, 0);
    struct Case {
        std::string query;
        std::vector<std::string> expected;
    };
    // Any mouse value other than down counts as a release, as "anything" shows. Quotes around the
    // value are removed. Missing x and y become 0,0. Out-of-range values are clamped to 0..1919
    // and 0..1079, so 65536 gives 1919 and 99999999999 gives 1079.
    const Case cases[] = {
        {"?mouse=down&x=100&y=200", {"press bg 100,200"}},
        {"?mouse=up&x=100&y=200", {"release bg 100,200"}},
        {"?mouse=%22down%22&x=300&y=400", {"press bg 300,400"}},  // quotes removed
        {"?mouse=anything&x=300&y=400", {"release bg 300,400"}},
        {"?mouse=down", {"press bg 0,0"}},
        {"?mouse=up", {"release bg 0,0"}},
        // Outside the panel: held at its edges, x never spilling into y.
        {"?mouse=down&x=65536&y=-7", {"press bg 1919,0"}},
        {"?mouse=up&x=-1&y=99999999999", {"release bg 0,1079"}},
    };
    for (const Case& c : cases) {
        Reply reply = Request(c.query);
        EXPECT_EQ(reply.status, 200) << c.query;
        // Without frame in the query, the reply has no body.
        EXPECT_TRUE(reply.body.empty()) << c.query;
        EXPECT_EQ(Presses(), c.expected) << c.query;
    }
    // Both in one request: the press is posted and the frame comes back.
    Reply both = Request("?mouse=down&x=5&y=6&frame=1");
    Decoded frame;
    EXPECT_TRUE(Decode(both.body, frame));
    EXPECT_EQ(Presses(), std::vector<std::string>{"press bg 5,6"});
    // Releases the held button and drains the log so the panel is not left pressed.
    Request("?mouse=up&x=5&y=6");
    Presses();
}

TEST_F(RemoteDisplay, OnlyLevelFourAndAboveMayUseIt) {
    PaintQuadrants(*panel_, 0);
    // Anonymous and level 3 requests get 401 with a Basic challenge for the page, frames and
    // presses alike. None of their presses may reach the panel.
    for (int level : {0, 3}) {
        for (const char* query : {"", "?frame=1", "?mouse=down&x=1&y=1"}) {
            Reply reply = Request(query, level);
            EXPECT_EQ(reply.status, 401) << level << query;
            EXPECT_NE(reply.Header("www-authenticate").find("Basic"), std::string::npos) << level << query;
        }
    }
    EXPECT_TRUE(Presses().empty());
    // Both levels 4 and 5 may fetch frames.
    for (int level : {4, 5}) EXPECT_EQ(Request("?frame=1", level).status, 200) << level;
}

// Frames and presses from two clients while the user-interface thread opens, draws and closes
// windows over the panel; the sanitizers watch the shared pictures and the window stack.
TEST_F(RemoteDisplay, FramesWhileWindowsComeAndGo) {
    PaintQuadrants(*panel_, 0);
    // The stop flag ends the clients early. Otherwise each client makes 400 requests.
    std::atomic<bool> stop{false};
    std::atomic<int> decoded{0}, failed{0};
    auto client = [&](bool presses) {
        for (int i = 0; !stop.load() && i < 400; ++i) {
            Reply reply =
                Request(presses ? "?mouse=" + std::string(i % 2 ? "up" : "down") + "&x=7&y=9&frame=1" : "?frame=1");
            Decoded frame;
            // A reply counts as a success only when it is 200, decodes, and has the full panel
            // width. An empty or broken frame counts as a failure.
            if (reply.status == 200 && Decode(reply.body, frame) && frame.width == 1920)
                ++decoded;
            else
                ++failed;
        }
    };
    // Client a only fetches frames. Client b alternates down and up presses with a frame each
    // time.
    std::thread a(client, false), b(client, true);
    // This thread acts as the user-interface thread. It opens, paints and destroys a cover 30
    // times while the clients run.
    for (int round = 0; round < 30; ++round) {
        auto cover = std::make_unique<CoverWindow>();
        cover->Create(*loop_, panel_->PlatformWindow()->ScreenRect());
        cover->SetReady(true);
        PaintQuadrants(*cover, round);
        Run();
        cover.reset();
        PaintQuadrants(*panel_, round + 1);
        Run();
    }
    stop = true;
    a.join();
    b.join();
    // Drains presses posted by the last requests before teardown.
    Run();
    // No reply may fail, so a frame taken during any window change still decodes at full size.
    EXPECT_EQ(failed.load(), 0);
    EXPECT_GT(decoded.load(), 0);
}

TEST(PanelJpegEncoder, CompressesAnySizeIntoItsWorstCaseBuffer) {
    // The fixed seed keeps the noise the same on every run. Random noise is close to the worst
    // case for the compressed size.
    std::mt19937 random(7);
    zkf::PanelJpegEncoder encoder;
    // The sizes cover a single pixel, odd width and height, a common size, and a narrow, tall
    // bitmap.
    for (plat::Size size : {plat::Size{1, 1}, plat::Size{17, 9}, plat::Size{640, 480}, plat::Size{3, 2000}}) {
        plat::Bitmap noise(size.width, size.height);
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x) noise.Set(x, y, random() | 0xFF000000u);
        ASSERT_TRUE(encoder.Compress(noise)) << size.width << "x" << size.height;
        // The buffer must be at least turbojpeg's worst-case size for 4:4:4 subsampling at this
        // size.
        EXPECT_GE(encoder.Capacity(), tjBufSize(size.width, size.height, TJSAMP_444));
        Decoded back;
        ASSERT_TRUE(Decode(std::string(reinterpret_cast<const char*>(encoder.Data()), encoder.Length()), back));
        EXPECT_EQ(back.width, size.width);
        EXPECT_EQ(back.height, size.height);
    }
    // An empty bitmap cannot be compressed.
    EXPECT_FALSE(encoder.Compress(plat::Bitmap()));
}

}  // namespace
