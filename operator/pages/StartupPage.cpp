/*
 * Shows the boot background and, on each refresh, gives the printer's state and the count of
 * active output jobs to a StartupTransition, then carries out the steps it returns.
 */
#include "operator/pages/StartupPage.h"

#include "engine/JXapp.h"
#include "operator/JXpanel.h"

namespace jx {

void UI_PAGE_StartupPage::Prepare(zkf::ZKFwnd& window) {
    // The transition is told the page is shown before any Refresh asks it for steps.
    transition_.Shown();
    if (JXpanel* panel = JXpanel::Instance()) window.SetBackground(panel->Image("BootGround").get());
    window.RestoreBackground(0, 0, 0, 0);
}

void UI_PAGE_StartupPage::Refresh(bool tick) {
    JXpanel* panel = JXpanel::Instance();
    if (!panel) return;
    JXapp& app = panel->App();
    const StartupTransition::Step step = transition_.Refresh(app.Printer().State(), app.Queues().outActive.Count());
    // One refresh may ask for several steps; they run in this order, with the page switch posted
    // last.
    if (step.refreshModes) panel->RefreshPrintModeChoices(nullptr, nullptr);
    if (step.startActiveJob) app.PostEvent(kEventStartActiveJob);
    if (step.showMainPage) panel->PostShowPage("MainPage");
}

}  // namespace jx
