/*
 * Declares an incremental digest: Update may be called any number of times before Final returns
 * the 16-byte Digest, and the static Of takes one whole buffer.
 */
#pragma once
// MD5 message digest (RFC 1321), for the printer's data-port handshake only.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace jx {

class Md5 {
public:
    using Digest = std::array<uint8_t, 16>;

    // Construction runs Init, so a new object needs no separate reset before Update.
    Md5() { Init(); }
    void Init();
    void Update(const void* data, std::size_t length);
    Digest Final();

    static Digest Of(const void* data, std::size_t length);

private:
    void Transform(const uint8_t block[64]);
    static void Encode(uint8_t* output, const uint32_t* input, std::size_t length);
    static void Decode(uint32_t* output, const uint8_t* input, std::size_t length);

    uint32_t state_[4] = {};
    uint64_t bitCount_ = 0;
    uint8_t buffer_[64] = {};
};

}  // namespace jx
