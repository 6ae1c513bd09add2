/*
 * Reads a byte source through one reusable buffer. Fill loads the buffer with a single ReadSome,
 * and only once it is drained. ReadLine scans the buffer for line ends across refills. ReadUpTo
 * hands out buffered bytes before it reads the source straight into the caller's memory. A
 * negative read sets failed_, which stops every later read until Clear; a read of 0 is a time-out
 * and sets nothing.
 */
#include "framework/http/request/HttpReader.h"

#include <algorithm>
#include <cstring>

namespace zkf {

HttpReader::HttpReader(HttpByteSource& source, size_t bufferSize) : source_(source), buffer_(bufferSize) {}

// Called only when the buffer is drained, so starting again at position 0 loses nothing.
bool HttpReader::Fill() {
    if (failed_) return false;
    const int32_t got = source_.ReadSome(buffer_.data(), static_cast<int32_t>(buffer_.size()));
    if (got <= 0) {
        failed_ = got < 0;
        return false;
    }
    position_ = 0;
    fill_ = static_cast<size_t>(got);
    return true;
}

bool HttpReader::WaitForData(int ms) {
    return HasBuffered() || source_.WaitReadable(ms);
}

HttpReader::LineResult HttpReader::ReadLine(std::string& line, size_t maxLength, std::string* raw) {
    line.clear();
    for (;;) {
        if (!HasBuffered() && !Fill()) return LineResult::kClosed;
        const char* start = buffer_.data() + position_;
        const size_t available = fill_ - position_;
        const char* lf = static_cast<const char*>(std::memchr(start, '\n', available));
        // take includes the LF; with no LF the whole rest is taken and the loop refills.
        const size_t take = lf ? size_t(lf - start) + 1 : available;
        if (raw) raw->append(start, take);
        line.append(start, lf ? take - 1 : take);
        position_ += take;
        if (lf) {
            // A CR ends the line's text wherever it stands.
            if (const size_t cr = line.find('\r'); cr != std::string::npos) line.resize(cr);
            return line.size() > maxLength ? LineResult::kTooLong : LineResult::kLine;
        }
        // Example: with maxLength 10, eleven bytes and no LF yet still go on to the next read.
        if (line.size() > maxLength + 1) return LineResult::kTooLong;  // one more may be the CR
    }
}

int32_t HttpReader::ReadUpTo(void* buffer, int32_t n) {
    if (n <= 0) return 0;
    // Buffered bytes are handed out alone, even when fewer than n, so the source is not read while
    // the buffer holds data.
    if (HasBuffered()) {
        const size_t take = std::min(size_t(n), fill_ - position_);
        std::memcpy(buffer, buffer_.data() + position_, take);
        position_ += take;
        return static_cast<int32_t>(take);
    }
    if (failed_) return -1;
    const int32_t got = source_.ReadSome(buffer, n);
    if (got < 0) failed_ = true;
    return got;
}

int64_t HttpReader::ReadExact(void* buffer, int64_t n) {
    auto* out = static_cast<char*>(buffer);
    int64_t done = 0;
    while (done < n) {
        // Pieces of at most 2^30 bytes fit the int32_t count that ReadUpTo takes.
        const int32_t piece = static_cast<int32_t>(std::min<int64_t>(n - done, 1 << 30));
        const int32_t got = ReadUpTo(out + done, piece);
        if (got <= 0) return got == 0 && done == 0 ? 0 : -1;
        done += got;
    }
    return n;
}

std::string HttpReader::TakeBuffered() {
    std::string ahead(buffer_.data() + position_, fill_ - position_);
    position_ = fill_ = 0;
    return ahead;
}

bool HttpReader::Skip(int64_t n) {
    char scrap[4096];
    while (n > 0) {
        const int32_t got = ReadUpTo(scrap, static_cast<int32_t>(std::min<int64_t>(n, sizeof scrap)));
        if (got <= 0) return false;
        n -= got;
    }
    return true;
}

}  // namespace zkf
