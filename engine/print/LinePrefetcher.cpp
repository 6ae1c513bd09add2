/*
 * Runs the composing threads that fill the slot ring and hands the sender its lines in order. Each
 * thread acquires a slot's free semaphore, composes into it and releases ready. The sender takes
 * ready in WaitLineReady and returns the slot with ReleaseLineSlot. Every awaited line must be
 * released, or the thread owning the next line of that slot keeps waiting until Stop.
 */
#include "engine/print/LinePrefetcher.h"

#include <string>

#include "engine/store/StoreLog.h"

namespace jx {

namespace {
// How often a waiting thread looks at the stop flag.
constexpr std::chrono::milliseconds kPrefetchWaitStep{10};
constexpr std::chrono::milliseconds kSenderWaitStep{1000};
}  // namespace

LinePrefetcher::LinePrefetcher(uint32_t bytesPerLine) {
    // Each channel line is the flag byte, bytesPerLine pixel bytes and kSlack spare bytes, and a
    // slot's eight channels sit back to back in one vector.
    const size_t channelBytes = size_t{bytesPerLine} + 1 + kSlack;
    for (Slot& slot : slots_) {
        slot.storage.assign(channelBytes * StoredJob::kChannels, 0);
        for (int c = 0; c < StoredJob::kChannels; ++c) slot.buffers[c] = slot.storage.data() + c * channelBytes;
    }
}

LinePrefetcher::~LinePrefetcher() {
    Stop();
}

uint64_t LinePrefetcher::BufferBytes(uint32_t bytesPerLine) {
    return uint64_t{kSlots} * StoredJob::kChannels * (uint64_t{bytesPerLine} + 1 + kSlack);
}

void LinePrefetcher::Start(Compose compose) {
    if (!threads_.empty()) return;
    compose_ = std::move(compose);
    stop_ = false;
    for (uint32_t k = 0; k < kThreads; ++k)
        threads_.emplace_back("jx-prefetch" + std::to_string(k), [this, k] { ThreadFunction(k); });
}

void LinePrefetcher::ThreadFunction(uint32_t k) {
    uint64_t lines = 0;
    for (uint64_t n = k;; n += kThreads) {
        Slot& slot = slots_[n % kSlots];
        bool acquired = false;
        // The wait is sliced into 10 ms steps so that a stop is noticed while the sender still
        // holds the slot.
        while (!stop_.load() && !(acquired = slot.free.try_acquire_for(kPrefetchWaitStep))) {}
        if (!acquired) break;
        // A slot acquired just as the stop arrives is given back without being composed.
        if (stop_.load()) {
            slot.free.release();
            break;
        }
        compose_(slot.buffers, static_cast<uint32_t>(n % kSlots), n);
        ++lines;
        composed_.fetch_add(1);
        slot.ready.release();
    }
    zkf::TheLog().Write(JovarexLogSource(), "Prefetch_ThreadFunction#%u end (%llu lines)", k,
                        static_cast<unsigned long long>(lines));
}

const ChannelBuffers* LinePrefetcher::WaitLineReady(uint64_t n, const std::function<bool()>& abandon) {
    Slot& slot = slots_[n % kSlots];
    for (;;) {
        if (slot.ready.try_acquire_for(kSenderWaitStep)) return &slot.buffers;
        if (stop_.load() || (abandon && abandon())) return nullptr;
    }
}

void LinePrefetcher::ReleaseLineSlot(uint64_t n) {
    slots_[n % kSlots].free.release();
}

void LinePrefetcher::Stop() {
    stop_ = true;
    for (plat::Thread& thread : threads_) thread.Join();
    threads_.clear();
}

}  // namespace jx
