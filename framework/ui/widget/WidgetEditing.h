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

}  // namespace zkf
