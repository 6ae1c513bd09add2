#pragma once
// Drawing shared by the job list and the source list: row tiles of the revealed buttons,
// thumbnails from a record's bytes, texts cut to their width, tints and the scroll bar.
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/ui/draw/ZKFdc.h"
#include "operator/model/ListScroller.h"
#include "operator/model/PanelGeometry.h"

namespace jx {

class JXpanel;
struct QueueRecord;

namespace listdraw {

constexpr plat::Pixel kText = plat::Rgb(33, 37, 41);
constexpr plat::Pixel kSecondary = plat::Rgb(90, 98, 106);
// Skin font slots: titles in the default size, details a step smaller so a row's lines fit
// their 20 px without being cut.
constexpr uint32_t kTitleFont = 0 << 3;
constexpr uint32_t kDetailFont = 2 << 3;
// The skin's narrow face, for a detail line that would not fit in the detail font.
constexpr uint32_t kNarrowFont = 1 << 3;

// The "<...>" parts of a label in the panel's language; names and profiles never go through it.
std::string Tr(std::string_view label);

// The skin image of a button code ("Menu_trashcan", ...), empty for 0.
const char* ButtonImage(int code);
void Button(JXpanel& panel, zkf::ZKFdc& dc, int code, int32_t x, int32_t y, int32_t w, int32_t h);
void Thumbnail(zkf::ZKFdc& dc, const QueueRecord& record, int32_t x, int32_t y, int32_t w, int32_t h);
// One line of text, cut in its middle when wider than w.
void Text(zkf::ZKFdc& dc, const std::string& text, int32_t x, int32_t y, int32_t w, int32_t h, plat::Pixel colour);
// A detail line whose tail (a size, copies) must stay whole: the skin's narrow face when the
// detail font is too wide, and then the head shortened from its end. Leaves the detail font.
void DetailLine(zkf::ZKFdc& dc, const std::string& head, const std::string& tail, int32_t x, int32_t y, int32_t w,
                int32_t h, plat::Pixel colour);
void ScrollBar(JXpanel& panel, zkf::ZKFdc& dc, const PanelRect& list, const ListScroller& scroller);
// The skin's line between two rows, across the list's width, from y (3 px high).
void Separator(JXpanel& panel, zkf::ZKFdc& dc, int32_t x, int32_t y, int32_t w);
// The ground of a row selected during a multi-selection, or of an invalid record.
void RowTint(zkf::ZKFdc& dc, const QueueRecord& record, bool multiSelecting, int32_t x, int32_t y, int32_t w,
             int32_t h);
// A record's fixed text field as a string.
std::string Field(const char* text, size_t size);

}  // namespace listdraw
}  // namespace jx
