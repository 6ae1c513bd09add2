#pragma once
// Where a request's bytes come from: a connection's socket, or memory in tests and the fuzzer.
#include <cstdint>
#include <string_view>

namespace zkf {

class HttpByteSource {
public:
    virtual ~HttpByteSource() = default;
    // Bytes read (> 0), 0 for a time-out with nothing read, -1 for a closed or failed stream.
    virtual int32_t ReadSome(void* buffer, int32_t length) = 0;
    // Waits up to ms for the next byte; false when none came. Used between keep-alive requests,
    // where the wait is longer than within a request.
    virtual bool WaitReadable(int ms) { return true; }
    // The header is complete and a body may follow: a source that bounds a request's time switches
    // from the header's deadline to the body's minimum rate.
    virtual void BodyStarts() {}
    // Sends an interim reply ("100 Continue") to the peer; false when it could not be sent.
    virtual bool SendInterim(std::string_view text) { return true; }
};

}  // namespace zkf
