/*
 * Guards the information block, the mode list and the extended commands with one mutex, copying
 * whole values in and out, while the state byte lives in an atomic outside the lock and is merged
 * into copies on the way out.
 */
#include "engine/printer/PrinterState.h"

#include <algorithm>
#include <cstring>

namespace jx {

PrinterInfoBlock PrinterState::Info() const {
    PrinterInfoBlock copy;
    {
        std::lock_guard lock(mutex_);
        copy = info_;
    }
    // Whatever state byte info_ holds is overwritten here, so SetInfo never changes what State or
    // Info report.
    copy.state = state_.load();
    return copy;
}

void PrinterState::SetInfo(const PrinterInfoBlock& block) {
    std::lock_guard lock(mutex_);
    info_ = block;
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

void PrinterState::SetInformation(const PrinterInfoBlock& from) {
    std::lock_guard lock(mutex_);
    std::memcpy(info_.information, from.information, sizeof info_.information);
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
    // Built before locking; readers still holding the old list keep it alive.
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
    // A shorter reply leaves the remaining entries 0; a longer one is cut to ten bytes.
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
