// The application object's own state: information lines, command line, posts, services.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "framework/core/application/ZKFapp.h"
#include "framework/core/log/ZKFlog.h"
#include "platform/os/PostQueue.h"

using namespace zkf;

namespace {

// Records which thread each override runs on, so the test can tell the caller's thread from the
// service thread. ran is atomic because the service thread writes it while the test thread polls
// it.
class ServiceApp : public ZKFapp {
public:
    void RegisterParameters() override { registeredOn = std::this_thread::get_id(); }
    void ServiceThread() override {
        serviceOn = std::this_thread::get_id();
        ran = true;
    }
    std::thread::id registeredOn;
    std::thread::id serviceOn;
    std::atomic<bool> ran{false};
};

}  // namespace

// Constructing an application makes it the one TheApp returns, and destroying it leaves none.
TEST(App, TheAppIsTheLastConstructedUntilItGoes) {
    {
        ZKFapp app;
        EXPECT_EQ(TheApp(), &app);
    }
    EXPECT_EQ(TheApp(), nullptr);
}

TEST(App, CommandLineOptionsAreSubstrings) {
    const char* argv[] = {"/opt/jx/jovarex", "-no_auto", "x-run_once-y", "-ip:10.0.0.1"};
    // text joins the arguments with single spaces. Has matches an option anywhere inside an
    // argument, so "x-run_once-y" counts as "-run_once".
    const CommandLine cl = CommandLine::From(4, argv);
    EXPECT_EQ(cl.text, "/opt/jx/jovarex -no_auto x-run_once-y -ip:10.0.0.1");
    ASSERT_EQ(cl.argv.size(), 4u);
    EXPECT_EQ(cl.argv[2], "x-run_once-y");
    EXPECT_TRUE(cl.Has("-run_once"));
    EXPECT_TRUE(cl.Has("-no_auto"));
    EXPECT_FALSE(cl.Has("-debug_auto"));
}

// Lines read "key: value". A new key appends a line, while a key already present, or one that
// begins an existing line's text, replaces that line in place. This is how "Dis" took the place of
// "Disk: 2 TB".
TEST(App, InfoLines) {
    ZKFapp app;
    app.SetInfoLine("VA Zudeduzov", "1.64");
    EXPECT_EQ(TheLog().Version(), "1.64");  // the first line's value
    app.SetInfoLine("Printer", "A");
    app.SetInfoLine("Disk", "2 TB");
    app.SetInfoLine("Printer", "B");  // same key: replaced in place
    app.SetInfoLine("VA Zudeduzov", "1.65");
    EXPECT_EQ(TheLog().Version(), "1.64");  // only while the first line was empty
    app.SetInfoLine("Dis", "prefix");       // a key that begins the line's text replaces it
    EXPECT_EQ(app.InfoLines(), (std::vector<std::string>{"VA Zudeduzov: 1.65", "Printer: B", "Dis: prefix"}));

    // "Long: " is 6 characters, so 57 of the 100 fit in the 63-character line.
    app.SetInfoLine("Long", std::string(100, 'v').c_str());
    EXPECT_EQ(app.InfoLines().back(), "Long: " + std::string(57, 'v'));  // 63 characters
    // The 57 characters bring the line to 62, and the 2-byte character would take it to 64, so the
    // whole character is dropped.
    app.SetInfoLine("Utf", (std::string(57, 'v') + "\xC3\xBC").c_str());
    EXPECT_EQ(app.InfoLines().back(), "Utf: " + std::string(57, 'v'));  // never half a character

    // Five lines exist already, so of the 70 new keys only K0 to K58 fit in 64 lines, and the
    // log's last entry names K69, the last one refused. Each key keeps its own colon, which gives
    // "K58:: v".
    for (int i = 0; i < 70; ++i) app.SetInfoLine(("K" + std::to_string(i) + ":").c_str(), "v");
    const auto lines = app.InfoLines();
    EXPECT_EQ(lines.size(), 64u);
    EXPECT_EQ(lines.back(), "K58:: v");
    const LogEntry last = TheLog().GetEntry(TheLog().GetCount() - 1);
    EXPECT_STREQ(last.text, "Information lines full, \"K69:\" ignored");
}

// Posting fails while the queue is closed. Once it is open, a post from another thread arrives as
// WM_ZKF_COMMAND, carrying the two values as wParam and lParam. The queue is closed again at the
// end.
TEST(App, PostToMainWindowNeedsAnOwnedQueue) {
    ZKFapp app;
    auto& queue = plat::MainPostQueue();
    queue.Close();
    EXPECT_FALSE(app.PostToMainWindow(5, 6));
    queue.Open();
    std::thread worker([&] { EXPECT_TRUE(app.PostToMainWindow(-1, 42)); });
    worker.join();
    plat::PostedMessage m;
    ASSERT_TRUE(queue.TryPop(m));
    EXPECT_EQ(m.message, plat::WM_ZKF_COMMAND);
    EXPECT_EQ(m.wParam, -1);
    EXPECT_EQ(m.lParam, 42);
    queue.Close();
}

TEST(App, CurrentOperatorIsCopiedWhole) {
    ZKFapp app;
    EXPECT_EQ(app.GetCurrentOperator().accessLevel, 0);
    CurrentOperator op;
    // The name, filled with no terminator, comes back as 30 characters.
    memset(op.name, 'n', sizeof op.name);  // unterminated input stays bounded
    op.accessLevel = 4;
    op.webLogin = 1;
    op.loginTime = 1700000000;
    app.SetCurrentOperator(op);
    const CurrentOperator got = app.GetCurrentOperator();
    EXPECT_EQ(std::string(got.name), std::string(30, 'n'));
    EXPECT_EQ(got.accessLevel, 4);
    EXPECT_EQ(got.webLogin, 1);
    EXPECT_EQ(got.loginTime, 1700000000);
}

TEST(App, StartServicesRunsTheServiceThreadOnce) {
    ServiceApp app;
    app.StartServices();
    app.StartServices();
    EXPECT_EQ(app.registeredOn, std::this_thread::get_id());
    // Waits at most 500 × 10 ms, about five seconds, for the service thread to run.
    for (int i = 0; i < 500 && !app.ran; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(app.ran);
    EXPECT_NE(app.serviceOn, std::this_thread::get_id());
}
