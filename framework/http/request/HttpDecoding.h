#pragma once
// The decoders of request texts.
#include <cstddef>
#include <string>
#include <string_view>

namespace zkf {

// '+' becomes a blank and "%hh" (either case) the byte; a '%' without two hexadecimal digits
// after it stays as it is. out may be text itself (decoding in place); the result is
// NUL-terminated and its length returned.
size_t UrlDecode(const char* text, char* out);
// The standard alphabet; other characters and '=' count as 0, each whole group of four gives
// three bytes, an incomplete last group is dropped.
std::string Base64Decode(std::string_view text);

// Where the uploaded file of a multipart body lies: offset and length into the body. The file is
// the part that carries a file name, wherever it stands, or else the first part with data.
// found is false when the body holds no such part; incomplete tells that it is no complete
// multipart body (then none of it is taken). A part ends at the CR LF before the next delimiter.
struct MultipartSpan {
    bool found = false;
    bool incomplete = false;
    size_t offset = 0;
    size_t length = 0;
};
MultipartSpan FindMultipartPart(const char* body, size_t length, std::string_view boundary);
// The data of the part whose Content-Disposition names it name (a form field); empty when no
// part has that name.
std::string_view FindMultipartField(std::string_view body, std::string_view boundary, std::string_view name);

}  // namespace zkf
