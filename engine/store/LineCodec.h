#pragma once
// Run-length coding of one channel line as it is stored: the flag byte and the packed
// pixels. A control byte c below 128 is followed by c + 1 literal bytes; c of 128 or more
// by one byte repeated (c & 127) + 1 times.
#include <cstddef>
#include <cstdint>

namespace jx {

// Worst case of RlePack for a line of lineBytes: a 1-byte literal followed by a 2-byte
// repeat costs 4 bytes for 3, so a line can grow by a third (plus a short tail).
constexpr size_t RleMaxPackedSize(size_t lineBytes) {
    return (lineBytes * 4 + 2) / 3 + 2;
}

// Packs n bytes into out, which has room for RleMaxPackedSize(n). Returns the packed size,
// or 0 when every byte after the first (the flag byte) is 0: the channel is absent.
size_t RlePack(const uint8_t* line, size_t n, uint8_t* out);
// The same bytes from 8-byte words only: the packer where no vector unit is known, and the one
// the vector packer is checked against.
size_t RlePackPortable(const uint8_t* line, size_t n, uint8_t* out);

// Unpacks until outSize bytes were produced or the input ends; a run that crosses outSize is
// cut. Returns the bytes produced; *consumed gets the input bytes used.
size_t RleUnpack(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize, size_t* consumed);

}  // namespace jx
