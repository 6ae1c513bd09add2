/*
 * Holds the one dialog table every widget shares and reads the operator's access level, giving 0
 * without an application.
 */
#include "framework/ui/widget/WidgetDialogs.h"

#include "framework/core/application/ZKFapp.h"

namespace zkf {

WidgetDialogs& TheWidgetDialogs() {
    static WidgetDialogs dialogs;
    return dialogs;
}

int CurrentOperatorLevel() {
    ZKFapp* app = TheApp();
    return app ? app->GetCurrentOperator().accessLevel : 0;
}

}  // namespace zkf
