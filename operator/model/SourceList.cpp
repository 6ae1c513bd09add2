/*
 * Binds the shared list model to three source tables, with shown_ choosing the one displayed, and
 * turns a press, its moves and its release into table changes, layout additions or queued jobs.
 * Press decides what the finger holds: a failed arriving job in the receiving section, a row
 * (possibly one of its revealed buttons), or the scroll strip. Drag fixes the gesture mode from
 * the first clear direction, and Release finishes by that mode. Actions and drops end by clearing
 * the selection and refreshing the pages. The busy flag follows the pressed row and the
 * multi-selection throughout.
 */
#include "operator/model/SourceList.h"

#include <algorithm>

#include "engine/queues/QueueDatabase.h"
#include "engine/queues/QueueTables.h"
#include "engine/queues/SourceDeletion.h"
#include "engine/store/StoredJob.h"
#include "operator/model/GestureRouter.h"
#include "operator/model/ListPanel.h"
#include "operator/model/SourceListBusy.h"

namespace jx {

namespace {

// Parameter 19, then per view mode 0, 1 and 2: rows 106, 56 and 26 high, with buttons 80, 40 and
// 16 wide.
const QueueListModel::ViewModes kViewModes{19, {106, 56, 26}, {80, 40, 16}};
// Given as a swipe's left limit, so a row follows a leftward finger without bound.
constexpr int32_t kNoLimit = INT32_MAX / 2;

}  // namespace

SourceList::SourceList(QueueTables& tables, const DiskArray* array, GestureRouter& router, ListPanel& panel,
                       SourceListBusy* busy)
    : QueueListModel(router, panel, kAreaSourceList, kViewModes), tables_(tables), array_(array), busy_(busy) {}

QueueDatabase& SourceList::TableAt(Table table) const {
    switch (table) {
        case kArchive:
            return tables_.sourceArchive;
        case kTrash:
            return tables_.sourceTrash;
        default:
            return tables_.source;
    }
}

QueueDatabase& SourceList::Shown() const {
    return TableAt(shown_);
}

QueueDatabase& SourceList::Receiving() const {
    return tables_.receiving;
}

bool SourceList::Dragging() const {
    return router_.Owner() == kAreaSourceList && router_.Mode() == kGestureImageDrag;
}

// With no jobs arriving the rows fill the list; otherwise they stop kReceivingGap above the
// section's header. For example, top 0, bottom 800, n = 2: ReceivingTop is 800 - 212 - 2 - 20 =
// 566, so the height is 560.
int32_t SourceList::VisibleHeight(int32_t n) const {
    if (n <= 0) return list_.Height();
    return ReceivingTop(n) - list_.top - kReceivingGap;
}

int32_t SourceList::ViewHeight() const {
    return VisibleHeight(Receiving().Count());
}

// Busy while a multi-selection exists or a row is pressed; with no busy object nothing is
// published.
void SourceList::PublishBusy(bool pressed) {
    if (busy_) busy_->Set(multiCount_ > 0 || pressed);
}

// The view mode's row height is applied before the scroller is configured from it.
void SourceList::LayoutList(const PanelRect& list) {
    ApplyViewMode(list);
    ConfigureScroller();
    // The newest images are the last ones.
    if (Shown().Count() > 0) scroller_.ScrollToEnd();
}

void SourceList::Redraw() {
    panel_.RedrawSourceList();
}

void SourceList::ShowTable(Table table) {
    // The table changes first: clearing redraws the list, and a redraw that still found the old
    // table would ask for the switch again, without end.
    QueueDatabase& previous = Shown();
    shown_ = table;
    LeaveTable(previous);
    // LeaveTable starts the scroller at the top; relaying out in the same rectangle then moves it
    // to the end when the new table holds images.
    LayoutList(list_);
}

// With no layoutKey hook, or no key while the layout is empty, every image is available; otherwise
// an image whose key is not equal to the layout's is veiled.
bool SourceList::Unavailable(const QueueRecord& record) const {
    if (!hooks.layoutKey) return false;
    const std::optional<CompatibilityKey> key = hooks.layoutKey();
    return key && !(*key == KeyOf(record));
}

// View mode 2 reveals no buttons, and the last two slots are always empty. Against ConfirmAction,
// archive rows offer restore (7) and trash (2), trash rows offer restore and delete (1), and
// recent rows offer archive (6) and trash.
std::array<uint8_t, 4> SourceList::RowCodes() const {
    if (viewMode_ == 2) return {};
    switch (shown_) {
        case kArchive:
            return {7, 2, 0, 0};
        case kTrash:
            return {7, 1, 0, 0};
        default:
            return {6, 2, 0, 0};
    }
}

// ---- selection ----------------------------------------------------------------------------

void SourceList::UpdateToolbar() {
    // The selection toolbar swaps pairs by table. Through ToolbarAction, 28 (archive) shows only
    // on recent and 29 (restore) elsewhere, and 27 (delete) shows only in trash and 26 (move to
    // trash) elsewhere.
    if (multiCount_ == 0) {
        panel_.ShowWidgets(false, {24, 25, 26, 27, 28, 29});
        panel_.ShowWidgets(true, {20, 21, 22, 23});
        return;
    }
    panel_.ShowWidgets(false, {20, 21, 22, 23});
    panel_.ShowWidgets(true, {24, 25});
    panel_.ShowWidgets(shown_ == kRecent, {28});
    panel_.ShowWidgets(shown_ != kRecent, {29});
    panel_.ShowWidgets(shown_ == kTrash, {27});
    panel_.ShowWidgets(shown_ != kTrash, {26});
}

// ---- actions ------------------------------------------------------------------------------

void SourceList::Aftermath() {
    // Resettle clears the selection and settles the scroller before the pages are refreshed.
    Resettle();
    panel_.RefreshPages();
}

void SourceList::ConfirmAction(int code) {
    // Marking the press consumed leaves its later moves and release with nothing to do.
    router_.SetMode(kGestureConsumed);
    // Both are taken before any dialog opens; names serve the disk deletion, and the picked
    // records serve table edits.
    const Names names = SelectedNames(false);
    const PickedRecords picked = Picked();
    switch (code) {
        case 1:
            // A refused deletion asks nothing, but the action still ends with Aftermath.
            if (DeletionRefused(array_)) break;
            if (panel_.Confirm("<Delete image?>")) {
                // With a disk array the stored jobs are deleted by name; without one, only the
                // picked rows are compacted out of the shown table.
                if (array_)
                    DeleteSourceJobs(*array_, tables_, Shown(), names);
                else
                    CompactPicked(picked);
            }
            break;
        case 2:
            if (panel_.Confirm("<Move image to trash?>")) MovePicked(picked, tables_.sourceTrash);
            break;
        case 6:
            if (panel_.Confirm("<Archive image?>")) MovePicked(picked, tables_.sourceArchive);
            break;
        case 7:
            if (panel_.Confirm("<Restore image?>")) MovePicked(picked, tables_.source);
            break;
        default:
            break;
    }
    Aftermath();
}

void SourceList::EmptyTrash() {
    if (DeletionRefused(array_) || !panel_.Confirm("<Really remove all 'Source images' from trashcan?>")) return;
    if (array_) {
        Names names;
        {
            // The names are gathered under the trash table's lock, which is released before
            // DeleteSourceJobs works on that table.
            QueueDatabase::Guard guard({&tables_.sourceTrash});
            for (int32_t i = 0; i < tables_.sourceTrash.Count(); ++i)
                names.emplace_back(tables_.sourceTrash.At(i)->Name());
        }
        DeleteSourceJobs(*array_, tables_, tables_.sourceTrash, names);
    } else {
        ClearTable(tables_.sourceTrash);
    }
    Rescroll();
}

// ---- gestures -----------------------------------------------------------------------------

bool SourceList::Press(uint32_t area, int32_t x, int32_t y, bool doublePress) {
    // Each press starts with no drag offset.
    dragDx_ = dragDy_ = 0;
    const int32_t n = Receiving().Count();
    const bool inList = x >= list_.left && x < list_.right && y >= list_.top && y < list_.bottom;
    // A press in the receiving section is never taken. Only its delete zone at the right edge
    // acts, and only on an arriving job in error state.
    if (n > 0 && inList && y >= ReceivingTop(n)) {
        // The rows are hit where they are drawn, below the section's header.
        const int32_t first = ReceivingFirstRow(n);
        if (x < list_.right - kDeleteZone || y < first) return false;
        // For example, bottom 800 and n = 2: the first row starts at 588, so y = 700 gives (700 -
        // 588) / 106 = 1.
        const int32_t index = (y - first) / kReceivingRow;
        if (index < 0 || index >= n) return false;
        bool removed = false;
        {
            QueueDatabase::Guard guard({&Receiving()});
            const QueueRecord* r = RecordAt(Receiving(), index);
            const auto job = r ? Receiving().LiveJob(*r) : nullptr;
            // Removal happens under the lock; Rescroll, which redraws, waits until the guard has
            // released it.
            if (job && job->GetState() == StoredJob::kError) removed = Receiving().Remove(index, false) >= 0;
        }
        if (removed) Rescroll();
        return false;
    }
    // A press outside this list's area only closes an open row.
    if (area != kAreaSourceList) {
        if (openRow_ != 0) ClearSelection(int32_t(openRow_));
        return false;
    }
    bool taken = false;
    // Left of the scroll strip, the row under y is looked up; a press below the last row finds
    // none and is not taken.
    if (x < list_.right - kScrollStrip) {
        const int32_t row = RowAt(y);
        if (const std::optional<RowUnder> under = RowAtIndex(row)) {
            taken = true;
            // The router keeps rows 1-based, so 0 means none.
            router_.SetPressedRow(uint32_t(row) + 1);
            // The long press that starts a multi-selection is armed only while none is running.
            if (multiCount_ == 0) panel_.StartLongPress(kLongPressMs);
            // Only a press on the row already open can hit its buttons; a hit acts at once and
            // takes the press.
            if (openRow_ == uint32_t(row) + 1) {
                const int code = ButtonHit(x, list_.left, list_.right, buttonWidth_, under->scratch);
                if (code != 0) {
                    PublishBusy(true);
                    ConfirmAction(code);
                    return true;
                }
            }
        }
    } else {
        taken = true;
        // Dragging the scroll bar counts only when the scroller has a visible height.
        scrollBarDrag_ = scroller_.visibleHeight > 0;
        panel_.Log("Touch HitTest: " + std::to_string(x) + ", " + std::to_string(y) + " Scrolling 1");
    }
    CloseOpenRowOnPress();
    // The router takes ownership of the press only after this returns, so the row just pressed
    // is what holds the receiver.
    PublishBusy(router_.PressedRow() != 0);
    return taken;
}

void SourceList::Drag(int32_t x, int32_t y) {
    // Only a press this list owns is followed. While the mode is undecided, right on a pressed row
    // swipes it (never in view mode 2, which has no buttons), up or down scrolls, and left on a
    // pickable row drags the image. Any other move waits for the next one.
    if (router_.Owner() != kAreaSourceList) return;
    const GestureRouter::TouchSlot& press = router_.Slot(true);
    int32_t dx = 0, dy = 0;
    const int dir = SwipeDirection(x, y, press.x, press.y, dx, dy);
    const uint32_t pressed = router_.PressedRow();
    if (router_.Mode() != kGestureUndecided) {
        panel_.StopLongPress();
    } else {
        bool pickable = false;
        if (pressed != 0 && dir == kSwipeLeft) {
            QueueDatabase::Guard guard({&Shown()});
            // The lock is held only for this one check.
            const QueueRecord* r = RecordAt(Shown(), int32_t(pressed) - 1);
            pickable = r && !Unavailable(*r);
        }
        if (dir == kSwipeRight && pressed != 0 && viewMode_ != 2)
            router_.SetMode(kGestureRowSwipe);
        else if (dir == kSwipeUp || dir == kSwipeDown)
            router_.SetMode(kGestureScroll);
        else if (pickable)
            router_.SetMode(kGestureImageDrag);
        if (router_.Mode() != kGestureUndecided) panel_.StopLongPress();
    }
    switch (router_.Mode()) {
        case kGestureScroll:
            Scroll(dy, press.y, y, scrollBarDrag_);
            break;
        case kGestureRowSwipe:
            // Buttons only on the left: a swipe to the left follows the finger and opens nothing.
            Swipe(pressed, dx, 2 * buttonWidth_, kNoLimit);
            break;
        case kGestureImageDrag:
            // The offset is stored for the view to draw the dragged image at, and the list is
            // redrawn on each move.
            dragDx_ = dx;
            dragDy_ = dy;
            Redraw();
            break;
        default:
            break;
    }
}

void SourceList::Release(int32_t x, int32_t y) {
    if (router_.Owner() != kAreaSourceList) return;
    const uint32_t pressed = router_.PressedRow();
    switch (router_.Mode()) {
        // A gesture that never decided ends as a tap handed to ToggleRowAt.
        case kGestureUndecided:
            ToggleRowAt(y);
            break;
        case kGestureScroll:
            scroller_.Commit();
            break;
        case kGestureRowSwipe:
            // Snaps with the same limits the swipe used.
            SnapSwipe(pressed, 2 * buttonWidth_, kNoLimit);
            break;
        case kGestureImageDrag:
            Drop(x, y);
            break;
        default:
            break;
    }
    dragDx_ = dragDy_ = 0;
    // The router clears the pressed row after this; the receiver may file jobs again.
    if (busy_) busy_->Set(multiCount_ > 0);
    Redraw();
}

void SourceList::Drop(int32_t x, int32_t y) {
    // With no areaAt hook the drop lands on no area, so nothing is filed, though a multi-selection
    // still ends.
    const uint32_t area = hooks.areaAt ? hooks.areaAt(x, y) : kAreaNone;
    const bool multi = multiCount_ > 0;
    std::vector<std::string> names;
    if (multi) {
        // Veiled images stay out even when "select all" took them in.
        names = SelectedNames(true);
    } else {
        QueueDatabase::Guard guard({&Shown()});
        if (const QueueRecord* r = RecordAt(Shown(), int32_t(router_.PressedRow()) - 1))
            if (!Unavailable(*r)) names.emplace_back(r->Name());
    }
    if (area == kAreaLayoutView && hooks.addToLayout) {
        if (hooks.beginUndoGroup) hooks.beginUndoGroup();
        // Images that were left out as veiled before the loop already count as skipped, so the
        // notice still shows.
        bool skipped = multi && names.size() < size_t(multiCount_);
        for (const std::string& name : names) {
            // Once the layout holds an image its key decides, including an image this drop added.
            std::optional<CompatibilityKey> key = hooks.layoutKey ? hooks.layoutKey() : std::nullopt;
            std::optional<CompatibilityKey> mine;
            {
                QueueDatabase::Guard guard({&Shown()});
                if (const QueueRecord* r = Shown().Find(name.c_str())) mine = KeyOf(*r);
            }
            // A name no longer found in the shown table is skipped like an incompatible one.
            if (!mine || (key && !(*key == *mine))) {
                skipped = true;
                continue;
            }
            hooks.addToLayout(name);
        }
        if (hooks.endUndoGroup) hooks.endUndoGroup();
        // The notice appears only for a multi-selection; a single image that does not fit simply
        // stays out.
        if (multi && skipped) panel_.Notice(kIncompatible);
        if (hooks.redrawLayout) hooks.redrawLayout();
    } else if ((area == kAreaJobList || area == kAreaActiveJob) && hooks.queueImage) {
        for (const std::string& name : names) hooks.queueImage(name);
    }
    if (multi) ClearSelection(-1);
    panel_.RefreshPages();
}

}  // namespace jx
