#pragma once
// Additive lagged generator over a 31-word table shared by all threads, with the read
// positions kept per thread. Only the sequence matters to callers (placeholder colours).
#include <array>
#include <cstdint>

namespace zkf {

// A number of 31 bits.
int32_t ThreadRandom();

// Refills the shared table from seed and restarts this thread's positions.
void SeedRandom(uint32_t seed);

// The same generator with its own table and positions, for a caller that wants a sequence of its
// own, repeatable whatever other threads draw.
class RandomState {
public:
    // Seeds the table as SeedRandom does and drops the first 310 numbers.
    explicit RandomState(uint32_t seed);
    // A number of 31 bits.
    int32_t Next();

private:
    std::array<uint32_t, 31> table_{};
    int front_ = 3;
    int rear_ = 0;
};

}  // namespace zkf
