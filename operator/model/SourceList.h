#pragma once
// The source image list: the images the RIP sent and that are stored complete (or, by filter,
// the archived and trashed ones), with the jobs still arriving below them. Presses, swipes,
// long presses and drags become table changes, images added to the layout being composed, or
// one-image jobs in the job queue. Images that cannot print in one layout with what the
// composer holds are veiled and cannot be picked. No table lock outlives a call.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "operator/model/ListRows.h"
#include "operator/model/ListScroller.h"
#include "operator/model/PanelGeometry.h"

namespace jx {

class DiskArray;
class GestureRouter;
class ListPanel;
class QueueDatabase;
class QueueTables;
class SourceListBusy;

class SourceList {
public:
    enum Table : int { kRecent = 0, kArchive = 1, kTrash = 2 };
    static constexpr int32_t kReceivingRow = 106;
    static constexpr int32_t kReceivingHeader = 20;
    static constexpr int32_t kReceivingGap = 6;        // between the list and the section
    static constexpr int32_t kReceivingHeaderGap = 2;  // between the section's header and its rows
    static constexpr int32_t kDeleteZone = 80;
    static constexpr int32_t kScrollStrip = 48;
    static constexpr uint32_t kLongPressMs = 600;
    static constexpr const char* kIncompatible = "<Some images has not been loaded due to incompatible print modes>";
    static constexpr const char* kTableFiles[3] = {"Source.db", "Source_Archive.db", "Source_Trash.db"};

    struct Hooks {
        // The key of the layout being composed; none while it is empty.
        std::function<std::optional<CompatibilityKey>()> layoutKey;
        // Adds an image at the layout's end and records its undo; false when refused.
        std::function<bool(const std::string& name)> addToLayout;
        std::function<void()> beginUndoGroup, endUndoGroup;
        std::function<void()> redrawLayout;
        // A one-image job in the job queue.
        std::function<bool(const std::string& name)> queueImage;
        // The touch area under a point.
        std::function<uint32_t(int32_t x, int32_t y)> areaAt;
    };

    SourceList(QueueTables& tables, const DiskArray* array, GestureRouter& router, ListPanel& panel,
               SourceListBusy* busy);

    Hooks hooks;

    void LayoutList(const PanelRect& list);
    void Rescroll();
    void ShowTable(Table table);
    Table ShownIndex() const { return shown_; }
    QueueDatabase& Shown() const;
    QueueDatabase& TableAt(Table table) const;
    QueueDatabase& Receiving() const;

    bool Press(uint32_t area, int32_t x, int32_t y, bool doublePress);
    void StartMultiSelect();
    void Drag(int32_t x, int32_t y);
    void Release(int32_t x, int32_t y);
    void ClearScrollDrag() { scrollBarDrag_ = false; }

    void ConfirmAction(int code);
    void SelectAll();
    void ClearSelection(int32_t row = -1);
    void EmptyTrash();
    void UpdateToolbar();
    bool SelectionOpen() const { return multiCount_ > 0 || openRow_ > 0; }

    // A stored image that cannot join the layout being composed.
    bool Unavailable(const QueueRecord& record) const;
    std::array<uint8_t, 4> RowCodes() const;

    // Geometry for the view.
    const ListScroller& Scroller() const { return scroller_; }
    const PanelRect& ListRect() const { return list_; }
    int32_t RowHeight() const { return rowHeight_; }
    int32_t ButtonWidth() const { return buttonWidth_; }
    int32_t ViewMode() const { return viewMode_; }
    uint32_t MultiCount() const { return multiCount_; }
    uint32_t OpenRow() const { return openRow_; }
    uint32_t PressedRow() const;
    // Top of the receiving section's header for n jobs arriving.
    // The section ends with its last row at the list's bottom.
    int32_t ReceivingTop(int32_t n) const {
        return list_.bottom - n * kReceivingRow - kReceivingHeaderGap - kReceivingHeader;
    }
    int32_t ReceivingFirstRow(int32_t n) const { return ReceivingTop(n) + kReceivingHeader + kReceivingHeaderGap; }
    int32_t VisibleHeight(int32_t n) const;
    bool Dragging() const;
    // Offset of the dragged image from where the row was pressed.
    int32_t DragDx() const { return dragDx_; }
    int32_t DragDy() const { return dragDy_; }

private:
    std::vector<std::string> SelectedNames(bool skipUnavailable) const;
    static void Reselect(QueueDatabase& table, const std::vector<std::string>& names);
    void Aftermath();
    void Drop(int32_t x, int32_t y);
    void SetRowOffset(uint32_t row, int32_t offset, bool open);
    int32_t RowAt(int32_t y) const;
    void PublishBusy(bool pressed);
    void PublishBusy() { PublishBusy(PressedRow() != 0); }

    QueueTables& tables_;
    const DiskArray* array_;
    GestureRouter& router_;
    ListPanel& panel_;
    SourceListBusy* busy_;

    ListScroller scroller_;
    Table shown_ = kRecent;
    PanelRect list_;
    int32_t viewMode_ = 0;
    int32_t rowHeight_ = 106;
    int32_t buttonWidth_ = 80;
    bool scrollBarDrag_ = false;
    uint32_t openRow_ = 0;
    uint32_t multiCount_ = 0;
    int32_t dragDx_ = 0, dragDy_ = 0;
};

}  // namespace jx
