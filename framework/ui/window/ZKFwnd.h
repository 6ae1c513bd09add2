#pragma once
// The toolkit's window: widgets laid out on the panel's grid, two panel-size layers (the
// background and the drawing buffer the screen is refreshed from), the pages active in it, the
// pointer's gestures, its timers and one thread on which long commands run. The panel and every
// modal window derive from it and customise it through the hooks.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "framework/ui/draw/ZKFdc.h"
#include "framework/ui/page/WidgetEntry.h"
#include "framework/ui/window/AsyncCommandThread.h"
#include "platform/display/EventLoop.h"
#include "platform/display/Window.h"
#include "platform/gfx/Bitmap.h"

namespace zkf {

class ZKFpage;
class ZKFwidget;

// Timer ids.
constexpr int kTimerHideCursor = 666;
constexpr int kTimerRefresh = 667;
constexpr int kTimerBusy = 668;
constexpr int kTimerRepeatDelay = 669;
constexpr int kTimerRepeat = 670;
constexpr int kTimerLongPress = 671;
constexpr int kTimerUserFirst = 672;
constexpr int kTimerUserLast = 703;

// Asks the main window to re-activate its current page (posted from other threads).
constexpr uint32_t WM_ZKF_REACTIVATE = 0x8042;
// Parameters changed from outside the panel (the web): every widget bound to one shows its value.
constexpr uint32_t WM_ZKF_PARAMETERS = 0x8043;

class ZKFwnd {
public:
    static constexpr int kMaxActivePages = 10;
    static constexpr int kBackgroundStackDepth = 5;
    static constexpr int kWidgetListStep = 50;
    static constexpr int64_t kDoublePressMs = 200;
    static constexpr int kLongPressMs = 2000;
    static constexpr int kLongPressSlop = 10;
    static constexpr int kRefreshMs = 500;
    static constexpr int kBusyMs = 150;
    static constexpr int kRepeatMs = 100;

    ZKFwnd();
    virtual ~ZKFwnd();
    ZKFwnd(const ZKFwnd&) = delete;
    ZKFwnd& operator=(const ZKFwnd&) = delete;

    // Hooks, in slot order. Coordinates are logical panel pixels.
    virtual void OnPress(bool background, int x, int y) {}
    virtual void OnReserved() {}
    virtual void OnLongPress(bool background, int x, int y) {}
    virtual void OnMove(bool background, int x, int y) {}
    virtual void OnRelease(bool background, int x, int y) {}
    virtual void OnDoubleClick(bool background, int x, int y) { OnPress(background, x, y); }
    virtual void OnUserTimer(int id) {}
    virtual void OnValueChanged() {}
    virtual void OnRefresh(bool tick) {}
    virtual void OnCommand(uint32_t id, uint64_t param, bool async) = 0;

    // Creates the platform window at screenRect with layers of the panel's logical size (or the
    // window's own size without a panel), starts the refresh timer and joins the window stack.
    void Create(plat::EventLoop& loop, const plat::Rect& screenRect, plat::ZClass zclass = plat::ZClass::Normal);
    bool IsCreated() const { return window_ != nullptr; }
    plat::Window* PlatformWindow() { return window_.get(); }
    plat::EventLoop* Loop() { return loop_; }

    // Widgets and forms.
    void AddWidget(ZKFwidget* widget);
    void DropWidgets();
    void RedrawAll();
    // The visible widgets overlapping the rectangle, drawn again over what lies there now.
    void RedrawWidgetsIn(int x, int y, int w, int h);
    ZKFwidget& GetWidget(int id);
    const std::vector<ZKFwidget*>& Widgets() const { return widgets_; }
    void LayoutForm(bool usePool, std::vector<WidgetEntry>& rows, uint32_t presetId, bool visible);
    void LayoutOwnForm(std::vector<WidgetEntry>& rows, uint32_t presetId, bool visible) {
        LayoutForm(false, rows, presetId, visible);
    }
    ZKFwidget* NewFormWidget(const WidgetEntry& row, bool visible);
    void GridToPixel(double x, double y, uint32_t& px, uint32_t& py);
    void GridSize(double w, double h, uint32_t& pw, uint32_t& ph) const;
    void SetFlow(int x, int y) { flowX_ = x, flowY_ = y; }
    plat::Point Flow() const { return {flowX_, flowY_}; }
    void SetOrigin(int x, int y) { originX_ = x, originY_ = y; }
    void SetCellSize(uint32_t w, uint32_t h) { cellW_ = w, cellH_ = h; }
    void SetWidgetsBlinking(bool on, std::initializer_list<int> ids);

    // Layers and screen.
    void SetBackground(const plat::Bitmap* bitmap);
    void RestoreBackground(int x, int y, int w, int h);
    void PushBackground();
    void PopBackground();
    void Flush(int x, int y, int w, int h);
    // Told of every rectangle a window flushes, under the window's mutex (the remote panel).
    using FlushObserver = void (*)(ZKFwnd& window, const plat::Rect& rect);
    static void SetFlushObserver(FlushObserver observer);
    // Further observers, told after that one (the web's remote display); each joins once and
    // stays. False when all slots are taken.
    static bool AddFlushObserver(FlushObserver observer);
    void CopyDrawingBuffer(plat::Bitmap& out);
    ZKFdc& DrawingDc() { return drawingDc_; }
    ZKFdc& BackgroundDc() { return backgroundDc_; }
    plat::Bitmap& DrawingBitmap() { return drawing_; }
    plat::Bitmap& BackgroundBitmap() { return *background_; }
    std::recursive_mutex& Mutex() { return mutex_; }
    plat::Size LayerSize() const { return drawing_.GetSize(); }

    // Pointer and timers.
    // time: when the press happened on the loop's clock (0: now).
    void PostMouseMessage(plat::EventType type, int x, int y, int64_t time = 0);
    void StartTimer(int id, uint32_t ms, uint16_t repeats = 0);
    void StopTimer(int id);
    void SetTimer(int id, uint32_t ms);
    void KillTimer(int id);

    // Pages and commands.
    void ShowPage(const char* name);
    void ActivatePage(ZKFpage* page);
    // From any thread: the current page is re-activated on the user-interface thread.
    void PostReactivatePage();
    void RefreshPages(bool tick);
    bool AddActivePage(ZKFpage* page);
    ZKFpage* GetCurrentPage() const;
    std::vector<ZKFpage*> ActivePages() const;
    void DispatchCommand(uint32_t id);
    // 0 when the command was taken, else the id still running (the new one is dropped).
    uint32_t ExecuteAsync(uint32_t id, bool markBusy);
    uint32_t GetAsyncCommand() const { return commands_.Held(); }
    ZKFwidget* BusyWidget() const;
    // Ends the command thread after its command; a class overriding OnCommand calls this first
    // in its destructor, so no command runs into a half-destroyed window.
    void StopCommandThread() { commands_.Stop(); }

    bool EnableInput(bool enable) {
        busyLock_ = !enable;
        return busyLock_;
    }
    void SetReady(bool ready) { ready_ = ready; }
    bool IsReady() const { return ready_; }
    bool BusyLock() const { return busyLock_; }
    bool ButtonDown() const { return buttonDown_; }
    ZKFwidget* PressedWidget() const { return pressed_; }
    plat::Point PressPoint() const { return {pressX_, pressY_}; }
    uint32_t TickCount() const { return tickCounter_; }
    int64_t DispatchStamp() const { return dispatchStamp_; }
    const std::set<uint32_t>& BlinkSet() const { return blinkSet_; }
    uint16_t UserTimerCount(int id) const;

    // The press paths, also reached by posted synthetic pointer messages.
    void OnLButtonDown(plat::Point point, int64_t time);
    void OnMouseMove(plat::Point point);
    void OnLButtonUp(plat::Point point);
    virtual void OnTimer(int id);
    void OnPaint();

protected:
    // Platform events beyond the pointer; the panel routes keys, posts and drops.
    virtual void HandleKey(const plat::Event& e) {}
    virtual void HandlePosted(plat::Event& e);
    virtual void HandleDrop(const plat::Event& e) {}
    virtual void OnSwipeLeft() {}
    // True while the press belongs to something that follows the finger (a scroll-bar handle,
    // the layout editor's drag), so moving along a row is not a swipe.
    virtual bool PressOwned() const;
    // The layout editor's cursor for a point, when it is open with a selection.
    virtual void UpdateEditorCursor(int x, int y) {}
    // Destroys the platform window and leaves the window stack.
    void DestroyWindow();

    std::vector<std::unique_ptr<ZKFwidget>> ownWidgets_;

private:
    plat::Point ToLogical(plat::Point p) const;
    ZKFwidget* HitTest(ZKFwidget* w, int x, int y, int depth);
    ZKFwidget* Hit(int x, int y);
    void RunAsync(uint32_t id);
    void DrawGroupFrame(const WidgetEntry& row);
    int GridPosition(double v, bool vertical);
    uint32_t GridExtent(double v, bool vertical) const;
    void Cell(uint32_t& w, uint32_t& h) const;
    void TakeDispatchStamp();

    plat::EventLoop* loop_ = nullptr;
    std::unique_ptr<plat::Window> window_;
    std::atomic<plat::WindowId> windowId_{0};  // read by posters on other threads
    std::unique_ptr<plat::Bitmap> background_ = std::make_unique<plat::Bitmap>();
    plat::Bitmap drawing_;
    ZKFdc backgroundDc_;
    ZKFdc drawingDc_;
    int flowX_ = 0, flowY_ = 0;
    int originX_ = 0, originY_ = 0;
    uint32_t cellW_ = 0, cellH_ = 0;
    double displayScale_ = 0;  // never set here; kept for the pointer conversion
    std::atomic<uint32_t> tickCounter_{0};
    int pressX_ = 0, pressY_ = 0;
    std::vector<ZKFwidget*> widgets_;
    std::set<uint32_t> blinkSet_;
    mutable std::mutex pagesMutex_;  // the command thread reads the active pages
    std::vector<ZKFpage*> activePages_;
    ZKFwidget* pressed_ = nullptr;
    std::vector<std::unique_ptr<plat::Bitmap>> backgroundStack_;
    std::recursive_mutex mutex_;
    std::atomic<bool> ready_{false};
    std::atomic<bool> busyLock_{false};
    bool buttonDown_ = false;
    std::atomic<int64_t> dispatchStamp_{INT64_MIN};
    int64_t lastBackgroundPress_ = 0;
    bool hadBackgroundPress_ = false;
    std::atomic<ZKFwidget*> busyWidget_{nullptr};
    std::array<uint16_t, kTimerUserLast - kTimerUserFirst + 1> userTimerCounts_{};
    AsyncCommandThread commands_;
};

}  // namespace zkf
