#pragma once
// One HTTP request as the server and the resources see it. One record lives on each connection
// and is refilled for every request; the pairs and the multipart part point into buffers the
// record owns and stay valid until the next parse.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/http/request/HttpBodyBudget.h"
#include "framework/http/request/HttpReader.h"
#include "framework/http/request/MappedAllocator.h"

namespace zkf {

struct HttpPair {
    char* name = nullptr;
    char* value = nullptr;
};

class HttpRequest {
public:
    // Limits of the record (texts without their terminator).
    static constexpr size_t kMaxMethod = 19;
    static constexpr size_t kMaxUrl = 2047;
    static constexpr size_t kMaxLine = 2047;
    static constexpr size_t kMaxHeaderBytes = 8192;
    static constexpr size_t kMaxUser = 63;
    static constexpr size_t kMaxBoundary = 127;
    static constexpr size_t kMaxCredentials = 127;
    static constexpr int kMaxPairs = 512;
    static constexpr int64_t kDefaultUploadCap = 64ll << 20;

    HttpRequest() = default;
    ~HttpRequest() { ReleaseBuffers(); }
    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;

    const char* Method() const { return method_.c_str(); }
    const char* Url() const { return url_.c_str(); }
    const char* User() const { return user_.c_str(); }
    int Level() const { return level_; }
    void SetLevel(int level) { level_ = static_cast<int8_t>(level); }
    bool IsPost() const { return post_; }
    bool IsHead() const { return head_; }
    // HTTP/1.0, or "Connection: close": the connection ends after the reply.
    bool WantsClose() const { return wantsClose_; }
    // The Host, Origin and Referer headers as sent; empty when absent.
    const std::string& Host() const { return host_; }
    const std::string& Origin() const { return origin_; }
    const std::string& Referer() const { return referer_; }
    // "X-Requested-With": another site's page cannot send it without a preflight the server refuses.
    const std::string& RequestedWith() const { return requestedWith_; }

    // The body of a POST, NUL-terminated; null for other methods.
    const char* Body() const { return body_.empty() ? nullptr : body_.data(); }
    int32_t ContentLength() const { return contentLength_; }
    const char* Boundary() const { return boundary_.c_str(); }
    const char* MultipartPart() const { return multipartPart_; }
    int32_t MultipartPartLength() const { return multipartLength_; }
    // A multipart body that is cut or malformed: no part of it is offered.
    bool MultipartIncomplete() const { return multipartIncomplete_; }

    int PairCount() const { return static_cast<int>(pairs_.size()); }
    const HttpPair& Pair(int index) const { return pairs_[size_t(index)]; }
    // The first pair with exactly this name (case-sensitive) decides; the default when none has it.
    int32_t GetParamInt(const char* name, int32_t def) const;
    double GetParamDouble(const char* name, double def) const;
    // With stripQuotes a value beginning with '"' is given from the next character up to the next '"'
    // (the value is cut there in place).
    const char* GetParamString(const char* name, const char* def, bool stripQuotes = false);
    bool HasParam(const char* name) const { return FindPair(name) != nullptr; }
    // A field of the body alone (a URL-encoded form's pair, or a multipart form's part), never of
    // the query: what a link can carry stays in histories and Referer headers. Empty when absent.
    std::string_view BodyField(const char* name) const;

    // Appends the pairs of text (split at separator) to the pairs; text is cut up in place and
    // must live as long as the pairs.
    void SplitQuery(char* text, char separator);

    // The relay needs the header of a forwarded request as received (its body is streamed); a
    // local request keeps no raw copy.
    void SetKeepRaw(bool keep) { keepRaw_ = keep; }
    const char* RawCopy() const { return raw_.data(); }
    int32_t RawLength() const { return static_cast<int32_t>(raw_.size()); }

    // Set by the server: decides after the header whether the request is relayed. The body of a
    // relayed request is left in the reader for the relay to stream (PendingBody bytes).
    std::function<bool(std::string_view url)> forwardTest;
    bool Forwarded() const { return forwarded_; }
    int64_t PendingBody() const { return pendingBody_; }
    bool ExpectsContinue() const { return expectContinue_; }

    // Bodies of local requests above this size are refused (413).
    void SetUploadCap(int64_t bytes) { uploadCap_ = bytes; }
    int64_t UploadCap() const { return uploadCap_; }
    // Shared by the connections of one server: a body that would take it above its bound is
    // refused (503). Must outlive the request.
    void SetBodyBudget(HttpBodyBudget* budget) { budget_ = budget; }
    // Set by the server: asked after the header of a local POST, before any byte of its body is
    // read; a status other than 0 refuses the request with it (a level too low for the resource).
    std::function<int(const HttpRequest&)> admitBody;
    // Frees the body, the raw copy and the pairs' texts (the pairs go too); the URL and the
    // header fields stay. The server calls it once a request has been answered.
    void ReleaseBuffers();
    // The status to answer when the last parse failed on a malformed request (400, 413, 414, 431,
    // 501), a body refused by admitBody, or a full body budget (503); 0 when the peer closed or a
    // receive failed or timed out.
    int FailureStatus() const { return failureStatus_; }

    // Reads one request. False when the peer closed, a receive failed, or the request broke a
    // rule (FailureStatus then says how to answer before the connection ends).
    friend bool ParseHttpRequest(HttpRequest& request, HttpReader& reader);
    // The header alone, up to the decision whether the request is relayed; the body (if any) is
    // then taken with the calls below by a caller that reads it itself.
    friend bool ParseHttpHeader(HttpRequest& request, HttpReader& reader);

    // The body length the header announced (0 without one).
    int64_t AnnouncedLength() const { return announcedLength_; }
    // Before a local POST's body: 413 when it is above the upload cap (a form body counts twice, as
    // its pairs are a copy), 503 when the budget has no room for its first piece, else 0.
    int BeginBody();
    // The body's next bytes; false (503) when the budget has no room for them.
    bool AppendBody(const char* data, size_t length);
    // The body is whole (or there is none to keep): the pairs of the query and the form.
    bool EndBody();
    // Bytes of the body still to come.
    int64_t BodyMissing() const { return int64_t(contentLength_) - int64_t(body_.size()); }

private:
    struct Header;
    void Clear();
    bool Fail(int status);
    bool ReadHeader(HttpReader& reader);
    bool ReadRequestLine(HttpReader& reader, std::string& line);
    bool TakeRequestLine(const std::string& line);
    bool TakeHeaderLine(const std::string& line);
    void TakeCredentials(std::string_view value);
    bool TakeContentType(std::string_view value);
    bool ReadBody(HttpReader& reader);
    bool ReceiveBody(HttpReader& reader);
    bool GrowBody(size_t capacity);
    bool Charge(int64_t bytes);
    bool SplitPairs();
    const HttpPair* FindPair(const char* name, size_t first = 0) const;

    std::unique_ptr<char[]> queryCopy_;
    using Buffer = std::vector<char, MappedAllocator<char>>;
    Buffer formCopy_;
    Buffer body_;
    int32_t contentLength_ = 0;
    std::string boundary_;
    std::vector<HttpPair> pairs_;
    size_t queryPairs_ = 0;  // the query's pairs come first
    const char* multipartPart_ = nullptr;
    int32_t multipartLength_ = 0;
    bool multipartIncomplete_ = false;
    std::string method_;
    std::string url_;
    std::string user_;
    std::string host_;
    std::string origin_;
    std::string referer_;
    std::string requestedWith_;
    int8_t level_ = 0;
    bool keepRaw_ = false;
    std::string raw_;

    bool post_ = false;
    bool head_ = false;
    bool form_ = false;
    bool wantsClose_ = false;
    bool expectContinue_ = false;
    bool forwarded_ = false;
    bool transferEncoding_ = false;
    bool sawContentLength_ = false;
    int64_t announcedLength_ = 0;
    int64_t pendingBody_ = 0;
    int64_t uploadCap_ = kDefaultUploadCap;
    HttpBodyBudget* budget_ = nullptr;
    int64_t charged_ = 0;  // taken from the budget for the body and the form copy
    int failureStatus_ = 0;
};

bool ParseHttpRequest(HttpRequest& request, HttpReader& reader);
bool ParseHttpHeader(HttpRequest& request, HttpReader& reader);

}  // namespace zkf
