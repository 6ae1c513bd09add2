// The vector packer, the word packer and the packing rule written out byte by byte must give the
// same bytes for any line, and the packed line must unpack to the line.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/store/LineCodec.h"

namespace {

std::vector<uint8_t> RulePack(const uint8_t* line, size_t n) {
    std::vector<uint8_t> out;
    size_t zeros = 1;
    while (zeros < n && line[zeros] == 0) ++zeros;
    if (zeros >= n) return out;  // only the flag byte: absent
    size_t i = 0;
    while (i < n) {
        if (i + 1 < n && line[i] == line[i + 1]) {
            size_t run = 2;
            while (run < 128 && i + run < n && line[i + run] == line[i]) ++run;
            out.push_back(static_cast<uint8_t>(0x80 | (run - 1)));
            out.push_back(line[i]);
            i += run;
        } else {
            size_t end = i + 1;
            while (end < n && end - i < 128 && !(end + 1 < n && line[end] == line[end + 1])) ++end;
            out.push_back(static_cast<uint8_t>(end - i - 1));
            out.insert(out.end(), line + i, line + end);
            i = end;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The fuzzer's buffer is exactly the line, so a read past it is caught.
    const uint8_t* line = data;
    const std::vector<uint8_t> rule = RulePack(line, size);
    std::vector<uint8_t> fast(jx::RleMaxPackedSize(size));
    std::vector<uint8_t> words(jx::RleMaxPackedSize(size));
    const size_t fastSize = jx::RlePack(line, size, fast.data());
    const size_t wordSize = jx::RlePackPortable(line, size, words.data());
    if (fastSize != rule.size() || std::memcmp(fast.data(), rule.data(), rule.size()) != 0) std::abort();
    if (wordSize != rule.size() || std::memcmp(words.data(), rule.data(), rule.size()) != 0) std::abort();
    if (fastSize > 0) {
        std::vector<uint8_t> back(size);
        size_t consumed = 0;
        if (jx::RleUnpack(fast.data(), fastSize, back.data(), size, &consumed) != size || consumed != fastSize ||
            std::memcmp(back.data(), line, size) != 0)
            std::abort();
    }
    return 0;
}
