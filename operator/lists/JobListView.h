#pragma once
// The job list on the main page: draws the active-job box, its header strip and the rows of
// the shown table, and hands the panel's gestures and toolbar commands to the list's logic.
#include <string>

#include "framework/ui/draw/ZKFdc.h"
#include "operator/lists/PanelListServices.h"
#include "operator/model/JobList.h"
#include "operator/model/QueueListSeam.h"

namespace jx {

class JobListView : public QueueListSeam {
public:
    explicit JobListView(JXpanel& panel);

    JobList& Model() { return model_; }

    void Layout(const PanelRect& frame, const PanelRect& area) override;
    void Relayout() override;
    void Rescroll() override;
    void Redraw() override;
    void SelectAll() override;
    void SelectNone() override;
    void Action(int code) override;
    void EmptyTrash() override;
    bool Press(uint32_t area, int32_t x, int32_t y, bool doublePress) override;
    void LongPress() override { Sync(), model_.StartMultiSelect(); }
    void Move(int32_t x, int32_t y) override { model_.Drag(x, y); }
    void Release(int32_t x, int32_t y) override { model_.Release(x, y); }
    void ClearScrollDrag() override { model_.ClearScrollDrag(); }
    bool SelectionOpen() const override { return model_.SelectionOpen(); }
    bool PressHolds() const override { return model_.PressHolds(); }
    void Tick(bool printerReady) override;

private:
    void Sync();
    void DrawRow(zkf::ZKFdc& dc, const QueueRecord& record, int32_t y, bool last);
    // A reorder mark from the skin over a row.
    void Mark(zkf::ZKFdc& dc, const char* image, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t alpha);
    // The time added, and for a printed record how long it printed.
    std::string AddedText(const QueueRecord& record) const;
    void DrawActive(zkf::ZKFdc& dc);
    void DrawHeader(zkf::ZKFdc& dc);

    JXpanel& panel_;
    PanelListServices services_;
    JobList model_;
    PanelRect box_;
};

}  // namespace jx
