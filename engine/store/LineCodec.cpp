#include "engine/store/LineCodec.h"

#include <algorithm>
#include <cstring>

namespace jx {

namespace {

constexpr size_t kMaxRun = 128;

bool AllZeroAfterFlag(const uint8_t* line, size_t n) {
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
    const uint64_t pattern = 0x0101010101010101ull * line[i];
    size_t run = 1;
    while (run + 8 <= limit) {
        const uint64_t differ = Load64(line + i + run) ^ pattern;
        if (differ) return run + static_cast<unsigned>(__builtin_ctzll(differ)) / 8;
        run += 8;
    }
    while (run < limit && line[i + run] == line[i]) ++run;
    return run;
}

// First j from i below limit where two equal neighbours begin (j + 1 < n), or limit.
size_t PairStart(const uint8_t* line, size_t n, size_t i, size_t limit) {
    size_t j = i;
    while (j + 8 <= limit && j + 9 <= n) {
        const unsigned k = FirstZeroByte(Load64(line + j) ^ Load64(line + j + 1));
        if (k < 8) return j + k;
        j += 8;
    }
    while (j < limit && !(j + 1 < n && line[j] == line[j + 1])) ++j;
    return j;
}

}  // namespace

size_t RlePack(const uint8_t* line, size_t n, uint8_t* out) {
    if (n == 0 || AllZeroAfterFlag(line, n)) return 0;
    size_t i = 0;
    size_t o = 0;
    while (i < n) {
        if (i + 1 < n && line[i] == line[i + 1]) {
            const size_t run = RunLength(line, i, std::min(kMaxRun, n - i));
            out[o++] = static_cast<uint8_t>(0x80 | (run - 1));
            out[o++] = line[i];
            i += run;
            continue;
        }
        // A literal run ends where two equal neighbours begin a repeat.
        const size_t start = i;
        i = PairStart(line, n, i + 1, std::min(n, i + kMaxRun));
        const size_t length = i - start;
        out[o++] = static_cast<uint8_t>(length - 1);
        std::memcpy(out + o, line + start, length);
        o += length;
    }
    return o;
}

size_t RleUnpack(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize, size_t* consumed) {
    size_t i = 0;
    size_t o = 0;
    while (o < outSize && i < inSize) {
        const uint8_t control = in[i++];
        if (control < 128) {
            const size_t length = std::min<size_t>(control + 1u, inSize - i);
            const size_t take = std::min(length, outSize - o);
            std::memcpy(out + o, in + i, take);
            o += take;
            i += length;
        } else {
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
