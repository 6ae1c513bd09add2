/*
 * Checks Md5's one-call Of against known digests, and checks that the same bytes fed through
 * Update in pieces of many sizes and closed with Final give the same digest; Hex turns a digest
 * into the lowercase hex text the expected values use.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/print/Md5.h"

using namespace jx;

namespace {

std::string Hex(const Md5::Digest& digest) {
    std::string text;
    char two[3];
    for (uint8_t b : digest) {
        // Each byte becomes two lowercase hex digits; the three-byte buffer fits them and the NUL,
        // so a 16-byte digest gives 32 characters.
        std::snprintf(two, sizeof two, "%02x", b);
        text += two;
    }
    return text;
}

// The test suite of RFC 1321, appendix A.5.
TEST(Md5, RfcTestSuite) {
    const struct {
        const char* input;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        const std::string input = c.input;
        EXPECT_EQ(Hex(Md5::Of(input.data(), input.size())), c.digest) << '"' << input << '"';
    }
}

// Feeding in pieces that straddle the 64-byte blocks gives the one-call digest.
TEST(Md5, PiecewiseEqualsWhole) {
    std::string input;
    // 1000 bytes are 15 full 64-byte blocks and 40 more; the cast to char wraps the larger values.
    for (int i = 0; i < 1000; ++i) input += static_cast<char>(i * 7 + 3);
    const Md5::Digest whole = Md5::Of(input.data(), input.size());
    for (std::size_t piece : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 200u}) {
        Md5 md5;
        for (std::size_t at = 0; at < input.size(); at += piece)
            md5.Update(input.data() + at, std::min(piece, input.size() - at));
        EXPECT_EQ(md5.Final(), whole) << "pieces of " << piece;
    }
}

}  // namespace
