#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>

#include "engine/printer/PrintModeList.h"
#include "engine/printer/PrinterInfoBlock.h"

namespace jx {

// What the printer told us, published for the panel, the channels and the web while the
// printer link replaces it: the state byte is atomic, the information block is copied under a
// mutex, and the mode list is an immutable snapshot that readers keep for as long as they use it.
class PrinterState {
public:
    static constexpr std::size_t kExtendedCommandCount = 10;
    using ExtendedCommands = std::array<uint8_t, kExtendedCommandCount>;

    uint8_t State() const { return state_.load(); }
    void SetState(uint8_t state) { state_.store(state); }

    // The block with the current state byte in it.
    PrinterInfoBlock Info() const;
    // Stores the block with its information text as sent; the state byte is left as it is,
    // since it counts only while the control connection is up.
    void SetInfo(const PrinterInfoBlock& block);
    void ClearInfo();
    std::string Information() const;
    void SetInformation(const PrinterInfoBlock& from);  // only the text
    uint8_t LinkByte() const;
    void SetLinkByte(uint8_t linkByte);

    PrintModeList Modes() const;
    void SetModes(PrintModes modes);

    ExtendedCommands Extended() const;
    void SetExtended(std::span<const uint8_t> reply);  // at most 10 bytes are kept
    bool HasExtendedCommand(char letter) const;

private:
    std::atomic<uint8_t> state_{0};
    mutable std::mutex mutex_;
    PrinterInfoBlock info_;                                       // under mutex_
    PrintModeList modes_ = std::make_shared<const PrintModes>();  // under mutex_
    ExtendedCommands extended_{};                                 // under mutex_
};

}  // namespace jx
