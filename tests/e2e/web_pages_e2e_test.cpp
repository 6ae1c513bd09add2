// The web pages in a real browser against the real program: a job the RIP sent shows in the
// queue page, the live log follows, the log archive downloads, a user is refused what an
// administrator may do, another site's images change nothing while the pages' own buttons act, and
// a backup made by the test is restored (the program then restarts).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/core/backup/ParameterBackup.h"
#include "tests/e2e/startup_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Address(int second) {
    return "127." + std::to_string(second) + "." + std::to_string(getpid() % 250 + 1) + "." +
           std::to_string(getpid() / 250 % 250 + 1);
}

// Runs a command through the shell with stderr merged in and returns everything it printed, so a
// failed assertion can show it. If popen fails, it returns an empty string.
std::string Shell(const std::string& command) {
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return output;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    const int status = pclose(pipe);
    // The status is the wait status pclose returns, not the bare exit code, and it is added only
    // when nonzero.
    if (status != 0) output += "\n(exit status " + std::to_string(status) + ")";
    return output;
}

// A program found on the PATH makes "command -v" print its path, and only the slash is tested. A
// name that resolves without a slash counts as missing.
bool Installed(const char* program) {
    return Shell(std::string("command -v ") + program).find('/') != std::string::npos;
}

}  // namespace

TEST(WebPagesEndToEnd, BrowserSeesTheQueueFollowsTheLogAndAnAdministratorRestoresABackup) {
    // Without the browser and its driver the test is skipped rather than failed.
    if (!Installed("chromium") || !Installed("chromedriver")) GTEST_SKIP() << "chromium and chromedriver are missing";

    startup::ProgramFolder folder(JX_BINARY_DIR "/jovarex");
    // The program folder as staged: web root with Bootstrap and jQuery, shipped data, disks.
    const std::string staged =
        Shell(std::string(JX_SOURCE_DIR "/scripts/stage '") + JX_BINARY_DIR + "' '" + folder.root() + "'");
    // Missing web files mean staging failed, so its output is printed.
    ASSERT_TRUE(fs::exists(folder / "HTTP/frame.html")) << staged;
    ASSERT_TRUE(fs::exists(folder / "HTTP/js/jquery-3.3.1.min.js")) << staged;
    // chief is later passed to the browser script as the administrator and clerk as the user.
    const std::string accounts =
        Shell(std::string(JX_SOURCE_DIR "/scripts/add-account --folder '") + folder.root() + "' chief chiefpw 4") +
        Shell(std::string(JX_SOURCE_DIR "/scripts/add-account --folder '") + folder.root() + "' clerk clerkpw 1");
    ASSERT_TRUE(fs::exists(folder / "admins.dat")) << accounts;

    // The backup restores a settings file the program does not write itself.
    const std::string fixture = folder / "fixture";
    fs::create_directories(fixture);
    // The file must exist in the fixture folder before MakeBackup reads it. Its text is compared
    // again after the restore.
    std::ofstream(fixture + "/Restored.par", std::ios::binary) << "restored by the web";
    // The list of files to back up is closed by a pair of null pointers.
    const zkf::ParameterBackup::FileSpec files[] = {
        {"[TITLE]", "Settings"}, {"Restored.par", "Restored settings"}, {nullptr, nullptr}};
    const std::vector<uint8_t> image = zkf::ParameterBackup::MakeBackup("Fixture backup", files, fixture);
    ASSERT_FALSE(image.empty());
    // The backup sits outside the fixture folder and is handed to the browser script to upload.
    const std::string backup = folder / "fixture.zkfbk";
    ASSERT_TRUE(zkf::ParameterBackup::WriteBackupFile(backup, image));

    // Addresses 70, 71 and 72 differ in their second part, so the listening host, the printer and
    // the other site never coincide.
    const std::string host = Address(70);
    const pid_t pid = startup::Start(folder, {"-no_printer"}, folder.root(),
                                     {{"JX_LISTEN_ADDRESS", host},
                                      {"JX_PRINTER_ADDRESS", Address(71)},
                                      {"JX_HTTP_PORT", "80"},
                                      {"JX_RIP_FIRST_TIMEOUT_MS", "3000"},
                                      {"JX_RIP_LINE_TIMEOUT_MS", "2000"}});
    ASSERT_GT(pid, 0);
    // The job is sent only after the log shows the data port waiting for connections.
    ASSERT_FALSE(startup::WaitForLogText(folder, "JX-DataPort: waiting connection", 20s).empty());

    // The title "Web job 7" is the one the browser script is told to find in the queue page.
    const std::string sent = Shell("python3 " JX_SOURCE_DIR "/tests/peers/sim_rip.py send --host " + host +
                                   " --job '{\"seed\": 7, \"width\": 300, \"lines\": 12, \"channels\": [0, 2], "
                                   "\"title\": \"Web job 7\", \"dpd\": 3, \"xdpi\": 600, \"ydpi\": 600, "
                                   "\"p\": [1, 1, 0, 0]}'");
    EXPECT_NE(sent.find("\"sent\": true"), std::string::npos) << sent;

    const std::string out = folder / "browser";
    fs::create_directories(out);
    // The script prints an "ok …" line for each check it passes. Address(72) is passed as the
    // other site's host.
    const std::string browser =
        Shell("python3 " JX_SOURCE_DIR "/tests/e2e/web_pages_browser.py --host " + host + " --other_host " +
              Address(72) + " --port 80 --admin chief:chiefpw --user clerk:clerkpw --job 'Web job 7'" + " --backup '" +
              backup + "' --out '" + out + "'");
    // Each line is looked for on its own, so their order is not checked. "\ndone\n" shows that the
    // script reached its end.
    for (const char* check : {"ok frame shows the status page",
                              "ok queue page lists the job",
                              "ok live log shows lines",
                              "ok live log follows new lines",
                              "ok log archive downloads and passes unzip -t",
                              "ok user logs in",
                              "ok user is refused a parameter change",
                              "ok pages run their scripts without errors (user)",
                              "ok administrator logs in",
                              "ok administrator changes a parameter",
                              "ok parameters with options are listed",
                              "ok every option of Settings.Layout.Unit is taken from the page",
                              "ok every option of Settings.Layout.RepeatUnit is taken from the page",
                              "ok accounts page logs the panel in",
                              "ok accounts page creates an account",
                              "ok accounts page removes an account",
                              "ok no token in a URL (accounts)",
                              "ok no token in a URL (parameters)",
                              "ok no token in a URL (restore)",
                              "ok another site's images without headers change nothing",
                              "ok anonymous accounts page logs the panel in",
                              "ok restore offers the backup's sections",
                              "ok a section's toggle selects its single file",
                              "ok restore completes",
                              "ok restore names what was restored",
                              "ok pages run their scripts without errors (administrator)",
                              "\ndone\n"})
        EXPECT_NE(browser.find(check), std::string::npos) << check << "\n" << browser;

    // A completed restore restarts the program (exit code 3) with the restored file in place.
    EXPECT_EQ(startup::WaitExit(pid, 20s), 3);
    // The restored file lands in the program folder, not in the fixture folder it was backed up
    // from.
    EXPECT_EQ(startup::ReadText(folder / "Restored.par"), "restored by the web");
    // Screenshots are copied only when JX_KEEP_SCREENSHOTS names a destination, overwriting files
    // already there.
    if (const char* keep = std::getenv("JX_KEEP_SCREENSHOTS"))
        fs::copy(out, keep, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}
