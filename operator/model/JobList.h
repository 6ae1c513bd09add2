#pragma once
// The job list: the layouts waiting to print (or, by filter, the printed, archived and trashed
// ones) with the active-job box above them. It turns presses, swipes, reorders and toolbar
// commands into table changes, starts the next ready job on its own, and keeps what the view
// needs to draw. No table lock is held between two calls: every scan or change takes its
// table's lock for itself, and the active record is found again by name after a question.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "operator/model/QueueListModel.h"

namespace jx {

class DiskArray;
class Layout;
struct LayoutEnvironment;
class PrintControl;
class QueueTables;
class StoredJob;

class JobList : public QueueListModel {
public:
    enum Table : int { kQueue = 0, kPrinted = 1, kArchive = 2, kTrash = 3 };
    static constexpr int32_t kBoxButtonWidth = 80;
    static constexpr int32_t kScrollStrip = 48;
    static constexpr int32_t kReorderStrip = 30;
    static constexpr uint32_t kLongPressMs = 600;
    static constexpr int32_t kMaxCopies = 5000;
    static constexpr uint32_t kAbortColour = 0x80000000u | 0x000080FFu;  // red 255, green 128, blue 0

    struct Hooks {
        // Loads a layout into the composer (double press on a row).
        std::function<bool(const std::string& name)> loadLayout;
        // A source image opened with the mode check; null unless stored complete.
        std::function<std::unique_ptr<StoredJob>(const std::string& name)> openJob;
        LayoutEnvironment* layouts = nullptr;
    };

    JobList(QueueTables& tables, PrintControl& print, const DiskArray* array, GestureRouter& router, ListPanel& panel);

    Hooks hooks;

    // Start-up: the shown table is the queue and the scroller counts it.
    void LayoutList(const PanelRect& list, const PanelRect& box);
    // Shows another table; the old table's selection is cleared first.
    void ShowTable(Table table);
    Table ShownIndex() const { return shown_; }
    QueueDatabase& Shown() const override;
    QueueDatabase& TableAt(Table table) const;
    QueueDatabase& Active() const;

    bool QueueLayoutRecord(const Layout& layout, uint8_t state);
    // A one-image layout of a stored source image, queued to play; false when the image is not
    // stored complete or the layout could not be written.
    bool AddNetworkJobToQueue(const std::string& sourceName);

    // Every refresh tick while the printer is ready: moves the first playable job to the active
    // table and asks for its start. True when one was moved.
    bool AutoStart();

    // Gestures (the router decides the owner).
    bool Press(uint32_t area, int32_t x, int32_t y, bool doublePress);
    void Drag(int32_t x, int32_t y);
    void Release(int32_t x, int32_t y);

    bool ItemAction(int code);
    void EmptyTrash();
    void UpdateToolbar() override;

    // Codes of a row's revealed buttons by the shown table and its state.
    std::array<uint8_t, 4> RowCodes(const QueueRecord& record) const;
    std::array<uint8_t, 4> CodesOf(const QueueRecord& record) const override { return RowCodes(record); }
    std::array<uint8_t, 4> ActiveCodes() const;

    // For the view.
    const PanelRect& BoxRect() const { return box_; }
    uint32_t ReorderTarget() const { return reorderTarget_; }
    int32_t ReorderY() const { return reorderY_; }
    int32_t BoxOffset() const { return boxOffset_; }
    bool Reordering() const;

    static constexpr const char* kTableFiles[4] = {"Out.db", "Out_Printed.db", "Out_Archive.db", "Out_Trash.db"};

private:
    void Redraw() override;
    bool HasScrollBar() const override { return shown_ != kQueue; }
    // Drops the marked records of a table; a layout's file goes first (the array's, when there
    // is one), unless a record left still names it. Under every job table's lock.
    void DeleteMarked(QueueDatabase& table);
    void DeletePicked(QueueDatabase& table, const PickedRecords& picked);
    void PressActiveBox(int32_t x, bool doublePress);
    int32_t RightLimit() const;

    QueueTables& tables_;
    PrintControl& print_;
    const DiskArray* array_;

    Table shown_ = kQueue;
    PanelRect box_;
    uint32_t reorderTarget_ = 0;
    int32_t reorderY_ = 0;
    int32_t boxOffset_ = 0;
    std::string boxName_;  // the active record the press found
};

}  // namespace jx
