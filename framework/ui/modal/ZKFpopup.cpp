/*
 * Shows a modal list anchored at a widget and ends its loop with the result of a press. The
 * constructor translates and truncates the texts, measures the widest under the window mutex, gets
 * the geometry from ComputePopupLayout, and blurs and shadows the background before the first
 * Paint. Paint redraws the scroll column, title band and list, then flushes them. OnPress either
 * pages through the list, by repainting, or ends the loop through Choose, which may also write the
 * choice into the parameter.
 */
#include "framework/ui/modal/ZKFpopup.h"

#include <algorithm>
#include <mutex>

#include "framework/core/languages/Languages.h"
#include "framework/core/parameters/ZKFparm.h"
#include "framework/ui/draw/Blur.h"
#include "framework/ui/modal/MessageText.h"
#include "framework/ui/skin/ActiveSkin.h"
#include "framework/ui/widget/WidgetStyle.h"
#include "framework/ui/widget/ZKFwidget.h"
#include "platform/gfx/TextLayout.h"

namespace zkf {

namespace {

namespace TF = plat::TextFormat;

constexpr size_t kEntryChars = 80;
const plat::Pixel kHandleColour = plat::Rgb(124, 164, 210);

// The cut counts translated code points, so each title or entry keeps at most 80 of them.
std::u32string Translated(const std::string& text) {
    std::u32string s = ToU32(TheLanguages().Translate(text));
    if (s.size() > kEntryChars) s.resize(kEntryChars);
    return s;
}

int TextWidth(ZKFdc& dc, uint32_t font, const std::u32string& s) {
    dc.SelectFont(font);
    std::wstring w(s.begin(), s.end());
    return dc.GetTextExtentW(w.c_str(), int(w.size())).width;
}

void DrawCentred(ZKFdc& dc, const plat::Bitmap* image, const plat::Rect& r) {
    if (image) dc.DrawImage(r.x + (r.w - image->Width()) / 2, r.y + (r.h - image->Height()) / 2, image, 255);
}

}  // namespace

ZKFpopup::ZKFpopup(ZKFwidget& anchor, const std::string& title, const std::vector<std::string>& entries,
                   ZKFparm* parameter, int rowHeight)
    : ModalWindow(*anchor.window), parameter_(parameter) {
    title_ = Translated(title);
    for (const std::string& e : entries) entries_.push_back(Translated(e));
    OpenOverPanel();
    if (!IsCreated()) return;
    std::lock_guard lock(Mutex());
    ZKFdc& dc = BackgroundDc();
    // The title is measured in the small font and entries in the medium font, the same fonts Paint
    // draws them with.
    int widest = title_.empty() ? 0 : TextWidth(dc, UI_FONT_SMALL, title_);
    for (const std::u32string& e : entries_) widest = std::max(widest, TextWidth(dc, UI_FONT_MEDIUM, e));
    layout_ = ComputePopupLayout(anchor.Bounds(), PanelSize(), widest, int(entries_.size()), rowHeight);
    std::shared_ptr<const SkinTheme> theme = ActiveTheme();
    BlurBackground(BackgroundBitmap(), theme ? theme->popupGround.get() : nullptr, 0, 0, 0, 0, 0, PanelSize());
    BackgroundDc().Attach(BackgroundBitmap());
    // With a title the shadow spans from the title band's corner to the list's far corner, so both
    // share one shadow.
    plat::Rect shadow = title_.empty() ? layout_.list
                                       : plat::Rect::FromEdges(layout_.title.x, layout_.title.y, layout_.list.Right(),
                                                               layout_.list.Bottom());
    if (layout_.scrollable) shadow.w += PopupLayout::kScrollWidth;
    BackgroundDc().DrawRectShadow(shadow.x, shadow.y, shadow.w, shadow.h, 4, 0, 192);
    Reveal();
    Paint();
}

ZKFpopup::~ZKFpopup() {
    StopCommandThread();
}

void ZKFpopup::Paint() {
    std::lock_guard lock(Mutex());
    ZKFdc& dc = DrawingDc();
    if (layout_.scrollable) PaintScrollColumn(dc);
    std::shared_ptr<const SkinTheme> theme = ActiveTheme();
    const plat::Bitmap* frame = theme ? theme->popupFrame.get() : nullptr;
    dc.SetTextColor(plat::Rgb(0, 0, 0));
    if (!title_.empty()) {
        plat::Rect band = layout_.title;
        if (layout_.scrollable) band.w += PopupLayout::kScrollWidth - 1;
        dc.DrawSkinFrame(band.x, band.y, band.w, band.h, frame, 255);
        dc.SelectFont(UI_FONT_SMALL);
        std::wstring w(title_.begin(), title_.end());
        dc.DrawTextW(w.c_str(), -1, band, TF::Center | TF::VCenter | TF::SingleLine | TF::EndEllipsis);
    }
    PaintList(dc);
    plat::Rect all = layout_.title;
    all.h += layout_.list.h;
    all.w += PopupLayout::kScrollWidth;
    Flush(all.x, all.y, all.w, all.h);
}

void ZKFpopup::PaintScrollColumn(ZKFdc& dc) {
    std::shared_ptr<const SkinTheme> theme = ActiveTheme();
    const plat::Bitmap* frame = theme ? theme->popupFrame.get() : nullptr;
    plat::Rect column = layout_.ScrollColumn();
    RestoreBackground(column.x, column.y, column.w, column.h);
    plat::Rect up{column.x, column.y, column.w, column.w};
    plat::Rect down{column.x, column.Bottom() - column.w, column.w, column.w};
    dc.DrawSkinFrame(up.x, up.y, up.w, up.h, frame, 255);
    dc.DrawSkinFrame(down.x, down.y, down.w, down.h, frame, 255);
    if (theme) {
        DrawCentred(dc, theme->scrollUp.get(), up);
        DrawCentred(dc, theme->scrollDown.get(), down);
    }
    // The handle's page step divides the list height minus 100 pixels of margin by the page count.
    // With a list 500 high and 4 pages, span is 100, and first_ equal to 2 * rows puts the handle
    // at list.y + 250. The max keeps both the divisor and the handle height at least 1.
    int span = (layout_.list.h - 100) / std::max(1, layout_.pages);
    int at = layout_.list.y + 50 + (first_ / layout_.rows) * span;
    dc.Canvas().FillRect({column.x + 10, at, 20, std::max(1, span)}, kHandleColour);
}

void ZKFpopup::PaintList(ZKFdc& dc) {
    std::shared_ptr<const SkinTheme> theme = ActiveTheme();
    const plat::Bitmap* frame = theme ? theme->popupFrame.get() : nullptr;
    const plat::Rect& list = layout_.list;
    RestoreBackground(list.x, list.y, list.w, list.h);
    dc.DrawSkinFrame(list.x, list.y, list.w, list.h, frame, 255);
    dc.SelectFont(UI_FONT_MEDIUM);
    // Entries fill the grid column by column: with 5 rows and first_ 10, the cell in column 1, row
    // 2 shows entry 17. Every cell gets a faint frame even when no entry is left for it.
    for (int c = 0; c < layout_.columns; ++c)
        for (int r = 0; r < layout_.rows; ++r) {
            int cx = list.x + c * layout_.columnWidth, cy = list.y + r * layout_.rowHeight;
            dc.DrawSkinFrame(cx, cy, layout_.columnWidth, layout_.rowHeight, frame, 64);
            size_t index = size_t(first_ + c * layout_.rows + r);
            if (index >= entries_.size()) continue;
            std::wstring w(entries_[index].begin(), entries_[index].end());
            dc.DrawTextW(w.c_str(), -1,
                         plat::Rect::FromEdges(cx + 10, cy, cx + layout_.columnWidth - 10, cy + layout_.rowHeight - 1),
                         TF::Left | TF::VCenter | TF::SingleLine | TF::EndEllipsis);
        }
}

void ZKFpopup::OnPress(bool background, int x, int y) {
    plat::Rect column = layout_.ScrollColumn();
    if (layout_.scrollable && column.Contains(plat::Point{x, y})) {
        int n = int(entries_.size());
        // The top and bottom squares, each as tall as the column is wide, page by one column of
        // rows; a press between them is ignored without a repaint.
        if (y < column.y + column.w) {
            if (first_ - layout_.rows >= 0) first_ -= layout_.rows;
        } else if (y >= column.Bottom() - column.w) {
            // Stepping only while an entry remains keeps first_ a multiple of rows and in range:
            // with 23 entries and 5 rows, first_ stops at 20.
            if (first_ + layout_.rows < n) first_ += layout_.rows;
        } else {
            return;
        }
        Paint();
        return;
    }
    EndModalLoop(Choose(x, y));
}

int ZKFpopup::Choose(int x, int y) {
    const plat::Rect& list = layout_.list;
    if (!list.Contains(plat::Point{x, y})) return 0;
    // Example: column width 200, row height 50, 5 rows, first_ 0; a press at (list.x + 250, list.y
    // + 120) picks column 1, row 2, index 7.
    int index = ((x - list.x) / layout_.columnWidth) * layout_.rows + (y - list.y) / layout_.rowHeight + first_;
    if (index >= int(entries_.size())) return 0;
    if (!parameter_) return index + 1;
    // The change flag compares with the value before it is set, and the parameter is set either
    // way: to the option text when the index has one, else to the bare index.
    int result = index != int(parameter_->Value()) ? 1 : 0;
    ZKFparm::OptionList options = parameter_->Options();
    if (options && size_t(index) < parameter_->OptionCount())
        parameter_->SetText(options[index], true);
    else
        parameter_->SetInt(index, true);
    return result;
}

int ShowPopupList(ZKFwidget& widget, const std::string& title, const std::vector<std::string>& entries,
                  ZKFparm* parameter, int rowHeight) {
    // A missing window, an empty list or a non-positive row height returns 0 without opening
    // anything.
    if (entries.empty() || rowHeight <= 0 || !widget.window) return 0;
    ZKFwnd& parent = *widget.window;
    int result = 0;
    {
        ZKFpopup popup(widget, title, entries, parameter, rowHeight);
        result = popup.RunModalLoop();
    }
    parent.RedrawAll();
    // A negative loop result, such as a loop that ended without a press, becomes 0.
    return std::max(result, 0);
}

std::vector<std::string> OptionEntries(const ZKFparm& parameter) {
    std::vector<std::string> out;
    ZKFparm::OptionList options = parameter.Options();
    // The option list is read up to its terminating null entry; a null list gives an empty vector.
    for (size_t i = 0; options && options[i]; ++i) out.emplace_back(options[i]);
    return options ? out : std::vector<std::string>{};
}

}  // namespace zkf
