/*
 * Holds drawing helpers shared by the monitor windows, plus the JSON value feed their web pages
 * poll. DrawTitleButtons lays the title buttons out from right to left, draws each one and hands
 * their x-ranges, rightmost first, to the base window through SetTitleButtons. ButtonRange
 * reverses that order to answer by label index. Value cells are filled with the body colour before
 * their transparent text is drawn.
 */
#include "framework/automation/monitors/MonitorWnd.h"

#include <cstdio>

#include "framework/http/page/HttpEscape.h"
#include "framework/http/resources/ZKFhttpresource.h"
#include "platform/gfx/TextCodec.h"
#include "platform/gfx/TextLayout.h"

namespace zkf {

const plat::Pixel MonitorWnd::kBody = plat::Rgb(40, 40, 40);
const plat::Pixel MonitorWnd::kText = plat::Rgb(255, 255, 255);

namespace {
const plat::Pixel kLitFace = plat::Rgb(200, 200, 200);
const plat::Pixel kLitText = plat::Rgb(1, 1, 1);
constexpr uint32_t kOneLine = plat::TextFormat::SingleLine | plat::TextFormat::VCenter;
}  // namespace

HUDwnd::TitleButton MonitorWnd::ButtonRange(int index) const {
    // Worked example: with nine labels, index 8 (the rightmost) was stored first, so stored = 9 -
    // 1 - 8 = 0. An index out of range returns an empty range.
    int stored = int(ranges_.size()) - 1 - index;
    return stored >= 0 && stored < int(ranges_.size()) ? ranges_[size_t(stored)] : HUDwnd::TitleButton{};
}

void MonitorWnd::DrawTitleButtons(plat::Canvas& dc, const std::function<bool(int)>& lit) {
    dc.SetFont(SmallFont());
    ranges_.clear();
    int right = ClientRect().w - 10;
    const int count = int(buttonLabels_.size());
    // Runs from the last label so that it lands at the right edge. Each button is its text width
    // plus 8 pixels wide, with a 2-pixel gap, starting 10 pixels inside the client area.
    for (int index = count - 1; index >= 0; --index) {
        const std::string& text = buttonLabels_[size_t(index)];
        int width = dc.TextExtent(plat::DecodeText(text)).width + 8;
        plat::Rect r = plat::Rect::FromEdges(right - width, 2, right, 14);
        // An empty lit function leaves every button unlit instead of being called.
        DrawButton(dc, r, text, lit && lit(index));
        ranges_.push_back({int16_t(r.x), int16_t(r.x + r.w - 1)});
        right = r.x - 2;
    }
    SetTitleButtons(ranges_);
    // The buttons use the small font; the canvas is left on the title font afterwards.
    dc.SetFont(TitleFont());
}

void MonitorWnd::DrawButton(plat::Canvas& dc, const plat::Rect& r, const std::string& text, bool lit) {
    if (lit) {
        dc.FillRect(r, kLitFace);
    } else {
        dc.SetPen({plat::PenStyle::Solid, 1, kText});
        dc.SetBrush({true, kText});
        dc.DrawRectangle(r);
    }
    dc.SetBackgroundMode(plat::BackgroundMode::Transparent);
    dc.SetTextColor(lit ? kLitText : kText);
    dc.DrawText(plat::DecodeText(text), r, plat::TextFormat::Center | kOneLine);
}

void MonitorWnd::DrawLabel(plat::Canvas& dc, const plat::Rect& r, const std::string& text, uint32_t format,
                           plat::Pixel colour) {
    dc.SetBackgroundMode(plat::BackgroundMode::Transparent);
    dc.SetTextColor(colour);
    dc.DrawText(plat::DecodeText(text), r, format | kOneLine);
}

void MonitorWnd::DrawCell(plat::Canvas& dc, const plat::Rect& r, const std::string& text, uint32_t format,
                          plat::Pixel colour) {
    dc.FillRect(r, kBody);
    DrawLabel(dc, r, text, format, colour);
}

void MonitorWnd::DrawRowCell(plat::Canvas& dc, int row, const std::string& text) {
    const int width = ClientRect().w;
    DrawCell(dc, plat::Rect::FromEdges(width - 80, RowTop(row), width - 10, RowTop(row) + kRowHeight), text,
             plat::TextFormat::Right);
}

void MonitorWnd::VerticalLine(plat::Canvas& dc, int x, int top, int bottom, plat::Pixel colour) {
    // Draws a 1-pixel-wide line, and nothing at all when bottom is not below top.
    if (bottom > top) dc.FillRect(plat::Rect::FromEdges(x, top, x + 1, bottom), colour);
}

// vsnprintf cuts longer output to 255 characters and always terminates it.
std::string FormatText(const char* format, ...) {
    char buffer[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

void WriteMonitorFeed(ZKFhttpresource& page, const std::vector<FeedValue>& values, int closingId) {
    page.JsonBegin();
    page.JsonArray("pair");
    for (const FeedValue& v : values)
        page.Printf("{ \"id\" : \"l%d\", \"val\" : \"%s\" },\r\n", v.id, JsonEscape(v.text).c_str());
    page.Printf("{ \"id\" : \"l%d\", \"val\" : \"\" }\r\n", closingId);
    page.JsonArray(nullptr);
    page.JsonEnd();
}

}  // namespace zkf
