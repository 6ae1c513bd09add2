#pragma once
// The phase monitor: every step tracker with its current state and a switch for its logging, in
// as many columns as the screen needs; it also writes the web phase-monitor page's rows and feed.
#include <vector>

#include "framework/automation/monitors/MonitorWnd.h"

namespace zkf {

class ZKFhttpresource;

class ZKFphaseMonitor : public MonitorWnd {
public:
    static constexpr int kColumnWidth = 250;

    void Toggle();
    // Out of range (the web passes -1 for a missing value) changes nothing.
    static void ToggleLog(int index);
    static void WriteHtml(ZKFhttpresource& page);
    static void WriteJson(ZKFhttpresource& page);

    struct Layout {
        int trackers = 0;
        int rows = 0;
        int columns = 0;
        int Width() const { return kColumnWidth * columns + 10; }
        int Height() const { return 25 + kRowHeight * rows; }
    };
    static Layout MakeLayout(int trackers, int screenHeight);
    // The tracker under a body point, -1 for none.
    static int IndexAt(const Layout& layout, plat::Point p);
    const Layout& CurrentLayout() const { return layout_; }

    void DrawFrame(plat::Canvas& dc) override;
    void DrawValues(plat::Canvas& dc) override;
    void OnBodyClick(uint32_t flags, plat::Point p) override;

private:
    int ScreenHeight() const;
    Layout layout_;
};

}  // namespace zkf
