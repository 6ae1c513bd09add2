#pragma once
// Where a reply goes: the connection's socket, or memory in tests. It also carries how the
// request shapes every reply: HEAD gets the headers alone, and a reply that must end the
// connection says so in its headers.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zkf {

class RepeatedLineSummary;

class HttpReplyChannel {
public:
    virtual ~HttpReplyChannel() = default;
    // Everything or false.
    virtual bool Write(const void* data, size_t length) = 0;
    // length bytes of an open file from offset; false when they could not all be read or sent. A
    // channel may send them straight from the file; this one reads them through a small buffer.
    virtual bool WriteFile(int fd, int64_t offset, int64_t length);
    // The log source of the connection's channel (0 = the framework's).
    virtual uint32_t LogSource() const { return 0; }

    bool Write(std::string_view text) { return Write(text.data(), text.size()); }

    bool headOnly = false;    // a HEAD request: headers without the body
    bool closeAfter = false;  // the connection ends after this reply ("Connection: close")
    // Lines a client can repeat at will go through this summary, counted under its address.
    RepeatedLineSummary* logLines = nullptr;
    uint32_t peer = 0;  // IPv4, host order
};

}  // namespace zkf
