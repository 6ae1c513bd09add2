/*
 * Helpers that draw the job and source lists' rows onto a drawing context: labels in the panel's
 * language, button tiles for the codes a row reveals, thumbnails built from a record's bytes, text
 * lines cut to their width, separators, row tints and the scroll bar. The functions keep no state
 * of their own. They draw with whatever font the context already has selected, so callers set the
 * font first. DetailLine is the one that changes the font, and it leaves the detail font selected
 * when it returns.
 */
#include "operator/lists/ListDrawing.h"

#include <cstring>

#include "engine/queues/QueueRecord.h"
#include "framework/core/languages/Languages.h"
#include "framework/core/util/Utf8Text.h"
#include "operator/JXpanel.h"
#include "operator/model/ListRows.h"
#include "platform/gfx/TextLayout.h"

namespace jx::listdraw {

// Translate gives wide text, so it is turned into UTF-8 here; the result can then be measured and
// drawn with the context's A-variant text calls.
std::string Tr(std::string_view label) {
    return zkf::WideToUtf8(zkf::TheLanguages().Translate(label));
}

// Several codes share one image: 3, 8, 11 and 16 all show "Menu_play". An unknown code gives an
// empty name, and Button then draws only the tile if the panel finds no image for it.
const char* ButtonImage(int code) {
    switch (code) {
        case 1:
            return "Menu_delete";
        case 2:
            return "Menu_trashcan";
        case 6:
            return "Menu_archive";
        case 7:
            return "Menu_archive_out";
        case 3:
        case 8:
        case 11:
        case 16:
            return "Menu_play";
        case 4:
        case 9:
        case 12:
            return "Menu_pause";
        case 5:
        case 10:
            return "Menu_skip";
        case 14:
            return "Menu_abort";
        case 15:
            return "Menu_stop";
        default:
            return "";
    }
}

void Button(JXpanel& panel, zkf::ZKFdc& dc, int code, int32_t x, int32_t y, int32_t w, int32_t h) {
    // Code 0 leaves the slot empty, and a tile with no width (nothing revealed yet) draws nothing.
    if (code == 0 || w <= 0) return;
    // Destructive actions on red, the others on the calm face.
    const bool danger = code == 1 || code == 14 || code == 15;
    if (danger)
        dc.FillTranslucent(x, y, w, h, 224, 49, 49, 255);
    else
        dc.FillTranslucent(x, y, w, h, 74, 80, 86, 255);
    // A 1 px white line on the tile's right edge parts it from the tile beside it.
    dc.FillTranslucent(x + w - 1, y, 1, h, 255, 255, 255, 255);
    const zkf::SkinBitmap& image = panel.Image(ButtonImage(code));
    if (!image) return;
    // The icon is square, its side the smallest of w-8, h-8 and 56, which keeps a margin of at
    // least 4 px. For w=90, h=100: min(82, min(92, 56)) = 56, centred at x+17, y+22. A tile
    // narrower than 9 px gets no icon.
    const int32_t side = std::min(w - 8, std::min(h - 8, 56));
    if (side > 0) dc.DrawImageStretched(x + (w - side) / 2, y + (h - side) / 2, side, side, image.get(), 255, 0);
}

void Thumbnail(zkf::ZKFdc& dc, const QueueRecord& record, int32_t x, int32_t y, int32_t w, int32_t h) {
    // Each call copies the record's raw thumbnail bytes into a fresh square bitmap.
    // kThumbnailBytes must match that bitmap's byte size. The bitmap is then stretched over a grey
    // ground.
    plat::Bitmap bitmap(QueueRecord::kThumbnailSide, QueueRecord::kThumbnailSide);
    std::memcpy(bitmap.Bytes(), record.thumbnail, QueueRecord::kThumbnailBytes);
    dc.FillTranslucent(x, y, w, h, 222, 226, 230, 255);
    dc.DrawImageStretched(x, y, w, h, &bitmap, 255, 0);
}

void Text(zkf::ZKFdc& dc, const std::string& text, int32_t x, int32_t y, int32_t w, int32_t h, plat::Pixel colour) {
    if (w <= 0) return;
    // The measuring lambda uses the context's current font, so the cut matches the font the caller
    // selected.
    const std::string cut =
        CutInMiddle(text, w, [&dc](std::string_view t) { return dc.GetTextExtentA(t.data(), int(t.size())).width; });
    dc.SetTextColor(colour);
    dc.DrawTextA(cut.c_str(), -1, {x, y, w, h},
                 plat::TextFormat::Left | plat::TextFormat::VCenter | plat::TextFormat::SingleLine);
}

void DetailLine(zkf::ZKFdc& dc, const std::string& head, const std::string& tail, int32_t x, int32_t y, int32_t w,
                int32_t h, plat::Pixel colour) {
    if (w <= 0) return;
    const auto measure = [&dc](std::string_view t) { return dc.GetTextExtentA(t.data(), int(t.size())).width; };
    dc.SelectFont(kDetailFont);
    std::string line = head + tail;
    // The whole line is tried in the detail font first. Only when it is wider than w does the
    // narrow face come in, with the head shortened and the tail kept whole.
    if (measure(line) > w) {
        dc.SelectFont(kNarrowFont);
        line = CutKeepingTail(head, tail, w, measure);
    }
    dc.SetTextColor(colour);
    dc.DrawTextA(line.c_str(), -1, {x, y, w, h},
                 plat::TextFormat::Left | plat::TextFormat::VCenter | plat::TextFormat::SingleLine);
    // The detail font is restored whichever path was taken, so the caller's next line starts from
    // the same font.
    dc.SelectFont(kDetailFont);
}

void ScrollBar(JXpanel& panel, zkf::ZKFdc& dc, const PanelRect& list, const ListScroller& s) {
    const ScrollHandle handle = ScrollBarHandle(s, list.top);
    // ScrollBarHandle decides whether the bar is needed at all; when it is not, nothing is drawn.
    if (!handle.shown) return;
    const int32_t x = list.right - 16;
    // The bar takes the list's rightmost 16 px over its visible height. The plain fills go first
    // and the skin images over them, so the bar still shows when those images are missing.
    dc.FillTranslucent(x, list.top, 16, s.visibleHeight, 222, 226, 230, 255);
    if (const zkf::SkinBitmap& bg = panel.Image("ScrollBar_Background"))
        dc.DrawImageStretched(x, list.top, 16, s.visibleHeight, bg.get(), 255, 0);
    dc.FillTranslucent(x + 3, handle.top, 10, handle.height, 61, 139, 253, 255);
    if (const zkf::SkinBitmap& fg = panel.Image("ScrollBar_Color"))
        dc.DrawImageStretched(x, handle.top, 16, handle.height, fg.get(), 255, 0);
}

void Separator(JXpanel& panel, zkf::ZKFdc& dc, int32_t x, int32_t y, int32_t w) {
    // The skin's line is 3 px high. Without it, a 2 px grey line is drawn 1 px down inside the
    // same 3 px band.
    if (const zkf::SkinBitmap& separator = panel.Image("separatore"))
        dc.DrawImageStretched(x, y, w, 3, separator.get(), 255, 0);
    else
        dc.FillTranslucent(x, y + 1, w, 2, 206, 212, 218, 255);
}

void RowTint(zkf::ZKFdc& dc, const QueueRecord& record, bool multiSelecting, int32_t x, int32_t y, int32_t w,
             int32_t h) {
    // Laid under the row's texts and thumbnail, so they keep their contrast on it.
    if (record.selected && multiSelecting) dc.FillTranslucent(x, y, w, h, 180, 210, 185, 192);
    // Both tints can apply to one row, and then the invalid tint is laid over the selection tint.
    if (record.invalid) dc.FillTranslucent(x, y, w, h, 255, 100, 100, 192);
}

std::string Field(const char* text, size_t size) {
    // A fixed field need not end in a NUL, so the string stops at the first NUL within size, or
    // takes all size bytes when there is none. For example, "AB\0…" in a 32-byte field gives "AB".
    const void* end = std::memchr(text, 0, size);
    return std::string(text, end ? size_t(static_cast<const char*>(end) - text) : size);
}

}  // namespace jx::listdraw
