/*
 * Fills the toolkit's widget dialog hooks with the modal windows of this folder: a pop-up list of
 * a parameter's options, the keyboard editor, a hidden-text password prompt and the error box. The
 * keyboard, password and error hooks do nothing, or give no result, when there is no window or
 * panel to open over.
 */
#include "framework/ui/modal/ModalDialogs.h"

#include "framework/core/messages/ErrorRecord.h"
#include "framework/core/parameters/ZKFparm.h"
#include "framework/ui/modal/ZKFerrorbox.h"
#include "framework/ui/modal/ZKFkeyboard.h"
#include "framework/ui/modal/ZKFpopup.h"
#include "framework/ui/panel/ZKFpanel.h"
#include "framework/ui/widget/WidgetDialogs.h"
#include "framework/ui/widget/ZKFwidget.h"

namespace zkf {

namespace {

constexpr int kOptionRowHeight = 35;

// Opens over the panel's top window. It returns the typed text only when the keyboard was left
// with Enter on a valid entry, and nullopt on Esc or when there is no window.
std::optional<std::string> AskPassword(const std::string& title) {
    ZKFpanel* panel = ZKFpanel::Instance();
    ZKFwnd* window = panel ? panel->TopWindow() : nullptr;
    if (!window) return std::nullopt;
    // Nameless: never logged, never saved.
    ZKFparm entry("", "", 0, "");
    if (!EditWithKeyboard(*window, title, entry, true)) return std::nullopt;
    return entry.Text();
}

}  // namespace

void InstallModalDialogs() {
    WidgetDialogs& dialogs = TheWidgetDialogs();
    dialogs.popupList = [](ZKFwidget& widget, ZKFparm& parameter) {
        return ShowPopupList(widget, widget.rawText, OptionEntries(parameter), nullptr, kOptionRowHeight);
    };
    dialogs.keyboard = [](ZKFwidget& widget, ZKFparm& parameter, const std::string& title) {
        return widget.window && EditWithKeyboard(*widget.window, title, parameter, false);
    };
    dialogs.password = AskPassword;
    dialogs.errorBox = [](const FormattedError& record) {
        if (ZKFpanel* panel = ZKFpanel::Instance()) ShowErrorBox(*panel, record);
    };
}

}  // namespace zkf
