/*
 * Runs the image-properties page. Build opens the model on the composer's chosen image and lays
 * out the rows. Show copies the model's fields into the parameters and onto the floating window's
 * widgets. OnCommand hands each typed value to the model and shows all fields again. Refresh keeps
 * the unit caption in step with the application's unit settings. Close writes the values into the
 * image through the editor's history and ends the modal window.
 */
#include "operator/pages/ImagePropertiesPage.h"

#include <cstdio>
#include <mutex>

#include "engine/JXapp.h"
#include "framework/core/parameters/ZKFparms.h"
#include "framework/ui/modal/ModalWindow.h"
#include "framework/ui/widget/ZKFwidget.h"
#include "framework/ui/window/ZKFwnd.h"
#include "operator/JXpanel.h"
#include "operator/layoutview/PanelLayoutView.h"

namespace jx {

namespace {

// Looks the id up in the current parameter set; the result may be null, and each caller checks it.
zkf::ZKFparm* Parm(uint32_t id) {
    return zkf::ZKFparms::Current().Lookup(id);
}

// A missing parameter reads as 0.0.
double Value(uint32_t id) {
    zkf::ZKFparm* p = Parm(id);
    return p ? p->Value() : 0.0;
}

// Redefines the parameter as a double with range 0 to max, its text built with the same format;
// for example 2.5 with "%.3f" shows as 2.500.
void SetRepeatField(uint32_t id, double value, double max, const char* format) {
    zkf::ZKFparm* p = Parm(id);
    if (!p) return;
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    p->Define(zkf::ParmType::Double, value, 0, 0, max, text, "0", format, "", {});
}

// The tiles across reach as far as the view is wide in images.
void SetTilesXField(int32_t value, int32_t max) {
    // Keeps the parameter's current format string and redefines it as a 32-bit integer from 0 to
    // max, with the value's decimal text; for example 12 shows as "12".
    zkf::ZKFparm* p = Parm(UI_PAGE_ImageProperties::kTilesX);
    if (!p) return;
    const std::string format = p->FormatString();
    p->Define(zkf::ParmType::I32, value, 0, 0, max, std::to_string(value).c_str(), "0", format.c_str(), "", {});
}

}  // namespace

void UI_PAGE_ImageProperties::Build() {
    ClearWidgets();
    if (JXpanel* panel = JXpanel::Instance()) {
        PanelLayoutView& view = panel->LayoutView();
        // The model is opened on the image whose index the composer keeps in propertiesIndex. Show
        // writes its values before the rows below are added.
        view.Properties().Open(view.Editor().Composer().State(), view.Editor().Composer().State().propertiesIndex);
        Show();
    }
    AddWidgetRow(1, 0, 0, 0, 0, 5.8, 1, nullptr, 0x120, 78, "ID_TEXT1", {"Image properties"});
    AddWidgetRow(1, 0, 0, 0.5, 1.3, 4.8, 2.5, nullptr, 0x1418, 0, "", {"Repeat"});
    AddWidgetRow(1, 0, 0, 0.6, 1.5, 1.4, 0.5, nullptr, 0xd8, 88, "ID_TEXT11", {"X"});
    // The rows that take input carry the page's command ids, so their changes reach OnCommand; the
    // text and frame rows use other ids.
    AddWidgetRow(1, 0, 0, 0.5, 2, 1.4, 0.5, nullptr, 0x978, kRepeatX, "ID_IMAGE_PROP_REP_X", {"X repeat"});
    AddWidgetRow(1, 0, 0, 2.1, 1.5, 1.4, 0.5, nullptr, 0xd8, 89, "ID_TEXT12", {"Y"});
    AddWidgetRow(1, 0, 0, 2, 2, 1.4, 0.5, nullptr, 0x978, kRepeatY, "ID_IMAGE_PROP_REP_Y", {"Y repeat"});
    AddWidgetRow(1, 0, 0, 3.5, 2, 1.75, 0.5, nullptr, 0x8c0, kRepeatUnit, "ID_REPEAT_UNIT", {"<Unit>"});
    AddWidgetRow(1, 0, 0, 0.5, 3, 1.4, 0.5, nullptr, 0x978, kTilesX, "ID_IMAGE_PROP_REP_X_N", {"Tiling X"});
    AddWidgetRow(1, 0, 0, 2, 3, 1.4, 0.5, nullptr, 0x978, kTilesY, "ID_IMAGE_PROP_REP_Y_N", {"Tiling Y"});
    AddWidgetRow(1, 0, 0, 3.5, 3, 1.4, 0.5, nullptr, 0xd8, 80, "ID_TEXT3", {"Tiles"});
    AddWidgetRow(1, 0, 0, 0.5, 4.6, 4.8, 2.5, nullptr, 0x1418, 0, "", {"Step"});
    AddWidgetRow(1, 0, 0, 0.6, 4.7, 1.4, 0.5, nullptr, 0xd8, 90, "ID_TEXT13", {"X"});
    AddWidgetRow(1, 0, 0, 0.5, 5.2, 1.4, 0.5, nullptr, 0x978, kStepX, "ID_IMAGE_PROP_STEP_X", {"Step X"});
    AddWidgetRow(1, 0, 0, 2.1, 4.7, 1.4, 0.5, nullptr, 0xd8, 91, "ID_TEXT14", {"Y"});
    AddWidgetRow(1, 0, 0, 2, 5.2, 1.4, 0.5, nullptr, 0x978, kStepY, "ID_IMAGE_PROP_STEP_Y", {"Step Y"});
    AddWidgetRow(1, 0, 0, 3.5, 5.2, 1.4, 0.5, nullptr, 0xd8, 84, "ID_TEXT7", {"Pixels"});
    AddWidgetRow(1, 0, 0, 0.5, 6.2, 1.4, 0.5, nullptr, 0x940, kFractionX, "ID_IMAGE_PROP_STEP_X_N", {""});
    AddWidgetRow(1, 0, 0, 2, 6.2, 1.4, 0.5, nullptr, 0x940, kFractionY, "ID_IMAGE_PROP_STEP_Y_N", {""});
    AddWidgetRow(1, 0, 0, 3.5, 6.2, 1.4, 0.5, nullptr, 0xd8, 85, "ID_TEXT8", {"Fraction"});
    AddWidgetRow(1, 0, 0, 3.7, 7.7, 1.5, 0.75, nullptr, 0x518, kClose, "ID_CLOSEWINDOW", {"Close"});
}

void UI_PAGE_ImageProperties::Show() {
    JXpanel* panel = JXpanel::Instance();
    if (!panel) return;
    const ImagePropertiesModel& m = panel->LayoutView().Properties();
    const ImagePropertiesModel::Fields& f = m.Values();
    // Repeat X is capped by the model's maximum and repeat Y by a fixed 1e7. Both use the model's
    // repeat format.
    SetRepeatField(kRepeatX, f.repeatX, m.RepeatXMaximum(), m.RepeatFormat());
    SetRepeatField(kRepeatY, f.repeatY, 1e7, m.RepeatFormat());
    SetTilesXField(f.tilesX, m.TilesXMaximum());
    // The step, tiles Y and fraction fields are whole numbers and are set directly with SetInt.
    const std::pair<uint32_t, int32_t> whole[] = {{kStepX, f.stepX},
                                                  {kStepY, f.stepY},
                                                  {kTilesY, f.tilesY},
                                                  {kFractionX, f.fractionX},
                                                  {kFractionY, f.fractionY}};
    for (auto [id, value] : whole)
        if (zkf::ZKFparm* p = Parm(id)) p->SetInt(value, false);
    // The fields the operator sees are the floating window's own widgets.
    if (!Window()) return;
    // The shown widgets are refreshed from their parameters under the window's mutex.
    std::lock_guard lock(Window()->Mutex());
    for (uint32_t id : {kRepeatX, kRepeatY, kStepX, kStepY, kTilesX, kTilesY, kFractionX, kFractionY})
        if (zkf::ZKFwidget* w = ShownWidget(id)) w->UpdateFromParam();
}

void UI_PAGE_ImageProperties::Refresh(bool tick) {
    JXpanel* panel = JXpanel::Instance();
    if (!panel) return;
    // Without the unit widget on screen there is nothing to update; tick is not used.
    zkf::ZKFwidget* unit = ShownWidget(kRepeatUnit);
    if (!unit) return;
    const JXapp& app = panel->App();
    // With layoutUnit 0 the caption is Inches whatever layoutRepeatUnit holds. Otherwise
    // layoutRepeatUnit 1 gives Meters and any other value gives Millimeters.
    const char* name = app.layoutUnit == 0 ? "Inches" : app.layoutRepeatUnit == 1 ? "Meters" : "Millimeters";
    unit->SetTextF("<%s>", name);
}

bool UI_PAGE_ImageProperties::OnCommand(uint32_t id, bool async) {
    JXpanel* panel = JXpanel::Instance();
    if (!panel) return OnCommandDefault(id, async);
    PanelLayoutView& view = panel->LayoutView();
    ImagePropertiesModel& m = view.Properties();
    char line[64];
    switch (id) {
        case kRepeatX:
            // Repeat and tiles changes are logged with the value read back from the parameter,
            // repeats to three decimals.
            std::snprintf(line, sizeof line, "X repeat changed to %.3f", Value(id));
            panel->Log(std::string_view(line));
            m.RepeatXTyped(Value(id));
            break;
        case kRepeatY:
            std::snprintf(line, sizeof line, "Y repeat changed to %.3f", Value(id));
            panel->Log(std::string_view(line));
            m.RepeatYTyped(Value(id));
            break;
        case kStepX:
            // The whole-number fields are cut toward zero by the cast, so 3.9 is handed on as 3.
            m.StepXTyped(int32_t(Value(id)));
            break;
        case kStepY:
            m.StepYTyped(int32_t(Value(id)));
            break;
        case kTilesX:
            std::snprintf(line, sizeof line, "X N repeat changed to %d", int(Value(id)));
            panel->Log(std::string_view(line));
            m.TilesXTyped(int32_t(Value(id)));
            break;
        case kTilesY:
            std::snprintf(line, sizeof line, "Y N repeat changed to %d", int(Value(id)));
            panel->Log(std::string_view(line));
            m.TilesYTyped(int32_t(Value(id)));
            break;
        case kFractionX:
            m.FractionXTyped(int32_t(Value(id)));
            break;
        case kFractionY:
            m.FractionYTyped(int32_t(Value(id)));
            break;
        case kRepeatUnit:
            // The unit choice arrives as the parameter's value cut to a byte.
            m.RepeatUnitChanged(uint8_t(Value(id)));
            break;
        case kClose:
            // Close hands the composer and its history to the model. The page then ends its modal
            // window, redraws the layout view and the source and job lists, and returns without
            // calling Show.
            m.Close(view.Editor().Composer(), view.Editor().History());
            if (Window()) zkf::EndModalWindow(*Window(), 0);
            panel->DrawLayoutView();
            panel->RedrawSourceList();
            panel->RedrawJobList();
            return true;
        default:
            return OnCommandDefault(id, async);
    }
    // Every field is written again after a change, since the model keeps the fields consistent and
    // may have changed others.
    Show();
    return true;
}

}  // namespace jx
