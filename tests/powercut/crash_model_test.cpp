// The crash model itself, on small recorded runs whose possible states are known.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "CrashStates.h"
#include "FsRecorder.h"
#include "PowerCutBench.h"
#include "platform/os/FileOps.h"

using namespace powercut;

namespace {

namespace fs = std::filesystem;

void Write(const std::string& path, const std::string& text, bool sync) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(plat::WriteAll(fd, text.data(), text.size()));
    if (sync) {
        ASSERT_EQ(fsync(fd), 0);
    }
    close(fd);
}

// What a.txt holds in every state, "-" for no file.
std::set<std::string> Contents(const std::string& root, const std::function<void()>& setup,
                               const std::function<void()>& run, bool atEndOnly) {
    // Setup runs before recording starts, so its writes belong to the starting snapshot and are
    // never cut; only what run() does is replayed.
    setup();
    Snapshot snapshot = FsRecorder::Start(root);
    run();
    // Stopping the recorder hands its operations to the replayer, which applies them on top of the
    // snapshot taken before run().
    CrashReplayer replayer(std::move(snapshot), FsRecorder::Stop());
    std::set<std::string> seen;
    const auto note = [&](const CrashState& state) {
        auto it = state.files.find(root + "/a.txt");
        seen.insert(it == state.files.end() ? "-" : it->second.data);
    };
    // At-end cases look only at the two states the replayer gives at OpCount(), so they test what
    // holds once every operation has been recorded, not mid-run.
    if (atEndOnly) {
        note(replayer.Harshest(replayer.OpCount()));
        note(replayer.Kept(replayer.OpCount()));
    } else {
        replayer.ForEachState(note);
    }
    return seen;
}

TEST(CrashModel, StatesOfSmallRuns) {
    const std::string root = MakeScratchFolder();
    const std::string a = root + "/a.txt";
    // 10000 bytes span three 4096-byte blocks, so a cut of the unsynced overwrite can leave 0,
    // 4096, 8192 or all 10000 bytes, as the last case expects.
    const std::string big(10000, 'n');
    struct Case {
        const char* name;
        std::function<void()> setup;
        std::function<void()> run;
        bool atEndOnly;
        std::set<std::string> expected;
    };
    // Writing and syncing a.txt, then syncing the folder, makes "old" survive every cut, so any
    // other content comes from the run.
    const auto old = [&] {
        Write(a, "old", true);
        plat::SyncFolder(root);
    };
    const Case cases[] = {
        {"durable replace: old or new, new once done",
         old,
         [&] { plat::WriteFileDurably(a, "new", 3); },
         false,
         {"old", "new"}},
        {"durable replace at its end", old, [&] { plat::WriteFileDurably(a, "new", 3); }, true, {"new"}},
        {"synced file, folder not synced: may be gone", [] {}, [&] { Write(a, "new", true); }, true, {"-", "new"}},
        {"unsynced overwrite: old, cut at block boundaries, or new",
         old,
         [&] { Write(a, big, false); },
         false,
         {"old", "", big.substr(0, 4096), big.substr(0, 8192), big}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases share one folder; emptying it keeps a.txt from an earlier case out of the next
        // snapshot, which the no-setup case relies on to expect "-".
        for (const auto& entry : fs::directory_iterator(root)) fs::remove_all(entry.path());
        // Set equality means every listed state must be reachable and no other may appear.
        EXPECT_EQ(Contents(root, c.setup, c.run, c.atEndOnly), c.expected);
    }
    fs::remove_all(root);
}

}  // namespace
