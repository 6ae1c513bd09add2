#pragma once
// What the job list and the source list share: the shown table's rows under a scroller at the
// height of the view mode, a row swiped open to its buttons, the multi-selection, and how a
// finger scrolls, swipes and toggles rows. Each list adds its tables, buttons and actions. No
// table lock outlives a call.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "operator/model/ListRows.h"
#include "operator/model/ListScroller.h"
#include "operator/model/PanelGeometry.h"
#include "operator/model/PickedRecords.h"

namespace jx {

class DiskArray;
class GestureRouter;
class ListPanel;
class QueueDatabase;

class QueueListModel {
public:
    // Row height and button width by view mode, and the parameter that holds the mode.
    struct ViewModes {
        int parameter = 0;
        std::array<int32_t, 3> rowHeights{}, buttonWidths{};
    };

    virtual ~QueueListModel() = default;

    virtual QueueDatabase& Shown() const = 0;
    // The codes of a record's revealed buttons; the view draws the same codes the hit test reads.
    virtual std::array<uint8_t, 4> CodesOf(const QueueRecord& record) const = 0;
    virtual void UpdateToolbar() = 0;

    // The scroller counts the shown table again; the list is redrawn.
    void Rescroll();
    void SelectAll();
    // -1: the whole selection and every open row; a row number: only the open row closes.
    void ClearSelection(int32_t row = -1);
    // Long press: the pressed row starts a multi-selection.
    void StartMultiSelect();
    void ClearScrollDrag() { scrollBarDrag_ = false; }
    bool SelectionOpen() const { return multiCount_ > 0 || openRow_ > 0; }

    // For the view.
    const ListScroller& Scroller() const { return scroller_; }
    ListScroller& Scroller() { return scroller_; }
    const PanelRect& ListRect() const { return list_; }
    int32_t RowHeight() const { return rowHeight_; }
    int32_t ButtonWidth() const { return buttonWidth_; }
    int32_t ViewMode() const { return viewMode_; }
    uint32_t OpenRow() const { return openRow_; }
    uint32_t MultiCount() const { return multiCount_; }
    // The row this list's gesture pressed (1-based), 0 when it holds none.
    uint32_t PressedRow() const;
    // Whether this list's gesture holds something the finger would carry off with it: a row,
    // or the scroll bar's handle. A press on the ground below the last row holds nothing.
    bool PressHolds() const;

protected:
    using Names = std::vector<std::string>;
    struct RowUnder {
        std::string name;
        RowScratch scratch;  // with the codes of its buttons
    };

    QueueListModel(GestureRouter& router, ListPanel& panel, uint32_t area, const ViewModes& modes)
        : router_(router), panel_(panel), area_(area), modes_(modes) {}

    virtual void Redraw() = 0;
    // Height of the rows' view (the source list shares its column with the jobs arriving).
    virtual int32_t ViewHeight() const { return list_.Height(); }
    // The job queue is ordered by hand and shows no scroll bar.
    virtual bool HasScrollBar() const { return true; }
    // False for a record that can be neither selected nor carried (a veiled source image).
    virtual bool Pickable(const QueueRecord& record) const { return true; }
    // The selection changed (the source list tells the receiver it is held).
    virtual void SelectionChanged() {}

    // View mode from its parameter, with the list's rectangle.
    void ApplyViewMode(const PanelRect& list);
    // The scroller configured anew for the view mode and the shown table.
    void ConfigureScroller();
    // Another table is shown: the old one's marks go and the scroller starts at its top.
    void LeaveTable(QueueDatabase& previous);
    // What every action ends with: no selection, the scroller settled on the shown table.
    void Resettle();

    // A row that may be past the table's end (a press below the last row): null, not an error.
    static QueueRecord* RecordAt(QueueDatabase& table, int32_t view);
    int32_t RowAt(int32_t y) const;
    std::optional<RowUnder> RowAtIndex(int32_t row) const;
    int32_t RowOffset(uint32_t row) const;
    void SetRowOffset(uint32_t row, int32_t offset, bool open);
    // A press while a row is open only closes that row.
    void CloseOpenRowOnPress();

    // The finger's moves and release.
    void Scroll(int32_t dy, int32_t pressY, int32_t y, bool byScrollBar);
    void Swipe(uint32_t row, int32_t dx, int32_t rightLimit, int32_t leftLimit);
    void SnapSwipe(uint32_t row, int32_t rightLimit, int32_t leftLimit);
    // A tap while multi-selecting adds or removes the row under y; the last one out ends it.
    void ToggleRowAt(int32_t y);

    Names SelectedNames(bool pickableOnly) const;
    // The shown table's selected records, to be found again after a question: a posted event
    // may clear or shift the selection while it is open.
    PickedRecords Picked() const;
    // On a failed array no stored file is deleted (the tables may be a stale disk's): the
    // operator is told as the maintenance actions tell him. True when refused.
    bool DeletionRefused(const DiskArray* array);
    // Moves or deletes exactly the picked records of the shown table.
    void MovePicked(const PickedRecords& picked, QueueDatabase& destination);
    void CompactPicked(const PickedRecords& picked);
    // Empties a table; the names it held.
    static Names ClearTable(QueueDatabase& table);

    GestureRouter& router_;
    ListPanel& panel_;
    ListScroller scroller_;
    PanelRect list_;
    int32_t viewMode_ = 0;
    int32_t rowHeight_ = 106;
    int32_t buttonWidth_ = 80;
    bool scrollBarDrag_ = false;
    uint32_t openRow_ = 0;
    uint32_t multiCount_ = 0;

private:
    uint32_t area_;
    const ViewModes& modes_;
};

}  // namespace jx
