/*
 * Parses one HTTP/1.x request from an HttpReader into the record. The request line and header
 * fields come first. Unless forwardTest relays the request, the Content-Length body follows, then
 * the pairs of the query and of a URL-encoded form and the uploaded part of a multipart body.
 * Every failure goes through Fail, which stores the status to answer and returns false, so callers
 * only pass the false upward. Body memory grows as bytes arrive; each growth, like the form copy,
 * is charged to the shared budget and given back in ReleaseBuffers.
 */
#include "framework/http/request/HttpRequest.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "framework/core/accounts/OperatorAccounts.h"
#include "framework/http/request/HttpDecoding.h"

namespace zkf {

namespace {

// Empty lines a client may send before a request line (left over after a previous body).
constexpr int kLeadingEmptyLines = 4;
// Bounds an announced length so that BeginBody's doubling for a form copy cannot overflow int64_t.
constexpr int64_t kMaxContentLength = INT64_MAX / 4;

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool StartsWithText(std::string_view text, std::string_view start) {
    return text.size() >= start.size() && strncasecmp(text.data(), start.data(), start.size()) == 0;
}

// The next blank-separated word of text, which then starts after it.
std::string_view NextWord(std::string_view& text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    // Example: "GET /a HTTP/1.1" gives "GET" and leaves " /a HTTP/1.1" in text.
    size_t end = 0;
    while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
    std::string_view word = text.substr(0, end);
    text.remove_prefix(end);
    return word;
}

// True when the comma-separated list holds the token (case-insensitive).
bool HasToken(std::string_view list, std::string_view token) {
    // Example: "keep-alive, Close" holds "close"; an item that only contains the token, as
    // "closed" does, does not match.
    while (!list.empty()) {
        const size_t comma = list.find(',');
        if (SameText(Trim(list.substr(0, comma)), token)) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

// Only plain decimal digits; false for signs, blanks inside, or a number beyond the limit.
bool ParseLength(std::string_view text, int64_t& value) {
    if (text.empty()) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        // Checks value * 10 + digit <= kMaxContentLength before computing it, so the product never
        // overflows.
        if (value > (kMaxContentLength - (c - '0')) / 10) return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

char* SkipBlanks(char* p) {
    while (*p == ' ') ++p;
    return p;
}

}  // namespace

// The settings that live across requests stay: uploadCap_, budget_, keepRaw_, forwardTest and
// admitBody. ReleaseBuffers comes first so the budget gets back what the last request took.
void HttpRequest::Clear() {
    ReleaseBuffers();
    level_ = 0;
    contentLength_ = 0;
    raw_.clear();
    user_.clear();
    host_.clear();
    origin_.clear();
    referer_.clear();
    requestedWith_.clear();
    boundary_.clear();
    method_.clear();
    url_.clear();
    post_ = head_ = form_ = wantsClose_ = expectContinue_ = forwarded_ = false;
    transferEncoding_ = sawContentLength_ = false;
    announcedLength_ = pendingBody_ = 0;
    failureStatus_ = 0;
}

void HttpRequest::ReleaseBuffers() {
    // Swapping with an empty buffer frees the capacity, which clear would keep; only then is the
    // charge handed back.
    Buffer().swap(body_);
    std::string().swap(raw_);
    Buffer().swap(formCopy_);
    queryCopy_.reset();
    pairs_.clear();
    queryPairs_ = 0;
    multipartPart_ = nullptr;
    multipartLength_ = 0;
    multipartIncomplete_ = false;
    if (budget_) budget_->Give(charged_);
    charged_ = 0;
}

bool HttpRequest::Charge(int64_t bytes) {
    if (!budget_) return true;
    // Credentials decide, not the level anonymous clients are raised to later.
    if (!budget_->Take(bytes, level_ <= 0)) return false;
    charged_ += bytes;
    return true;
}

bool HttpRequest::Fail(int status) {
    failureStatus_ = status;
    return false;
}

bool ParseHttpHeader(HttpRequest& request, HttpReader& reader) {
    request.Clear();
    if (!request.ReadHeader(reader)) return false;
    // Only Content-Length bodies are read, so any Transfer-Encoding header is refused with 501.
    if (request.transferEncoding_) return request.Fail(501);
    if (request.forwardTest && request.forwardTest(request.url_)) {
        request.forwarded_ = true;
        // No body is read here; pendingBody_ tells the relay how many bytes in the reader belong
        // to this request.
        request.pendingBody_ = request.announcedLength_;
        return true;
    }
    std::string().swap(request.raw_);  // only a relayed request needs its header as received
    return true;
}

bool ParseHttpRequest(HttpRequest& request, HttpReader& reader) {
    if (!ParseHttpHeader(request, reader)) return false;
    reader.Source().BodyStarts();
    if (request.forwarded_) return true;
    return request.ReadBody(reader) && request.SplitPairs();
}

bool HttpRequest::ReadRequestLine(HttpReader& reader, std::string& line) {
    // Up to kLeadingEmptyLines empty lines are skipped: with 4, the fifth empty line is answered
    // 400. Each skipped line is dropped from raw_, so the raw copy starts at the request line.
    for (int empty = 0;; ++empty) {
        switch (reader.ReadLine(line, kMaxUrl, &raw_)) {
            case HttpReader::LineResult::kClosed:
                return Fail(0);
            case HttpReader::LineResult::kTooLong:
                return Fail(414);
            case HttpReader::LineResult::kLine:
                break;
        }
        if (!line.empty()) return true;
        if (empty >= kLeadingEmptyLines) return Fail(400);
        raw_.clear();
    }
}

bool HttpRequest::ReadHeader(HttpReader& reader) {
    std::string line;
    if (!ReadRequestLine(reader, line)) return false;
    if (!TakeRequestLine(line)) return false;
    for (;;) {
        switch (reader.ReadLine(line, kMaxLine, &raw_)) {
            case HttpReader::LineResult::kClosed:
                return Fail(0);
            case HttpReader::LineResult::kTooLong:
                return Fail(431);
            case HttpReader::LineResult::kLine:
                break;
        }
        // raw_ holds the request line and every header line with their line ends, so this bounds
        // the whole header, not a single line.
        if (raw_.size() > kMaxHeaderBytes) return Fail(431);
        if (line.empty()) return true;
        if (!TakeHeaderLine(line)) return false;
    }
}

bool HttpRequest::TakeRequestLine(const std::string& line) {
    std::string_view rest = line;
    const std::string_view method = NextWord(rest);
    const std::string_view url = NextWord(rest);
    const std::string_view version = NextWord(rest);
    // The method's length is checked first: a 20-character method without a URL is answered 501,
    // not 400.
    if (method.size() > kMaxMethod) return Fail(501);
    if (method.empty() || url.empty()) return Fail(400);
    method_ = method;
    url_ = url;
    // A NUL inside the URL would make what Url() returns through c_str() shorter than url_.
    if (url_.find('\0') != std::string::npos) return Fail(400);
    post_ = SameText(method, "POST");
    head_ = SameText(method, "HEAD");
    // A relayed request goes on in capitals: the printer's server would read a "head" as it
    // pleases, and the relay reads its answer as the reply to a HEAD.
    const size_t at = raw_.find_first_not_of(" \t");
    for (size_t i = 0; at != std::string::npos && i < method.size() && at + i < raw_.size(); ++i)
        raw_[at + i] = static_cast<char>(std::toupper(static_cast<unsigned char>(raw_[at + i])));
    // Anything but exactly "HTTP/1.1", including a missing version, closes the connection after
    // the reply.
    wantsClose_ = version != "HTTP/1.1";
    return true;
}

bool HttpRequest::TakeHeaderLine(const std::string& line) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return true;
    const std::string_view name = Trim(std::string_view(line).substr(0, colon));
    const std::string_view value = Trim(std::string_view(line).substr(colon + 1));
    if (SameText(name, "Content-Length")) {
        int64_t length = 0;
        if (!ParseLength(value, length)) return Fail(400);
        // Repeated Content-Length headers must agree: "5" then "5" is accepted, "5" then "6" is
        // answered 400.
        if (sawContentLength_ && length != announcedLength_) return Fail(400);
        sawContentLength_ = true;
        announcedLength_ = length;
    } else if (SameText(name, "Transfer-Encoding")) {
        transferEncoding_ = true;
    } else if (SameText(name, "Connection")) {
        if (HasToken(value, "close")) wantsClose_ = true;
    } else if (SameText(name, "Expect")) {
        expectContinue_ = SameText(value, "100-continue");
    } else if (SameText(name, "Authorization")) {
        TakeCredentials(value);
    } else if (SameText(name, "Host")) {
        host_ = value;
    } else if (SameText(name, "Origin")) {
        origin_ = value;
    } else if (SameText(name, "Referer")) {
        referer_ = value;
    } else if (SameText(name, "X-Requested-With")) {
        requestedWith_ = value;
    } else if (SameText(name, "Content-Type") && post_) {
        return TakeContentType(value);
    }
    return true;
}

// Credentials that do not fit are never cut: a cut password could match a shorter one.
void HttpRequest::TakeCredentials(std::string_view value) {
    const std::string_view scheme = NextWord(value);
    const std::string_view token = NextWord(value);
    // Checking the encoded size before decoding bounds the work; the decoded text is cut at its
    // first NUL and checked again.
    if (!SameText(scheme, "Basic") || token.size() > kMaxCredentials) return;
    std::string decoded = Base64Decode(token);
    decoded.resize(std::strlen(decoded.c_str()));
    if (decoded.size() > kMaxCredentials) return;
    const size_t colon = decoded.find(':');
    if (colon == std::string::npos) return;
    std::string name = decoded.substr(0, colon);
    const std::string password = decoded.substr(colon + 1);
    if (name.size() > kMaxUser) return;
    const int level = TheAccounts().LoginUser(&name, password);
    // A failed login leaves level_ at 0 and user_ empty, as Clear set them.
    if (level <= 0) return;
    level_ = static_cast<int8_t>(level);
    user_ = name.substr(0, kMaxUser);
}

bool HttpRequest::TakeContentType(std::string_view value) {
    const size_t semicolon = value.find(';');
    // Parameters follow the first ';'; form_ is set only for application/x-www-form-urlencoded, in
    // any letter case.
    form_ = SameText(Trim(value.substr(0, semicolon)), "application/x-www-form-urlencoded");
    std::string_view parameters = semicolon == std::string_view::npos ? "" : value.substr(semicolon + 1);
    while (!parameters.empty()) {
        const size_t next = parameters.find(';');
        const std::string_view parameter = Trim(parameters.substr(0, next));
        if (StartsWithText(parameter, "boundary=")) {
            // Skips the 9 characters of "boundary="; a quoted value loses its quotes, so
            // boundary="abc" gives abc.
            std::string_view boundary = parameter.substr(9);
            if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"')
                boundary = boundary.substr(1, boundary.size() - 2);
            if (boundary.empty() || boundary.size() > kMaxBoundary) return Fail(400);
            boundary_ = boundary;
        }
        if (next == std::string_view::npos) break;
        parameters.remove_prefix(next + 1);
    }
    return true;
}

bool HttpRequest::ReadBody(HttpReader& reader) {
    if (!post_) {
        // A body that the method ignores is still bounded, because it must be read past before the
        // next request.
        if (announcedLength_ > uploadCap_ || announcedLength_ > INT32_MAX - 1) return Fail(413);
        // 100 Continue is sent only when no byte of the body is buffered yet; a client that is
        // already sending the body needs none.
        if (expectContinue_ && announcedLength_ > 0 && !reader.HasBuffered())
            if (!reader.Source().SendInterim("HTTP/1.1 100 Continue\r\n\r\n")) return Fail(0);
        // A body the method does not use is read past, so its bytes never pass for a request.
        return announcedLength_ == 0 || reader.Skip(announcedLength_) || Fail(0);
    }
    if (const int refusal = BeginBody(); refusal != 0) return Fail(refusal);
    if (expectContinue_ && announcedLength_ > 0 && !reader.HasBuffered())
        if (!reader.Source().SendInterim("HTTP/1.1 100 Continue\r\n\r\n")) return Fail(0);
    return ReceiveBody(reader);
}

int HttpRequest::BeginBody() {
    // A form's pairs are a copy of its body.
    const int64_t held = announcedLength_ * (form_ && boundary_.empty() ? 2 : 1);
    // Keeps contentLength_ within int32_t with one byte to spare for the NUL.
    if (held > uploadCap_ || announcedLength_ > INT32_MAX - 1) return 413;
    if (post_ && admitBody)
        if (const int refusal = admitBody(*this); refusal != 0) return refusal;
    contentLength_ = static_cast<int32_t>(announcedLength_);
    constexpr size_t kFirstPiece = 64 * 1024;
    // A small body gets room for itself and its NUL at once: 10 bytes reserve 11, while 1 MB
    // reserves 64 KiB.
    return GrowBody(std::min(size_t(contentLength_) + 1, kFirstPiece)) ? 0 : 503;
}

// The body grows as its bytes arrive, so an announced length costs nothing until it is sent; its
// capacity is taken from the budget before it is allocated.
bool HttpRequest::GrowBody(size_t capacity) {
    if (capacity <= body_.capacity()) return true;
    if (!Charge(int64_t(capacity - body_.capacity()))) return false;
    body_.reserve(capacity);
    return true;
}

bool HttpRequest::AppendBody(const char* data, size_t length) {
    const size_t total = size_t(contentLength_);
    // Bytes past contentLength_ are dropped: with 100 announced, 90 held and 30 offered, 10 are
    // appended.
    length = std::min(length, total - std::min(total, body_.size()));
    const size_t need = body_.size() + length + 1;
    // Growth at least doubles the capacity but never goes past the whole body plus its NUL; a
    // 100000-byte body grows from 65536 straight to 100001.
    if (need > body_.capacity() && !GrowBody(std::min(total + 1, std::max(need, 2 * body_.capacity()))))
        return Fail(503);
    body_.insert(body_.end(), data, data + length);
    return true;
}

bool HttpRequest::EndBody() {
    // For a caller that fed the body through AppendBody; ReceiveBody adds its own NUL, and
    // ParseHttpRequest then calls SplitPairs.
    if (post_ && body_.capacity() > 0) body_.push_back('\0');  // none when the body was read past
    return SplitPairs();
}

bool HttpRequest::ReceiveBody(HttpReader& reader) {
    char piece[16384];
    while (BodyMissing() > 0) {
        // Never asks for more than the body still lacks, so the bytes of a pipelined next request
        // stay in the reader.
        const int32_t got = reader.ReadUpTo(piece, int32_t(std::min<int64_t>(BodyMissing(), sizeof piece)));
        // A time-out counts like a closed stream here: the request fails with status 0.
        if (got <= 0) return Fail(0);
        if (!AppendBody(piece, size_t(got))) return false;
    }
    body_.push_back('\0');
    return true;
}

bool HttpRequest::SplitPairs() {
    // The query is copied so that cutting it up leaves url_ whole.
    if (const size_t question = url_.find('?'); question != std::string::npos) {
        const size_t length = url_.size() - question - 1;
        queryCopy_ = std::make_unique<char[]>(length + 1);
        std::memcpy(queryCopy_.get(), url_.data() + question + 1, length);
        queryCopy_[length] = '\0';
        SplitQuery(queryCopy_.get(), '&');
    }
    // The query's pairs come first; queryPairs_ marks where the form's pairs begin, and BodyField
    // relies on that.
    queryPairs_ = pairs_.size();
    if (post_ && form_ && !body_.empty()) {
        // strlen stops at the first NUL, so a form body is split only up to there.
        const size_t length = std::strlen(body_.data());
        if (!Charge(int64_t(length) + 1)) return Fail(503);
        formCopy_.assign(body_.data(), body_.data() + length + 1);
        SplitQuery(formCopy_.data(), '&');
    }
    if (post_ && !boundary_.empty() && !body_.empty()) {
        // The multipart search takes contentLength_ bytes, not strlen, so a binary file with NUL
        // bytes is found whole.
        const MultipartSpan span = FindMultipartPart(body_.data(), size_t(contentLength_), boundary_);
        multipartIncomplete_ = span.incomplete;
        if (span.found) {
            multipartPart_ = body_.data() + span.offset;
            multipartLength_ = static_cast<int32_t>(span.length);
        }
    }
    return true;
}

void HttpRequest::SplitQuery(char* text, char separator) {
    if (!text) return;
    const size_t firstNew = pairs_.size();
    // The text starts in a name. The states that follow are: in a value (current.value set), in a
    // name waiting for '=', and, after a CR or LF, waiting for '?' or the separator to begin the
    // next name.
    HttpPair current{text, nullptr};
    auto complete = [&] {
        // Pairs past kMaxPairs are dropped, though their text is still cut up.
        if (pairs_.size() < size_t(kMaxPairs)) pairs_.push_back(current);
        current = {};
    };
    for (char* p = text; *p;) {
        if (current.value) {
            if (*p == '\r' || *p == '\n') {
                *p++ = '\0';
                complete();
                continue;
            }
            if (*p == separator) {
                *p = '\0';
                complete();
                p = SkipBlanks(p + 1);
                current.name = p;
                continue;
            }
        } else if (!current.name) {
            if (*p == '?' || *p == separator) {
                *p = '\0';
                p = SkipBlanks(p + 1);
                current.name = p;
                continue;
            }
        } else if (*p == '=') {
            *p = '\0';
            // An '=' inside a value stays in it: "a=b=c" gives the name a and the value b=c.
            current.value = p + 1;
        }
        ++p;
    }
    // A name with no '=' never becomes a pair. Example: "a=1&b=x%20y" gives (a, 1) and (b, x y);
    // only the values are URL-decoded, in place.
    if (current.value) complete();
    for (size_t i = firstNew; i < pairs_.size(); ++i) UrlDecode(pairs_[i].value, pairs_[i].value);
}

const HttpPair* HttpRequest::FindPair(const char* name, size_t first) const {
    if (!name) return nullptr;
    for (size_t i = first; i < pairs_.size(); ++i)
        if (pairs_[i].name && std::strcmp(pairs_[i].name, name) == 0) return &pairs_[i];
    return nullptr;
}

std::string_view HttpRequest::BodyField(const char* name) const {
    // A URL-encoded pair wins over a multipart part of the same name.
    if (const HttpPair* pair = FindPair(name, queryPairs_); pair && pair->value) return pair->value;
    if (post_ && !boundary_.empty() && !body_.empty())
        return FindMultipartField(std::string_view(body_.data(), size_t(contentLength_)), boundary_, name);
    return {};
}

int32_t HttpRequest::GetParamInt(const char* name, int32_t def) const {
    const HttpPair* pair = FindPair(name);
    if (!pair) return def;
    // Text that is no number gives 0, not def. The result is clamped to int32_t, so "5000000000"
    // gives INT32_MAX where long has 64 bits.
    const long value = std::strtol(pair->value, nullptr, 10);
    return static_cast<int32_t>(value < INT32_MIN ? INT32_MIN : value > INT32_MAX ? INT32_MAX : value);
}

double HttpRequest::GetParamDouble(const char* name, double def) const {
    const HttpPair* pair = FindPair(name);
    return pair ? std::strtod(pair->value, nullptr) : def;
}

const char* HttpRequest::GetParamString(const char* name, const char* def, bool stripQuotes) {
    const HttpPair* pair = FindPair(name);
    if (!pair) return def;
    char* value = pair->value;
    // The cut at the closing quote stays in the stored value: "ab"cd is given as ab, and a later
    // lookup without stripQuotes gives "ab with its opening quote.
    if (stripQuotes && *value == '"') {
        ++value;
        if (char* quote = std::strchr(value, '"')) *quote = '\0';
    }
    return value;
}

}  // namespace zkf
