#pragma once
// The source image list on the main page: draws the shown table's rows, the jobs still
// arriving below them and the image that follows the finger, and hands the panel's gestures
// and toolbar commands to the list's logic.
#include <memory>

#include "framework/ui/draw/ZKFdc.h"
#include "operator/lists/PanelListServices.h"
#include "operator/model/QueueListSeam.h"
#include "operator/model/SourceList.h"

namespace jx {

class SourceListView : public QueueListSeam {
public:
    explicit SourceListView(JXpanel& panel);

    SourceList& Model() { return model_; }

    void Layout(const PanelRect& frame, const PanelRect& area) override;
    void Relayout() override;
    void Rescroll() override;
    void Redraw() override;
    void SelectAll() override;
    void SelectNone() override;
    void Action(int code) override;
    void EmptyTrash() override;
    bool Press(uint32_t area, int32_t x, int32_t y, bool doublePress) override;
    void LongPress() override { model_.StartMultiSelect(); }
    void Move(int32_t x, int32_t y) override { model_.Drag(x, y); }
    void Release(int32_t x, int32_t y) override;
    void ClearScrollDrag() override { model_.ClearScrollDrag(); }
    bool SelectionOpen() const override { return model_.SelectionOpen(); }
    bool PressHolds() const override { return model_.PressHolds(); }

private:
    void Sync();
    // Takes the row carried under the finger off the screen: what lay under it is drawn again.
    void ClearCarried();
    // The rows carried by a drag, stacked, on their shadow.
    std::unique_ptr<plat::Bitmap> RenderDragImage();
    void DrawItem(zkf::ZKFdc& dc, const QueueRecord& record, int32_t x, int32_t y, int32_t mode, bool receiving,
                  const StoredJob* live);

    JXpanel& panel_;
    PanelListServices services_;
    SourceList model_;
    std::unique_ptr<plat::Bitmap> dragImage_;
    PanelRect dragShown_;     // where the drag image was last drawn
    bool releasing_ = false;  // the drop's own redraw: the row is no longer carried
};

}  // namespace jx
