#pragma once
// Byte-order conversion of SDO data by a text read character by character: '1' copies one byte,
// '2' two bytes swapped, '4' four bytes reversed, other characters are skipped. Conversion stops
// at the end of the data; bytes it does not reach are copied unchanged.
#include <cstdint>

namespace zkf {

// out and in hold size bytes each and may not overlap. A null text copies unchanged.
void ConvertSdoBytes(const char* conversion, const uint8_t* in, uint8_t* out, uint32_t size);

}  // namespace zkf
