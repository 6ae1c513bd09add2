/*
 * Implements the list models' ListPanel interface on the program's panel. Each override forwards
 * to the panel, its application, the printer or the current parameter set, so the list logic never
 * reaches the panel directly. Only EditCopies and ParameterInt add logic of their own.
 */
#include "operator/lists/PanelListServices.h"

#include "engine/JXapp.h"
#include "framework/core/parameters/ZKFparms.h"
#include "framework/ui/modal/ZKFkeyboard.h"
#include "operator/JXpanel.h"

namespace jx {

bool PanelListServices::Confirm(const std::string& text) {
    return panel_.Confirm(text);
}
void PanelListServices::Notice(const std::string& text) {
    panel_.ShowNotice(std::string_view(text));
}
void PanelListServices::PostEvent(int code) {
    panel_.App().PostEvent(code);
}
bool PanelListServices::AsyncCommandBusy() const {
    // The command thread counts as busy whenever any async command is set on the panel.
    return panel_.GetAsyncCommand() != 0;
}
void PanelListServices::StartLongPress(uint32_t ms) {
    // StopLongPress kills the same timer id that this starts.
    panel_.StartTimer(zkf::kTimerLongPress, ms, 0);
}
void PanelListServices::StopLongPress() {
    panel_.KillTimer(zkf::kTimerLongPress);
}
void PanelListServices::ShowWidgets(bool visible, std::initializer_list<int> ids) {
    panel_.SetWidgetsVisible(visible, ids);
}
void PanelListServices::EnableWidgets(bool enabled, std::initializer_list<int> ids) {
    panel_.SetWidgetsEnabled(enabled, ids);
}
void PanelListServices::RefreshPages() {
    panel_.RefreshPages();
}
bool PanelListServices::EditCopies(int32_t minimum, int32_t maximum, int32_t& value) {
    // A copies dialog installed on the panel takes precedence. Otherwise the on-screen keyboard
    // edits a Copies parameter bounded by minimum and maximum.
    if (panel_.dialogs.editCopies) return panel_.dialogs.editCopies(panel_, minimum, maximum, value);
    int32_t edited = value;
    zkf::ZKFparm copies("Copies", minimum, value, maximum, &edited, 0, "%.0lf");
    // Returns false both on cancel and on an unchanged value, so callers act only on a real
    // change. value is written only when true is returned.
    if (!zkf::EditWithKeyboard(panel_, "Copies", copies, false) || edited == value) return false;
    value = edited;
    return true;
}
bool PanelListServices::PrinterHasCommand(char letter) const {
    return panel_.App().Printer().HasExtendedCommand(letter);
}
int32_t PanelListServices::ParameterInt(int id) const {
    zkf::ZKFparm* p = zkf::ZKFparms::Current().Lookup(uint32_t(id));
    // An unknown parameter id reads as 0.
    return p ? int32_t(p->Value()) : 0;
}
void PanelListServices::RedrawJobList() {
    panel_.JobList().Redraw();
}
void PanelListServices::RedrawSourceList() {
    panel_.SourceList().Redraw();
}
void PanelListServices::Log(const std::string& line) {
    panel_.Log(std::string_view(line));
}

}  // namespace jx
