#include "framework/http/request/HttpDecoding.h"

#include <strings.h>

#include <cstring>
#include <string>

namespace zkf {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return 0;
}

bool StartsWithBoundary(const char* at, const char* end, std::string_view boundary) {
    // "--" and then the boundary.
    return end - at >= ptrdiff_t(2 + boundary.size()) && std::memcmp(at + 2, boundary.data(), boundary.size()) == 0;
}

}  // namespace

size_t UrlDecode(const char* text, char* out) {
    size_t n = 0;
    for (const char* p = text; *p; ++p) {
        if (*p == '+') {
            out[n++] = ' ';
        } else if (*p == '%' && HexValue(p[1]) >= 0 && HexValue(p[2]) >= 0) {
            out[n++] = static_cast<char>(HexValue(p[1]) * 16 + HexValue(p[2]));
            p += 2;
        } else {
            out[n++] = *p;
        }
    }
    out[n] = '\0';
    return n;
}

std::string Base64Decode(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i + 4 <= text.size(); i += 4) {
        const unsigned v = unsigned(Base64Value(text[i])) << 18 | unsigned(Base64Value(text[i + 1])) << 12 |
                           unsigned(Base64Value(text[i + 2])) << 6 | unsigned(Base64Value(text[i + 3]));
        out += static_cast<char>(v >> 16);
        out += static_cast<char>(v >> 8 & 0xFF);
        out += static_cast<char>(v & 0xFF);
    }
    return out;
}

MultipartSpan FindMultipartPart(const char* body, size_t length, std::string_view boundary) {
    MultipartSpan span;
    if (!body) return span;
    const char* const end = body + length;
    const char* part = body;
    if (StartsWithBoundary(body, end, boundary)) {
        const char* at = body;
        part = nullptr;
        while (at < end) {
            const char* lf = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)));
            if (!lf) return span;
            const bool empty = at == lf || *at == '\r';
            at = lf + 1;
            if (!empty) continue;
            // An empty part: its data line is the next delimiter.
            if (StartsWithBoundary(at, end, boundary)) continue;
            part = at;
            break;
        }
        if (!part) return span;
    }
    const size_t offset = size_t(part - body);
    // A form with more fields than the file: the part ends at the CR LF before the next delimiter.
    if (part != body) {
        const std::string delimiter = "\r\n--" + std::string(boundary);
        const size_t next = std::string_view(body, length).find(delimiter, offset);
        if (next != std::string_view::npos && next + delimiter.size() + 2 < length) {
            span.found = true;
            span.offset = offset;
            span.length = next - offset;
            return span;
        }
    }
    // The part ends at the CR LF before the closing "--boundary--" CR LF.
    const size_t closing = boundary.size() + 8;
    if (length < offset + closing) return span;
    span.found = true;
    span.offset = offset;
    span.length = length - offset - closing;
    return span;
}

std::string_view FindMultipartField(std::string_view body, std::string_view boundary, std::string_view name) {
    if (boundary.empty()) return {};
    const std::string delimiter = "--" + std::string(boundary);
    const std::string quotedName = "name=\"" + std::string(name) + "\"";
    size_t at = body.starts_with(delimiter) ? 0 : body.find("\r\n" + delimiter);
    while (at != std::string_view::npos) {
        at = body.find(delimiter, at) + delimiter.size();
        if (body.substr(at).starts_with("--")) return {};  // the closing delimiter
        const size_t headers = body.find("\r\n", at);
        const size_t dataStart = headers == std::string_view::npos ? headers : body.find("\r\n\r\n", headers);
        if (dataStart == std::string_view::npos) return {};
        const size_t dataEnd = body.find("\r\n" + delimiter, dataStart + 4);
        if (dataEnd == std::string_view::npos) return {};
        // The header lines of the part; only its disposition's parameters are read.
        for (std::string_view lines = body.substr(headers + 2, dataStart + 2 - headers - 2); !lines.empty();) {
            const size_t end = lines.find("\r\n");
            const std::string_view line = lines.substr(0, end);
            lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 2);
            if (line.size() < 20 || strncasecmp(line.data(), "Content-Disposition:", 20) != 0) continue;
            for (std::string_view parameters = line.substr(20); !parameters.empty();) {
                const size_t semicolon = parameters.find(';');
                std::string_view parameter = parameters.substr(0, semicolon);
                parameters.remove_prefix(semicolon == std::string_view::npos ? parameters.size() : semicolon + 1);
                while (!parameter.empty() && parameter.front() == ' ') parameter.remove_prefix(1);
                while (!parameter.empty() && parameter.back() == ' ') parameter.remove_suffix(1);
                if (parameter == quotedName) return body.substr(dataStart + 4, dataEnd - dataStart - 4);
            }
        }
        at = dataEnd + 2;
    }
    return {};
}

}  // namespace zkf
