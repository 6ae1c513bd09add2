#pragma once
// The RIP's job stream on the data port, frame by frame: 'X', a letter, a u8 length L and L
// payload bytes, line data after D frames and the preview after I. Reads come from a byte
// source and stored lines go to a sink, so the whole protocol runs without a socket (tests,
// fuzzing) and every length from the wire is checked here before it is used.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/store/JobHeader.h"

namespace jx {

class RipByteSource {
public:
    virtual ~RipByteSource() = default;
    // Exactly length bytes (length >= 1): length; 0 for a time-out with nothing received;
    // -1 for a closed or broken stream.
    virtual int32_t Read(void* buffer, int32_t length) = 0;
};

class RipJobSink {
public:
    static constexpr int kChannels = 8;
    virtual ~RipJobSink() = default;
    // The first line is complete: create the job's files and show it. False ends the job
    // (it keeps the state and text its creation set).
    virtual bool FirstLine() = 0;
    // Where the next line is received, asked once the line size is fixed and before the line's
    // first byte: kChannels buffers of at least 1 + that size, flag bytes 0, kept by the sink
    // until it is handed them in Line. Null: the parser's own buffers.
    virtual uint8_t* const* LineBuffers() { return nullptr; }
    // channels[c]: flag byte (1 = data) then the line; false when it could not be stored.
    virtual bool Line(const uint8_t* const channels[kChannels]) = 0;
    // E after at least one line.
    virtual void End() = 0;
    // Why the job could not be stored, for the log; empty when the sink cannot tell.
    virtual std::string FailureText() const { return {}; }
    virtual void Log(const char* text) = 0;
};

class RipFrameParser {
public:
    static constexpr int kChannels = RipJobSink::kChannels;
    static constexpr uint32_t kLineBufferSize = 262144;  // flag byte + line
    static constexpr uint32_t kMaxLineBytes = kLineBufferSize - 1;
    static constexpr uint32_t kMaxPreviewSide = 32767;  // stored in i16 fields
    static constexpr uint64_t kMaxPreviewBytes = 64ull << 20;

    static constexpr const char* kAborted = "<Job aborted by RIP!>";
    static constexpr const char* kTimeout = "<RIP connection timeout!>";
    static constexpr const char* kCommandError = "<Command error!>";
    static constexpr const char* kParameterError = "<Parameter error!>";
    static constexpr const char* kCompressionError = "<Invalid data compression!>";
    static constexpr const char* kPreviewError = "<Receiving preview error!>";

    enum class Outcome {
        kContinue,     // within the parser only: the next frame follows
        kEnded,        // E after lines: the sink's End ran
        kEmpty,        // E before any line: nothing to store
        kFailed,       // message says why; the job ends in state 4
        kNotCreated,   // the sink refused the first line
        kWriteFailed,  // the sink could not store a line
    };
    struct Result {
        Outcome outcome = Outcome::kFailed;
        const char* message = nullptr;
    };

    // The header and preview are written as their commands arrive.
    RipFrameParser(JobHeader& header, std::vector<uint8_t>& preview);

    Result Run(RipByteSource& source, RipJobSink& sink);

    uint32_t LinesReceived() const { return lines_; }
    bool FilesCreated() const { return created_; }
    uint32_t ExpectedLineBytes() const { return expected_; }

private:
    Result Frame(uint8_t letter, const uint8_t* payload, uint32_t length);
    Result LineData(const uint8_t* payload, uint32_t length);
    Result LevelCommand(const uint8_t* payload, uint32_t length);
    Result Preview(const uint8_t* payload, uint32_t length);
    Result LineEnd();
    Result Fail(const char* message, const char* logFormat, ...) __attribute__((format(printf, 3, 4)));
    void Logf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    static void CopyText(char* field, size_t keep, const uint8_t* payload, uint32_t length);
    uint8_t* const* CurrentBuffers();
    int32_t Skip(uint32_t count);

    JobHeader& header_;
    std::vector<uint8_t>& preview_;
    RipByteSource* source_ = nullptr;
    RipJobSink* sink_ = nullptr;
    std::unique_ptr<uint8_t[]> buffers_;  // kChannels x kLineBufferSize, zeroed
    uint8_t* own_[kChannels] = {};
    uint8_t* const* current_ = nullptr;  // the line's buffers once asked for
    uint32_t expected_ = 0;
    bool dataStarted_ = false;  // a D or an L came: width, lines and depth are fixed
    bool created_ = false;
    uint32_t lines_ = 0;
};

}  // namespace jx
