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

bool StartsWithText(std::string_view text, std::string_view start) {
    return text.size() >= start.size() && strncasecmp(text.data(), start.data(), start.size()) == 0;
}

struct MultipartPiece {
    std::string_view headers;  // the header lines, each with its CR LF
    std::string_view data;
};

// Walks the parts of a multipart body to its close delimiter; visit returns true to stop there.
// False when the body is no complete multipart body (no delimiter, a part without its header
// block, a part no delimiter ends, no close delimiter): then no part of it may be trusted whole.
// Text before the first delimiter (a preamble) and after the close delimiter is ignored; the
// close delimiter may end the body without its CR LF.
template <class Visit>
bool WalkMultipart(std::string_view body, std::string_view boundary, Visit visit) {
    if (boundary.empty()) return false;
    const std::string delimiter = "\r\n--" + std::string(boundary);
    size_t at = 0;
    if (!body.starts_with(delimiter.substr(2))) {
        at = body.find(delimiter);
        if (at == std::string_view::npos) return false;
        at += 2;
    }
    for (;;) {
        at += delimiter.size() - 2;
        if (body.substr(at).starts_with("--")) return true;
        while (at < body.size() && (body[at] == ' ' || body[at] == '\t')) ++at;  // transport padding
        if (!body.substr(at).starts_with("\r\n")) return false;
        const size_t headersStart = at + 2;
        const size_t blank =
            body.substr(headersStart).starts_with("\r\n") ? headersStart - 2 : body.find("\r\n\r\n", headersStart);
        if (blank == std::string_view::npos) return false;
        const size_t dataStart = blank + 4;
        // The blank line's CR LF may be the delimiter's own: the part is then empty.
        const size_t next = body.find(delimiter, dataStart - 2);
        if (next == std::string_view::npos) return false;
        const std::string_view headers = body.substr(headersStart, blank + 2 - headersStart);
        const std::string_view data = next < dataStart ? std::string_view() : body.substr(dataStart, next - dataStart);
        if (visit(MultipartPiece{headers, data})) return true;
        at = next + 2;
    }
}

// The parameters of the part's Content-Disposition line, trimmed; visit returns true to stop.
template <class Visit>
bool AnyDispositionParameter(std::string_view headers, Visit visit) {
    while (!headers.empty()) {
        const size_t end = headers.find("\r\n");
        const std::string_view line = headers.substr(0, end);
        headers.remove_prefix(end == std::string_view::npos ? headers.size() : end + 2);
        if (!StartsWithText(line, "Content-Disposition:")) continue;
        for (std::string_view parameters = line.substr(20); !parameters.empty();) {
            const size_t semicolon = parameters.find(';');
            std::string_view parameter = parameters.substr(0, semicolon);
            parameters.remove_prefix(semicolon == std::string_view::npos ? parameters.size() : semicolon + 1);
            while (!parameter.empty() && parameter.front() == ' ') parameter.remove_prefix(1);
            while (!parameter.empty() && parameter.back() == ' ') parameter.remove_suffix(1);
            if (visit(parameter)) return true;
        }
    }
    return false;
}

bool CarriesFileName(std::string_view headers) {
    return AnyDispositionParameter(headers, [](std::string_view parameter) {
        return StartsWithText(parameter, "filename=") || StartsWithText(parameter, "filename*=");
    });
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
    const std::string_view text(body, length);
    std::string_view file, firstFilled;
    bool named = false;
    const bool complete = WalkMultipart(text, boundary, [&](const MultipartPiece& part) {
        if (firstFilled.empty() && !part.data.empty()) firstFilled = part.data;
        if (!named && CarriesFileName(part.headers)) {
            named = true;
            file = part.data;
        }
        return false;  // walked to the close delimiter: a cut body is refused whole
    });
    if (!complete) {
        span.incomplete = true;
        return span;
    }
    // A form without a file field: its first filled part, as a hand-made upload sends it.
    if (!named) file = firstFilled;
    if (file.empty()) return span;
    span.found = true;
    span.offset = size_t(file.data() - body);
    span.length = file.size();
    return span;
}

std::string_view FindMultipartField(std::string_view body, std::string_view boundary, std::string_view name) {
    const std::string quotedName = "name=\"" + std::string(name) + "\"";
    std::string_view field;
    WalkMultipart(body, boundary, [&](const MultipartPiece& part) {
        if (!AnyDispositionParameter(part.headers, [&](std::string_view p) { return p == quotedName; })) return false;
        field = part.data;
        return true;
    });
    return field;
}

}  // namespace zkf
