#pragma once
// A degraded array whose rebuild stops where a test wants it: the pass reports the phase and
// progress given and waits until released, so what the operator sees mid-rebuild can be looked at.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "engine/store/DiskArray.h"
#include "tests/engine/jobstore_fixture.h"

namespace storetest {

class HeldRebuild {
public:
    // Three disks D, E, F under the fixture's root; E replaced by a blank disk, so that array's
    // setup takes it in and starts the rebuild.
    explicit HeldRebuild(ArrayFixture& f) : f_(f) {
        f.CreateArray(3);
        f.array.reset();
        f.RemoveDisk('E');
        f.AddDisk('E');
    }

    // Options that run this rebuild on the fixture's drives.
    DiskArrayOptions Options() {
        DiskArrayOptions options;
        options.driveFolder = [this](char letter) { return f_.Drive(letter); };
        options.rebuildPass = [this](DiskArray& array) { return Pass(array); };
        return options;
    }

    // The next pass stops at this point (a phase of 0 is the pause between two passes).
    void HoldAt(DiskArray::Phase phase, int32_t total, int32_t done) {
        std::lock_guard lock(mutex_);
        phase_ = phase, total_ = total, done_ = done;
    }
    void WaitUntilHeld() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return held_; });
    }
    // The held pass ends as one that found nothing left, so the array becomes whole.
    void Release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    bool Pass(DiskArray& array) {
        std::unique_lock lock(mutex_);
        array.SetRebuildPhase(phase_, total_);
        array.Progress().SetDone(done_);
        held_ = true;
        changed_.notify_all();
        // A stop request comes without a signal of ours.
        while (!released_ && !array.RebuildStopRequested()) changed_.wait_for(lock, std::chrono::milliseconds(10));
        array.SetRebuildPhase(DiskArray::kNoRebuild, 0);
        return true;
    }

    ArrayFixture& f_;
    std::mutex mutex_;
    std::condition_variable changed_;
    DiskArray::Phase phase_ = DiskArray::kNoRebuild;
    int32_t total_ = 0, done_ = 0;
    bool held_ = false, released_ = false;
};

}  // namespace storetest
