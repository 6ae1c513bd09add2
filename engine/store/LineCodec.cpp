/*
 * Packs one channel line into the run-length form declared in the header and unpacks it again.
 * Pack is a single encoder templated on a scan policy: WordScans reads 8-byte words, and
 * VectorScans reads 16-byte SSE2 vectors or is WordScans when SSE2 is not defined. Each policy
 * supplies three scans: an all-zero test, run length and next-pair search. RlePack and
 * RlePackPortable differ only in the policy, so both produce the same bytes.
 */
#include "engine/store/LineCodec.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace jx {

namespace {

// Seven control bits hold length minus one, so a run or literal holds at most 128 bytes.
constexpr size_t kMaxRun = 128;

bool AllZeroAfterFlag(const uint8_t* line, size_t n) {
    // Starts at 1 so the flag byte never counts toward the zero test.
    size_t i = 1;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, line + i, 8);
        if (word != 0) return false;
    }
    for (; i < n; ++i)
        if (line[i] != 0) return false;
    return true;
}

uint64_t Load64(const uint8_t* p) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
}

// Lowest byte of a word that is zero (little-endian), or 8. Borrows only disturb the bytes
// above the first zero byte, so the lowest flag is exact.
unsigned FirstZeroByte(uint64_t word) {
    const uint64_t flags = (word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull;
    return flags ? static_cast<unsigned>(__builtin_ctzll(flags)) / 8 : 8;
}

// Length of the run of line[i] from i, at most limit.
size_t RunLength(const uint8_t* line, size_t i, size_t limit) {
    // Copies line[i] into all eight bytes, so the XOR below is zero exactly where the line still
    // repeats it.
    const uint64_t pattern = 0x0101010101010101ull * line[i];
    size_t run = 1;
    while (run + 8 <= limit) {
        const uint64_t differ = Load64(line + i + run) ^ pattern;
        // The lowest nonzero byte is the first mismatch: for "AAAAB…" from i = 0 the word after A
        // gives 3 zero bytes, so the run is 4.
        if (differ) return run + static_cast<unsigned>(__builtin_ctzll(differ)) / 8;
        run += 8;
    }
    while (run < limit && line[i + run] == line[i]) ++run;
    return run;
}

// First j from i below limit where two equal neighbours begin (j + 1 < n), or limit.
size_t PairStart(const uint8_t* line, size_t n, size_t i, size_t limit) {
    size_t j = i;
    // Also requires j + 9 <= n because the shifted load reads up to line[j + 8].
    while (j + 8 <= limit && j + 9 <= n) {
        // A zero byte k of this XOR means line[j + k] == line[j + k + 1], so j + k starts a pair.
        const unsigned k = FirstZeroByte(Load64(line + j) ^ Load64(line + j + 1));
        if (k < 8) return j + k;
        j += 8;
    }
    while (j < limit && !(j + 1 < n && line[j] == line[j + 1])) ++j;
    return j;
}

// The scans in 16-byte vectors; each falls back to the word scans near the end of the line.
#if defined(__SSE2__)
unsigned Mask16(__m128i a, __m128i b) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)));
}

bool AllZeroAfterFlagVector(const uint8_t* line, size_t n) {
    size_t i = 1;
    const __m128i zero = _mm_setzero_si128();
    for (; i + 64 <= n; i += 64) {
        const auto* p = reinterpret_cast<const __m128i*>(line + i);
        const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(p), _mm_loadu_si128(p + 1)),
                                         _mm_or_si128(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3)));
        if (Mask16(any, zero) != 0xFFFF) return false;
    }
    for (; i + 8 <= n; i += 8)
        if (Load64(line + i) != 0) return false;
    for (; i < n; ++i)
        if (line[i] != 0) return false;
    return true;
}

size_t RunLengthVector(const uint8_t* line, size_t i, size_t limit) {
    const __m128i pattern = _mm_set1_epi8(static_cast<char>(line[i]));
    size_t run = 1;
    while (run + 16 <= limit) {
        const unsigned same = Mask16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(line + i + run)), pattern);
        // The lowest clear bit of same marks the first byte unlike line[i].
        if (same != 0xFFFF) return run + static_cast<unsigned>(__builtin_ctz(~same));
        run += 16;
    }
    // Restarts the word scan at byte i + run - 1, which is known to equal line[i], then subtracts
    // that one overlapping byte.
    return run + RunLength(line, i + run - 1, limit - run + 1) - 1;
}

size_t PairStartVector(const uint8_t* line, size_t n, size_t i, size_t limit) {
    size_t j = i;
    // Requires j + 17 <= n so the load at p + 1 stays inside the line.
    while (j + 16 <= limit && j + 17 <= n) {
        const auto* p = line + j;
        const unsigned equal = Mask16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1)));
        if (equal) return j + static_cast<unsigned>(__builtin_ctz(equal));
        j += 16;
    }
    return PairStart(line, n, j, limit);
}
#endif

struct WordScans {
    static bool AllZero(const uint8_t* line, size_t n) { return AllZeroAfterFlag(line, n); }
    static size_t Run(const uint8_t* line, size_t i, size_t limit) { return RunLength(line, i, limit); }
    static size_t Pair(const uint8_t* line, size_t n, size_t i, size_t limit) { return PairStart(line, n, i, limit); }
};

#if defined(__SSE2__)
struct VectorScans {
    static bool AllZero(const uint8_t* line, size_t n) { return AllZeroAfterFlagVector(line, n); }
    static size_t Run(const uint8_t* line, size_t i, size_t limit) { return RunLengthVector(line, i, limit); }
    static size_t Pair(const uint8_t* line, size_t n, size_t i, size_t limit) {
        return PairStartVector(line, n, i, limit);
    }
};
#else
using VectorScans = WordScans;
#endif

template <typename Scans>
size_t Pack(const uint8_t* line, size_t n, uint8_t* out) {
    // Returns 0, meaning the channel is absent, both for an empty line and for a line with only
    // the flag set.
    if (n == 0 || Scans::AllZero(line, n)) return 0;
    size_t i = 0;
    size_t o = 0;
    while (i < n) {
        if (i + 1 < n && line[i] == line[i + 1]) {
            // Here line[i] == line[i + 1], so the run is at least 2; bounding by n - i keeps the
            // scan inside the line.
            const size_t run = Scans::Run(line, i, std::min(kMaxRun, n - i));
            out[o++] = static_cast<uint8_t>(0x80 | (run - 1));
            out[o++] = line[i];
            i += run;
            continue;
        }
        // A literal run ends where two equal neighbours begin a repeat.
        const size_t start = i;
        // Searching from i + 1 makes every literal at least one byte. The bound i + 128 keeps its
        // control byte below 128. Example: "5 5 5 7 8 9 9" packs as 0x82 5, 0x01 7 8, 0x81 9.
        i = Scans::Pair(line, n, i + 1, std::min(n, i + kMaxRun));
        const size_t length = i - start;
        out[o++] = static_cast<uint8_t>(length - 1);
        std::memcpy(out + o, line + start, length);
        o += length;
    }
    return o;
}

}  // namespace

size_t RlePack(const uint8_t* line, size_t n, uint8_t* out) {
    return Pack<VectorScans>(line, n, out);
}

size_t RlePackPortable(const uint8_t* line, size_t n, uint8_t* out) {
    return Pack<WordScans>(line, n, out);
}

// Stops on whichever ends first, full output or exhausted input.
size_t RleUnpack(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize, size_t* consumed) {
    size_t i = 0;
    size_t o = 0;
    while (o < outSize && i < inSize) {
        const uint8_t control = in[i++];
        if (control < 128) {
            // Clamps a literal whose bytes run past inSize, so the copy never reads beyond the
            // input.
            const size_t length = std::min<size_t>(control + 1u, inSize - i);
            const size_t take = std::min(length, outSize - o);
            std::memcpy(out + o, in + i, take);
            o += take;
            // Advances by the whole literal even when take was cut by outSize, so consumed covers
            // the entire unit.
            i += length;
        } else {
            // Stops at a repeat control with no byte after it. The control byte is still counted
            // in consumed.
            if (i >= inSize) break;
            const size_t take = std::min<size_t>((control & 127u) + 1u, outSize - o);
            std::memset(out + o, in[i++], take);
            o += take;
        }
    }
    if (consumed) *consumed = i;
    return o;
}

}  // namespace jx
