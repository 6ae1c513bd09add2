/*
 * Builds and sends the server's HTTP replies through an HttpReplyChannel. Each reply is a status
 * line and headers assembled as text and closed by HeaderEnd, with the body appended or streamed
 * unless the channel is headOnly. Small bodies are joined to their header in one Write, while
 * larger files go out through WriteFile in chunks of at most kDownloadChunk. HTML replies gain the
 * framing headers, and refusals get short pages of their own. Missing files and failed writes are
 * logged through the connection's repeated-line summary when the channel has one, and LoadHttpFile
 * reads a whole web-root file into memory.
 */
#include "framework/http/replies/HttpReplies.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "framework/core/accounts/OperatorAccounts.h"
#include "framework/core/log/RepeatedLineSummary.h"
#include "framework/core/log/ZKFlog.h"
#include "framework/http/replies/HttpLogKinds.h"
#include "framework/http/replies/WebRoot.h"
#include "platform/os/ProgramPath.h"

namespace zkf {

namespace {

// Header and body leave in one write up to this size, so a small reply is one segment.
constexpr size_t kCoalesceLimit = 65536;

// Pages are framed only by this program's own pages: another site's page could show one beneath
// its own and have the operator's clicks land on it.
constexpr char kFramingHeaders[] = "X-Frame-Options: SAMEORIGIN\r\nContent-Security-Policy: frame-ancestors 'self'\r\n";

// One row of the extension table; the extension is stored without its dot and compared with case.
struct ContentTypeEntry {
    const char* extension;
    const char* type;
};

// StaticContentType scans these rows in order and the first equal extension wins, so an extension
// listed twice keeps its first type.
constexpr ContentTypeEntry kContentTypes[] = {
    {"css", "text/css"},          {"html", "text/html"},  {"ico", "image/png"},        {"js", "text/javascript"},
    {"ttf", "font/ttf"},          {"woff", "font/woff"},  {"woff2", "font/woff2"},     {"png", "image/png"},
    {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"}, {"gif", "image/gif"},        {"svg", "image/svg+xml"},
    {"json", "application/json"}, {"txt", "text/plain"},  {"map", "application/json"},
};

// Owns a descriptor from ::open and closes it on every return path; a negative value from a failed
// open is held but never closed. Copies are deleted so one descriptor is never closed twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

// The end of a header block: the connection's fate, then the empty line.
const char* HeaderEnd(const HttpReplyChannel& out) {
    return out.closeAfter ? "Connection: close\r\n\r\n" : "\r\n";
}

// Fills info as a side effect. A missing path, a failed stat and a folder all give false, and the
// senders answer each of these with 404.
bool IsRegularFile(const std::string& path, struct stat& info) {
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Reason phrase for SendProtocolError; a status outside this list gets "Error", so the status line
// keeps its three parts.
const char* StatusText(int status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 408:
            return "Request Timeout";
        case 413:
            return "Content Too Large";
        case 414:
            return "URI Too Long";
        case 431:
            return "Request Header Fields Too Large";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        default:
            return "Error";
    }
}

// Adds the framing headers only when the caller's own extra headers declare HTML, by a plain
// substring search. For example, "Content-Type: text/html; charset=utf-8" matches, while a CSS or
// JPEG type does not.
void AddFramingHeaders(std::string& head, std::string_view headers) {
    if (headers.find("Content-Type: text/html") != std::string_view::npos) head += kFramingHeaders;
}

// Escapes the four characters that could open markup or end a quoted attribute, so the program
// folder can sit inside the page's code element; every other byte passes unchanged.
std::string HtmlEscape(std::string_view text) {
    std::string escaped;
    for (char c : text) {
        if (c == '<')
            escaped += "&lt;";
        else if (c == '>')
            escaped += "&gt;";
        else if (c == '&')
            escaped += "&amp;";
        else if (c == '"')
            escaped += "&quot;";
        else
            escaped += c;
    }
    return escaped;
}

// A page of its own for a refusal the browser would otherwise show as a bare status.
std::string HtmlPage(const char* title, const std::string& paragraphs) {
    return std::string("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>") + title +
           "</title></head><body><h1>" + title + "</h1>" + paragraphs + "</body></html>\n";
}

// A client that goes away mid-reply can do so at will: summarised like the other such lines.
void LogWriteError(const HttpReplyChannel& out, int which) {
    // With a summary, the line is counted under the client's address; without one (as in tests),
    // it goes straight to the log.
    if (out.logLines)
        out.logLines->Write(0, kFailedReplies, out.peer, "HTTP: write error (%d)", which);
    else
        TheLog().Write(0, "HTTP: write error (%d)", which);
}

}  // namespace

void LogMissingResource(const HttpReplyChannel& out, const std::string& file) {
    // The source id comes from the channel, so the line lands in the connection's own log; 0 is
    // the framework's.
    const auto source = static_cast<LogSourceId>(out.LogSource());
    if (out.logLines)
        out.logLines->Write(source, kMissingResources, out.peer, "Missing resource '%s'", file.c_str());
    else
        TheLog().Write(source, "Missing resource '%s'", file.c_str());
}

bool HttpReplyChannel::WriteFile(int fd, int64_t offset, int64_t length) {
    // The buffer is the length clamped to 1..kDownloadChunk. A 10-byte file uses 10 bytes and a 1
    // MiB file uses 262144. A zero length still allocates one byte, though the loop never runs.
    std::vector<char> buffer(size_t(std::clamp<int64_t>(length, 1, int64_t(kDownloadChunk))));
    while (length > 0) {
        // pread leaves the descriptor's own offset untouched and reads no more than remains; for
        // example, 300000 bytes go out as 262144 and then 37856.
        const ssize_t got =
            ::pread(fd, buffer.data(), size_t(std::min<int64_t>(int64_t(buffer.size()), length)), offset);
        // Zero from pread means the file ended before length bytes were read, so a file that
        // shrank fails here just as a read error does.
        if (got <= 0 || !Write(buffer.data(), size_t(got))) return false;
        offset += got;
        length -= got;
    }
    return true;
}

bool SendHttpBody(HttpReplyChannel& out, const void* data, size_t length, std::string_view extraHeaders) {
    // Content-Length announces the full length even for HEAD, where no body follows.
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n";
    head += extraHeaders;
    AddFramingHeaders(head, extraHeaders);
    head += HeaderEnd(out);
    const bool withBody = !out.headOnly && length > 0;
    // Coalescing copies the body into the header string, so a 65536-byte body goes in one write
    // and a 65537-byte body in two.
    if (withBody && length <= kCoalesceLimit) {
        head.append(static_cast<const char*>(data), length);
        if (out.Write(head)) return true;
        LogWriteError(out, 1);
        return false;
    }
    if (!out.Write(head)) {
        LogWriteError(out, 1);
        return false;
    }
    // withBody is false for both HEAD and an empty body; in either case the header alone is the
    // whole reply.
    if (withBody && !out.Write(data, length)) {
        LogWriteError(out, 2);
        return false;
    }
    return true;
}

std::string UnauthorizedPage(bool accountsExist, const std::string& programFolder) {
    if (accountsExist)
        return HtmlPage("Login required", "<p>This page needs a login with an operator account of its level.</p>");
    return HtmlPage(
        "Login required",
        "<p>No operator account exists yet. Stop the program, add one (level 4 or 5 for the remote "
        "panel, the parameters and the restore) with the source tree's <code>scripts/add-account --folder " +
            HtmlEscape(programFolder) + " NAME PASSWORD 4</code>, and start the program again.</p>");
}

std::string TooLargePage(int64_t limit) {
    // Whole mebibytes are shown as such: 67108864 gives "64 MiB", while 1000000 is no multiple of
    // 1048576 and gives "1000000 bytes".
    const std::string most =
        limit % (1 << 20) == 0 ? std::to_string(limit >> 20) + " MiB" : std::to_string(limit) + " bytes";
    return HtmlPage("Too large", "<p>The upload is larger than this program takes: at most " + most +
                                     " (a settings backup holds at most 64 MiB of files). Go back and choose a "
                                     "smaller file.</p>");
}

void SendUnauthorized(HttpReplyChannel& out, bool challenge) {
    const OperatorAccounts& accounts = TheAccounts();
    // Any user or administrator account yields the plain page; only when none exist at all does
    // the page explain how to add one.
    const bool accountsExist =
        accounts.Count(OperatorAccounts::kUsers) + accounts.Count(OperatorAccounts::kAdministrators) > 0;
    const std::string body = UnauthorizedPage(accountsExist, plat::ProgramFolder());
    std::string reply = "HTTP/1.1 401 Unauthorized\r\n";
    // The Basic challenge is optional, so a caller can refuse without making the browser prompt
    // for credentials.
    if (challenge) reply += "WWW-Authenticate: Basic realm=\"Authentication required\"\r\n";
    reply += "Content-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    reply += kFramingHeaders;
    reply += HeaderEnd(out);
    if (!out.headOnly) reply += body;
    out.Write(reply);
}

void SendTooLarge(HttpReplyChannel& out, int64_t limit) {
    // closeAfter is set before anything is written, so the connection ends even if the reply
    // fails; the literal close header below matches this flag.
    out.closeAfter = true;
    const std::string body = TooLargePage(limit);
    std::string reply = "HTTP/1.1 413 Content Too Large\r\nContent-Type: text/html; charset=utf-8\r\n";
    reply += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    reply += kFramingHeaders;
    reply += "Connection: close\r\n\r\n";
    if (!out.headOnly) reply += body;
    out.Write(reply);
}

void SendNotFound(HttpReplyChannel& out) {
    out.Write(std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n") + HeaderEnd(out));
}

void SendInternalError(HttpReplyChannel& out) {
    out.Write(std::string("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n") + HeaderEnd(out));
}

void SendProtocolError(HttpReplyChannel& out, int status) {
    // The flag is set before the write so the caller, which ends the connection, sees it whether
    // or not the write succeeds.
    out.closeAfter = true;
    // A three-digit status with the longest phrase here, the 31 characters of 431's, needs 46
    // bytes, well within 96.
    char line[96];
    std::snprintf(line, sizeof line, "HTTP/1.1 %d %s\r\n", status, StatusText(status));
    out.Write(std::string(line) + "Content-Length: 0\r\nConnection: close\r\n\r\n");
}

void SendRedirect(HttpReplyChannel& out, std::string_view location) {
    // The location is placed into the header line exactly as given.
    out.Write("HTTP/1.1 301 Moved Permanently\r\nLocation: " + std::string(location) + "\r\nContent-Length: 0\r\n" +
              HeaderEnd(out));
}

void SendMethodNotAllowed(HttpReplyChannel& out, std::string_view allow) {
    out.Write("HTTP/1.1 405 Method Not Allowed\r\nAllow: " + std::string(allow) + "\r\nContent-Length: 0\r\n" +
              HeaderEnd(out));
}

void SendFileDownload(HttpReplyChannel& out, const std::string& file, const std::string& downloadName) {
    struct stat info {};
    // A folder or a missing file is logged as a missing resource and answered with 404.
    if (!IsRegularFile(file, info)) {
        LogMissingResource(out, file);
        SendNotFound(out);
        return;
    }
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    // fstat on the open descriptor takes the size from the file actually opened, not from the
    // earlier stat of the path.
    if (fd.Get() < 0 || ::fstat(fd.Get(), &info) != 0) {
        SendInternalError(out);
        return;
    }
    const int64_t size = info.st_size;
    // The name comes from job and log names: it must not end the header line or the quotes.
    std::string shownName = downloadName;
    // Each such character becomes '_'; for example, a"b.log goes out as a_b.log.
    for (char& c : shownName)
        if (c == '"' || c == '\r' || c == '\n' || c == '\\') c = '_';
    char head[512];
    std::snprintf(head, sizeof head,
                  "HTTP/1.1 200 OK\r\nContent-Length: %" PRId64
                  "\r\nCache-Control: max-age=12\r\nContent-Type: application/octet-stream\r\n"
                  "Content-Disposition: attachment; filename=\"%s\"\r\n%s",
                  size, shownName.c_str(), HeaderEnd(out));
    if (!out.Write(std::string_view(head))) {
        LogWriteError(out, 1);
        // After a failed header the connection cannot carry another reply, so it is marked to
        // close.
        out.closeAfter = true;
        return;
    }
    // HEAD stops after the header, which still announces the file's full size.
    if (out.headOnly) return;
    // A job still being received grows while it is sent: the announced size is all that goes out.
    // A file that shrank (or a failed send) leaves the client short of bytes: only a close tells it.
    if (!out.WriteFile(fd.Get(), 0, size)) {
        LogWriteError(out, 2);
        out.closeAfter = true;
    }
}

// Only the text after the last dot counts: "a.min.js" gives text/javascript, while "README", "a."
// and "v1.2/file" (extension "2/file") give null.
const char* StaticContentType(std::string_view path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string_view::npos) return nullptr;
    const std::string_view extension = path.substr(dot + 1);
    for (const ContentTypeEntry& entry : kContentTypes)
        if (extension == entry.extension) return entry.type;
    return nullptr;
}

void SendStaticFile(HttpReplyChannel& out, const std::string& path) {
    struct stat info {};
    if (!IsRegularFile(path, info)) {
        LogMissingResource(out, path);
        SendNotFound(out);
        return;
    }
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0 || ::fstat(fd.Get(), &info) != 0) {
        SendInternalError(out);
        return;
    }
    std::string headers = "Cache-Control: max-age=3600\r\n";
    // An unknown extension sends no Content-Type at all.
    if (const char* type = StaticContentType(path)) headers += std::string("Content-Type: ") + type + "\r\n";
    if (size_t(info.st_size) > kCoalesceLimit) {  // straight from the file: a slow reader holds no copy
        // The same header lines SendHttpBody would build, written here so the body can stream from
        // the descriptor instead of memory.
        std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(info.st_size) + "\r\n" + headers;
        AddFramingHeaders(head, headers);
        head += HeaderEnd(out);
        if (!out.Write(head)) return;
        // A failed or short stream after the header leaves the client with fewer bytes than
        // announced, so only a close ends its wait.
        if (!out.headOnly && !out.WriteFile(fd.Get(), 0, info.st_size)) out.closeAfter = true;
        return;
    }
    // Files up to kCoalesceLimit are read whole into memory and sent through SendHttpBody, joined
    // to their header in one write.
    std::string content(size_t(info.st_size), '\0');
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t got = ::read(fd.Get(), content.data() + done, content.size() - done);
        // A read error or an early end stops the loop. The content is cut to what was read, and
        // SendHttpBody announces that shorter length.
        if (got <= 0) break;
        done += size_t(got);
    }
    content.resize(done);
    SendHttpBody(out, content.data(), content.size(), headers);
}

std::optional<std::string> LoadHttpFile(const char* name) {
    // A null name gives nothing, without any lookup.
    if (!name) return std::nullopt;
    // The leading slash turns the name into a request path, so it goes through Find's safety check
    // and root search like a browser's request.
    std::optional<std::string> path = WebRoot::Find(std::string("/") + name);
    struct stat info {};
    if (!path || !IsRegularFile(*path, info)) return std::nullopt;
    FileDescriptor fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) return std::nullopt;
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
        // Any read error discards what was already read, so a caller never gets part of a file.
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        content.append(buffer, size_t(got));
    }
    return content;
}

}  // namespace zkf
