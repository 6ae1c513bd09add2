// The real program without a display, seen and operated only through the remote display page in
// headless Chromium: the start-up page while the printer is not ready, the main page once it is,
// and the Settings page opened by a click in the browser.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/e2e/startup_support.h"
#include "tests/engine/printer_sim_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Shell(const std::string& command) {
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return output;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    pclose(pipe);
    return output;
}

bool Installed(const char* program) {
    return Shell(std::string("command -v ") + program).find('/') != std::string::npos;
}

TEST(RemoteDisplayEndToEnd, HeadlessPanelIsSeenAndOperatedFromTheBrowser) {
    if (!Installed("chromium") || !Installed("chromedriver")) GTEST_SKIP() << "chromium and chromedriver are missing";

    startup::ProgramFolder folder(JX_BINARY_DIR "/jovarex");
    const std::string staged =
        Shell(std::string(JX_SOURCE_DIR "/scripts/stage '") + JX_BINARY_DIR + "' '" + folder.root() + "'");
    ASSERT_TRUE(fs::exists(folder / "HTTP/remote.html")) << staged;
    const std::string account =
        Shell(std::string(JX_SOURCE_DIR "/scripts/add-account --folder '") + folder.root() + "' chief chiefpw 4");
    ASSERT_TRUE(fs::exists(folder / "admins.dat")) << account;

    // The printer answers but is not ready, so the panel stays on its start-up page.
    SimPrinter printer;
    ASSERT_TRUE(printer.Ready());
    ASSERT_TRUE(printer.Command(R"({"cmd": "info", "state": 1})"));
    const std::string host = SimPrinter::UniqueHost();
    const pid_t pid = startup::Start(folder, {"-ip:" + printer.Host()}, folder.root(),
                                     {{"JX_DISPLAY", "headless"}, {"JX_LISTEN_ADDRESS", host}, {"JX_HTTP_PORT", "80"}});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(printer.WaitFor("control_hello", 20s)) << "no control link";

    const std::string out = folder / "browser";
    const std::string go = folder / "printer-ready";
    fs::create_directories(out);
    FILE* browser = popen(("python3 " JX_SOURCE_DIR "/tests/e2e/remote_display_browser.py --host " + host +
                           " --port 80 --admin chief:chiefpw --go '" + go + "' --out '" + out + "' 2>&1")
                              .c_str(),
                          "r");
    ASSERT_NE(browser, nullptr);
    std::string lines;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, browser)) {
        lines += buffer;
        if (std::string(buffer).rfind("waiting for the printer", 0) == 0) {
            // Ready from now on, also in the information block of any later reconnection.
            EXPECT_TRUE(printer.Command(R"({"cmd": "info", "state": 3})"));
            EXPECT_TRUE(printer.Command(R"({"cmd": "push", "state": 3})"));
            std::ofstream(go) << "ready";
        }
    }
    pclose(browser);
    for (const char* check :
         {"ok remote page shows the panel's picture", "ok the start-up page is drawn",
          "ok the main page follows once the printer is ready", "ok a click on Settings opens the Settings page",
          "ok the page runs its script without errors", "\ndone\n"})
        EXPECT_NE(lines.find(check), std::string::npos) << check << "\n" << lines;

    kill(pid, SIGTERM);
    EXPECT_EQ(startup::WaitExit(pid, 20s), 0);
    if (const char* keep = std::getenv("JX_KEEP_SCREENSHOTS")) {
        fs::copy(out, keep, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        fs::copy(folder / "Logs", keep, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
}

}  // namespace
