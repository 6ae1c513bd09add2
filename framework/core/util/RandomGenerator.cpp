/*
 * Implements one additive generator twice: a process-wide table of atomic words with per-thread
 * positions, and RandomState with its own table. Both seed 31 words by a linear congruential step,
 * then draw by adding the rear word to the front word and storing the sum at front.
 */
#include "framework/core/util/RandomGenerator.h"

#include <array>
#include <atomic>

namespace zkf {

namespace {

constexpr int kWords = 31;
constexpr int kFrontStart = 3;

constexpr uint32_t NextSeedWord(uint32_t word) {
    return word * 1103515145u + 12345u;
}

constexpr std::array<uint32_t, kWords> MakeInitialTable() {
    std::array<uint32_t, kWords> table{};
    table[0] = 0x2545F491u;
    for (int i = 1; i < kWords; ++i) table[i] = NextSeedWord(table[i - 1]);
    return table;
}

// Relaxed atomics: threads draw at once without a lock, as before, but without a data race.
struct SharedTable {
    std::array<std::atomic<uint32_t>, kWords> words;
    SharedTable() {
        constexpr auto initial = MakeInitialTable();
        for (int i = 0; i < kWords; ++i) words[i].store(initial[i], std::memory_order_relaxed);
    }
};

SharedTable& Table() {
    static SharedTable* table = new SharedTable;  // never destroyed: used up to process end
    return *table;
}

// Each thread starts with front 3 words ahead of rear; SeedRandom resets only the calling thread's
// positions.
thread_local int t_front = kFrontStart;
thread_local int t_rear = 0;

constexpr int kDropped = 310;

}  // namespace

RandomState::RandomState(uint32_t seed) {
    table_[0] = seed;
    for (int i = 1; i < kWords; ++i) table_[i] = NextSeedWord(table_[i - 1]);
    // Dropping 310 numbers, ten passes over the table, mixes the linear seed words before any
    // number is returned.
    for (int i = 0; i < kDropped; ++i) Next();
}

int32_t RandomState::Next() {
    const uint32_t sum = table_[front_] + table_[rear_];
    table_[front_] = sum;
    if (++front_ == kWords) front_ = 0;
    if (++rear_ == kWords) rear_ = 0;
    // The shift drops the low bit, keeping the result within 0 to 2^31 - 1.
    return static_cast<int32_t>(sum >> 1);
}

int32_t ThreadRandom() {
    auto& words = Table().words;
    uint32_t sum = words[t_front].load(std::memory_order_relaxed) + words[t_rear].load(std::memory_order_relaxed);
    words[t_front].store(sum, std::memory_order_relaxed);
    if (++t_front == kWords) t_front = 0;
    if (++t_rear == kWords) t_rear = 0;
    return static_cast<int32_t>(sum >> 1);
}

void SeedRandom(uint32_t seed) {
    auto& words = Table().words;
    uint32_t word = seed;
    words[0].store(word, std::memory_order_relaxed);
    for (int i = 1; i < kWords; ++i) {
        word = NextSeedWord(word);
        words[i].store(word, std::memory_order_relaxed);
    }
    t_front = kFrontStart;
    t_rear = 0;
    for (int i = 0; i < kDropped; ++i) ThreadRandom();
}

}  // namespace zkf
