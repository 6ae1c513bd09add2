/*
 * Implements the resource base: construction and destruction join and leave the global table,
 * SetPath and Matches choose the requests a resource answers, and the builder methods append to
 * one page string. The first Append calls BeginPage, which writes an HTML head or an XML
 * declaration according to the mode the reply setters left, so the content type and head texts
 * must be set before anything is appended. The JSON and Bootstrap helpers all go through Append
 * and Printf. TakeReply moves the page out, and Reset returns every field to its default for the
 * next request.
 */
#include "framework/http/resources/ZKFhttpresource.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "framework/http/page/HttpEscape.h"
#include "framework/http/resources/HttpResourceTable.h"

namespace zkf {

namespace {

// Capacity reserved when a page starts, so small pages grow without repeated reallocation.
constexpr size_t kPageStep = 32768;

const char kDefaultHead[] =
    "<!DOCTYPE HTML>\r\n"
    "<html><head>\r\n"
    "<meta http-equiv=\"content-type\" content=\"text/html;charset=UTF-8\">\r\n"
    "<meta http-equiv=\"cache-control\" content=\"no-cache\">\r\n"
    "<meta http-equiv=\"pragma\" content=\"no-cache\">\r\n"
    "<link rel=\"stylesheet\" href=\"css/bootstrap.min.css\">\r\n"
    "<link rel=\"stylesheet\" href=\"css/bootstrap-theme.min.css\">\r\n"
    "<script src=\"js/jquery-3.3.1.min.js\"></script>\r\n"
    "<script src=\"js/bootstrap.min.js\"></script>";

// Formats into a 512-byte stack buffer first. A longer result, say 600 characters, is formatted
// again into a 601-byte string and trimmed to 600. A negative vsnprintf result gives an empty
// string.
std::string Format(const char* format, va_list args) {
    va_list copy;
    // The list is read twice on the long path, so the first pass uses a copy.
    va_copy(copy, args);
    char small[512];
    const int length = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (length < 0) return {};
    if (size_t(length) < sizeof small) return std::string(small, size_t(length));
    std::string text(size_t(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(size_t(length));
    return text;
}

// A null glyph writes no icon span.
std::string Glyph(const char* glyph) {
    if (!glyph) return {};
    return std::string("<span class=\"glyphicon glyphicon-") + glyph + "\"></span>";
}

}  // namespace

// Registers before any derived constructor runs. Only the pointer is stored, so the table sees the
// object from here until the destructor.
ZKFhttpresource::ZKFhttpresource() {
    TheHttpResourceTable().Register(this);
}

ZKFhttpresource::~ZKFhttpresource() {
    TheHttpResourceTable().Unregister(this);
}

bool ZKFhttpresource::ChangesState(const HttpRequest&) const {
    return false;
}

HttpResult ZKFhttpresource::HandleRequest(HttpRequest*) {
    return HTTP_NOT_HANDLED;
}

void ZKFhttpresource::SetPath(const char* path, int level, bool secondPassOnly) {
    path_ = path ? path : "";
    requiredLevel_ = level;
    secondPassOnly_ = secondPassOnly;
    compareLength_ = std::strlen(path_);
    prefix_ = compareLength_ > 0 && path_[compareLength_ - 1] == '*';
    if (prefix_) --compareLength_;
}

bool ZKFhttpresource::Matches(std::string_view url, int pass) const {
    // Pass 0 skips resources set for the second pass only.
    if (pass == 0 && secondPassOnly_) return false;
    const std::string_view path(path_, compareLength_);
    if (prefix_) return url.substr(0, compareLength_) == path;
    // An exact path ignores the query: "/status?x=1" matches "/status", and "/status/x" does not.
    return url.substr(0, url.find('?')) == path;
}

void ZKFhttpresource::Reset() {
    page_.clear();
    // shrink_to_fit releases a large page's memory instead of keeping it for the resource's life.
    page_.shrink_to_fit();
    pageStarted_ = false;
    head_.clear();
    title_.clear();
    style_.clear();
    script_.clear();
    hasHead_ = false;
    comma_ = false;
    depth_ = 0;
    std::memset(firstElement_, 0, sizeof firstElement_);
    replyFile_.clear();
    downloadName_.clear();
    // A later reply of this resource must not go out with the last one's type.
    contentType_ = "text/html";
    disposition_ = nullptr;
    htmlMode_ = true;
    xmlMode_ = false;
}

ZKFhttpresource::Reply ZKFhttpresource::TakeReply() {
    Reply reply;
    // Swapping leaves page_ empty without copying the body. A null content type becomes an empty
    // string.
    reply.body.swap(page_);
    reply.contentType = contentType_ ? contentType_ : "";
    if (disposition_) reply.disposition = disposition_;
    reply.file = replyFile_;
    reply.downloadName = downloadName_;
    return reply;
}

// ---- page builder ----

void ZKFhttpresource::BeginPage() {
    // Only the first append of a reply writes the head.
    if (pageStarted_) return;
    pageStarted_ = true;
    page_.reserve(kPageStep);
    if (htmlMode_) {
        // A head set with SetHead replaces the whole default head. The title, style and script are
        // added after either head.
        page_ += hasHead_ ? head_ : std::string(kDefaultHead);
        page_ += "\r\n<title>";
        page_ += title_.empty() ? kDefaultTitle : title_;
        page_ += "</title>\r\n";
        if (!style_.empty()) page_ += "<style>\r\n" + style_ + "\r\n</style>\r\n";
        if (!script_.empty()) page_ += "<script>\r\n" + script_ + "\r\n</script>\r\n";
        page_ += "</head>\r\n";
    } else if (xmlMode_) {
        page_ += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
    }
}

void ZKFhttpresource::Append(std::string_view text) {
    BeginPage();
    page_ += text;
}

// A null format prints nothing.
void ZKFhttpresource::VPrintf(const char* format, va_list args) {
    Append(Format(format ? format : "", args));
}

void ZKFhttpresource::Printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    VPrintf(format, args);
    va_end(args);
}

void ZKFhttpresource::EndHtml() {
    // Only HTML pages get the closing tag, so JSON and other bodies are left as they are.
    if (htmlMode_) Append("</html>\r\n");
}

void ZKFhttpresource::SetContentType(const char* type, const char* disposition) {
    contentType_ = type;
    disposition_ = disposition;
    htmlMode_ = false;
    // Any type containing "xml", such as "application/xml", makes BeginPage write an XML
    // declaration. Every other non-HTML type gets no preamble.
    xmlMode_ = type && std::strstr(type, "xml") != nullptr;
}

void ZKFhttpresource::SetBody(const void* data, size_t length) {
    page_.assign(static_cast<const char*>(data), length);
    // Marked as started so that a later Append adds to the body without a head.
    pageStarted_ = true;
    htmlMode_ = false;
    // A body replaces any file reply set before it.
    replyFile_.clear();
}

void ZKFhttpresource::SetFileReply(const char* file, const char* downloadName) {
    // Truncated to 255 and 31 characters. A null argument becomes empty.
    replyFile_ = std::string(file ? file : "").substr(0, kMaxReplyFile);
    downloadName_ = std::string(downloadName ? downloadName : "").substr(0, kMaxDownloadName);
    htmlMode_ = false;
    xmlMode_ = false;
}

void ZKFhttpresource::SetHead(const char* text) {
    head_ = text ? text : "";
    // A null text returns to the default head, while an empty text writes no head lines at all.
    hasHead_ = text != nullptr;
}

void ZKFhttpresource::SetTitle(const char* text) {
    title_ = text ? text : "";
}

void ZKFhttpresource::SetStyle(const char* text) {
    style_ = text ? text : "";
}

void ZKFhttpresource::SetScript(const char* text) {
    script_ = text ? text : "";
}

// ---- JSON ----

void ZKFhttpresource::JsonBegin() {
    // Setting JSON before the first append keeps the HTML head out. Called after other output, it
    // only appends.
    SetContentType("application/json", nullptr);
    // The separator lets this object follow an earlier member.
    Append(std::string(Separator()) + "{\r\n");
    comma_ = false;
}

void ZKFhttpresource::JsonEnd() {
    Append("\r\n}\r\n");
}

void ZKFhttpresource::JsonString(const char* name, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string value = Format(format ? format : "", args);
    va_end(args);
    // Example: name "a" with "%d" and 7, after an earlier member, appends ",\r\n\"a\": \"7\"".
    Append(std::string(Separator()) + "\"" + JsonEscape(name ? name : "") + "\": \"" + JsonEscape(value) + "\"");
    comma_ = true;
}

void ZKFhttpresource::JsonInt(const char* name, int32_t value) {
    Append(std::string(Separator()) + "\"" + JsonEscape(name ? name : "") + "\": " + std::to_string(value));
    comma_ = true;
}

void ZKFhttpresource::JsonArray(const char* name) {
    if (name) {
        Append(std::string(Separator()) + "\"" + JsonEscape(name) + "\": [\r\n");
        // Depth stops at kMaxDepth - 1, so arrays nested deeper share the flag of that last level.
        if (depth_ < kMaxDepth - 1) ++depth_;
        // The first element of the new array gets no leading comma.
        firstElement_[depth_] = true;
        comma_ = false;
    } else {
        Append("\r\n]\r\n");
        if (depth_ > 0) --depth_;
        // The closed array counts as a member, so the next member gets a comma.
        comma_ = true;
    }
}

void ZKFhttpresource::ArrayElementPrefix() {
    // Elements after the first get a comma before their line break.
    Append(firstElement_[depth_] ? "\r\n" : ",\r\n");
    firstElement_[depth_] = false;
}

void ZKFhttpresource::JsonArrayString(const char* text) {
    ArrayElementPrefix();
    Append("\"" + JsonEscape(text ? text : "") + "\"");
}

void ZKFhttpresource::JsonArrayInt(int32_t value) {
    ArrayElementPrefix();
    Append(std::to_string(value));
}

void ZKFhttpresource::JsonArrayDouble(double value) {
    ArrayElementPrefix();
    if (!std::isfinite(value)) {
        Append("null");  // JSON has no spelling for infinities and NaN
        return;
    }
    // %lf writes six decimals, so 1.5 becomes "1.500000".
    Printf("%lf", value);
}

// ---- markup ----

void ZKFhttpresource::HtmlBody(const char* id, const char* containerSuffix) {
    // A null id closes the container div and the body opened by a named call.
    if (!id) {
        Append("</div>\r\n</body>\r\n");
        return;
    }
    // Example: the suffix "fluid" gives the class "container-fluid".
    if (containerSuffix)
        Printf("<body>\r\n<div id=\"%s\" class=\"container-%s\">\r\n", id, containerSuffix);
    else
        Printf("<body>\r\n<div id=\"%s\" class=\"container\">\r\n", id);
}

void ZKFhttpresource::HtmlNavbar(const char* title, const char* glyph, const char* formAttributes) {
    if (!title) {
        // Closes the form and the two divs left open by the named call.
        Append("</form></div></div>\r\n");
        return;
    }
    Append(
        "<br><div class=\"navbar navbar-default\" style=\"background: linear-gradient(rgb(223,242,250), "
        "rgb(179,223,243)); border-color: rgb(143,208,236);\">\r\n"
        "   <div class=\"container-fluid\">\r\n"
        "       <div class=\"navbar-header\">\r\n"
        "            <span class=\"navbar-brand\" style=\"color: rgb(49,112,143);\">");
    Append(Glyph(glyph));
    Printf("&nbsp;%s</span>\r\n</div>\r\n", title);
    // formAttributes goes into the form tag as given.
    Printf("<form class=\"navbar-form navbar-right form-inline\" %s>\r\n", formAttributes ? formAttributes : "");
}

void ZKFhttpresource::HtmlPanel(const char* title, const char* glyph) {
    if (!title) {
        Append("</div>\r\n");
        return;
    }
    Append("<div class=\"panel panel-default\">\r\n<div class=\"panel-heading\">" + Glyph(glyph));
    Printf("&nbsp;%s</div>\r\n", title);
}

void ZKFhttpresource::HtmlTablePanel(const char* title, const char* glyph) {
    if (!title) {
        // Closes the table and the panel div.
        Append("</table>\r\n</div>\r\n");
        return;
    }
    HtmlPanel(title, glyph);
    Append("<table class=\"table\">\r\n");
}

void ZKFhttpresource::HtmlTableRow(const char* label, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The value is formatted first, so the row is written by one Printf of plain strings.
    const std::string value = Format(format ? format : "", args);
    va_end(args);
    Printf("<tr><td class=\"text-right\"><strong>%s</strong></td><td class=\"text-left\">%s</td></tr>\r\n",
           label ? label : "", value.c_str());
}

void ZKFhttpresource::HtmlAlert(const char* kind, const char* strongText, const char* text) {
    // Null arguments print as empty text.
    Printf("<br><div class=\"alert alert-%s\"><strong>%s</strong> %s</div>\r\n", kind ? kind : "",
           strongText ? strongText : "", text ? text : "");
}

}  // namespace zkf
