#include "operator/model/SourceList.h"

#include <algorithm>

#include "engine/queues/QueueDatabase.h"
#include "engine/queues/QueueTables.h"
#include "engine/store/StoredJob.h"
#include "operator/model/GestureRouter.h"
#include "operator/model/ListPanel.h"
#include "operator/model/SourceListBusy.h"

namespace jx {

namespace {

// A row that may be past the table's end (a press below the last row): null, not an error.
QueueRecord* RecordAt(QueueDatabase& table, int32_t view) {
    return view >= 0 && view < table.Count() ? table.At(view) : nullptr;
}

constexpr int32_t kRowHeights[3] = {106, 56, 26};
constexpr int32_t kButtonWidths[3] = {80, 40, 16};

}  // namespace

SourceList::SourceList(QueueTables& tables, const DiskArray* array, GestureRouter& router, ListPanel& panel,
                       SourceListBusy* busy)
    : tables_(tables), array_(array), router_(router), panel_(panel), busy_(busy) {}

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

uint32_t SourceList::PressedRow() const {
    return router_.Owner() == kAreaSourceList ? router_.PressedRow() : 0;
}

bool SourceList::Dragging() const {
    return router_.Owner() == kAreaSourceList && router_.Mode() == kGestureImageDrag;
}

int32_t SourceList::VisibleHeight(int32_t n) const {
    if (n <= 0) return list_.Height();
    return ReceivingTop(n) - list_.top - kReceivingGap;
}

void SourceList::PublishBusy(bool pressed) {
    if (busy_) busy_->Set(multiCount_ > 0 || pressed);
}

void SourceList::Load() {
    panel_.Log("SourceQ_Load: begin");
    shown_ = kRecent;
    scroller_.Configure(list_.top, VisibleHeight(Receiving().Count()), rowHeight_, Shown().Count());
    panel_.Log("SourceQ_Load: end (" + std::to_string(Shown().Count()) + " items)");
}

void SourceList::LayoutList(const PanelRect& list) {
    viewMode_ = std::clamp(panel_.ParameterInt(19), 0, 2);
    rowHeight_ = kRowHeights[viewMode_];
    buttonWidth_ = kButtonWidths[viewMode_];
    list_ = list;
    const int32_t count = Shown().Count();
    scroller_.Configure(list_.top, VisibleHeight(Receiving().Count()), rowHeight_, count);
    // The newest images are the last ones.
    if (count > 0) scroller_.ScrollToEnd();
}

void SourceList::Rescroll() {
    scroller_.Configure(list_.top, VisibleHeight(Receiving().Count()), -1, Shown().Count());
    panel_.RedrawSourceList();
}

void SourceList::ShowTable(Table table) {
    // The table changes first: clearing redraws the list, and a redraw that still found the old
    // table would ask for the switch again, without end.
    QueueDatabase& previous = Shown();
    shown_ = table;
    ClearRowMarks(previous);
    ClearSelection(-1);
    scroller_.offset = 0;
    LayoutList(list_);
}

bool SourceList::Unavailable(const QueueRecord& record) const {
    if (!hooks.layoutKey) return false;
    const std::optional<CompatibilityKey> key = hooks.layoutKey();
    return key && !(*key == KeyOf(record));
}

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

std::vector<std::string> SourceList::SelectedNames(bool skipUnavailable) const {
    QueueDatabase& table = Shown();
    QueueDatabase::Guard guard({&table});
    std::vector<std::string> names;
    for (int32_t i = 0; i < table.Count(); ++i) {
        const QueueRecord& r = *table.At(i);
        if (r.selected && !(skipUnavailable && Unavailable(r))) names.emplace_back(r.Name());
    }
    return names;
}

void SourceList::Reselect(QueueDatabase& table, const std::vector<std::string>& names) {
    for (int32_t i = 0; i < table.Count(); ++i) {
        QueueRecord& r = *table.At(i);
        r.selected = std::find(names.begin(), names.end(), r.Name()) != names.end() ? 1 : 0;
    }
}

void SourceList::SelectAll() {
    {
        QueueDatabase& table = Shown();
        QueueDatabase::Guard guard({&table});
        for (int32_t i = 0; i < table.Count(); ++i) {
            QueueRecord& r = *table.At(i);
            r.selected = 1;
            RowScratch s = RowScratch::Of(r);
            s.dragOffset = 0;
            s.Store(r);
        }
        multiCount_ = uint32_t(table.Count());
    }
    openRow_ = 0;
    PublishBusy();
    UpdateToolbar();
    panel_.RedrawSourceList();
}

void SourceList::ClearSelection(int32_t row) {
    if (row >= 0) {
        if (openRow_ == 0) return;
        SetRowOffset(openRow_, 0, false);
        openRow_ = 0;
        panel_.RedrawSourceList();
        return;
    }
    ClearRowMarks(Shown());
    multiCount_ = 0;
    openRow_ = 0;
    PublishBusy();
    UpdateToolbar();
    panel_.RedrawSourceList();
}

void SourceList::StartMultiSelect() {
    const uint32_t pressed = PressedRow();
    if (multiCount_ != 0 || viewMode_ == 2 || pressed == 0 || router_.Mode() != kGestureUndecided) return;
    {
        QueueDatabase& table = Shown();
        QueueDatabase::Guard guard({&table});
        QueueRecord* r = RecordAt(table, int32_t(pressed) - 1);
        if (!r || Unavailable(*r)) return;
        r->selected = 1;
    }
    multiCount_ = 1;
    PublishBusy();
    panel_.RedrawSourceList();
    UpdateToolbar();
    router_.SetMode(kGestureConsumed);
}

void SourceList::UpdateToolbar() {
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
    ClearSelection(-1);
    scroller_.rowCount = Shown().Count();
    scroller_.Update(0);
    panel_.RedrawSourceList();
    panel_.UpdateDiskSpace();
    panel_.RefreshPages();
}

void SourceList::ConfirmAction(int code) {
    router_.SetMode(kGestureConsumed);
    QueueDatabase& shown = Shown();
    const std::vector<std::string> names = SelectedNames(false);
    auto moveTo = [&](QueueDatabase& destination) {
        if (&destination == &shown) return;
        QueueDatabase::Guard guard({&shown, &destination});
        Reselect(shown, names);
        QueueDatabase::MoveSelected(shown, 0, shown.Count(), destination, true);
    };
    switch (code) {
        case 1:
            if (panel_.Confirm("<Delete image?>")) {
                {
                    QueueDatabase::Guard guard({&shown});
                    Reselect(shown, names);
                    shown.Compact(true);
                }
                if (array_)
                    for (const std::string& name : names) StoredJob::DeleteJobFiles(*array_, name.c_str());
            }
            break;
        case 2:
            if (panel_.Confirm("<Move image to trash?>")) moveTo(tables_.sourceTrash);
            break;
        case 6:
            if (panel_.Confirm("<Archive image?>")) moveTo(tables_.sourceArchive);
            break;
        case 7:
            if (panel_.Confirm("<Restore image?>")) moveTo(tables_.source);
            break;
        default:
            break;
    }
    Aftermath();
}

void SourceList::EmptyTrash() {
    if (!panel_.Confirm("<Really remove all 'Source images' from trashcan?>")) return;
    std::vector<std::string> names;
    {
        QueueDatabase::Guard guard({&tables_.sourceTrash});
        for (int32_t i = 0; i < tables_.sourceTrash.Count(); ++i) names.emplace_back(tables_.sourceTrash.At(i)->Name());
        tables_.sourceTrash.Clear(true);
    }
    if (array_)
        for (const std::string& name : names) StoredJob::DeleteJobFiles(*array_, name.c_str());
    Rescroll();
    panel_.UpdateDiskSpace();
}

// ---- gestures -----------------------------------------------------------------------------

int32_t SourceList::RowAt(int32_t y) const {
    if (rowHeight_ <= 0) return -1;
    const int32_t at = y - list_.top - scroller_.offset;
    return at < 0 ? -1 : at / rowHeight_;
}

void SourceList::SetRowOffset(uint32_t row, int32_t offset, bool open) {
    QueueDatabase& table = Shown();
    QueueDatabase::Guard guard({&table});
    QueueRecord* r = RecordAt(table, int32_t(row) - 1);
    if (!r) return;
    RowScratch s = RowScratch::Of(*r);
    s.dragOffset = int16_t(std::clamp(offset, -32000, 32000));
    s.codes = RowCodes();
    s.Store(*r);
    if (open)
        r->selected = 1;
    else if (multiCount_ == 0)
        r->selected = 0;
}

bool SourceList::Press(uint32_t area, int32_t x, int32_t y, bool doublePress) {
    dragDx_ = dragDy_ = 0;
    const int32_t n = Receiving().Count();
    const bool inList = x >= list_.left && x < list_.right && y >= list_.top && y < list_.bottom;
    if (n > 0 && inList && y >= ReceivingTop(n)) {
        // The rows are hit where they are drawn, below the section's header.
        const int32_t first = ReceivingFirstRow(n);
        if (x < list_.right - kDeleteZone || y < first) return false;
        const int32_t index = (y - first) / kReceivingRow;
        if (index < 0 || index >= n) return false;
        bool removed = false;
        {
            QueueDatabase::Guard guard({&Receiving()});
            const QueueRecord* r = RecordAt(Receiving(), index);
            const auto job = r ? Receiving().LiveJob(*r) : nullptr;
            if (job && job->GetState() == StoredJob::kError) removed = Receiving().Remove(index, false) >= 0;
        }
        if (removed) Rescroll();
        return false;
    }
    if (area != kAreaSourceList) {
        if (openRow_ != 0) ClearSelection(int32_t(openRow_));
        return false;
    }
    bool taken = false;
    if (x < list_.right - kScrollStrip) {
        const int32_t row = RowAt(y);
        RowScratch s;
        bool exists = false;
        {
            QueueDatabase::Guard guard({&Shown()});
            if (const QueueRecord* r = RecordAt(Shown(), row)) {
                exists = true;
                s = RowScratch::Of(*r);
                s.codes = RowCodes();
            }
        }
        if (exists) {
            taken = true;
            router_.SetPressedRow(uint32_t(row) + 1);
            if (multiCount_ == 0) panel_.StartLongPress(kLongPressMs);
            if (openRow_ == uint32_t(row) + 1) {
                const int code = ButtonHit(x, list_.left, list_.right, buttonWidth_, s);
                if (code != 0) {
                    PublishBusy(true);
                    ConfirmAction(code);
                    return true;
                }
            }
        }
    } else {
        taken = true;
        scrollBarDrag_ = scroller_.visibleHeight > 0;
        panel_.Log("Touch HitTest: " + std::to_string(x) + ", " + std::to_string(y) + " Scrolling 1");
    }
    if (openRow_ != 0) {
        router_.SetMode(kGestureConsumed);
        ClearSelection(int32_t(openRow_));
    }
    PublishBusy();
    return taken;
}

void SourceList::Drag(int32_t x, int32_t y) {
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
        case kGestureScroll: {
            int32_t d = dy;
            if (scrollBarDrag_ && scroller_.visibleHeight > 0)
                d = int32_t(scroller_.ContentHeight() * (press.y - y) / scroller_.visibleHeight);
            scroller_.Update(d);
            panel_.RedrawSourceList();
            break;
        }
        case kGestureRowSwipe:
            if (viewMode_ == 2 || pressed == 0) break;
            SetRowOffset(pressed, SwipeOffset(dx, 2 * buttonWidth_, INT32_MAX / 2), false);
            panel_.RedrawSourceList();
            break;
        case kGestureImageDrag:
            dragDx_ = dx;
            dragDy_ = dy;
            panel_.RedrawSourceList();
            break;
        default:
            break;
    }
}

void SourceList::Release(int32_t x, int32_t y) {
    if (router_.Owner() != kAreaSourceList) return;
    const uint32_t pressed = router_.PressedRow();
    switch (router_.Mode()) {
        case kGestureUndecided:
            if (multiCount_ > 0 && y >= list_.top) {
                const int32_t row = RowAt(y);
                {
                    QueueDatabase::Guard guard({&Shown()});
                    QueueRecord* r = RecordAt(Shown(), row);
                    if (r && !Unavailable(*r)) {
                        r->selected = r->selected ? 0 : 1;
                        multiCount_ = r->selected ? multiCount_ + 1 : multiCount_ - 1;
                    }
                }
                if (multiCount_ == 0) ClearSelection(-1);
            }
            break;
        case kGestureScroll:
            scroller_.Commit();
            break;
        case kGestureRowSwipe:
            if (pressed != 0) {
                int32_t offset = 0;
                {
                    QueueDatabase::Guard guard({&Shown()});
                    if (const QueueRecord* r = RecordAt(Shown(), int32_t(pressed) - 1))
                        offset = RowScratch::Of(*r).dragOffset;
                }
                offset = offset >= 2 * buttonWidth_ ? 2 * buttonWidth_ : 0;
                SetRowOffset(pressed, offset, offset != 0);
                openRow_ = offset != 0 ? pressed : 0;
            }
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
    panel_.RedrawSourceList();
}

void SourceList::Drop(int32_t x, int32_t y) {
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
        bool skipped = multi && names.size() < size_t(multiCount_);
        for (const std::string& name : names) {
            // Once the layout holds an image its key decides, including an image this drop added.
            std::optional<CompatibilityKey> key = hooks.layoutKey ? hooks.layoutKey() : std::nullopt;
            std::optional<CompatibilityKey> mine;
            {
                QueueDatabase::Guard guard({&Shown()});
                if (const QueueRecord* r = Shown().Find(name.c_str())) mine = KeyOf(*r);
            }
            if (!mine || (key && !(*key == *mine))) {
                skipped = true;
                continue;
            }
            hooks.addToLayout(name);
        }
        if (hooks.endUndoGroup) hooks.endUndoGroup();
        if (multi && skipped) panel_.Notice(kIncompatible);
        if (hooks.redrawLayout) hooks.redrawLayout();
    } else if ((area == kAreaJobList || area == kAreaActiveJob) && hooks.queueImage) {
        for (const std::string& name : names) hooks.queueImage(name);
    }
    if (multi) ClearSelection(-1);
    panel_.RefreshPages();
}

}  // namespace jx
