/*
 * Drives one queue list: selection, the swiped-open row and scrolling over the table that Shown()
 * returns. Table access takes the table's guard, and the selection methods redraw and notify after
 * that scope closes. A row's swipe offset lives in its record's scratch bytes and is written
 * through SetRowOffset. openRow_ (1-based, 0 for none) is the row left open, and multiCount_
 * counts the rows marked in multi-select. Queries about the finger answer only while the router
 * says this model's area owns it.
 */
#include "operator/model/QueueListModel.h"

#include <algorithm>

#include "engine/queues/CatalogueMaintenance.h"
#include "engine/queues/QueueDatabase.h"
#include "operator/model/GestureRouter.h"
#include "operator/model/ListPanel.h"
#include "operator/model/MaintenanceMenu.h"

namespace jx {

uint32_t QueueListModel::PressedRow() const {
    return router_.Owner() == area_ ? router_.PressedRow() : 0;
}

bool QueueListModel::PressHolds() const {
    if (router_.Owner() != area_) return false;
    if (router_.PressedRow() != 0) return true;
    // With no row pressed, a press holds only when it is a scroll-bar drag whose y lies inside the
    // handle.
    if (!scrollBarDrag_ || !HasScrollBar()) return false;
    const ScrollHandle handle = ScrollBarHandle(scroller_, list_.top);
    const int32_t y = router_.Slot(true).y;
    return handle.shown && y >= handle.top && y < handle.top + handle.height;
}

void QueueListModel::ApplyViewMode(const PanelRect& list) {
    // The mode parameter is clamped to 0..2 before it indexes that mode's row height and button
    // width.
    viewMode_ = std::clamp(panel_.ParameterInt(modes_.parameter), 0, 2);
    rowHeight_ = modes_.rowHeights[size_t(viewMode_)];
    buttonWidth_ = modes_.buttonWidths[size_t(viewMode_)];
    list_ = list;
}

void QueueListModel::ConfigureScroller() {
    scroller_.Configure(list_.top, ViewHeight(), rowHeight_, Shown().Count());
}

void QueueListModel::Rescroll() {
    // −1 keeps the scroller's row height while the row count follows the table.
    scroller_.Configure(list_.top, ViewHeight(), -1, Shown().Count());
    Redraw();
}

void QueueListModel::LeaveTable(QueueDatabase& previous) {
    MarkAllRows(previous, false);
    ClearSelection(-1);
    // Also returns the offset to the top, so the next table starts unscrolled.
    scroller_.offset = 0;
}

void QueueListModel::Resettle() {
    ClearSelection(-1);
    scroller_.rowCount = Shown().Count();
    // Settling against the new count pulls back an offset that lies past a shorter list.
    scroller_.Update(0);
    Redraw();
}

// ---- selection ----------------------------------------------------------------------------

void QueueListModel::SelectAll() {
    {
        QueueDatabase& table = Shown();
        QueueDatabase::Guard guard({&table});
        MarkAllRows(table, true);
        multiCount_ = uint32_t(table.Count());
    }
    openRow_ = 0;
    SelectionChanged();
    UpdateToolbar();
    Redraw();
}

void QueueListModel::ClearSelection(int32_t row) {
    // A row argument only closes the open row and keeps every mark; its value is not otherwise
    // used. −1 clears all marks and multi-select.
    if (row >= 0) {
        if (openRow_ == 0) return;
        SetRowOffset(openRow_, 0, false);
        openRow_ = 0;
        Redraw();
        return;
    }
    MarkAllRows(Shown(), false);
    openRow_ = 0;
    if (router_.Owner() == area_) router_.SetPressedRow(0);
    multiCount_ = 0;
    SelectionChanged();
    UpdateToolbar();
    Redraw();
}

void QueueListModel::StartMultiSelect() {
    const uint32_t pressed = PressedRow();
    // Multi-select starts only on a fresh press over a row, outside mode 2, with nothing selected
    // yet; the gesture is then marked consumed.
    if (multiCount_ != 0 || viewMode_ == 2 || pressed == 0 || router_.Mode() != kGestureUndecided) return;
    {
        QueueDatabase& table = Shown();
        QueueDatabase::Guard guard({&table});
        QueueRecord* r = RecordAt(table, int32_t(pressed) - 1);
        if (!r || !Pickable(*r)) return;
        r->selected = 1;
    }
    multiCount_ = 1;
    SelectionChanged();
    Redraw();
    UpdateToolbar();
    router_.SetMode(kGestureConsumed);
}

void QueueListModel::ToggleRowAt(int32_t y) {
    if (multiCount_ == 0 || y < list_.top) return;
    {
        QueueDatabase& table = Shown();
        QueueDatabase::Guard guard({&table});
        QueueRecord* r = RecordAt(table, RowAt(y));
        if (!r || !Pickable(*r)) return;
        r->selected = r->selected ? 0 : 1;
        multiCount_ = r->selected ? multiCount_ + 1 : multiCount_ - 1;
    }
    // Unselecting the last marked row leaves multi-select entirely.
    if (multiCount_ == 0) ClearSelection(-1);
}

bool QueueListModel::DeletionRefused(const DiskArray* array) {
    // A null array is never refused; a refusal shows the notice and returns true.
    if (!array || !CatalogueMaintenance::RefusesDeletion(*array)) return false;
    panel_.Notice(MaintenanceMenu::kRefusedNotice);
    return true;
}

QueueListModel::Names QueueListModel::SelectedNames(bool pickableOnly) const {
    QueueDatabase& table = Shown();
    QueueDatabase::Guard guard({&table});
    Names names;
    for (int32_t i = 0; i < table.Count(); ++i) {
        const QueueRecord& r = *table.At(i);
        if (r.selected && !(pickableOnly && !Pickable(r))) names.emplace_back(r.Name());
    }
    return names;
}

PickedRecords QueueListModel::Picked() const {
    QueueDatabase& table = Shown();
    QueueDatabase::Guard guard({&table});
    return PickedRecords::Selected(table);
}

void QueueListModel::MovePicked(const PickedRecords& picked, QueueDatabase& destination) {
    QueueDatabase& shown = Shown();
    if (&destination == &shown) return;
    QueueDatabase::Guard guard({&shown, &destination});
    // Mark leaves only the picked rows selected, so the whole range [0, Count) can be passed to
    // MoveSelected.
    if (picked.Mark(shown) > 0) QueueDatabase::MoveSelected(shown, 0, shown.Count(), destination, true);
}

void QueueListModel::CompactPicked(const PickedRecords& picked) {
    QueueDatabase& shown = Shown();
    QueueDatabase::Guard guard({&shown});
    if (picked.Mark(shown) > 0) shown.Compact(true);
}

QueueListModel::Names QueueListModel::ClearTable(QueueDatabase& table) {
    QueueDatabase::Guard guard({&table});
    Names names;
    // The names are collected under the same guard before the table is cleared.
    for (int32_t i = 0; i < table.Count(); ++i) names.emplace_back(table.At(i)->Name());
    table.Clear(true);
    return names;
}

// ---- rows ---------------------------------------------------------------------------------

QueueRecord* QueueListModel::RecordAt(QueueDatabase& table, int32_t view) {
    return view >= 0 && view < table.Count() ? table.At(view) : nullptr;
}

int32_t QueueListModel::RowAt(int32_t y) const {
    if (rowHeight_ <= 0) return -1;
    // Uses only the committed offset, e.g. top 100, offset −120, row 60 and y 130 give at 150,
    // which is row 2.
    const int32_t at = y - list_.top - scroller_.offset;
    return at < 0 ? -1 : at / rowHeight_;
}

std::optional<QueueListModel::RowUnder> QueueListModel::RowAtIndex(int32_t row) const {
    QueueDatabase& table = Shown();
    QueueDatabase::Guard guard({&table});
    const QueueRecord* r = RecordAt(table, row);
    if (!r) return std::nullopt;
    RowUnder under{std::string(r->Name()), RowScratch::Of(*r)};
    under.scratch.codes = CodesOf(*r);
    return under;
}

int32_t QueueListModel::RowOffset(uint32_t row) const {
    QueueDatabase& table = Shown();
    QueueDatabase::Guard guard({&table});
    const QueueRecord* r = RecordAt(table, int32_t(row) - 1);
    return r ? RowScratch::Of(*r).dragOffset : 0;
}

void QueueListModel::SetRowOffset(uint32_t row, int32_t offset, bool open) {
    QueueDatabase& table = Shown();
    QueueDatabase::Guard guard({&table});
    QueueRecord* r = RecordAt(table, int32_t(row) - 1);
    if (!r) return;
    RowScratch s = RowScratch::Of(*r);
    // Clamped to fit the 16-bit field; the codes are refreshed from the record on every write.
    s.dragOffset = int16_t(std::clamp(offset, -32000, 32000));
    s.codes = CodesOf(*r);
    s.Store(*r);
    // Opening selects the row; closing deselects it only outside multi-select, so a multi-selected
    // row keeps its mark.
    if (open)
        r->selected = 1;
    else if (multiCount_ == 0)
        r->selected = 0;
}

void QueueListModel::CloseOpenRowOnPress() {
    if (openRow_ == 0) return;
    // A press while a row is open is consumed and only closes that row.
    router_.SetMode(kGestureConsumed);
    ClearSelection(int32_t(openRow_));
}

// ---- the finger ---------------------------------------------------------------------------

void QueueListModel::Scroll(int32_t dy, int32_t pressY, int32_t y, bool byScrollBar) {
    int32_t d = dy;
    // On the scroll bar the finger moves the handle: the list goes the other way, by its length.
    if (byScrollBar && scroller_.visibleHeight > 0)
        d = int32_t(scroller_.ContentHeight() * (pressY - y) / scroller_.visibleHeight);
    scroller_.Update(d);
    Redraw();
}

void QueueListModel::Swipe(uint32_t row, int32_t dx, int32_t rightLimit, int32_t leftLimit) {
    if (viewMode_ == 2 || row == 0) return;
    // While dragging, the row is never opened; SnapSwipe decides that on release.
    SetRowOffset(row, SwipeOffset(dx, rightLimit, leftLimit), false);
    Redraw();
}

void QueueListModel::SnapSwipe(uint32_t row, int32_t rightLimit, int32_t leftLimit) {
    if (row == 0) return;
    const int32_t offset = SwipeSnap(RowOffset(row), rightLimit, leftLimit);
    // A row snapped open is selected and becomes openRow_; a row snapped shut clears openRow_ only
    // if it was that row.
    SetRowOffset(row, offset, offset != 0);
    if (offset != 0)
        openRow_ = row;
    else if (openRow_ == row)
        openRow_ = 0;
}

}  // namespace jx
