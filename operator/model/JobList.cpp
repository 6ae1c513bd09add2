/*
 * Drives the job list panel: it shows one of the job tables (queue, printed, archive, trash)
 * beside the active-job box. It turns the presses, moves and releases that the gesture router
 * hands it into row buttons, swipes, scrolling and reordering of the queue. Press records the
 * pressed row in the router, one-based with 0 for none, and marks the gesture consumed when a
 * button or a double press acts. Drag settles the mode on the first decisive movement, and Release
 * finishes according to that mode and then returns the router to undecided.
 */
#include "operator/model/JobList.h"

#include <algorithm>
#include <cstring>

#include "engine/printer/PrintControl.h"
#include "engine/queues/Layout.h"
#include "engine/queues/LayoutDeletion.h"
#include "engine/queues/QueueDatabase.h"
#include "engine/queues/QueueTables.h"
#include "engine/store/StoredJob.h"
#include "operator/model/GestureRouter.h"
#include "operator/model/ListPanel.h"

namespace jx {

namespace {

const QueueListModel::ViewModes kViewModes{2, {106, 56, 31}, {80, 40, 20}};
constexpr int kEventStartActiveJob = 52;

bool Horizontal(int dir) {
    return dir == kSwipeRight || dir == kSwipeLeft;
}
bool Vertical(int dir) {
    return dir == kSwipeUp || dir == kSwipeDown;
}

}  // namespace

JobList::JobList(QueueTables& tables, PrintControl& print, const DiskArray* array, GestureRouter& router,
                 ListPanel& panel)
    : QueueListModel(router, panel, kAreaJobList, kViewModes), tables_(tables), print_(print), array_(array) {}

// Any value other than printed, archive or trash shows the main queue table.
QueueDatabase& JobList::TableAt(Table table) const {
    switch (table) {
        case kPrinted:
            return tables_.outPrinted;
        case kArchive:
            return tables_.outArchive;
        case kTrash:
            return tables_.outTrash;
        default:
            return tables_.out;
    }
}

QueueDatabase& JobList::Shown() const {
    return TableAt(shown_);
}

QueueDatabase& JobList::Active() const {
    return tables_.outActive;
}

// True only while this list owns the gesture and that gesture has turned into a reorder drag.
bool JobList::Reordering() const {
    return router_.Owner() == kAreaJobList && router_.Mode() == kGestureReorder;
}

void JobList::LayoutList(const PanelRect& list, const PanelRect& box) {
    ApplyViewMode(list);
    box_ = box;
    ConfigureScroller();
}

void JobList::Redraw() {
    panel_.RedrawJobList();
}

void JobList::ShowTable(Table table) {
    // The table changes first: clearing redraws the list, and a redraw that still found the old
    // table would ask for the switch again, without end.
    QueueDatabase& previous = Shown();
    shown_ = table;
    LeaveTable(previous);
    ConfigureScroller();
}

bool JobList::QueueLayoutRecord(const Layout& layout, uint8_t state) {
    // A negative result from AddLayout means the record was not added, and nothing is redrawn. The
    // scroller then takes its row count from the shown table, which need not be the queue the
    // record went into.
    if (tables_.out.AddLayout(layout, state, true) < 0) return false;
    scroller_.rowCount = Shown().Count();
    scroller_.Update(0);
    Redraw();
    return true;
}

bool JobList::AddNetworkJobToQueue(const std::string& sourceName) {
    // Both hooks must be set, and only a job in the stored state is turned into a layout.
    if (!hooks.openJob || !hooks.layouts) return false;
    std::unique_ptr<StoredJob> job = hooks.openJob(sourceName);
    if (!job || job->GetState() != StoredJob::kStored) return false;
    Layout layout(*hooks.layouts);
    layout.Init(nullptr);
    const JobHeader& header = job->Header();
    // Each text is copied up to the smaller of the two buffers and then terminated at the layout's
    // last byte, so the layout text ends in a terminator even when the header's text fills its
    // buffer.
    std::memcpy(layout.title, header.title, std::min(sizeof layout.title, sizeof header.title));
    layout.title[sizeof layout.title - 1] = 0;
    std::memcpy(layout.text, header.text, std::min(sizeof layout.text, sizeof header.text));
    layout.text[sizeof layout.text - 1] = 0;
    layout.printMode = job->PrintMode();
    layout.printMode.direction = header.direction;
    // Copies are clamped to 1..INT16_MAX: a header with 0 copies queues one, and one with 40000
    // queues 32767.
    layout.copies = int16_t(std::max<int>(1, std::min<int>(header.copies, INT16_MAX)));
    if (!layout.AddPlacement(job.get(), 0, 0, header.width, header.lines, 0, 0)) return false;
    layout.ComputeExtents();
    layout.RenderThumbnail();
    // The layout is written before its record is queued, so a layout that failed to save is never
    // added to the queue.
    if (!layout.WriteNew()) {
        panel_.Notice("<Layout could not be saved>");
        return false;
    }
    const bool queued = QueueLayoutRecord(layout, kJobReady);
    layout.ReleaseJobs();
    return queued;
}

bool JobList::AutoStart() {
    // Starts a job only when no asynchronous command runs, nothing is active, no row is open and
    // no row is pressed.
    if (panel_.AsyncCommandBusy() || Active().Count() > 0 || openRow_ != 0 || router_.PressedRow() != 0) return false;
    bool moved = false;
    {
        QueueDatabase::Guard guard({&tables_.out});
        // Scans from the top and moves the first ready job to the active table. A paused job ends
        // the scan, so ready jobs below it wait, while jobs in other states are passed over.
        for (int32_t i = 0; i < tables_.out.Count(); ++i) {
            const uint8_t state = tables_.out.At(i)->Job().state;
            if (state == kJobPaused) break;
            if (state != kJobReady) continue;
            moved = QueueDatabase::MoveTo(tables_.out, i, Active(), true) >= 0;
            break;
        }
    }
    if (!moved) return false;
    Rescroll();
    panel_.PostEvent(kEventStartActiveJob);
    return true;
}

// ---- selection ----------------------------------------------------------------------------

void JobList::UpdateToolbar() {
    // Without a multi-selection only the single-row toolbar shows. With one, which buttons are
    // shown and enabled depends on the table on view.
    if (multiCount_ == 0) {
        panel_.ShowWidgets(false, {8, 9, 10, 11, 12, 13, 14, 15, 16});
        panel_.ShowWidgets(true, {3, 4, 5, 6, 7});
        return;
    }
    panel_.ShowWidgets(false, {3, 4, 5, 6, 7});
    panel_.ShowWidgets(true, {8, 9, 14, 15, 16});
    // Restoring is what the archive is for, so its restore button works there.
    panel_.EnableWidgets(shown_ != kArchive && shown_ != kTrash, {12});
    panel_.EnableWidgets(shown_ == kArchive, {13});
    panel_.ShowWidgets(shown_ == kArchive, {13});
    panel_.ShowWidgets(shown_ != kArchive, {12});
    panel_.ShowWidgets(shown_ == kTrash, {11});
    panel_.ShowWidgets(shown_ != kTrash, {10});
}

// ---- actions ------------------------------------------------------------------------------

void JobList::DeleteMarked(QueueDatabase& table) {
    // With a disk array, the layouts go through DeleteSelectedLayouts, which is given every table.
    // Without one, the marked rows are only compacted out of table.
    if (array_)
        DeleteSelectedLayouts(*array_, tables_, table);
    else
        table.Compact(true);
}

void JobList::DeletePicked(QueueDatabase& table, const PickedRecords& picked) {
    // Every job table: whether a layout's file may go depends on what all of them list.
    QueueDatabase::Guard guard(
        {&tables_.out, &tables_.outActive, &tables_.outPrinted, &tables_.outArchive, &tables_.outTrash});
    // Nothing is deleted when Mark marks no row.
    if (picked.Mark(table) > 0) DeleteMarked(table);
}

bool JobList::ItemAction(int code) {
    // The gesture is consumed first, so the finger's release does not also toggle the row as a
    // tap.
    router_.SetMode(kGestureConsumed);
    QueueDatabase& shown = Shown();
    // The picked records are taken before any question opens.
    const PickedRecords picked = Picked();
    switch (code) {
        case 1:
            if (DeletionRefused(array_)) break;
            if (panel_.Confirm("<Permanently delete layout?>")) DeletePicked(shown, picked);
            break;
        case 2:
            // Declining a move, archive or restore returns false without Resettle. Declining a
            // permanent delete still resettles and returns true.
            if (!panel_.Confirm("<Move layout to trash?>")) return false;
            MovePicked(picked, tables_.outTrash);
            break;
        case 3:
        case 4:
        case 5: {
            QueueDatabase::Guard guard({&shown, &tables_.out});
            if (picked.Mark(shown) == 0) break;
            for (int32_t i = 0; i < shown.Count(); ++i)
                if (shown.At(i)->selected) shown.At(i)->Job().state = uint8_t(code - 2);
            if (&shown == &tables_.out)
                shown.Save();
            else
                QueueDatabase::MoveSelected(shown, 0, shown.Count(), tables_.out, true);
            break;
        }
        case 6:
            if (!panel_.Confirm("<Archive layout?>")) return false;
            MovePicked(picked, tables_.outArchive);
            break;
        case 7:
            if (!panel_.Confirm("<Restore layout?>")) return false;
            MovePicked(picked, tables_.out);
            break;
        case 8:
        case 9:
        case 10: {
            QueueDatabase::Guard guard({&shown});
            // Here the state is code - 7, so codes 8 to 10 also set states 1 to 3, but the rows
            // stay in the shown table.
            if (picked.Mark(shown) > 0) shown.SetSelectedState(0, shown.Count(), uint8_t(code - 7), true);
            break;
        }
        case 11:
        case 12:
        case 13: {
            {
                QueueDatabase::Guard guard({&shown, &tables_.out});
                picked.Mark(shown);
                std::vector<QueueRecord> copies;
                for (int32_t i = 0; i < shown.Count(); ++i)
                    if (shown.At(i)->selected) copies.push_back(*shown.At(i));
                // This break leaves the switch, so with nothing selected the queue is not saved.
                if (copies.empty()) break;
                for (QueueRecord& copy : copies) {
                    // Copies enter the queue with state code - 10, which is 1 to 3 for codes 11 to
                    // 13, and with their printed copies and metres reset. The originals stay where
                    // they are.
                    copy.Job().state = uint8_t(code - 10);
                    copy.Job().copiesPrinted = 0;
                    copy.Job().metresPrinted = 0;
                    tables_.out.Append(copy, false);
                }
            }
            tables_.out.Save();
            break;
        }
        default:
            break;
    }
    Resettle();
    return true;
}

void JobList::EmptyTrash() {
    // A refused deletion or a declined question leaves the trash as it is.
    if (DeletionRefused(array_) || !panel_.Confirm("<Really remove all 'Job queue' from trashcan?>")) return;
    {
        QueueDatabase::Guard guard(
            {&tables_.out, &tables_.outActive, &tables_.outPrinted, &tables_.outArchive, &tables_.outTrash});
        // Every trash row is marked and deleted under one guard over all job tables, and the list
        // rescrolls only after that guard is released.
        MarkAllRows(tables_.outTrash, true);
        DeleteMarked(tables_.outTrash);
    }
    Rescroll();
}

// ---- codes --------------------------------------------------------------------------------

std::array<uint8_t, 4> JobList::RowCodes(const QueueRecord& record) const {
    // View mode 2 shows no row buttons, which matches Drag allowing no row swipe there. Each array
    // holds four codes, 0 for an empty slot, drawn from the codes ItemAction switches on.
    if (viewMode_ == 2) return {};
    switch (shown_) {
        case kQueue:
            switch (record.Job().state) {
                case kJobPaused:
                    return {6, 2, 8, 10};
                case kJobSkipped:
                    return {6, 2, 8, 9};
                default:
                    return {6, 2, 9, 10};
            }
        case kPrinted:
            return {6, 2, 11, 12};
        case kArchive:
            return {2, 0, 11, 12};
        case kTrash:
            return {1, 0, 3, 4};
    }
    return {};
}

std::array<uint8_t, 4> JobList::ActiveCodes() const {
    // While printing, the box offers abort (14) and stop (15). Otherwise it offers delete (1) and
    // start (16), and PressActiveBox handles each of these.
    if (print_.status.load() == PrintControl::kPrinting) return {14, 0, 15, 0};
    return {1, 0, 16, 0};
}

// ---- gestures -----------------------------------------------------------------------------

int32_t JobList::RightLimit() const {
    // Archive and trash rows get a limit of one button width, and other tables get two. The other
    // limit passed beside it is two widths at both call sites.
    return shown_ == kArchive || shown_ == kTrash ? buttonWidth_ : 2 * buttonWidth_;
}

void JobList::PressActiveBox(int32_t x, bool doublePress) {
    // A double press edits the copy count, but only when the printer accepts the 'Y' command.
    if (doublePress && panel_.PrinterHasCommand('Y')) {
        // The copy being printed is finished all the same, so the least is the one after it.
        const int32_t minimum = print_.copiesDone.load() + 2;
        // With 3 copies done, the editor starts at 5 and cannot go below it.
        int32_t value = minimum;
        // Printing is paused while the editor is open and resumed afterwards, whatever the answer.
        // The result is clamped again before it is stored.
        print_.pause = 1;
        const bool changed = panel_.EditCopies(minimum, kMaxCopies, value);
        print_.pause = 0;
        if (changed) print_.copiesWanted = std::clamp(value, minimum, kMaxCopies);
        router_.SetMode(kGestureConsumed);
        return;
    }
    // The box counts as pressed row 1, so AutoStart holds off for as long as the gesture lasts.
    router_.SetPressedRow(1);
    {
        QueueDatabase::Guard guard({&Active()});
        const QueueRecord* r = Active().Count() > 0 ? Active().At(0) : nullptr;
        // The name is kept so each action can find the job again after its question.
        boxName_ = r ? std::string(r->Name()) : std::string();
    }
    RowScratch s;
    s.dragOffset = int16_t(boxOffset_);
    s.codes = ActiveCodes();
    const int code = ButtonHit(x, box_.left, box_.right, kBoxButtonWidth, s);
    // With no button hit or no active job, the gesture stays undecided, so a following sideways
    // move can still swipe the box.
    if (code == 0 || boxName_.empty()) return;
    router_.SetMode(kGestureConsumed);
    switch (code) {
        case 1: {
            // A declined question returns before the box is reset, so the box stays swiped open.
            if (!panel_.Confirm("<Delete job?>")) return;
            // A start may have come in while the question was open.
            if (print_.status.load() == PrintControl::kPrinting) return;
            QueueDatabase::Guard guard({&Active(), &tables_.outTrash});
            // The job is found again by name, since the active table may have changed while the
            // question was open.
            const int32_t index = Active().IndexOf(boxName_.c_str());
            if (index >= 0) QueueDatabase::MoveTo(Active(), index, tables_.outTrash, true);
            break;
        }
        case 14:
            if (!panel_.Confirm("<Abort job?>")) return;
            print_.SetText("<Aborting job>...", kAbortColour);
            print_.request = PrintControl::kAbortRequest;
            break;
        case 15:
            if (!panel_.Confirm("<Stop job?>")) return;
            print_.SetText("<Stopping job>...", kAbortColour);
            print_.request = PrintControl::kStopRequest;
            break;
        case 16: {
            if (!panel_.Confirm("<Start job?>")) return;
            {
                QueueDatabase::Guard guard({&Active()});
                QueueRecord* r = Active().Find(boxName_.c_str());
                if (!r) return;
                r->Job().state = kJobReady;
                Active().Save();
            }
            panel_.PostEvent(kEventStartActiveJob);
            break;
        }
        default:
            break;
    }
    boxOffset_ = 0;
    Redraw();
}

bool JobList::Press(uint32_t area, int32_t x, int32_t y, bool doublePress) {
    bool taken = false;
    // The box takes the press only while a job is active. Otherwise the press falls through to the
    // closing steps at the end.
    if (area == kAreaActiveJob && Active().Count() > 0) {
        PressActiveBox(x, doublePress);
        return true;
    }
    // A press above the list's top is not taken.
    if (area == kAreaJobList && y >= list_.top) {
        taken = true;
        // A press in the right kScrollStrip pixels is marked as a scroll-bar drag, which Scroll
        // honours only when HasScrollBar is true.
        scrollBarDrag_ = x >= list_.right - kScrollStrip && scroller_.visibleHeight > 0;
        QueueDatabase& shown = Shown();
        const int32_t row = RowAt(y);
        const std::optional<RowUnder> under = RowAtIndex(row);
        const bool exists = under.has_value();
        if (exists) {
            // The row is stored one-based so 0 can mean no pressed row, and the long-press timer
            // starts for any existing row.
            router_.SetPressedRow(uint32_t(row) + 1);
            panel_.StartLongPress(kLongPressMs);
        }
        // A double press loads the row's layout through the hook. When that fails and the operator
        // agrees, the record picked before loading is deleted from the shown table.
        if (doublePress && exists) {
            router_.SetMode(kGestureConsumed);
            PickedRecords pressed;
            {
                QueueDatabase::Guard guard({&shown});
                if (const QueueRecord* r = RecordAt(shown, row)) pressed.Add(*r);
            }
            if (hooks.loadLayout && !hooks.loadLayout(under->name) &&
                panel_.Confirm("<Some images in this layout are not available anymore.>\n<Delete job?>")) {
                QueueDatabase::Guard guard({&shown});
                if (pressed.Mark(shown) > 0) shown.Compact(true);
            }
            ClearSelection(-1);
            Rescroll();
            return true;
        }
        // Reordering can start only from the right strip of a queue row, and only with no
        // multi-selection.
        if (exists && x >= list_.right - kReorderStrip && shown_ == kQueue && multiCount_ == 0)
            reorderTarget_ = uint32_t(row) + 1;
        // Row buttons act only on a row already swiped open, that is, one with a non-zero drag
        // offset.
        if (exists && under->scratch.dragOffset != 0) {
            const int code = ButtonHit(x, list_.left, list_.right, buttonWidth_, under->scratch);
            if (code != 0) {
                ItemAction(code);
                return true;
            }
        }
    }
    // Every press that gets here closes a swiped-open box and any open row.
    if (boxOffset_ != 0) {
        boxOffset_ = 0;
        Redraw();
    }
    CloseOpenRowOnPress();
    return taken;
}

void JobList::Drag(int32_t x, int32_t y) {
    // Offsets are measured from the press position in the router's background slot.
    const GestureRouter::TouchSlot& press = router_.Slot(true);
    int32_t dx = 0, dy = 0;
    const int dir = SwipeDirection(x, y, press.x, press.y, dx, dy);
    const uint32_t owner = router_.Owner();
    const uint32_t pressed = router_.PressedRow();
    if (owner == kAreaActiveJob) {
        if (router_.Mode() == kGestureUndecided && Horizontal(dir)) router_.SetMode(kGestureRowSwipe);
        if (router_.Mode() == kGestureRowSwipe) {
            boxOffset_ = SwipeOffset(dx, kBoxButtonWidth, kBoxButtonWidth);
            Redraw();
        }
        return;
    }
    if (owner != kAreaJobList) return;
    // The mode is settled once. A press on the reorder strip becomes a reorder on any movement.
    // Otherwise a sideways move on a row swipes it, except in view mode 2, and a vertical move
    // scrolls.
    if (router_.Mode() == kGestureUndecided) {
        if (reorderTarget_ != 0 && shown_ == kQueue && pressed != 0) {
            if (dir != kSwipeNone) router_.SetMode(kGestureReorder);
        } else if (Horizontal(dir) && pressed != 0 && viewMode_ != 2) {
            router_.SetMode(kGestureRowSwipe);
        } else if (Vertical(dir)) {
            router_.SetMode(kGestureScroll);
        }
        // The long press is cancelled as soon as the move means something, and every later move
        // cancels it again.
        if (router_.Mode() != kGestureUndecided) panel_.StopLongPress();
    } else {
        panel_.StopLongPress();
    }
    switch (router_.Mode()) {
        case kGestureScroll:
            Scroll(dy, press.y, y, HasScrollBar() && scrollBarDrag_);
            break;
        case kGestureRowSwipe:
            Swipe(pressed, dx, RightLimit(), 2 * buttonWidth_);
            break;
        case kGestureReorder: {
            // The dragged row follows the finger from its own y, and the target is the row under
            // its middle. If the pressed row sits at 80 with rows 40 high, dy 50 puts it at 130
            // and probes 150. The target is 0 when the probe finds no row or the pressed row
            // itself.
            reorderY_ = scroller_.RowY(int32_t(pressed) - 1) + dy;
            const int32_t row = RowAt(reorderY_ + rowHeight_ / 2);
            reorderTarget_ = row >= 0 && uint32_t(row) + 1 != pressed ? uint32_t(row) + 1 : 0;
            Redraw();
            break;
        }
        default:
            break;
    }
}

void JobList::Release(int32_t x, int32_t y) {
    const uint32_t owner = router_.Owner();
    const uint32_t pressed = router_.PressedRow();
    const uint32_t mode = router_.Mode();
    if (owner == kAreaActiveJob) {
        if (mode == kGestureRowSwipe)
            boxOffset_ = std::abs(boxOffset_) < kBoxButtonWidth ? 0 : (boxOffset_ > 0 ? 1 : -1) * kBoxButtonWidth;
    } else if (owner == kAreaJobList) {
        if (mode == kGestureUndecided) {
            // An undecided release is a tap and toggles the row under it.
            ToggleRowAt(y);
        } else if (mode == kGestureScroll) {
            scroller_.Commit();
        } else if (mode == kGestureRowSwipe) {
            SnapSwipe(pressed, RightLimit(), 2 * buttonWidth_);
        } else if (mode == kGestureReorder) {
            // Rows are stored one-based, so Move gets zero-based indices, and the queue is saved
            // only when the move succeeded.
            if (reorderTarget_ != 0 && reorderTarget_ != pressed) {
                QueueDatabase::Guard guard({&tables_.out});
                // The operator's order must survive a restart.
                if (tables_.out.Move(int32_t(pressed) - 1, int32_t(reorderTarget_) - 1) >= 0) tables_.out.Save();
            }
        }
        // Cleared after every gesture this list owns, not just after reorders.
        reorderTarget_ = 0;
    }
    // The gesture ends before the list is drawn, so the frame left standing shows no drag.
    router_.SetMode(kGestureUndecided);
    Redraw();
}

}  // namespace jx
