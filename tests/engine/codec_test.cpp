/*
 * Checks the line run-length codec, where a control byte below 0x80 is followed by that many plus
 * one literal bytes, and one of 0x80 or more by a single byte repeated (control minus 0x7F) times.
 * Fixed encodings, round trips, a byte-by-byte reference packer and both exported packers are
 * compared. The unpacker is fed cut and random input to show it stops at the end of either buffer.
 * A line whose bytes after the first are all zero packs to nothing.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "engine/store/LineCodec.h"

using namespace jx;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Pack(const Bytes& line) {
    // Sized for the worst case first, then cut to the length RlePack reports, so the result holds
    // exactly the packed bytes.
    Bytes out(RleMaxPackedSize(line.size()));
    out.resize(RlePack(line.data(), line.size(), out.data()));
    return out;
}

Bytes Unpack(const Bytes& packed, size_t size, size_t* consumed = nullptr) {
    // Filled with 0xEE so bytes the unpacker never writes stay visible, then cut to the count it
    // says it produced.
    Bytes out(size, 0xEE);
    size_t used = 0;
    out.resize(RleUnpack(packed.data(), packed.size(), out.data(), size, &used));
    if (consumed) *consumed = used;
    return out;
}

Bytes Repeat(size_t n, uint8_t value) {
    return Bytes(n, value);
}

Bytes WithFlag(Bytes body) {
    // Prepends a first byte of 1 in the flag position, which the packer leaves out of its all-zero
    // test.
    body.insert(body.begin(), 1);
    return body;
}

TEST(codec_RlePack, ExactEncodingsAtTheRunLimits) {
    Bytes distinct(128);
    for (size_t i = 0; i < distinct.size(); ++i) distinct[i] = static_cast<uint8_t>(i + 1);
    Bytes distinct129 = distinct;
    distinct129.push_back(200);

    struct Case {
        const char* name;
        Bytes line;
        Bytes packed;
    };
    // The 128 distinct bytes fill one literal group exactly (0x7F, then the bytes), and a 129th
    // byte opens a second group, 0x00, 200.
    Bytes literal128(1, 0x7F);
    for (uint8_t b : distinct) literal128.push_back(b);
    Bytes literal129 = literal128;
    literal129.push_back(0x00);
    literal129.push_back(200);
    const Case cases[] = {
        {"two distinct", {5, 6}, {0x01, 5, 6}},
        {"two equal", {5, 5}, {0x81, 5}},
        {"128 equal", Repeat(128, 7), {0xFF, 7}},
        {"129 equal", Repeat(129, 7), {0xFF, 7, 0x00, 7}},
        {"130 equal", Repeat(130, 7), {0xFF, 7, 0x81, 7}},
        {"128 distinct", distinct, literal128},
        {"129 distinct", distinct129, literal129},
        {"a b b", {1, 2, 2}, {0x00, 1, 0x81, 2}},
        {"pair ends literal", {1, 2, 3, 3, 3, 4}, {0x01, 1, 2, 0x82, 3, 0x00, 4}},
        {"flag then zeros with data", {1, 0, 0, 9}, {0x00, 1, 0x81, 0, 0x00, 9}},
    };
    // Each case is checked both ways: packing gives the exact bytes, and unpacking them to the
    // line's length gives the line back.
    for (const Case& c : cases) {
        EXPECT_EQ(Pack(c.line), c.packed) << c.name;
        EXPECT_EQ(Unpack(c.packed, c.line.size()), c.line) << c.name;
    }
}

TEST(codec_RlePack, LineWithOnlyZerosAfterTheFlagIsAbsent) {
    for (size_t n : {1u, 2u, 9u, 17u, 5000u}) {
        Bytes line(n, 0);
        line[0] = 1;
        // A flag of 1 followed only by zeros packs to zero bytes at every length.
        EXPECT_EQ(Pack(line).size(), 0u) << n;
    }
    EXPECT_EQ(Pack({}).size(), 0u);
}

TEST(codec_RlePack, RandomAndAdversarialLinesRoundTripWithinTheWorstCase) {
    std::mt19937 random(7);
    std::vector<Bytes> lines;
    for (int i = 0; i < 300; ++i) {
        // Bodies run from 1 to 3000 bytes, and the flag is added after, so each line has at least
        // two bytes.
        const size_t n = 1 + random() % 3000;
        Bytes body(n);
        const int kind = i % 5;
        for (size_t k = 0; k < n; ++k) {
            switch (kind) {
                case 0:
                    body[k] = static_cast<uint8_t>(random());
                    break;
                case 1:
                    body[k] = static_cast<uint8_t>(random() % 2);
                    break;  // short runs
                case 2:
                    body[k] = (k % 3 == 0) ? 0xA5 : 0x5A;
                    break;  // "a b b"
                case 3:
                    body[k] = static_cast<uint8_t>(k / 200);
                    break;  // long runs
                default:
                    body[k] = (random() % 50 == 0) ? 3 : 0;
                    break;  // sparse
            }
        }
        lines.push_back(WithFlag(body));
    }
    for (const Bytes& line : lines) {
        const Bytes packed = Pack(line);
        ASSERT_LE(packed.size(), RleMaxPackedSize(line.size()));
        // The sparse kind can draw only zeros, which pack to nothing and leave nothing to unpack.
        if (packed.empty()) continue;
        size_t consumed = 0;
        EXPECT_EQ(Unpack(packed, line.size(), &consumed), line);
        // The unpacker must read the packed bytes to their end, no more and no fewer.
        EXPECT_EQ(consumed, packed.size());
    }
    // The worst case is reached: "a b b" grows by a third.
    Bytes abb;
    for (int k = 0; k < 3000; ++k) abb.push_back(k % 3 == 0 ? 1 : 2);
    // Each 1, 2, 2 becomes 0x00, 1, 0x81, 2, which is four bytes per three, so 3000 bytes give
    // 4000.
    EXPECT_EQ(Pack(abb).size(), 4000u);
}

// The rule written out byte by byte: the packer must give exactly these encodings.
Bytes ReferencePack(const Bytes& line) {
    Bytes out;
    size_t i = 0;
    const size_t n = line.size();
    while (i < n) {
        // Two equal bytes start a repeat, extended up to 128 bytes or the line's end; for example
        // 3, 3, 3 gives 0x82, 3.
        if (i + 1 < n && line[i] == line[i + 1]) {
            size_t run = 2;
            while (run < 128 && i + run < n && line[i + run] == line[i]) ++run;
            out.push_back(static_cast<uint8_t>(0x80 | (run - 1)));
            out.push_back(line[i]);
            i += run;
        } else {
            // A literal runs until a pair begins, 128 bytes are taken or the line ends; in 1, 2,
            // 3, 3 it stops before the 3s, giving 0x01, 1, 2.
            size_t end = i + 1;
            while (end < n && end - i < 128 && !(end + 1 < n && line[end] == line[end + 1])) ++end;
            out.push_back(static_cast<uint8_t>(end - i - 1));
            out.insert(out.end(), line.begin() + static_cast<long>(i), line.begin() + static_cast<long>(end));
            i = end;
        }
    }
    return out;
}

TEST(codec_RlePack, EncodingsEqualTheByteByByteRule) {
    std::mt19937 random(3);
    for (int i = 0; i < 3000; ++i) {
        Bytes line(2 + random() % 700);
        const uint32_t alphabet = 1 + random() % 6;  // small alphabets give pairs everywhere
        const uint32_t runs = random() % 3;
        for (size_t k = 0; k < line.size(); ++k)
            line[k] = runs == 0 ? static_cast<uint8_t>(random() % alphabet)
                                : static_cast<uint8_t>((k / (1 + random() % (40 * runs))) % alphabet + 1);
        // A last byte of 7 keeps the line from being all zero after the flag, so the packer never
        // returns the empty encoding that the reference never gives.
        line[0] = 1;
        line.back() = 7;
        ASSERT_EQ(Pack(line), ReferencePack(line)) << i;
    }
}

// The vector packer reads 16 and 17 bytes at a time; every boundary it can get wrong is placed at
// every position of a vector, and each line is its own allocation so a read past it is seen.
TEST(codec_RlePack, VectorAndWordPackersGiveTheRuleBytesAtEveryBoundary) {
    using Packer = size_t (*)(const uint8_t*, size_t, uint8_t*);
    const std::pair<const char*, Packer> packers[] = {{"RlePack", RlePack}, {"RlePackPortable", RlePackPortable}};
    struct Shape {
        const char* name;
        Bytes (*make)(size_t n, size_t at);
    };
    const Shape shapes[] = {
        {"distinct bytes, one pair at",
         [](size_t n, size_t at) {
             Bytes line(n);
             for (size_t k = 0; k < n; ++k) line[k] = static_cast<uint8_t>(k * 7 + 1);
             if (at + 1 < n) line[at + 1] = line[at];
             return line;
         }},
        {"run ending at",
         [](size_t n, size_t at) {
             Bytes line(n);
             for (size_t k = 0; k < n; ++k) line[k] = k <= at ? 0x33 : static_cast<uint8_t>(k * 13 + 5);
             return line;
         }},
        {"zeros, one dot at",
         [](size_t n, size_t at) {
             Bytes line(n, 0);
             if (at < n) line[at] = 9;
             return line;
         }},
        {"alternating then a run from",
         [](size_t n, size_t at) {
             Bytes line(n);
             for (size_t k = 0; k < n; ++k) line[k] = k < at ? static_cast<uint8_t>(k % 2) : 0xC0;
             return line;
         }},
    };
    std::vector<size_t> lengths;
    for (size_t n = 1; n <= 70; ++n) lengths.push_back(n);
    // These lengths sit around one 128-byte group and around multiples of 16, where the vector
    // reads split.
    for (size_t n : {126, 127, 128, 129, 130, 143, 144, 145, 255, 256, 257, 300, 1000}) lengths.push_back(n);
    for (const Shape& shape : shapes) {
        for (size_t n : lengths) {
            // Positions run up to n itself, where some shapes place nothing, and are capped at
            // 300.
            for (size_t at = 0; at < std::min<size_t>(n + 1, 300); ++at) {
                Bytes line = shape.make(n, at);
                line[0] = 1;
                // Lines that are zero after the flag expect the empty encoding, as the packers
                // give it; all other lines expect the reference bytes.
                const Bytes expected = [&] {
                    bool zero = true;
                    for (size_t k = 1; k < n; ++k) zero = zero && line[k] == 0;
                    return zero ? Bytes{} : ReferencePack(line);
                }();
                for (const auto& [name, pack] : packers) {
                    auto exact = std::make_unique<uint8_t[]>(n);
                    std::memcpy(exact.get(), line.data(), n);
                    Bytes out(RleMaxPackedSize(n));
                    out.resize(pack(exact.get(), n, out.data()));
                    ASSERT_EQ(out, expected) << name << ": " << shape.name << " " << at << ", length " << n;
                }
            }
        }
    }
}

TEST(codec_RleUnpack, CorruptInputStopsAtBothEnds) {
    struct Case {
        const char* name;
        Bytes packed;
        size_t outSize;
        Bytes produced;
        size_t consumed;
    };
    // A whole control group counts as consumed even when the output ends inside it: the four-byte
    // 0x03 literal is read in full (consumed 5) though only 1, 2 are written.
    const Case cases[] = {
        {"literal longer than input", {0x05, 1, 2}, 10, {1, 2}, 3},
        {"repeat without its byte", {0x00, 4, 0x85}, 10, {4}, 3},
        {"repeat cut at output size", {0xFF, 9}, 3, {9, 9, 9}, 2},
        {"literal cut at output size", {0x03, 1, 2, 3, 4, 0x00, 5}, 2, {1, 2}, 5},
        {"stops at output size", {0x00, 1, 0x00, 2, 0x00, 3}, 2, {1, 2}, 4},
        {"empty input", {}, 4, {}, 0},
    };
    for (const Case& c : cases) {
        size_t consumed = 99;
        EXPECT_EQ(Unpack(c.packed, c.outSize, &consumed), c.produced) << c.name;
        EXPECT_EQ(consumed, c.consumed) << c.name;
    }
}

TEST(codec_RleUnpack, RandomGarbageNeverWritesPastTheOutput) {
    std::mt19937 random(11);
    for (int i = 0; i < 2000; ++i) {
        Bytes packed(random() % 64);
        for (auto& b : packed) b = static_cast<uint8_t>(random());
        const size_t outSize = random() % 40;
        // Sixteen bytes of 0xCC past outSize catch any write beyond the output the unpacker was
        // given.
        Bytes out(outSize + 16, 0xCC);
        size_t consumed = 0;
        const size_t produced = RleUnpack(packed.data(), packed.size(), out.data(), outSize, &consumed);
        ASSERT_LE(produced, outSize);
        ASSERT_LE(consumed, packed.size());
        for (size_t k = outSize; k < out.size(); ++k) ASSERT_EQ(out[k], 0xCC);
    }
}

}  // namespace
