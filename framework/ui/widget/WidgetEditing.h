#pragma once
// The layout editor, while it is open, takes widget presses (to select and grab widgets) and may
// force every widget visible. It lives in a higher piece of the toolkit and installs itself here.
#include <cstdint>

namespace zkf {

class ZKFwidget;

class WidgetEditing {
public:
    virtual ~WidgetEditing() = default;
    virtual void OnWidgetPress(ZKFwidget& widget, int x, int y) = 0;
    virtual bool ShowsAllWidgets() const = 0;
};

// The open editor, or null. Read from any thread.
WidgetEditing* ActiveWidgetEditing();
void SetActiveWidgetEditing(WidgetEditing* editing);

// What the open editor has the widgets show over their drawing; all off while it is closed.
struct EditorMarks {
    bool frames = false;  // a one-pixel frame round each widget, the selected one's yellow
    bool ids = false;     // the widget's id
    bool levels = false;  // the operator level the widget requires
    uint32_t selectedId = 0;
    bool operator==(const EditorMarks&) const = default;
};
// Published by the editor before it redraws the page; read by the drawing on any thread.
EditorMarks ActiveEditorMarks();
void SetActiveEditorMarks(const EditorMarks& marks);

}  // namespace zkf
