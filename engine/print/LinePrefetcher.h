#pragma once
// The ring of 64 line slots between the eight composing threads and the sender. Thread k
// composes lines k, k + 8, k + 16, ...; the slot of line n is n mod 64, handed back and forth
// by its "free" and "ready" semaphores, so composition runs up to 64 lines ahead.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <semaphore>
#include <vector>

#include "engine/print/LineComposer.h"
#include "platform/os/Thread.h"

namespace jx {

class LinePrefetcher {
public:
    static constexpr uint32_t kSlots = 64;
    static constexpr uint32_t kThreads = 8;
    // Extra bytes after every channel line, as the job store's own buffers keep.
    static constexpr uint32_t kSlack = 10000;

    using Compose = std::function<void(const ChannelBuffers& buffers, uint32_t slot, uint64_t line)>;

    // Allocates the 64 x 8 channel buffers; throws std::bad_alloc when they do not fit.
    explicit LinePrefetcher(uint32_t bytesPerLine);
    // Stops and joins the threads.
    ~LinePrefetcher();
    LinePrefetcher(const LinePrefetcher&) = delete;
    LinePrefetcher& operator=(const LinePrefetcher&) = delete;

    static uint64_t BufferBytes(uint32_t bytesPerLine);

    void Start(Compose compose);
    // The buffers of line n once composed; null when stopped or when abandon() turns true.
    const ChannelBuffers* WaitLineReady(uint64_t n, const std::function<bool()>& abandon);
    void ReleaseLineSlot(uint64_t n);
    // Sets the stop flag and joins every thread; afterwards nothing touches the jobs.
    void Stop();

    // Lines composed by all threads so far.
    uint64_t LinesComposed() const { return composed_.load(); }

private:
    struct Slot {
        std::binary_semaphore ready{0};
        std::binary_semaphore free{1};
        std::vector<uint8_t> storage;
        ChannelBuffers buffers{};
    };

    void ThreadFunction(uint32_t k);

    std::array<Slot, kSlots> slots_;
    Compose compose_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> composed_{0};
    std::vector<plat::Thread> threads_;
};

}  // namespace jx
