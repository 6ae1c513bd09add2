// Feeds arbitrary bytes to the data port's frame parser as a RIP's job stream; every stored
// line is read to its expected length, so a line that could overrun its buffer shows up.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/rip/RipFrameParser.h"

using namespace jx;

namespace {

// Serves only whole reads. A read that would pass the end moves to the end and returns 0 if no
// bytes were left, or -1 if a shorter tail remained. For example, with 10 bytes and 8 consumed,
// reading 4 gives -1 and any later read gives 0.
class MemorySource : public RipByteSource {
public:
    MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    int32_t Read(void* buffer, int32_t length) override {
        // A zero or negative length is an error and leaves the position unchanged.
        if (length <= 0) return -1;
        if (at_ + size_t(length) > size_) {
            const bool nothing = at_ == size_;
            at_ = size_;
            return nothing ? 0 : -1;
        }
        std::memcpy(buffer, data_ + at_, size_t(length));
        at_ += size_t(length);
        return length;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

class CheckingSink : public RipJobSink {
public:
    explicit CheckingSink(const RipFrameParser& parser) : parser_(parser) {}
    bool FirstLine() override { return true; }
    // First checks that the parser's line size is within kMaxLineBytes, then reads every expected
    // byte of each channel whose first byte is 1, starting after that byte. A sanitizer therefore
    // flags any stored line shorter than the parser claims. Returning false after 100000 lines
    // ends the run.
    bool Line(const uint8_t* const channels[kChannels]) override {
        const uint32_t bytes = parser_.ExpectedLineBytes();
        if (bytes > RipFrameParser::kMaxLineBytes) __builtin_trap();
        for (int c = 0; c < kChannels; ++c) {
            if (channels[c][0] != 1) continue;
            for (uint32_t i = 0; i < bytes; ++i) sum_ += channels[c][1 + i];
        }
        return ++lines_ < 100000;
    }
    void End() override {}
    void Log(const char*) override {}

private:
    const RipFrameParser& parser_;
    uint32_t lines_ = 0;
    uint64_t sum_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    JobHeader header;
    std::vector<uint8_t> preview;
    RipFrameParser parser(header, preview);
    MemorySource source(data, size);
    CheckingSink sink(parser);
    parser.Run(source, sink);
    // After any input, the preview must be exactly width × height × 3 bytes (2×2 gives 12), and
    // title and uText must keep a zero final byte.
    if (preview.size() != size_t(header.previewWidth) * size_t(header.previewHeight) * 3) __builtin_trap();
    if (header.title[JobHeader::kTitleSize - 1] != 0 || header.uText[JobHeader::kUTextSize - 1] != 0) __builtin_trap();
    return 0;
}
