#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace jx {

// Print status shared by the print procedure and the panel. It never leaves memory, so
// it has no byte layout; the single values are atomics and the text travels with its colour
// under a mutex, because a reader must never see half of one text beside another's colour.
class PrintControl {
public:
    // status
    static constexpr uint8_t kIdle = 0;
    static constexpr uint8_t kStopped = 4;
    static constexpr uint8_t kPrinting = 5;
    static constexpr uint8_t kPrinted = 7;
    static constexpr uint8_t kAborted = 8;
    static constexpr uint8_t kError = 9;
    // request from the panel
    static constexpr uint8_t kNoRequest = 0;
    static constexpr uint8_t kStopRequest = 3;
    static constexpr uint8_t kAbortRequest = 4;

    static constexpr std::size_t kMaxTextBytes = 48;
    static constexpr uint32_t kColourFlag = 0x80000000u;  // marks a COLORREF as set

    struct StatusText {
        std::string text;
        uint32_t colour = 0;  // 0x00BBGGRR with kColourFlag
    };

    std::atomic<uint8_t> status{kIdle};
    std::atomic<uint8_t> request{kNoRequest};
    std::atomic<uint8_t> pause{0};
    std::atomic<int32_t> copiesDone{0};
    std::atomic<int32_t> copiesWanted{0};
    std::atomic<int32_t> percentDone{0};
    std::atomic<float> metresPrinted{0.0f};

    void SetText(std::string_view text, uint32_t colour) {
        std::lock_guard lock(textMutex_);
        text_ = Truncated(text);
        colour_ = colour;
    }

    StatusText Text() const {
        std::lock_guard lock(textMutex_);
        return {text_, colour_};
    }

    // Cuts at kMaxTextBytes without splitting a UTF-8 sequence.
    static std::string Truncated(std::string_view text) {
        if (text.size() <= kMaxTextBytes) return std::string(text);
        std::size_t end = kMaxTextBytes;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        return std::string(text.substr(0, end));
    }

private:
    mutable std::mutex textMutex_;
    std::string text_;
    uint32_t colour_ = 0;
};

static_assert(std::atomic<uint8_t>::is_always_lock_free);
static_assert(std::atomic<int32_t>::is_always_lock_free);
static_assert(std::atomic<float>::is_always_lock_free);

}  // namespace jx
