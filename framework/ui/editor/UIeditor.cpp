/*
 * Runs the layout editor window: a fixed list of text lines whose clicks toggle switches or change
 * the selected widget's style, plus handlers that turn widget presses, panel pointer moves and
 * arrow keys into rectangle changes. Each change is written by StoreOverride into the override
 * list of the page owning the widget, then Changed republishes the editor marks and redraws. The
 * selection is kept only as an id and looked up again on each use, so a widget that is gone leaves
 * nothing selected.
 */
#include "framework/ui/editor/UIeditor.h"

#include <cstdio>

#include "framework/core/languages/Languages.h"
#include "framework/ui/page/ZKFpage.h"
#include "framework/ui/panel/ZKFpanel.h"
#include "framework/ui/widget/WidgetStyle.h"
#include "framework/ui/widget/ZKFwidget.h"
#include "platform/display/EventLoop.h"
#include "platform/gfx/TextCodec.h"
#include "platform/gfx/TextLayout.h"

namespace zkf {

namespace {

constexpr const char* kFontNames[] = {"UI_FONT_DEFAULT", "UI_FONT_TINY", "UI_FONT_SMALL", "UI_FONT_MEDIUM",
                                      "UI_FONT_BIG",     "UI_FONT_HUGE", "UI_FONT_BOOT",  "UI_FONT_NONE"};
// kAlignments must equal this table's eleven entries: the alignment line shows names below it, and
// clicks cycle modulo it.
constexpr const char* kAlignNames[] = {"UI_BOTTOMLEFT", "UI_BOTTOMCENTER",  "UI_BOTTOMRIGHT", "UI_LEFT",
                                       "UI_CENTER",     "UI_RIGHT",         "UI_TOPLEFT",     "UI_TOPCENTER",
                                       "UI_TOPRIGHT",   "UI_LEFT_ELLIPSIS", "UI_LEFT_FIT"};
constexpr int kAlignments = 11;

struct Flag {
    const char* name;
    uint32_t bit;
};
constexpr Flag kFlags[] = {{"UI_SMALL", UI_SMALL},           {"UI_ALTERNATE_SKIN", UI_ALTERNATE_SKIN},
                           {"UI_FILLED", UI_FILLED},         {"UI_SHADOW", UI_SHADOW},
                           {"UI_BLINK", UI_BLINK},           {"UI_ICON_LEFT", UI_ICON_LEFT},
                           {"UI_ICON_RIGHT", UI_ICON_RIGHT}, {"UI_LED_ROUND", UI_LED_ROUND}};
constexpr int kFirstFlagLine = 14;

const plat::Pixel kOn = plat::Rgb(0xff, 0xff, 0xff);
// Near-black, not black: the HUD surface uses pure black as its colour key, so text drawn at 0,0,0
// would show the panel through.
const plat::Pixel kOff = plat::Rgb(0x01, 0x01, 0x01);

std::string Format(const char* format, const char* text) {
    char line[96];
    snprintf(line, sizeof line, format, text);
    return line;
}

std::string FormatInt(const char* format, int value) {
    char line[64];
    snprintf(line, sizeof line, format, value);
    return line;
}

EditRect PixelRect(const ZKFwidget& w) {
    return EditRect{w.x, w.y, w.width, w.height}.Clamped();
}

}  // namespace

// Read before the editor publishes anything, so it holds the program's own setting.
UIeditor::UIeditor(ZKFpanel& panel) : panel_(panel), checkBefore_(TheLanguages().CheckLocalization()) {
    LoadCursors();
}

UIeditor::~UIeditor() {
    // This only clears the registration if it is still this editor's, and an active editor
    // publishes empty marks on the way out.
    if (ActiveWidgetEditing() == this) SetActiveWidgetEditing(nullptr);
    if (active_) {
        active_ = false;
        PublishMarks();
    }
}

// Indexed by the edge mask: 8 left, 4 right, 2 top, 1 bottom, 15 the middle.
void UIeditor::LoadCursors() {
    using plat::CursorShape;
    // Masks without a cursor of their own, such as 3 (top and bottom) or 12 (left and right), stay
    // arrows; 5 is right plus bottom, 6 is right plus top.
    cursors_.fill(CursorShape::Arrow);
    cursors_[1] = cursors_[2] = CursorShape::SizeNS;
    cursors_[4] = cursors_[8] = CursorShape::SizeWE;
    cursors_[5] = cursors_[10] = CursorShape::SizeNWSE;
    cursors_[6] = cursors_[9] = CursorShape::SizeNESW;
    cursors_[15] = CursorShape::SizeAll;
}

void UIeditor::Open() {
    // Open on an open window closes it, so one key toggles the editor.
    if (IsOpen()) {
        Close();
        return;
    }
    active_ = true;
    showBorders = true;
    selectedId_ = 0;
    saveFailed_ = false;
    drag_ = {};
    SetActiveWidgetEditing(this);
    Reactivate();
    Create(panel_.LogicalWidth() + 10, 10, kWidth, kHeight, "UI Editor");
}

void UIeditor::Close() {
    // active_ goes false before Reactivate, so PublishMarks clears the marks; HUDwnd::Close only
    // hides the window.
    active_ = false;
    drag_ = {};
    if (ActiveWidgetEditing() == this) SetActiveWidgetEditing(nullptr);
    Reactivate();
    HUDwnd::Close();
}

// The switches show only while the editor is open; closing it gives the panel its own look back.
// The translation check is the language table's own check (texts coloured by how complete their
// translation is), which the program may also have been started with.
void UIeditor::PublishMarks() {
    SetActiveEditorMarks(active_ ? EditorMarks{showBorders, showIds, showLevel, selectedId_} : EditorMarks{});
    // Example: started without the check and closed with checkTranslation on, false || (false &&
    // true) turns it off again.
    TheLanguages().SetCheckLocalization(checkBefore_ || (active_ && checkTranslation));
}

void UIeditor::Reactivate() {
    PublishMarks();
    if (panel_.GetCurrentPage()) panel_.ShowPage(nullptr);
}

void UIeditor::Changed() {
    Reactivate();
    Redraw();
}

void UIeditor::Select(uint32_t id, plat::Point p) {
    selectedId_ = id;
    drag_ = {};
    Changed();
}

ZKFwidget* UIeditor::SelectedWidget() const {
    // Id 0 means no selection; otherwise a linear search, which returns null once the id is no
    // longer among the panel's widgets.
    if (selectedId_ == 0) return nullptr;
    for (ZKFwidget* w : panel_.Widgets())
        if (w->id == selectedId_) return w;
    return nullptr;
}

ZKFpage* UIeditor::OwnerPage(const ZKFwidget& widget) const {
    for (ZKFpage* page : panel_.ActivePages()) {
        // Ownership is decided by address: the owner is the page whose Rows storage holds the
        // widget's sourceRow; otherwise it is the current page, which may be null.
        const auto& rows = page->Rows();
        if (!rows.empty() && widget.sourceRow >= rows.data() && widget.sourceRow < rows.data() + rows.size())
            return page;
    }
    return panel_.GetCurrentPage();
}

bool UIeditor::HasOverride() const {
    ZKFwidget* w = SelectedWidget();
    ZKFpage* page = w ? OwnerPage(*w) : nullptr;
    if (!page) return false;
    for (const LayoutOverride& o : page->Overrides())
        if (o.id == selectedId_) return true;
    return false;
}

void UIeditor::StoreOverride(ZKFwidget& widget, const EditRect& rect, uint32_t style) {
    ZKFpage* page = OwnerPage(widget);
    if (!page) return;
    EditRect r = rect.Clamped();
    // Values are stored with bit 12 set: x 100 becomes 100 | 4096 = 4196; clamping first keeps a
    // value from reaching that bit itself.
    page->SetOverride(int(widget.id), uint16_t(r.x | 4096), uint16_t(r.y | 4096), uint16_t(r.w | 4096),
                      uint16_t(r.h | 4096), style, widget.name);
}

// --- the window's lines -------------------------------------------------------------------

std::string UIeditor::LineText(int line) const {
    ZKFwidget* w = SelectedWidget();
    switch (line) {
        case 0: {
            ZKFpage* page = w ? OwnerPage(*w) : panel_.GetCurrentPage();
            return Format("Page: %-40s", page ? page->Name().c_str() : "");
        }
        case 1:
            return "SHOW_IDS";
        case 2:
            return "SHOW_BORDERS";
        case 3:
            return "SHOW_AUTH_LEVEL";
        case 4:
            return "CHECK_TRANSLATION";
        case 5:
            return "SHOW_ALL_WIDGETS";
        default:
            break;
    }
    if (!w) return "";
    switch (line) {
        case 7:
            return Format("Widget: %-40s", w->name.c_str());
        case 8:
            return FormatInt("POS X: %d     ", w->x);
        case 9:
            return FormatInt("POS Y: %d     ", w->y);
        case 10:
            return FormatInt("WIDTH: %d     ", w->width);
        case 11:
            return FormatInt("HEIGHT: %d    ", w->height);
        case 12:
            return Format("%-40s", kFontNames[(w->style & UI_FONT_MASK) >> 3]);
        case 13: {
            uint32_t align = (w->style & UI_ALIGN_MASK) >> 6;
            return align < uint32_t(kAlignments) ? kAlignNames[align] : "";
        }
        case kLineRemoveOverride:
            return "REMOVE_OVERRIDE";
        case kLineSave:
            // The failure shows until the next save attempt or the next Open resets saveFailed_;
            // LineOn draws it dark.
            return saveFailed_ ? "SAVE FAILED" : "SAVE_LAYOUT";
        default:
            break;
    }
    if (line >= kFirstFlagLine && line < kFirstFlagLine + 8) return kFlags[line - kFirstFlagLine].name;
    return "";
}

bool UIeditor::LineOn(int line) const {
    switch (line) {
        case 1:
            return showIds;
        case 2:
            return showBorders;
        case 3:
            return showLevel;
        case 4:
            return checkTranslation;
        case 5:
            return showAll;
        case kLineRemoveOverride:
            return HasOverride();
        case kLineSave:
            return !saveFailed_;
        default:
            break;
    }
    if (line >= kFirstFlagLine && line < kFirstFlagLine + 8) {
        ZKFwidget* w = SelectedWidget();
        return w && (w->style & kFlags[line - kFirstFlagLine].bit);
    }
    return true;
}

void UIeditor::DrawFrame(plat::Canvas& dc) {
    plat::Rect client = ClientRect();
    dc.FillRect({2, kLineTop - 2, client.w - 4, client.h - kLineTop - 2}, plat::Rgb(0x80, 0x80, 0x80));
    dc.SetBackgroundMode(plat::BackgroundMode::Transparent);
    for (int line = 0; line <= kLineSave; ++line) {
        std::string text = LineText(line);
        if (text.empty()) continue;
        int y = kLineTop + kLineHeight * line;
        int right = line >= 12 ? client.w - 60 : client.w - 5;
        dc.SetTextColor(LineOn(line) ? kOn : kOff);
        dc.DrawText(plat::DecodeText(text), plat::Rect::FromEdges(5, y, right, y + kLineHeight),
                    plat::TextFormat::VCenter | plat::TextFormat::SingleLine);
    }
}

// --- changes ------------------------------------------------------------------------------

void UIeditor::OnBodyClick(uint32_t flags, plat::Point p) {
    // A click at y 50 picks (50 - 20) / 14 = 2, SHOW_BORDERS.
    int line = (p.y - kLineTop) / kLineHeight;
    bool* switches[] = {&showIds, &showBorders, &showLevel, &checkTranslation, &showAll};
    if (line >= 1 && line <= 5) *switches[line - 1] = !*switches[line - 1];
    if (ZKFwidget* w = SelectedWidget()) {
        EditRect rect = PixelRect(*w);
        uint32_t style = w->style;
        if (line == 12) {
            // The eight fonts come in turn: the & 7 wraps 7 back to 0.
            uint32_t font = (((style & UI_FONT_MASK) >> 3) + 1) & 7;
            style = (style & ~UI_FONT_MASK) | font << 3;
        } else if (line == 13) {
            // Modulo kAlignments, so 10 wraps to 0.
            uint32_t align = (((style & UI_ALIGN_MASK) >> 6) + 1) % kAlignments;
            style = (style & ~UI_ALIGN_MASK) | align << 6;
        } else if (line >= kFirstFlagLine && line < kFirstFlagLine + 8) {
            style ^= kFlags[line - kFirstFlagLine].bit;
        } else if (line == kLineRemoveOverride) {
            // This branch and the save return before StoreOverride, which would write the current
            // rectangle straight back as an override.
            if (ZKFpage* page = OwnerPage(*w)) page->RemoveOverride(int(w->id));
            Changed();
            return;
        } else if (line == kLineSave) {
            SaveLayouts();
            Changed();
            return;
        }
        // Any other line with a widget selected stores the widget's current rectangle with the
        // style, changed or not.
        StoreOverride(*w, rect, style);
    }
    Changed();
}

// A failed save shows on its line (and the page logs it); the overrides stay in the pages.
void UIeditor::SaveLayouts() {
    // Every active page is tried even after a failure; one failure marks the line.
    saveFailed_ = false;
    std::string folder = panel_.SkinFolder();
    for (ZKFpage* page : panel_.ActivePages())
        if (!page->SaveLayout(folder)) saveFailed_ = true;  // the page logs why
}

void UIeditor::MoveSelected(plat::Key key, bool shift) {
    ZKFwidget* w = SelectedWidget();
    if (!w) return;
    int dx = 0, dy = 0;
    switch (key) {
        case plat::Key::Left:
            dx = -1;
            break;
        case plat::Key::Right:
            dx = 1;
            break;
        case plat::Key::Up:
            dy = -1;
            break;
        case plat::Key::Down:
            dy = 1;
            break;
        default:
            return;
    }
    StoreOverride(*w, PixelRect(*w).Stepped(dx, dy, shift), w->style);
    Changed();
}

void UIeditor::OnWidgetPress(ZKFwidget& widget, int x, int y) {
    // A press on another widget only selects it; a drag needs a press on the widget already
    // selected.
    if (widget.id != selectedId_) {
        Select(widget.id, {x, y});
        return;
    }
    drag_.active = true;
    // The drag keeps the edge mask under the press and the start rectangle, from which every later
    // move is computed.
    drag_.edges = widget.HitEdges(x, y);
    drag_.start = {x, y};
    drag_.rect = PixelRect(widget);
    widget.editorDrag = {drag_.edges, x, y, widget.x, widget.y, widget.x + widget.width, widget.y + widget.height};
}

// Follows from the press (not from the last point), so a drag that was stopped at the panel's
// edge comes back with the pointer.
void UIeditor::OnPanelPointer(int x, int y) {
    if (!active_) return;
    // The drag ends on the first move seen with the panel's button up.
    if (drag_.active && !panel_.ButtonDown()) drag_.active = false;
    ZKFwidget* w = SelectedWidget();
    if (drag_.active && w) {
        EditRect moved = drag_.rect.Dragged(drag_.edges, x - drag_.start.x, y - drag_.start.y);
        // An unchanged rectangle, such as a drag held at its clamp, stores and redraws nothing.
        if (moved != PixelRect(*w)) {
            StoreOverride(*w, moved, w->style);
            Changed();
        }
        return;
    }
    uint32_t edges = w ? w->HitEdges(x, y) : 0;
    // Without a drag the cursor shows what a press would grab; & 15 keeps the index inside the
    // 16-entry table, and no selection gives 0, the arrow.
    if (panel_.Loop()) panel_.Loop()->Backend().SetCursor(cursors_[edges & 15]);
}

}  // namespace zkf
