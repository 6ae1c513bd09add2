/*
 * Turns an error record's flag word into a row of captioned buttons, shows them in an error-look
 * message box, and maps the pressed button's index back to its flag bit.
 */
#include "framework/ui/modal/ZKFerrorbox.h"

#include <array>

#include "framework/core/messages/ErrorRecord.h"
#include "framework/ui/modal/ZKFmsgbox.h"
#include "framework/ui/panel/ZKFpanel.h"

namespace zkf {

namespace {

constexpr uint32_t kContinue = 32;

struct FlagButton {
    uint32_t bit;
    const char* caption;  // null: the bit gives no button
};

// Bit 64 gives no button, and bits 2 and 128 share a caption but return different bits. Flags 65
// (1|64) give only <Retry>; flags 64 alone give none, so the <Continue> fallback (32) is used.
constexpr std::array<FlagButton, 10> kFlagButtons{{
    {1, "<Retry>"},
    {2, "<Restart>"},
    {4, "<Power off>"},
    {8, "<Ignore>"},
    {16, "<Maintenance>"},
    {32, "<Continue>"},
    {64, nullptr},
    {128, "<Restart>"},
    {256, "<Reset>"},
    {512, "<Reinit>"},
}};

}  // namespace

std::vector<ErrorButton> ErrorButtons(uint32_t flags) {
    std::vector<ErrorButton> buttons;
    for (const FlagButton& f : kFlagButtons)
        if ((flags & f.bit) && f.caption) buttons.push_back({f.caption, f.bit});
    if (buttons.empty()) buttons.push_back({"<Continue>", kContinue});
    return buttons;
}

uint32_t ShowErrorBox(ZKFpanel& panel, const ErrorRecord& record) {
    panel.DockLogWindow();
    std::vector<ErrorButton> buttons = ErrorButtons(record.flags);
    MessageBoxContent content;
    content.type = BoxType::Error;
    content.text = record.text ? record.text : "";
    content.secondText = record.identifier ? record.identifier : "";
    content.mayFollowPointer = false;
    for (const ErrorButton& b : buttons) content.captions.emplace_back(b.caption);
    int chosen = RunMessageBox(panel, content);
    // Any index outside the buttons, negative included, returns 0, a value no button carries.
    return chosen >= 0 && size_t(chosen) < buttons.size() ? buttons[size_t(chosen)].result : 0;
}

}  // namespace zkf
