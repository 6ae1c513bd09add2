// The page token: SipHash-2-4 against its authors' reference values, and one token per user.
#include <gtest/gtest.h>

#include <string>

#include "framework/http/page/PageToken.h"

using namespace zkf;

// The key is the bytes 0 to 15 and the message the bytes 0 to 14, and each case hashes only its
// first length bytes. Lengths 0, 1, 8 and 15 cover an empty input, a lone tail byte, exactly one
// 8-byte word, and a full word plus seven tail bytes.
TEST(PageToken, SipHashGivesTheReferenceValues) {
    uint8_t key[16];
    for (int i = 0; i < 16; ++i) key[i] = uint8_t(i);
    std::string message;
    for (int i = 0; i < 15; ++i) message.push_back(char(i));
    const std::pair<size_t, uint64_t> cases[] = {{0, 0x726fdb47dd0e0e31ull},
                                                 {1, 0x74f839c593dc67fdull},
                                                 {8, 0x93f5f5799a932462ull},
                                                 {15, 0xa129ca6149be45e5ull}};
    for (const auto& [length, expected] : cases)
        EXPECT_EQ(SipHash24(key, message.substr(0, length)), expected) << length;
}

// A token is 32 characters and the same user name gives the same token each time, even for a
// trailing space of difference.
TEST(PageToken, EachUserHasATokenOfTheirOwn) {
    EXPECT_EQ(PageToken("chief").size(), 32u);
    EXPECT_EQ(PageToken("chief"), PageToken("chief"));
    EXPECT_NE(PageToken("chief"), PageToken(""));
    EXPECT_NE(PageToken("chief"), PageToken("chief "));
    EXPECT_TRUE(IsPageToken(PageToken("clerk"), "clerk"));
    EXPECT_FALSE(IsPageToken(PageToken("clerk"), "chief"));
    // A token with its first character cut off is refused, so matching a prefix is not enough.
    EXPECT_FALSE(IsPageToken(PageToken("clerk").substr(1), "clerk"));
    EXPECT_FALSE(IsPageToken("", ""));
    // The meta tag goes straight after the opening head tag, before anything already in the head.
    EXPECT_EQ(WithPageTokenMeta("<html><head><title>t</title>", "u"),
              "<html><head><meta name=\"page_token\" content=\"" + PageToken("u") + "\"><title>t</title>");
}
