#pragma once
// The one full-screen panel of the program: a window that also owns the pool of widgets bound
// to parameters, the panel's size and grid, the skin and fonts, the stack of toolkit windows
// and the operator login. RunPanel runs the program's user-interface loop.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/ui/panel/AdminLogout.h"
#include "framework/ui/panel/PanelGrid.h"
#include "framework/ui/panel/PanelOptions.h"
#include "framework/ui/window/ZKFwnd.h"

namespace zkf {

struct CommandLine;
struct FormattedError;
class ZKFrpanel;

// Left-button presses posted from other threads (the web's remote display) with x in wParam
// and y in lParam, panel pixels; the window on top when they arrive receives them.
constexpr uint32_t WM_ZKF_LBUTTONDOWN = 0x0201;
constexpr uint32_t WM_ZKF_LBUTTONUP = 0x0202;

// Loop end codes.
constexpr int kEndClose = 4;
constexpr int kEndUpdateStored = 5;
constexpr int kEndRestored = 7;

// What the panel hands to pieces built above or beside it (monitors, log window, layout
// editor); each may be empty.
struct PanelHooks {
    std::function<void(int functionKey)> toggleMonitor;  // F1, F2, F3
    std::function<void()> openEditor;                    // F4
    std::function<bool()> editorOpen;
    std::function<void(const plat::Event& key)> editorKey;
    std::function<void(int x, int y)> editorCursor;
    std::function<void()> showLogWindow;
    std::function<void()> dockLogWindow;
    // Run by every theme load.
    std::function<void()> createLayoutEditor;
    std::function<void()> loadEditingCursors;
    // A close asked before the panel's queue was open (a signal during start-up) was not
    // delivered; the panel asks once its queue is open.
    std::function<bool()> closeRequested;
};

class ZKFpanel : public ZKFwnd {
public:
    static constexpr int kPoolSize = 2048;
    static constexpr size_t kSkinNameChars = 39;
    static constexpr int kCursorHideFirings = 40;
    static constexpr int kRestartPauseMs = 2500;
    static constexpr const char* kWindowTitle = "VYTfw";

    ZKFpanel();
    ~ZKFpanel() override;

    // The one panel, or null.
    static ZKFpanel* Instance();

    // Hooks, in slot order after the window's.
    virtual void OnStart() {}
    virtual void OnErrorRecord(const FormattedError& record);
    virtual bool OnCharFirst(uint32_t key) { return false; }
    // Files dropped on the panel.
    virtual void OnDropFiles(const std::vector<std::string>& files) {}

    void SetSize(uint16_t width, uint16_t height, uint16_t columns, uint16_t rows);
    void SetPhysicalSize(uint16_t width, uint16_t height);
    void KeepCursorVisible() { keepCursor_ = true; }
    // False (logged, the grid unchanged) for 0 columns or rows.
    bool ComputeGrid();
    const PanelGrid& Grid() const { return grid_; }
    int LogicalWidth() const { return logicalW_; }
    int LogicalHeight() const { return logicalH_; }
    int LogWidth() const { return logWidth_; }
    plat::Rect WindowRect() const;

    // Steps of the run: the window, log window, cursor, fonts and skin, OnStart. Returns false
    // when the grid is unusable.
    bool CreatePanelWindow(plat::EventLoop& loop, const CommandLine& commandLine);
    // The whole run; the code that ended the loop.
    uint32_t RunPanel(plat::EventLoop& loop, const CommandLine& commandLine);
    void SetSleeper(std::function<void(int ms)> sleeper) { sleeper_ = std::move(sleeper); }

    // The widget with that id, or null (logged) outside 1..2047.
    ZKFwidget* Pool(uint32_t id);
    // Widgets bound to a parameter show its current value; the pages refresh.
    void ShowParameterValues();

    // The skin: names of 1-39 characters of [A-Za-z0-9 _.-] without ".."; anything else
    // selects "Default" (logged). With a window the theme, fonts and page are reloaded.
    void SetSkin(const char* name);
    const std::string& SkinName() const { return skinName_; }
    std::string SkinFolder() const;
    std::string DefaultSkinFolder() const;
    // Where "Skins/" lies; empty = the working directory.
    void SetProgramRoot(std::string root) { root_ = std::move(root); }
    void LoadFonts();
    void ReadPageLayouts();

    void Login(bool login);
    // The remote-panel server on TCP 9200 + panelNumber, kept by the panel until it ends (this
    // program starts none). False, and nothing kept, when its port cannot be opened.
    bool StartRemotePanel(uint32_t panelNumber);
    ZKFrpanel* RemotePanel() const { return remotePanel_.get(); }
    // A touch anywhere on the panel or its windows: an administrator's idle time starts again.
    void NoteTouch();
    // Seconds since 1970 for login times and the idle logout; tests set a fake one.
    void SetWallClock(std::function<int64_t()> clock) { wallClock_ = std::move(clock); }
    void SetWidgetsVisible(bool visible, std::initializer_list<int> ids);
    void SetWidgetsEnabled(bool enabled, std::initializer_list<int> ids);
    void ShowLogWindow();
    void DockLogWindow();
    void EndLoop(int code);

    // The window stack; the top window last. Safe from any thread.
    void PushWindow(ZKFwnd* window);
    void PopWindow(ZKFwnd* window);
    ZKFwnd* TopWindow() const;

    bool swipeToLog = true;
    PanelHooks hooks;

protected:
    void HandleKey(const plat::Event& e) override;
    void HandlePosted(plat::Event& e) override;
    void HandleDrop(const plat::Event& e) override;
    void OnSwipeLeft() override;
    void UpdateEditorCursor(int x, int y) override;

public:
    void OnTimer(int id) override;

private:
    void HandleChar(char32_t ch);
    void ShowCursor(bool show);
    int64_t WallClock() const;
    void CheckIdleLogout();

    std::unique_ptr<ZKFwidget[]> pool_;
    std::string skinName_{"Default"};
    std::string root_;
    int windowX_ = 0, windowY_ = 0;
    int logicalW_ = 0, logicalH_ = 0, logWidth_ = 0;
    int physicalW_ = 0, physicalH_ = 0;
    int columns_ = 0, rows_ = 0;
    PanelGrid grid_;
    bool keepCursor_ = false;
    std::function<void(int)> sleeper_;
    mutable std::mutex stackMutex_;
    std::vector<ZKFwnd*> windowStack_;
    std::function<int64_t()> wallClock_;
    AdminLogout idleLogout_;
    std::unique_ptr<ZKFrpanel> remotePanel_;
};

// The day's service password: a fixed prefix and letters and digits keyed by the machine's
// secret and derived from the local date (weekday, day, month), 10 characters.
std::string ServicePassword(int64_t unixSeconds, const std::string& secret);

}  // namespace zkf
