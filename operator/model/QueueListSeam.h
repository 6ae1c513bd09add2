#pragma once
// What the panel asks of the job list and of the source list.
#include <cstdint>
#include <string>

#include "operator/model/PanelGeometry.h"

namespace jx {

class QueueListSeam {
public:
    virtual ~QueueListSeam() = default;

    // The main page's list frame and touch area.
    virtual void Layout(const PanelRect& frame, const PanelRect& area) {}
    // Geometry for the view mode, scroller reset to the shown table's count, selection cleared.
    virtual void Relayout() {}
    virtual void Rescroll() {}
    virtual void Redraw() {}
    virtual void SelectAll() {}
    virtual void SelectNone() {}
    // Job action or source action by its code.
    virtual void Action(int code) {}
    virtual void EmptyTrash() = 0;

    // Gestures the router gives the list that owns them.
    virtual bool Press(uint32_t area, int32_t x, int32_t y, bool doublePress) { return false; }
    virtual void LongPress() {}
    virtual void Move(int32_t x, int32_t y) {}
    virtual void Release(int32_t x, int32_t y) {}
    virtual void ClearScrollDrag() {}
    virtual bool SelectionOpen() const { return false; }
    // The list's gesture holds a row or its scroll bar's handle.
    virtual bool PressHolds() const { return false; }
    // Every refresh tick: the job list starts the next job while the printer is ready.
    virtual void Tick(bool printerReady) {}

    // File name of the shown table ("Out.db", "Source_Trash.db", ...).
    const std::string& ShownTable() const { return shown_; }
    void SetShownTable(std::string name) { shown_ = std::move(name); }

private:
    std::string shown_;
};

// The job toolbar's play, pause and skip (14-16) act by the shown table: waiting, trash, or any
// other. 10-13 and the source toolbar's 26-29 have one action each. 0 for other ids.
int ToolbarAction(uint32_t id, const std::string& shownJobTable);

}  // namespace jx
