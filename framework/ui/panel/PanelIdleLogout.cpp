// The panel's side of the idle logout: touches, the wall clock and the check on every refresh.
#include <ctime>

#include "framework/core/application/ZKFapp.h"
#include "framework/ui/panel/ZKFpanel.h"
#include "framework/ui/window/ToolkitLog.h"

namespace zkf {

int64_t ZKFpanel::WallClock() const {
    return wallClock_ ? wallClock_() : int64_t(time(nullptr));
}

void ZKFpanel::NoteTouch() {
    idleLogout_.Touched(WallClock());
    ZKFapp* app = TheApp();
    if (!app) return;
    CurrentOperator op = app->GetCurrentOperator();
    if (!op.logoutWarning) return;
    op.logoutWarning = 0;
    app->SetCurrentOperator(op);
}

void ZKFpanel::CheckIdleLogout() {
    ZKFapp* app = TheApp();
    if (!app) return;
    const CurrentOperator op = app->GetCurrentOperator();
    const int minutes = app->AdminsLogoutMinutes();
    switch (idleLogout_.Due(op, minutes, WallClock())) {
        case AdminLogout::Step::None:
            return;
        case AdminLogout::Step::Warn: {
            CurrentOperator warned = op;
            warned.logoutWarning = 1;
            app->SetCurrentOperator(warned);
            ToolkitLog("'%s' will be logged out without a touch on the panel", op.name);
            return;
        }
        case AdminLogout::Step::Logout:
            // A window over the panel (a keyboard, a box) is left alone; the logout follows
            // once it has closed, unless a touch came first.
            if (TopWindow() != this) return;
            ToolkitLog("'%s' logged out after %d minutes without a touch on the panel", op.name, minutes);
            Login(false);
            return;
    }
}

}  // namespace zkf
