#pragma once
// The live log beside the panel: the newest lines of the log ring as time, source and text,
// following new lines as they are written, scrolled back by dragging, brought over the panel by
// a leftward swipe and sent back by a rightward one, with buttons for the monitors and a marker.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "framework/core/log/ZKFlog.h"
#include "framework/ui/logwnd/LOGbutton.h"
#include "platform/display/Window.h"
#include "platform/gfx/Bitmap.h"
#include "platform/gfx/Font.h"

namespace zkf {

class ZKFpanel;

class ZKFlogwnd {
public:
    static constexpr int kLineHeight = 12;
    static constexpr int kRingLines = int(ZKFlog::kRingSize);
    static constexpr int kFollowTimer = 1;
    static constexpr int kFollowMs = 100;
    static constexpr int kButtonSlots = 8;
    // A log line holds at most this many characters, so the marker is this long.
    static constexpr int kMarkerChars = int(ZKFlog::kTextSize) - 1;

    // Registers as the log's observer; the window itself is made by Create (or the first Dock
    // or Show), once the panel's window exists.
    explicit ZKFlogwnd(ZKFpanel& panel, ZKFlog& log = TheLog());
    // Stops observing first: no logging thread reaches a destroyed window.
    ~ZKFlogwnd();
    ZKFlogwnd(const ZKFlogwnd&) = delete;
    ZKFlogwnd& operator=(const ZKFlogwnd&) = delete;

    // Makes the panel's swipe and docking reach this window.
    void Attach();
    void Create();
    bool IsCreated() const { return window_ != nullptr; }

    // Any thread: after every log entry.
    void FollowLog();

    // Docked right of the panel, following again.
    void Dock();
    // Over the panel.
    void Show();
    // Anywhere, in the light palette.
    void Place(int x, int y, int w, int h);

    int FirstLine() const { return firstLine_.load(); }
    int LinesPerPage() const { return linesPerPage_.load(); }
    bool ScrolledBack() const { return scrolledBack_.load(); }
    bool Visible() const { return visible_.load(); }
    bool Inverted() const { return inverted_; }
    int PaintedCount() const { return paintedCount_.load(); }
    const LOGbutton& Button(int slot) const { return buttons_[size_t(slot)]; }
    plat::Window* PlatformWindow() { return window_.get(); }
    int SourceColumnWidth() const { return sourceColumn_; }

    static const char* LogTimeText(int format, int64_t seconds, int milliseconds, bool utc);

private:
    void OnPointer(const plat::Event& e);
    void OnDown(plat::Point p, int64_t time);
    void OnMove(plat::Point p);
    void OnUp(plat::Point p);
    void OnDoubleClick();
    void OnTimer(int id);
    void Paint();
    void PaintLines(plat::Canvas& canvas);
    void PaintIndicators(plat::Canvas& canvas, int shown);
    void WidenSourceColumn();
    void PressButton(const LOGbutton& button);
    void SendAway();
    void RequestPaint();
    int Shown() const;
    plat::Point PanelOrigin() const;
    void MoveTo(int x, int y, int w, int h);

    ZKFpanel& panel_;
    ZKFlog& log_;
    int logicalW_ = 0, logicalH_ = 0;
    std::unique_ptr<plat::Window> window_;
    plat::Bitmap surface_;
    plat::FontPtr font_;
    std::array<LOGbutton, kButtonSlots> buttons_;
    int sourceColumn_ = 40;

    std::atomic<int> linesPerPage_{0};
    std::atomic<int> firstLine_{0};
    std::atomic<int> paintedCount_{0};
    std::atomic<bool> visible_{false};
    std::atomic<bool> scrolledBack_{false};
    std::atomic<int64_t> lastRepaint_;
    bool inverted_ = false;

    // Pointer state, user-interface thread only.
    bool dragging_ = false;
    bool buttonHeld_ = false;
    int dragStartLine_ = 0;
    plat::Point press_;
    int64_t lastDown_ = 0;
    bool hadDown_ = false;
    bool atTop_ = false;
};

}  // namespace zkf
