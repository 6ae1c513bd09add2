/*
 * Builds the floating settings page's rows, keeps its unit field on show but not editable, and on
 * Close ends the page's modal window and redraws the panel's layout view, source list and job
 * list. Every other command goes to the page's default handling.
 */
#include "operator/pages/SettingsPage.h"

#include "framework/core/parameters/ZKFparms.h"
#include "framework/ui/modal/ModalWindow.h"
#include "framework/ui/widget/ZKFwidget.h"
#include "framework/ui/window/ZKFwnd.h"
#include "operator/JXpanel.h"

namespace jx {

void UI_PAGE_Settings::Build() {
    // The rows are cleared first so that building the page again does not add a second set.
    ClearWidgets();
    AddWidgetRow(1, 0, 0, 0, 0, 4, 1, nullptr, 0x120, 78, "ID_TEXT1", {"<Settings>"});
    AddWidgetRow(1, 0, 0, 0.5, 1.5, 3, 1, nullptr, 0x1418, 0, "", {"<Layout>"});
    AddWidgetRow(1, 0, 0, 0.5, 1.5, 1.5, 1, nullptr, 0x940, 71, "ID_PRINTING_WIDTH", {"<Media width>"});
    AddWidgetRow(1, 0, 0, 2, 1.5, 1.5, 1, nullptr, 0x940, kUnit, "ID_XXX1", {"<Unit>"});
    AddWidgetRow(1, 0, 0, 0.5, 3.5, 3, 1, nullptr, 0x1418, 0, "", {"<Auto nesting>"});
    AddWidgetRow(1, 0, 0, 0.5, 3.5, 1.5, 1, nullptr, 0x940, 75, "ID_NEST_X", {"<X Spacing (mm)>"});
    AddWidgetRow(1, 0, 0, 2, 3.5, 1.5, 1, nullptr, 0x940, 76, "ID_NEST_Y", {"<Y Spacing (mm)>"});
    AddWidgetRow(1, 0, 0, 0.5, 5.5, 3, 1, nullptr, 0x1418, 0, "", {"<Repeat unit>"});
    AddWidgetRow(1, 0, 0, 0.5, 5.5, 3, 1, nullptr, 0x940, 77, "ID_REPEAT_UNIT", {"<Unit>"});
    AddWidgetRow(1, 0, 0, 2, 7, 1.5, 0.75, nullptr, 0x518, kClose, "ID_CLOSEWINDOW", {"Close"});
    // The unit parameter is set to "mm" after the rows are added; if no parameter with the id
    // kUnit exists, nothing is set.
    if (zkf::ZKFparm* unit = zkf::ZKFparms::Current().Lookup(kUnit)) unit->SetText("mm");
}

void UI_PAGE_Settings::OnShow() {
    // This runs on every show, so the unit value is displayed but can never be changed from the
    // page; if the widget is not shown, nothing happens.
    if (zkf::ZKFwidget* unit = ShownWidget(kUnit)) unit->SetEnabled(false);
}

bool UI_PAGE_Settings::OnCommand(uint32_t id, bool async) {
    if (id != kClose) return OnCommandDefault(id, async);
    // The modal window ends with code 0 before the redraws, so the layout view and both lists are
    // drawn from the settings as they stand after the close.
    if (Window()) zkf::EndModalWindow(*Window(), 0);
    if (JXpanel* panel = JXpanel::Instance()) {
        panel->DrawLayoutView();
        panel->RedrawSourceList();
        panel->RedrawJobList();
    }
    // Close counts as handled even when there is no window or no panel.
    return true;
}

}  // namespace jx
