#include "engine/printer/PrinterState.h"

#include <algorithm>
#include <cstring>

namespace jx {

bool PrinterState::IsSafeInformation(std::string_view text) {
    if (text.find("..") != std::string_view::npos) return false;
    return std::none_of(text.begin(), text.end(),
                        [](char c) { return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20; });
}

PrinterInfoBlock PrinterState::Info() const {
    PrinterInfoBlock copy;
    {
        std::lock_guard lock(mutex_);
        copy = info_;
    }
    copy.state = state_.load();
    return copy;
}

bool PrinterState::SetInfo(const PrinterInfoBlock& block) {
    bool safe;
    {
        std::lock_guard lock(mutex_);
        info_ = block;
        safe = IsSafeInformation(info_.Information());
        if (!safe) std::memset(info_.information, 0, sizeof info_.information);
    }
    state_.store(block.state);
    return safe;
}

void PrinterState::ClearInfo() {
    {
        std::lock_guard lock(mutex_);
        info_ = PrinterInfoBlock{};
    }
    state_.store(0);
}

std::string PrinterState::Information() const {
    std::lock_guard lock(mutex_);
    return std::string(info_.Information());
}

bool PrinterState::SetInformation(const PrinterInfoBlock& from) {
    const bool safe = IsSafeInformation(from.Information());
    std::lock_guard lock(mutex_);
    if (safe)
        std::memcpy(info_.information, from.information, sizeof info_.information);
    else
        std::memset(info_.information, 0, sizeof info_.information);
    return safe;
}

uint8_t PrinterState::LinkByte() const {
    std::lock_guard lock(mutex_);
    return info_.linkByte;
}

void PrinterState::SetLinkByte(uint8_t linkByte) {
    std::lock_guard lock(mutex_);
    info_.linkByte = linkByte;
}

PrintModeList PrinterState::Modes() const {
    std::lock_guard lock(mutex_);
    return modes_;
}

void PrinterState::SetModes(PrintModes modes) {
    auto snapshot = std::make_shared<const PrintModes>(std::move(modes));
    std::lock_guard lock(mutex_);
    modes_ = std::move(snapshot);
}

PrinterState::ExtendedCommands PrinterState::Extended() const {
    std::lock_guard lock(mutex_);
    return extended_;
}

void PrinterState::SetExtended(std::span<const uint8_t> reply) {
    ExtendedCommands commands{};
    std::copy_n(reply.begin(), std::min(reply.size(), commands.size()), commands.begin());
    std::lock_guard lock(mutex_);
    extended_ = commands;
}

bool PrinterState::HasExtendedCommand(char letter) const {
    const ExtendedCommands commands = Extended();
    // Bounded: the printer need not terminate the ten bytes.
    return letter != 0 && std::memchr(commands.data(), letter, commands.size()) != nullptr;
}

}  // namespace jx
