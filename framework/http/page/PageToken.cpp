/*
 * Derives a per-user form token from two random 128-bit keys drawn once per run, with SipHash-2-4
 * as the keyed hash. PageToken hashes the user name under each key and joins the two 64-bit
 * results into 32 hex digits. The input and meta helpers embed that text in markup, and
 * IsPageToken recomputes it to check a returned value. The keys live only in memory, so tokens
 * differ from one run to the next.
 */
#include "framework/http/page/PageToken.h"

#include <sys/random.h>

#include <cstdio>
#include <random>

namespace zkf {

namespace {

struct Secret {
    uint8_t keys[2][16] = {};
    Secret() {
        // getrandom fills both keys in one call; any short or failed read refills every byte from
        // random_device.
        if (getrandom(keys, sizeof keys, 0) != ssize_t(sizeof keys)) {
            std::random_device device;  // the kernel's pool again, through another door
            for (auto& key : keys)
                for (uint8_t& byte : key) byte = uint8_t(device());
        }
    }
};

const Secret& TheSecret() {
    // A function-local static is built once, on first use, so every token of the run comes from
    // the same keys.
    static const Secret secret;
    return secret;
}

uint64_t Load64(const uint8_t* bytes) {
    uint64_t value = 0;
    // Reads eight bytes as little-endian: bytes 01 02 .. 08 give 0x0807060504030201.
    for (int i = 7; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

uint64_t Rotl(uint64_t value, int bits) {
    return value << bits | value >> (64 - bits);
}

void SipRound(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
    v0 += v1;
    v1 = Rotl(v1, 13) ^ v0;
    v0 = Rotl(v0, 32);
    v2 += v3;
    v3 = Rotl(v3, 16) ^ v2;
    v0 += v3;
    v3 = Rotl(v3, 21) ^ v0;
    v2 += v1;
    v1 = Rotl(v1, 17) ^ v2;
    v2 = Rotl(v2, 32);
}

}  // namespace

uint64_t SipHash24(const uint8_t key[16], std::string_view data) {
    const uint64_t k0 = Load64(key), k1 = Load64(key + 8);
    uint64_t v0 = 0x736f6d6570736575ull ^ k0, v1 = 0x646f72616e646f6dull ^ k1;
    uint64_t v2 = 0x6c7967656e657261ull ^ k0, v3 = 0x7465646279746573ull ^ k1;
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    // Each whole 8-byte word gets two rounds. For 11 bytes, whole is 8 and one word is taken in
    // the loop.
    const size_t whole = data.size() / 8 * 8;
    for (size_t at = 0; at < whole; at += 8) {
        const uint64_t m = Load64(bytes + at);
        v3 ^= m;
        SipRound(v0, v1, v2, v3);
        SipRound(v0, v1, v2, v3);
        v0 ^= m;
    }
    // The final word keeps the length's low eight bits in its top byte and the leftover bytes
    // below it. For 11 bytes, that is 0x0B on top and bytes 8 to 10 in the low three.
    uint64_t last = uint64_t(data.size()) << 56;
    for (size_t i = whole; i < data.size(); ++i) last |= uint64_t(bytes[i]) << (8 * (i - whole));
    v3 ^= last;
    SipRound(v0, v1, v2, v3);
    SipRound(v0, v1, v2, v3);
    v0 ^= last;
    v2 ^= 0xff;
    for (int i = 0; i < 4; ++i) SipRound(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

// An empty user gives one token that every request without credentials shares.
std::string PageToken(std::string_view user) {
    char token[33];
    std::snprintf(token, sizeof token, "%016llx%016llx",
                  static_cast<unsigned long long>(SipHash24(TheSecret().keys[0], user)),
                  static_cast<unsigned long long>(SipHash24(TheSecret().keys[1], user)));
    return token;
}

std::string PageTokenInput(std::string_view user) {
    return std::string("<input type=\"hidden\" name=\"") + kPageTokenName + "\" value=\"" + PageToken(user) + "\">";
}

std::string WithPageTokenMeta(std::string_view page, std::string_view user) {
    const std::string meta = std::string("<meta name=\"") + kPageTokenName + "\" content=\"" + PageToken(user) + "\">";
    const size_t head = page.find("<head>");
    // Without a <head> tag the meta goes before the whole page; otherwise it goes right after the
    // six characters of "<head>".
    if (head == std::string_view::npos) return meta + std::string(page);
    const size_t at = head + 6;
    return std::string(page.substr(0, at)) + meta + std::string(page.substr(at));
}

bool IsPageToken(std::string_view text, std::string_view user) {
    const std::string token = PageToken(user);
    // A length mismatch returns at once. Equal lengths go through every byte, collecting
    // differences with OR.
    if (text.size() != token.size()) return false;
    unsigned difference = 0;
    for (size_t i = 0; i < token.size(); ++i) difference |= unsigned(uint8_t(text[i]) ^ uint8_t(token[i]));
    return difference == 0;
}

}  // namespace zkf
