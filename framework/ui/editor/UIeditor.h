#pragma once
// The layout editor: a diagnostic window beside the panel showing the current page, display
// switches and the selected widget's rectangle and style. While it is open, a widget press
// selects the widget instead of operating it, dragging its edges or middle resizes or moves it,
// the arrow keys move it (with Shift resize it), and clicks on the window's lines change its
// style. Every change becomes a page-layout override and shows at once; "SAVE_LAYOUT" writes the
// overrides of the active pages.
#include <array>
#include <cstdint>
#include <string>

#include "framework/ui/editor/EditRect.h"
#include "framework/ui/hud/HUDwnd.h"
#include "framework/ui/widget/WidgetEditing.h"
#include "platform/display/Event.h"

namespace zkf {

class ZKFpanel;
class ZKFpage;
class ZKFwidget;

class UIeditor : public HUDwnd, public WidgetEditing {
public:
    static constexpr int kWidth = 190;
    static constexpr int kHeight = 389;
    static constexpr int kLineTop = 20;
    static constexpr int kLineHeight = 14;
    static constexpr int kLineRemoveOverride = 23;
    static constexpr int kLineSave = 25;

    explicit UIeditor(ZKFpanel& panel);
    ~UIeditor() override;

    // Opens the window, or closes it when open.
    void Open();
    void Close() override;
    void Select(uint32_t id, plat::Point p);
    void MoveSelected(plat::Key key, bool shift);
    // Every pointer move over the panel: follows a drag and shows the cursor for the edges.
    void OnPanelPointer(int x, int y);
    void LoadCursors();

    void DrawFrame(plat::Canvas& dc) override;
    void OnBodyClick(uint32_t flags, plat::Point p) override;
    void OnWidgetPress(ZKFwidget& widget, int x, int y) override;
    bool ShowsAllWidgets() const override { return active_ && showAll; }

    bool Active() const { return active_; }
    uint32_t SelectedId() const { return selectedId_; }
    bool SaveFailed() const { return saveFailed_; }
    // The text of a line of the window, "" for an empty line.
    std::string LineText(int line) const;
    // The line's switch or flag is on (drawn white).
    bool LineOn(int line) const;

    bool showBorders = false, showIds = false, showLevel = false, showAll = false, checkTranslation = false;

private:
    ZKFwidget* SelectedWidget() const;
    ZKFpage* OwnerPage(const ZKFwidget& widget) const;
    bool HasOverride() const;
    void StoreOverride(ZKFwidget& widget, const EditRect& rect, uint32_t style);
    void SaveLayouts();
    void PublishMarks();
    void Reactivate();
    void Changed();

    ZKFpanel& panel_;
    bool active_ = false;
    uint32_t selectedId_ = 0;
    bool saveFailed_ = false;
    // The language table's translation check as the program had it before the editor.
    bool checkBefore_ = false;
    struct {
        bool active = false;
        uint32_t edges = 0;
        plat::Point start;
        EditRect rect;
    } drag_;
    std::array<plat::CursorShape, 16> cursors_{};
};

}  // namespace zkf
