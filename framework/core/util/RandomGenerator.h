#pragma once
// Additive lagged generator over a 31-word table shared by all threads, with the read
// positions kept per thread. Only the sequence matters to callers (placeholder colours).
#include <cstdint>

namespace zkf {

// A number of 31 bits.
int32_t ThreadRandom();

// Refills the shared table from seed and restarts this thread's positions.
void SeedRandom(uint32_t seed);

}  // namespace zkf
