/*
 * Forwards requests to the configured target server over a socket that persists between requests,
 * and copies each reply back to the client's reply channel. Relay first makes sure the socket is
 * usable. SendRequest then writes the request's raw header and streams its body from the client
 * reader. ReadHead parses each reply header into a ReplyHead, and CopyExact, CopyChunked or
 * CopyUntilClose carries the body. Because socket_ and reader_ outlive one call, Drop runs
 * whenever a reply was not consumed exactly, so leftover bytes are never taken for the next reply;
 * the Outcome tells the caller whether the client connection may carry another request.
 */
#include "framework/http/server/HttpRelay.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "framework/http/replies/HttpReplies.h"
#include "framework/http/replies/HttpReplyChannel.h"
#include "framework/http/request/HttpRequest.h"

namespace zkf {

namespace {

// Size of the one piece read and written at a time, for request bodies and reply bodies alike.
constexpr size_t kCopyBuffer = 16384;
// Caps the 1xx replies passed on before a final one, so a target cannot keep the loop going
// forever.
constexpr int kMaxInterimReplies = 16;

// Case-insensitive prefix test; with equal sizes it is a case-insensitive equality, as the
// header-name checks use it.
bool StartsWithText(std::string_view text, std::string_view start) {
    return text.size() >= start.size() && strncasecmp(text.data(), start.data(), start.size()) == 0;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Splits a comma list and compares each trimmed item whole, so "Upgrade, Keep-Alive" contains
// "keep-alive" but "keep-alived" does not.
bool ContainsToken(std::string_view list, std::string_view token) {
    while (!list.empty()) {
        const size_t comma = list.find(',');
        const std::string_view item = Trim(list.substr(0, comma));
        if (item.size() == token.size() && StartsWithText(item, token)) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace

// One reply header from the target: its text is forwarded to the client verbatim, and its fields
// decide how the body that follows is framed.
struct HttpRelay::ReplyHead {
    std::string text;  // every line re-terminated with CR LF, the empty line included
    int status = 0;
    bool http10 = false;
    bool chunked = false;
    bool close = false;
    bool keepAlive = false;
    std::optional<int64_t> contentLength;
    bool badLength = false;

    // Takes the three characters after the first blank, so "HTTP/1.1 204 No Content" gives 204; a
    // line with no blank leaves status 0.
    void TakeStatusLine(std::string_view line) {
        http10 = StartsWithText(line, "HTTP/1.0");
        const size_t blank = line.find(' ');
        if (blank != std::string_view::npos) status = std::atoi(std::string(line.substr(blank + 1, 3)).c_str());
    }

    void TakeHeaderLine(std::string_view line) {
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) return;
        const std::string_view name = Trim(line.substr(0, colon));
        const std::string_view value = Trim(line.substr(colon + 1));
        if (name.size() == 14 && StartsWithText(name, "Content-Length")) {
            char* end = nullptr;
            const std::string digits(value);
            const long long length = std::strtoll(digits.c_str(), &end, 10);
            // A value with trailing junk, a negative value, or a second Content-Length that
            // disagrees with the first (10 then 12) marks the head bad; an equal repeat is
            // accepted.
            if (digits.empty() || *end != '\0' || length < 0 || (contentLength && *contentLength != length))
                badLength = true;
            else
                contentLength = length;
        } else if (name.size() == 17 && StartsWithText(name, "Transfer-Encoding")) {
            chunked = ContainsToken(value, "chunked");
        } else if (name.size() == 10 && StartsWithText(name, "Connection")) {
            close = close || ContainsToken(value, "close");
            keepAlive = keepAlive || ContainsToken(value, "keep-alive");
        }
    }
};

// Both timeouts apply to every send and receive on the target socket, so a silent target cannot
// hold a serving thread indefinitely.
HttpRelay::HttpRelay(const HttpForward& forward, const HttpServerLimits& limits) : forward_(forward), limits_(limits) {
    socket_.SetReceiveTimeout(limits_.forwardTimeoutMs);
    socket_.SetSendTimeout(limits_.forwardTimeoutMs);
}

HttpRelay::~HttpRelay() {
    if (socket_.IsConnected()) socket_.Disconnect();
}

// Clears the reader too: bytes buffered from an abandoned reply must not be read as the start of
// the next one.
void HttpRelay::Drop() {
    if (socket_.IsConnected()) socket_.Disconnect();
    reader_.Clear();
}

// A socket the target closed since the last reply (or that holds stray bytes) is replaced.
bool HttpRelay::EnsureConnected() {
    // Buffered bytes before a request has been sent can only be leftovers, so such a socket is not
    // reused.
    if (socket_.IsConnected() && !reader_.HasBuffered() && !PeerHasClosed(socket_.Handle())) return true;
    Drop();
    return socket_.Connect("HTTP-Fwd", forward_.host, static_cast<uint16_t>(forward_.port),
                           limits_.forwardConnectSeconds, false);
}

HttpRelay::Outcome HttpRelay::Relay(HttpRequest& request, HttpReader& client, HttpReplyChannel& out) {
    // A target that cannot be reached is answered as a 404, and the client connection stays
    // usable.
    if (!EnsureConnected()) {
        // The client's body must still be read past before its next request.
        if (request.PendingBody() > 0 && !client.Skip(request.PendingBody())) return Outcome::kClose;
        SendNotFound(out);
        return Outcome::kKeepOpen;
    }
    // Set by SendRequest when the client itself failed, which decides between closing the client
    // and answering it.
    bool clientBroken = false;
    if (!SendRequest(request, client, out, clientBroken)) {
        Drop();
        if (clientBroken) return Outcome::kClose;
        SendNotFound(out);
        return Outcome::kKeepOpen;
    }
    for (int interim = 0;; ++interim) {
        bool nothingReceived = false;
        std::optional<ReplyHead> head = ReadHead(nothingReceived);
        if (!head) {
            Drop();
            // Once part of a head arrived or an interim reply went out, the client has already
            // seen something, so a clean 404 is no longer possible.
            if (!nothingReceived || interim > 0) return Outcome::kClose;
            SendNotFound(out);  // not a byte of an answer: as for a target that cannot be reached
            return Outcome::kKeepOpen;
        }
        if (head->badLength) {
            Drop();
            return Outcome::kClose;
        }
        if (!out.Write(head->text)) {
            Drop();
            return Outcome::kClose;
        }
        // 101 counts as final here; every other 1xx is forwarded and the next head is read.
        const bool interimReply = head->status >= 100 && head->status < 200 && head->status != 101;
        if (interimReply) {
            if (interim >= kMaxInterimReplies) {
                Drop();
                return Outcome::kClose;
            }
            continue;
        }
        bool complete = true;
        bool closeDelimited = false;
        // HEAD replies, 204 and 304 never carry a body, whatever their headers announce.
        const bool noBody = request.IsHead() || head->status == 204 || head->status == 304;
        if (noBody) {
        } else if (head->chunked) {
            complete = CopyChunked(out);
        } else if (head->contentLength) {
            complete = CopyExact(*head->contentLength, out);
        } else {
            closeDelimited = true;
            CopyUntilClose(out);
        }
        // A close-delimited body leaves the target socket at its end, and an incomplete one leaves
        // the client's reply cut short, so both end the client connection too.
        if (!complete || closeDelimited) {
            Drop();
            return Outcome::kClose;
        }
        // The client stays open either way; only the target socket is dropped when the target
        // asked to close or spoke HTTP/1.0 without keep-alive.
        if (head->close || (head->http10 && !head->keepAlive)) Drop();
        return Outcome::kKeepOpen;
    }
}

bool HttpRelay::SendRequest(HttpRequest& request, HttpReader& client, HttpReplyChannel& out, bool& clientBroken) {
    const int32_t rawLength = request.RawLength();
    // If even the header fails, the client's body is still read past so its next request starts in
    // step.
    if (socket_.Send(request.RawCopy(), rawLength) != rawLength) {
        clientBroken = request.PendingBody() > 0 && !client.Skip(request.PendingBody());
        return false;
    }
    int64_t remaining = request.PendingBody();
    // 100 Continue goes out only when the client has not yet sent any body bytes, meaning it is
    // waiting for permission.
    if (remaining > 0 && request.ExpectsContinue() && !client.HasBuffered())
        out.Write(std::string_view("HTTP/1.1 100 Continue\r\n\r\n"));
    std::vector<char> buffer(kCopyBuffer);
    bool targetOk = true;
    while (remaining > 0) {
        const int32_t got = client.ReadUpTo(buffer.data(), int32_t(std::min<int64_t>(remaining, int64_t(kCopyBuffer))));
        if (got <= 0) {
            clientBroken = true;
            return false;
        }
        remaining -= got;
        // Once the target failed the rest of the body is still read, so the client stays in step.
        if (targetOk && socket_.Send(buffer.data(), got) != got) targetOk = false;
    }
    return targetOk;
}

// Reads lines up to the empty one; nothingReceived becomes true only when the very first line
// fails.
std::optional<HttpRelay::ReplyHead> HttpRelay::ReadHead(bool& nothingReceived) {
    ReplyHead head;
    std::string line;
    nothingReceived = false;
    for (bool first = true;; first = false) {
        if (reader_.ReadLine(line, kMaxLine, nullptr) != HttpReader::LineResult::kLine) {
            nothingReceived = first;
            return std::nullopt;
        }
        head.text += line;
        head.text += "\r\n";
        // A head grown beyond kMaxHead fails with nothingReceived false, so Relay closes the
        // client.
        if (head.text.size() > kMaxHead) return std::nullopt;
        if (first) {
            head.TakeStatusLine(line);
            continue;
        }
        if (line.empty()) return head;
        head.TakeHeaderLine(line);
    }
}

// Fails on the target's end of data or on a broken client channel before count bytes pass.
bool HttpRelay::CopyExact(int64_t count, HttpReplyChannel& out) {
    std::vector<char> buffer(kCopyBuffer);
    while (count > 0) {
        const int32_t got = reader_.ReadUpTo(buffer.data(), int32_t(std::min<int64_t>(count, int64_t(kCopyBuffer))));
        if (got <= 0) return false;
        if (!out.Write(buffer.data(), size_t(got))) return false;
        count -= got;
    }
    return true;
}

// Chunk framing goes out as it came, up to the last chunk and its trailers.
bool HttpRelay::CopyChunked(HttpReplyChannel& out) {
    std::string line;
    for (;;) {
        if (reader_.ReadLine(line, kMaxLine, nullptr) != HttpReader::LineResult::kLine) return false;
        char* end = nullptr;
        const long long size = std::strtoll(line.c_str(), &end, 16);
        // The size must be hex digits followed by nothing, a ';' extension or a blank: "1a;x"
        // gives 26, and "zz" fails.
        if (end == line.c_str() || size < 0 || (*end != '\0' && *end != ';' && *end != ' ')) return false;
        if (!out.Write(line + "\r\n")) return false;
        if (size == 0) break;
        if (!CopyExact(size, out)) return false;
        // Each chunk's data must end with an empty line; anything else means the framing is lost.
        if (reader_.ReadLine(line, kMaxLine, nullptr) != HttpReader::LineResult::kLine || !line.empty()) return false;
        if (!out.Write(std::string_view("\r\n"))) return false;
    }
    for (;;) {  // trailers, up to the empty line
        if (reader_.ReadLine(line, kMaxLine, nullptr) != HttpReader::LineResult::kLine) return false;
        if (!out.Write(line + "\r\n")) return false;
        if (line.empty()) return true;
    }
}

// The body ends only when the target closes, so Relay drops the socket afterwards.
bool HttpRelay::CopyUntilClose(HttpReplyChannel& out) {
    std::vector<char> buffer(kCopyBuffer);
    for (;;) {
        const int32_t got = reader_.ReadUpTo(buffer.data(), int32_t(kCopyBuffer));
        if (got <= 0) return got < 0;
        if (!out.Write(buffer.data(), size_t(got))) return false;
    }
}

}  // namespace zkf
