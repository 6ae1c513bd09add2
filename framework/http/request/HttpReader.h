#pragma once
// A read buffer that lives as long as the connection: it reads in large pieces yet hands out
// exactly one request's bytes, so a pipelined next request stays in the buffer for the next parse.
#include <cstdint>
#include <string>
#include <vector>

#include "framework/http/request/HttpByteSource.h"

namespace zkf {

class HttpReader {
public:
    enum class LineResult { kLine, kClosed, kTooLong };

    explicit HttpReader(HttpByteSource& source, size_t bufferSize = 16384);

    // One line up to its LF: the text without the LF and without a CR before it. Every byte taken
    // is also appended to raw when given. A line longer than maxLength (without its line end) is
    // refused; the bytes read so far are gone then and the stream cannot go on.
    LineResult ReadLine(std::string& line, size_t maxLength, std::string* raw);
    // Exactly n bytes: n, 0 for a time-out with nothing read, -1 for a closed or failed stream (or a
    // time-out after part of the bytes).
    int64_t ReadExact(void* buffer, int64_t n);
    // Up to n bytes: what the buffer holds, else one read of the source (same results as ReadSome).
    int32_t ReadUpTo(void* buffer, int32_t n);
    // Skips n bytes; false when the stream ended first.
    bool Skip(int64_t n);
    bool HasBuffered() const { return position_ < fill_; }
    // Waits for the next request's first byte; true at once when it is already buffered.
    bool WaitForData(int ms);
    // Forgets buffered bytes and a failure (the stream behind was replaced).
    void Clear() {
        position_ = fill_ = 0;
        failed_ = false;
    }
    HttpByteSource& Source() { return source_; }
    // Moves the bytes read ahead (a pipelined next request) out of the buffer.
    std::string TakeBuffered();

private:
    bool Fill();

    HttpByteSource& source_;
    std::vector<char> buffer_;
    size_t position_ = 0;
    size_t fill_ = 0;
    bool failed_ = false;
};

}  // namespace zkf
