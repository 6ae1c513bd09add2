#pragma once
// The small numeric entry the drive monitor opens over a forced field wider than one bit:
// digits (and a sign for signed fields), Backspace, Enter to set the field, Escape to leave.
#include <string>

#include "platform/display/Event.h"

namespace zkf {

class ZKFdrvMonitor;

class ZKFdrvMonitorEditBox {
public:
    static constexpr int kId = 10001;
    static constexpr size_t kMaxChars = 20;

    ZKFdrvMonitorEditBox(ZKFdrvMonitor& owner, int row, int column) : owner_(owner), row_(row), column_(column) {}

    // KeyDown and Char events of the monitor's window. Enter and Escape end the box (the owner
    // destroys it), so nothing is touched after them.
    void OnKey(const plat::Event& e);
    void OnChar(char32_t ch);

    int Row() const { return row_; }
    int Column() const { return column_; }
    const std::string& Text() const { return text_; }

private:
    ZKFdrvMonitor& owner_;
    int row_;
    int column_;
    std::string text_;
};

}  // namespace zkf
