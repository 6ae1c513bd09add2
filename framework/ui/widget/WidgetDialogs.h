#pragma once
// The modal windows widgets open (pop-up list, on-screen keyboard, password prompt, error box)
// live in higher pieces of the toolkit; they install themselves here. Unset, a dialog is
// cancelled at once.
#include <functional>
#include <optional>
#include <string>

namespace zkf {

class ZKFwidget;
class ZKFparm;
struct FormattedError;

struct WidgetDialogs {
    // The chosen option's index + 1, 0 = none. Does not change the parameter.
    std::function<int(ZKFwidget& widget, ZKFparm& parameter)> popupList;
    // Edits the parameter; true when its value changed.
    std::function<bool(ZKFwidget& widget, ZKFparm& parameter, const std::string& title)> keyboard;
    // Hidden entry that is never logged or saved; nullopt when cancelled.
    std::function<std::optional<std::string>(const std::string& title)> password;
    std::function<void(const FormattedError& record)> errorBox;
};

WidgetDialogs& TheWidgetDialogs();

// The current operator's access level (0 = nobody).
int CurrentOperatorLevel();

}  // namespace zkf
