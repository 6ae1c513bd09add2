/*
 * Lists each step tracker of the ZKFautoState snapshot as a row of name, state and LOG button,
 * filled column by column into a window sized by MakeLayout. Toggle sets the layout before it
 * opens the window. DrawValues redoes the layout and resizes the window whenever the tracker count
 * changes. IndexAt maps clicks back through the same layout to ToggleLog. The web page's rows and
 * feed number the trackers by their position in the same snapshot.
 */
#include "framework/automation/monitors/ZKFphaseMonitor.h"

#include <algorithm>

#include "framework/automation/cycle/ZKFautoState.h"
#include "framework/http/page/HttpEscape.h"
#include "framework/http/resources/ZKFhttpresource.h"
#include "framework/ui/panel/ZKFpanel.h"
#include "platform/display/EventLoop.h"
#include "platform/gfx/TextCodec.h"
#include "platform/gfx/TextLayout.h"

namespace zkf {

namespace {
const plat::Pixel kSeparator = plat::Rgb(128, 128, 128);
}

// Example: with room for 40 rows and 90 trackers, columns is 3 and rows drops from 40 to 30,
// giving three full columns. Zero or negative trackers give 0 rows and 1 column.
ZKFphaseMonitor::Layout ZKFphaseMonitor::MakeLayout(int trackers, int screenHeight) {
    Layout layout;
    layout.trackers = std::max(0, trackers);
    // At least one row, so a tiny screen never divides by zero.
    const int maxRows = std::max(1, (screenHeight - 50) / kRowHeight);
    layout.rows = std::min(maxRows, layout.trackers);
    layout.columns = std::max(1, (layout.trackers + maxRows - 1) / maxRows);
    // Spread evenly; exact multiples need no extra row.
    if (layout.columns > 1) layout.rows = (layout.trackers + layout.columns - 1) / layout.columns;
    return layout;
}

// Trackers run down one column before the next, so the index is rows times the column plus the
// row. With 30 rows, x 260 in row 5 gives 35. Points past the last tracker give -1.
int ZKFphaseMonitor::IndexAt(const Layout& layout, plat::Point p) {
    const int row = RowAt(p.y);
    if (row < 0 || row >= layout.rows || p.x < 0) return -1;
    const int index = layout.rows * (p.x / kColumnWidth) + row;
    return index < layout.trackers ? index : -1;
}

// Uses this window's loop, else the panel's, else assumes a height of 1080.
int ZKFphaseMonitor::ScreenHeight() const {
    plat::EventLoop* loop = Loop();
    if (!loop && ZKFpanel::Instance()) loop = ZKFpanel::Instance()->Loop();
    return loop ? loop->Backend().ScreenSize().height : 1080;
}

void ZKFphaseMonitor::Toggle() {
    if (IsOpen()) {
        Close();
        return;
    }
    layout_ = MakeLayout(int(ZKFautoState::Snapshot().size()), ScreenHeight());
    SetValuesPeriod(100);
    Create(10, 10, layout_.Width(), layout_.Height(), "ZKFphase Monitor");
}

void ZKFphaseMonitor::ToggleLog(int index) {
    ZKFautoState::ToggleLogAt(index);
}

void ZKFphaseMonitor::DrawFrame(plat::Canvas& dc) {
    const std::vector<AutoStateView> views = ZKFautoState::Snapshot();
    const int height = ClientRect().h;
    for (int c = 1; c < layout_.columns; ++c) VerticalLine(dc, kColumnWidth * c, 22, height - 5, kSeparator);
    dc.SetFont(SmallFont());
    // The snapshot may have grown since the layout was made, so only the trackers the layout has
    // room for are drawn until DrawValues lays the window out again.
    const int shown = std::min(int(views.size()), layout_.trackers);
    for (int i = 0; i < shown && layout_.rows > 0; ++i) {
        const int x = kColumnWidth * (i / layout_.rows), y = RowTop(i % layout_.rows);
        dc.SetFont(TitleFont());
        DrawLabel(dc, plat::Rect::FromEdges(x + 5, y, x + 100, y + kRowHeight), views[size_t(i)].name,
                  plat::TextFormat::Right);
        dc.SetFont(SmallFont());
        const int w = dc.TextExtent(plat::DecodeText("LOG")).width + 8;
        DrawButton(dc, plat::Rect::FromEdges(x + 220, y + 2, x + 220 + w, y + 14), "LOG", views[size_t(i)].logging);
    }
    dc.SetFont(TitleFont());
}

void ZKFphaseMonitor::DrawValues(plat::Canvas& dc) {
    if (!IsOpen()) return;
    const std::vector<AutoStateView> views = ZKFautoState::Snapshot();
    // A changed count rebuilds the layout, resizes the window and skips this pass, so no cell is
    // drawn into the old grid. A later call fills the new one.
    if (int(views.size()) != layout_.trackers) {
        layout_ = MakeLayout(int(views.size()), ScreenHeight());
        Resize(layout_.Width(), layout_.Height());
        return;
    }
    for (int i = 0; i < layout_.trackers && layout_.rows > 0; ++i) {
        const int x = kColumnWidth * (i / layout_.rows), y = RowTop(i % layout_.rows);
        DrawCell(dc, plat::Rect::FromEdges(x + 105, y, x + 218, y + kRowHeight), views[size_t(i)].state,
                 plat::TextFormat::Left);
    }
}

void ZKFphaseMonitor::OnBodyClick(uint32_t flags, plat::Point p) {
    const int index = IndexAt(layout_, p);
    if (index < 0) return;
    ToggleLog(index);
    Redraw();
}

void ZKFphaseMonitor::WriteHtml(ZKFhttpresource& page) {
    const std::vector<AutoStateView> views = ZKFautoState::Snapshot();
    page.Printf("<table><tbody>\r\n");
    for (size_t i = 0; i < views.size(); ++i) {
        page.Printf("<tr>\r\n");
        page.Printf("<td style='width:150px;'>%s</td>\r\n", HtmlEscape(views[i].name).c_str());
        // The empty cell's id carries the tracker's position, the same number WriteJson pairs with
        // that tracker's state.
        page.Printf("<td style='width:130px; text-align:left;' id='l%d'></td>\r\n", int(i));
        // The cell's class shows whether logging is on or off. Clicking it sends toggle_log with
        // the tracker's position.
        page.Printf(
            "<td class='%s' onclick='act(\"phase_monitor?toggle_log=%d\", \"phase_monitor\")'>&nbsp;LOG&nbsp;"
            "</td>\r\n",
            views[i].logging ? "on" : "off", int(i));
        page.Printf("</tr>\r\n");
    }
    page.Printf("</tbody></table>\r\n");
}

void ZKFphaseMonitor::WriteJson(ZKFhttpresource& page) {
    const std::vector<AutoStateView> views = ZKFautoState::Snapshot();
    std::vector<FeedValue> values;
    for (size_t i = 0; i < views.size(); ++i) values.push_back({int(i), views[i].state});
    WriteMonitorFeed(page, values, int(views.size()));
}

}  // namespace zkf
