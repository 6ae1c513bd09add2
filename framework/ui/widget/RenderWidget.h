#pragma once
// How a widget draws itself into its window's drawing buffer.
#include "framework/ui/draw/ZKFdc.h"
#include "framework/ui/widget/ZKFwidget.h"

namespace zkf {

// Draws the widget under its window's mutex and copies its rectangle to the screen.
void RenderWidget(ZKFwidget& widget);
// The text part at (x, y) as the widget's top-left; state -1 draws the white shadow mask.
void DrawWidgetText(ZKFwidget& widget, ZKFdc& dc, int x, int y, int state);

}  // namespace zkf
