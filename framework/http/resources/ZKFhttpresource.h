#pragma once
// The base of every web resource: the path it answers, the level it needs, its page builder
// (printf-style appends with an automatic HTML head, JSON writers, Bootstrap markup) and the
// reply settings the server turns into an HTTP reply. One object serves every connection, so the
// server holds the resource's mutex from HandleRequest until the reply has been taken out.
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace zkf {

class HttpRequest;

enum HttpResult : int {
    HTTP_NOT_HANDLED = 0,
    HTTP_REPLY = 1,
    HTTP_UNAUTHORIZED_CHALLENGE = 3,
    HTTP_UNAUTHORIZED = 4,
};

class ZKFhttpresource {
public:
    static constexpr const char* kDefaultTitle = "Brellow";
    static constexpr size_t kMaxReplyFile = 255;
    static constexpr size_t kMaxDownloadName = 31;

    // Joins the resource table in construction order; leaves it when destroyed.
    ZKFhttpresource();
    virtual ~ZKFhttpresource();
    ZKFhttpresource(const ZKFhttpresource&) = delete;
    ZKFhttpresource& operator=(const ZKFhttpresource&) = delete;

    virtual HttpResult HandleRequest(HttpRequest* request);
    // Whether the request would change the machine (accounts, parameters, the panel): the server
    // refuses such a request when a page of another site sent it.
    virtual bool ChangesState(const HttpRequest& request) const;
    // Whether a POST's body means anything to the resource: the server reads (and holds) a body
    // only for one that does, and reads any other past.
    virtual bool TakesBody() const { return false; }

    // path is kept, not copied; a trailing '*' makes it a prefix.
    void SetPath(const char* path, int level, bool secondPassOnly);
    bool Matches(std::string_view url, int pass) const;
    // Empties the page and the head texts and clears the JSON state and the reply file; the reply
    // settings go back to their defaults (an HTML page).
    void Reset();

    // ---- page builder ----
    void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void VPrintf(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
    void Append(std::string_view text);
    void EndHtml();
    // Both texts are kept, not copied.
    void SetContentType(const char* type, const char* disposition = nullptr);
    void SetBody(const void* data, size_t length);
    void SetFileReply(const char* file, const char* downloadName);
    void SetHead(const char* text);
    void SetTitle(const char* text);
    void SetStyle(const char* text);
    void SetScript(const char* text);

    // ---- JSON writers; names and string values are escaped here ----
    void JsonBegin();
    void JsonEnd();
    void JsonString(const char* name, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void JsonInt(const char* name, int32_t value);
    // A name opens an array, null closes the open one.
    void JsonArray(const char* name);
    void JsonArrayString(const char* text);
    void JsonArrayInt(int32_t value);
    void JsonArrayDouble(double value);

    // ---- Bootstrap markup; a null first argument writes the closing markup ----
    void HtmlBody(const char* id, const char* containerSuffix = nullptr);
    void HtmlNavbar(const char* title, const char* glyph = nullptr, const char* formAttributes = nullptr);
    void HtmlPanel(const char* title, const char* glyph = nullptr);
    void HtmlTablePanel(const char* title, const char* glyph = nullptr);
    void HtmlTableRow(const char* label, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void HtmlAlert(const char* kind, const char* strongText, const char* text);

    // ---- what the server reads ----
    struct Reply {
        std::string body;
        std::string contentType;
        std::string disposition;
        std::string file;  // when not empty the reply is this file as an attachment
        std::string downloadName;
    };
    // Moves the reply out, so it can be sent after the resource is released.
    Reply TakeReply();
    std::mutex& Mutex() { return mutex_; }
    int RequiredLevel() const { return requiredLevel_; }
    const char* Path() const { return path_; }
    const std::string& Page() const { return page_; }
    const char* ContentType() const { return contentType_; }

private:
    static constexpr int kMaxDepth = 5;

    void BeginPage();
    std::string_view Separator() const { return comma_ ? ",\r\n" : ""; }
    void ArrayElementPrefix();

    int requiredLevel_ = 0;
    std::string page_;
    bool pageStarted_ = false;
    std::string replyFile_;
    std::string downloadName_;
    const char* contentType_ = "text/html";
    const char* disposition_ = nullptr;
    bool htmlMode_ = true;
    bool xmlMode_ = false;
    bool firstElement_[kMaxDepth] = {};
    bool comma_ = false;
    int depth_ = 0;
    const char* path_ = "";
    size_t compareLength_ = 0;
    bool prefix_ = false;
    bool secondPassOnly_ = false;
    std::mutex mutex_;
    std::string head_;
    std::string title_;
    std::string style_;
    std::string script_;
    bool hasHead_ = false;
};

// Holds a resource from before HandleRequest until its reply has been taken; the release resets
// it, also when the handler throws.
class HttpResourceLock {
public:
    explicit HttpResourceLock(ZKFhttpresource& resource) : resource_(resource) { resource_.Mutex().lock(); }
    ~HttpResourceLock() {
        resource_.Reset();
        resource_.Mutex().unlock();
    }
    HttpResourceLock(const HttpResourceLock&) = delete;
    HttpResourceLock& operator=(const HttpResourceLock&) = delete;

private:
    ZKFhttpresource& resource_;
};

}  // namespace zkf
