#pragma once
// What the automation monitors share: rows of 14 pixels, title buttons laid out from the right
// edge by their text (lit: filled light grey, else framed white), and the web pages' JSON value
// feed. Values are drawn over a cleared cell so a shorter value leaves nothing of the longer one.
#include <cstdarg>
#include <functional>
#include <string>
#include <vector>

#include "framework/ui/hud/HUDwnd.h"

namespace zkf {

class ZKFhttpresource;

class MonitorWnd : public HUDwnd {
public:
    static constexpr int kRowHeight = 14;
    static constexpr int kFirstRowY = 20;
    static int RowTop(int row) { return kFirstRowY + kRowHeight * row; }
    // The row under a body point, -1 above the first row.
    static int RowAt(int y) { return y < kFirstRowY ? -1 : (y - kFirstRowY) / kRowHeight; }

    // The x-range of title button index (as OnTitleButton receives it), from the last layout.
    HUDwnd::TitleButton ButtonRange(int index) const;

protected:
    static const plat::Pixel kBody;
    static const plat::Pixel kText;

    // Labels in the order OnTitleButton receives their indexes; the last one sits rightmost.
    void SetButtonLabels(std::vector<std::string> labels) { buttonLabels_ = std::move(labels); }
    void DrawTitleButtons(plat::Canvas& dc, const std::function<bool(int index)>& lit);
    static void DrawButton(plat::Canvas& dc, const plat::Rect& r, const std::string& text, bool lit);
    // Transparent text; the values' cells are cleared to the body first.
    static void DrawLabel(plat::Canvas& dc, const plat::Rect& r, const std::string& text, uint32_t format,
                          plat::Pixel colour = kText);
    static void DrawCell(plat::Canvas& dc, const plat::Rect& r, const std::string& text, uint32_t format,
                         plat::Pixel colour = kText);
    // Right-aligned in (width - 80, width - 10) of the row.
    void DrawRowCell(plat::Canvas& dc, int row, const std::string& text);
    static void VerticalLine(plat::Canvas& dc, int x, int top, int bottom, plat::Pixel colour);

private:
    std::vector<std::string> buttonLabels_;
    std::vector<HUDwnd::TitleButton> ranges_;  // rightmost first, as the base stores them
};

std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

struct FeedValue {
    int id = 0;
    std::string text;
};
// The feed the web monitor pages poll: one "pair" array of {"id", "val"} elements in the given
// order, then a closing element with an empty value at closingId.
void WriteMonitorFeed(ZKFhttpresource& page, const std::vector<FeedValue>& values, int closingId);

}  // namespace zkf
