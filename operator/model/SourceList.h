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

#include "operator/model/QueueListModel.h"

namespace jx {

class DiskArray;
class QueueTables;
class SourceListBusy;

class SourceList : public QueueListModel {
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
    void ShowTable(Table table);
    Table ShownIndex() const { return shown_; }
    QueueDatabase& Shown() const override;
    QueueDatabase& TableAt(Table table) const;
    QueueDatabase& Receiving() const;

    bool Press(uint32_t area, int32_t x, int32_t y, bool doublePress);
    void Drag(int32_t x, int32_t y);
    void Release(int32_t x, int32_t y);

    void ConfirmAction(int code);
    void EmptyTrash();
    void UpdateToolbar() override;

    // A stored image that cannot join the layout being composed.
    bool Unavailable(const QueueRecord& record) const;
    // The buttons revealed left of a row, by the shown table.
    std::array<uint8_t, 4> RowCodes() const;
    std::array<uint8_t, 4> CodesOf(const QueueRecord&) const override { return RowCodes(); }

    // Geometry for the view.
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
    void Redraw() override;
    int32_t ViewHeight() const override;
    bool Pickable(const QueueRecord& record) const override { return !Unavailable(record); }
    void SelectionChanged() override { PublishBusy(); }
    void Aftermath();
    void Drop(int32_t x, int32_t y);
    void PublishBusy(bool pressed);
    void PublishBusy() { PublishBusy(PressedRow() != 0); }

    QueueTables& tables_;
    const DiskArray* array_;
    SourceListBusy* busy_;

    Table shown_ = kRecent;
    int32_t dragDx_ = 0, dragDy_ = 0;
};

}  // namespace jx
