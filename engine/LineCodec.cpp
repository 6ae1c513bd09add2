/*
 * Run-length codes one line of bytes: RlePack writes literal and repeat records, each a control
 * byte followed by data, and RleUnpack expands them back into a bounded buffer. A control below
 * 128 announces control + 1 literal bytes. A control from 128 up announces (control & 127) + 1
 * copies of the single byte that follows, so either kind covers 1 to 128 bytes.
 */
#include "engine/LineCodec.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kMaxRun = 128;

bool AllZeroAfterFlag(const uint8_t* line, size_t n)
{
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

}  // namespace

size_t RlePack(const uint8_t* line, size_t n, uint8_t* out)
{
    // A line whose bytes after the first are all zero packs to nothing, whatever its first (flag)
    // byte holds.
    if (n == 0 || AllZeroAfterFlag(line, n)) return 0;
    size_t i = 0;
    size_t o = 0;
    while (i < n) {
        if (i + 1 < n && line[i] == line[i + 1]) {
            const size_t limit = std::min(kMaxRun, n - i);
            size_t run = 2;
            while (run < limit && line[i + run] == line[i]) ++run;
            // For {5, 5, 5, 7} the run of three gives 0x82, 5, and the lone 7 then gives the
            // literal record 0x00, 7.
            out[o++] = static_cast<uint8_t>(0x80 | (run - 1));
            out[o++] = line[i];
            i += run;
            continue;
        }
        // A literal run ends where two equal neighbours begin a repeat.
        const size_t start = i;
        const size_t limit = std::min(n, i + kMaxRun);
        ++i;
        while (i < limit && !(i + 1 < n && line[i] == line[i + 1])) ++i;
        const size_t length = i - start;
        out[o++] = static_cast<uint8_t>(length - 1);
        std::memcpy(out + o, line + start, length);
        o += length;
    }
    return o;
}

size_t RleUnpack(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize, size_t* consumed)
{
    size_t i = 0;
    size_t o = 0;
    while (o < outSize && i < inSize) {
        const uint8_t control = in[i++];
        if (control < 128) {
            // The literal is clamped to the input left, but i advances by the full length, so
            // consumed also counts bytes skipped when out fills up.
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
