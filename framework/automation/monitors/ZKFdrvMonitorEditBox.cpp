/*
 * Turns the monitor window's key events into a short numeric text: digits, or a sign as the first
 * character, up to kMaxChars, with Backspace removing the last one, while Enter and Escape hand
 * over to the owner, which ends the box.
 */
#include "framework/automation/monitors/ZKFdrvMonitorEditBox.h"

#include "framework/automation/monitors/ZKFdrvMonitor.h"

namespace zkf {

void ZKFdrvMonitorEditBox::OnKey(const plat::Event& e) {
    if (e.type == plat::EventType::Char) {
        OnChar(e.ch);
        return;
    }
    if (e.type != plat::EventType::KeyDown) return;
    switch (e.key) {
        case plat::Key::Return:
            owner_.EnterValue(column_, row_, text_);
            return;  // destroyed
        case plat::Key::Escape:
            owner_.CloseEditBox();
            return;  // destroyed
        case plat::Key::Backspace:
            if (!text_.empty()) text_.pop_back();
            owner_.RepaintValues();
            return;
        default:
            return;
    }
}

void ZKFdrvMonitorEditBox::OnChar(char32_t ch) {
    const bool digit = ch >= U'0' && ch <= U'9';
    // A sign is taken only into an empty text, so "-12" is accepted but "1-2" is not.
    const bool sign = (ch == U'-' || ch == U'+') && text_.empty();
    if ((!digit && !sign) || text_.size() >= kMaxChars) return;
    text_.push_back(char(ch));
    owner_.RepaintValues();
}

}  // namespace zkf
