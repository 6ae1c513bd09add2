// The program's stop beside a printer that takes connections and never answers.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "tests/e2e/startup_support.h"
#include "tests/engine/mute_printer.h"

using namespace startup;

namespace {

std::string Address(int second) {
    return "127." + std::to_string(second) + "." + std::to_string(getpid() % 250 + 1) + "." +
           std::to_string(getpid() / 250 % 250 + 1);
}

}  // namespace

// The stop ends the request the printer never answers: the program asks nothing more, where it
// used to wait out a reply time-out (10 s) per request and ask the next, and it opens none of its
// listeners on the way out. The requests counted tell the two apart; the bound only keeps a
// program that never ends from holding the suite.
TEST(PrinterStopEndToEnd, SigtermBesideAPrinterThatNeverAnswersEndsSoonAndOpensNothing) {
    ProgramFolder folder(JX_BINARY_DIR "/jovarex");
    const std::string printerAddress = Address(94);
    testpeers::MutePrinter status(printerAddress, 9101), control(printerAddress, 9102);
    ASSERT_NE(status.Port(), 0);
    ASSERT_NE(control.Port(), 0);
    const pid_t pid = Start(folder, {}, folder.root(),
                            {{"JX_LISTEN_ADDRESS", Address(95)},
                             {"JX_PRINTER_ADDRESS", printerAddress},
                             {"JX_DISPLAY", "headless"},
                             {"JX_HTTP_PORT", "80"}});
    ASSERT_GT(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (status.Requests() == 0 && Running(pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_GT(status.Requests(), 0) << "the program never asked the printer";
    kill(pid, SIGTERM);
    EXPECT_EQ(WaitExit(pid, 120s), 0);
    EXPECT_EQ(status.Requests(), 1);
    EXPECT_EQ(control.Requests(), 0);
    EXPECT_EQ(LogCount(folder, "waiting connection"), 0u);
}
