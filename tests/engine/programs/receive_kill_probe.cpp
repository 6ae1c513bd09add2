// Receives one job on the data port of a three-disk array under <root> and kills itself with
// SIGKILL at the point named: "created" (the job's files were just created), "received" (every
// line arrived, nothing committed), "committed" (files committed, the job not filed) or "filed".
// Prints the port it listens on; exits 2 when the job ended without reaching the point.
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "engine/queues/QueueTables.h"
#include "engine/rip/DataReceiver.h"
#include "engine/store/DiskArray.h"
#include "engine/store/JobEnvironment.h"
#include "tests/engine/jobstore_fixture.h"

int main(int argc, char** argv) {
    if (argc != 3) return 1;
    const std::string root = argv[1];
    const std::string point = argv[2];
    if (point != "created" && point != "received" && point != "committed" && point != "filed") return 1;
    const auto killAt = [&point](const char* here) {
        if (point == here) kill(getpid(), SIGKILL);
    };

    jx::DiskArrayOptions options;
    options.driveFolder = [root](char letter) { return root + "/" + letter; };
    options.listDiskIdentifiers = [] { return std::vector<std::string>{}; };
    jx::DiskArray array(options);
    array.SetupDiskArray();
    jx::JobEnvironment environment;
    environment.array = &array;
    jx::PrintModeRecord mode = storetest::TestMode(3);
    mode.parameter1 = 1;
    auto modes = std::make_shared<std::vector<jx::PrintModeRecord>>(1, mode);
    environment.printModes = [modes] { return modes; };
    jx::QueueTables tables;
    tables.OpenSourceTables(array);

    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
    jx::DataReceiverSettings settings;
    settings.environment = &environment;
    settings.receiving = &tables.receiving;
    settings.source = &tables.source;
    settings.postEvent = [&](int) { killAt("created"); };
    settings.sourceListBusy = [&] {
        killAt("received");
        return false;
    };
    settings.committed = [&](const jx::StoredJob&) { killAt("committed"); };
    settings.jobEnded = [&](const jx::StoredJob&) {
        killAt("filed");
        std::lock_guard lock(mutex);
        ended = true;
        changed.notify_all();
    };
    jx::DataReceiver receiver(settings);
    if (!receiver.Listen(jx::DataReceiver::kListenerName, 0, true, false)) return 1;
    std::printf("%u\n", unsigned(receiver.LocalPort()));
    std::fflush(stdout);
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return ended; });
    }
    receiver.Close();
    receiver.CloseConnections();
    return 2;
}
