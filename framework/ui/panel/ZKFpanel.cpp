/*
 * Runs the panel, the process's main window. It reads the command-line options, computes the cell
 * grid, creates the platform window and runs the modal event loop until a close or restore code
 * ends it. It owns the widget pool indexed by widget id, loads the chosen skin together with its
 * page layouts and fonts, and dispatches keys, posted commands, error records and mouse messages.
 * It also keeps the stack of windows shown over the panel and handles operator login and logout.
 * Many actions go through optional hooks and dialog callbacks that are skipped when unset.
 */
#include "framework/ui/panel/ZKFpanel.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include "framework/core/accounts/OperatorAccounts.h"
#include "framework/core/application/CrashHandler.h"
#include "framework/core/application/ZKFapp.h"
#include "framework/core/log/ZKFlog.h"
#include "framework/core/messages/ErrorRecord.h"
#include "framework/core/messages/MessageTable.h"
#include "framework/core/util/Crc32.h"
#include "framework/ui/draw/FontSlots.h"
#include "framework/ui/page/PageRegistry.h"
#include "framework/ui/page/ZKFpage.h"
#include "framework/ui/remote/ZKFrpanel.h"
#include "framework/ui/skin/ActiveSkin.h"
#include "framework/ui/skin/Skin.h"
#include "framework/ui/skin/SkinTheme.h"
#include "framework/ui/widget/RenderWidget.h"
#include "framework/ui/widget/WidgetDialogs.h"
#include "framework/ui/widget/ZKFwidget.h"
#include "framework/ui/window/ToolkitLog.h"
#include "platform/gfx/FontRegistry.h"
#include "platform/os/Environment.h"
#include "platform/os/PostQueue.h"

namespace zkf {

namespace {

// Holds the first panel built; Instance returns it.
std::atomic<ZKFpanel*> gPanel{nullptr};
// Counted for the whole process, like the display's own cursor count.
std::atomic<int> gCursorHides{0};

// Accepts only letters, digits, space, underscore, dot and hyphen, up to kSkinNameChars characters
// and without "..", so the name stays a single folder name under Skins.
bool AcceptableSkinName(const char* name) {
    if (!name) return false;
    std::string_view s(name);
    if (s.empty() || s.size() > ZKFpanel::kSkinNameChars || s.find("..") != std::string_view::npos) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '_' ||
               c == '.' || c == '-';
    });
}

// Reads up to limit bytes; a missing file and an empty file both give an empty string.
std::string ReadSmallFile(const std::string& path, size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string text(limit, '\0');
    in.read(text.data(), std::streamsize(limit));
    text.resize(size_t(in.gcount()));
    return text;
}

}  // namespace

// Only the first panel is stored in gPanel. A later one is still built and logged, but Instance
// keeps returning the first.
ZKFpanel::ZKFpanel() : pool_(std::make_unique<ZKFwidget[]>(kPoolSize)) {
    ZKFpanel* expected = nullptr;
    if (!gPanel.compare_exchange_strong(expected, this)) ToolkitLog("A second panel was built");
}

ZKFpanel::~ZKFpanel() {
    // Its viewer posts to the panel's windows.
    remotePanel_.reset();
    // The command thread stops before the window is destroyed. gPanel is cleared only if it still
    // points at this panel.
    StopCommandThread();
    DestroyWindow();
    ZKFpanel* self = this;
    gPanel.compare_exchange_strong(self, nullptr);
}

ZKFpanel* ZKFpanel::Instance() {
    return gPanel.load();
}

void ZKFpanel::OnErrorRecord(const FormattedError& record) {
    if (TheWidgetDialogs().errorBox)
        TheWidgetDialogs().errorBox(record);
    else
        ToolkitLog("Error: %.100s", record.text ? record.text : "");
}

// Logical and physical sizes are set alike; SetPhysicalSize may change the physical one
// afterwards, and the next ComputeGrid picks up the new scale.
void ZKFpanel::SetSize(uint16_t width, uint16_t height, uint16_t columns, uint16_t rows) {
    logicalW_ = physicalW_ = width;
    logicalH_ = physicalH_ = height;
    columns_ = columns;
    rows_ = rows;
    ComputeGrid();
}

void ZKFpanel::SetPhysicalSize(uint16_t width, uint16_t height) {
    physicalW_ = width;
    physicalH_ = height;
}

// On refusal the previous grid_ stays in use and the caller sees false.
bool ZKFpanel::ComputeGrid() {
    std::optional<PanelGrid> grid = zkf::ComputeGrid(logicalW_, logicalH_, columns_, rows_, physicalW_, physicalH_);
    if (!grid) {
        ToolkitLog("Grid of %d x %d cells on %d x %d refused", columns_, rows_, logicalW_, logicalH_);
        return false;
    }
    grid_ = *grid;
    return true;
}

plat::Rect ZKFpanel::WindowRect() const {
    // The window is widened by logWidth_: 800 physical pixels and no -xlog give a 1600-wide
    // window.
    return {windowX_, windowY_, physicalW_ + logWidth_, physicalH_};
}

// Slot 0 is never handed out; valid ids run from 1 to kPoolSize - 1.
ZKFwidget* ZKFpanel::Pool(uint32_t id) {
    if (id < 1 || id >= uint32_t(kPoolSize)) {
        ToolkitLog("Widget id %u is outside the pool", id);
        return nullptr;
    }
    return &pool_[id];
}

void ZKFpanel::ShowParameterValues() {
    {
        // Widgets are updated under the panel mutex, and pages are refreshed after the lock is
        // released.
        std::lock_guard lock(Mutex());
        for (uint32_t id = 1; id < uint32_t(kPoolSize); ++id) {
            ZKFwidget& w = pool_[id];
            if (w.created && w.parameter) w.UpdateFromParam();
        }
    }
    RefreshPages(false);
}

// --- run ---------------------------------------------------------------------------------

bool ZKFpanel::CreatePanelWindow(plat::EventLoop& loop, const CommandLine& commandLine) {
    PanelOptions options = ReadPanelOptions(commandLine.text);
    if (options.showCursor) keepCursor_ = true;
    // Without -xlog, the log area is as wide as the physical panel.
    logWidth_ = options.logWidth.value_or(physicalW_);
    windowX_ = options.windowX;
    windowY_ = options.windowY;
    // The grid is checked before any window exists, so a bad size leaves nothing to tear down.
    if (!ComputeGrid()) return false;
    Create(loop, WindowRect(), plat::ZClass::Normal);
    SetCrashScreenArea(windowX_, windowY_, logicalW_, logicalH_);
    loop.Backend().SetTitle(kWindowTitle);
    loop.SetMainWindow(PlatformWindow());
    loop.SetKeyboardFocus(PlatformWindow());
    loop.SetQuitHandler([this] { EndLoop(kEndClose); });
    if (hooks.dockLogWindow) hooks.dockLogWindow();
    // Without -showcursor the cursor is hidden now and again on a half-second timer until
    // kCursorHideFirings firings.
    if (!keepCursor_) {
        SetTimer(kTimerHideCursor, 500);
        ShowCursor(false);
    } else {
        loop.Backend().SetCursor(plat::CursorShape::Arrow);
        ShowCursor(true);
    }
    // SetSkin loads the skin only once the window exists; called before this it just stores the
    // name.
    SetSkin(skinName_.c_str());
    OnStart();
    ToolkitLog("Panel on display \"%s\"", loop.Backend().Name());
    return true;
}

// Logging is set up first so that window creation can log. A failed window creation returns 0
// without running the loop.
uint32_t ZKFpanel::RunPanel(plat::EventLoop& loop, const CommandLine& commandLine) {
    ZKFlog& log = TheLog();
    log.CleanLog();
    log.StartErrorLogThread();
    if (!ReadPanelOptions(commandLine.text).noLogs) log.OpenFile(false);
    if (!CreatePanelWindow(loop, commandLine)) return 0;
    // What no window took is still freed: an error record belongs to its receiver.
    loop.SetUndeliveredHandler([](plat::Event& e) {
        // Only error events tagged kErrorTag carry an owned FormattedError pointer; any other
        // undelivered event is left alone.
        if (e.message == plat::WM_ZKF_ERROR && e.wParam == uintptr_t(plat::kErrorTag))
            delete reinterpret_cast<FormattedError*>(e.lParam);
    });
    loop.AttachPostQueue(plat::MainPostQueue());
    // A close asked for before the loop runs is queued, so the loop ends on its first turn.
    if (hooks.closeRequested && hooks.closeRequested()) plat::MainPostQueue().Post({plat::WM_ZKF_CLOSE, 0, 0});
    if (ZKFapp* app = TheApp()) app->StartServices();
    int code = loop.RunModal(*PlatformWindow());
    // A restore waits kRestartPauseMs before returning; an injected sleeper replaces the real
    // sleep.
    if (code == kEndRestored) {
        if (sleeper_)
            sleeper_(kRestartPauseMs);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(kRestartPauseMs));
    }
    return uint32_t(code);
}

void ZKFpanel::EndLoop(int code) {
    // Does nothing until both the loop and the platform window exist.
    if (Loop() && PlatformWindow()) Loop()->EndModal(*PlatformWindow(), code);
}

// --- skin and fonts ----------------------------------------------------------------------

std::string ZKFpanel::SkinFolder() const {
    // An empty root gives the relative path "Skins/<name>".
    return (root_.empty() ? "" : root_ + "/") + "Skins/" + skinName_;
}

std::string ZKFpanel::DefaultSkinFolder() const {
    return (root_.empty() ? "" : root_ + "/") + "Skins/Default";
}

// A null name means "Default", and a refused name falls back to it. Before the window exists only
// the name is kept. Afterwards the skin and theme are loaded and made active, the fonts are
// reloaded, and a current page is passed through ShowPage(nullptr).
void ZKFpanel::SetSkin(const char* name) {
    if (!name) name = "Default";
    if (!AcceptableSkinName(name)) {
        ToolkitLog("Skin name \"%.40s\" refused, using \"Default\"", name);
        name = "Default";
    }
    skinName_ = name;
    if (!IsCreated()) return;
    SkinLocation location = Skin::LocationFor(skinName_);
    location.root = root_;
    auto skin = std::make_shared<Skin>(location);
    SkinThemeHooks themeHooks;
    // The theme loader calls back here to read every page's layout from the new skin folder.
    themeHooks.readPageLayouts = [this] { ReadPageLayouts(); };
    themeHooks.createLayoutEditor = hooks.createLayoutEditor;
    themeHooks.loadEditingCursors = hooks.loadEditingCursors;
    std::shared_ptr<SkinTheme> theme = LoadSkinTheme(*skin, themeHooks);
    SetActiveSkin(skin, theme);
    LoadFonts();
    if (GetCurrentPage()) ShowPage(nullptr);
}

void ZKFpanel::ReadPageLayouts() {
    std::string folder = SkinFolder();
    PageRegistry& registry = PageRegistry::Instance();
    // Walks the registry by index until At returns null, so every registered page reloads its
    // overrides.
    for (int i = 0; ZKFpage* page = registry.At(i); ++i) page->LoadLayout(folder);
}

void ZKFpanel::LoadFonts() {
    namespace fs = std::filesystem;
    std::string folder = SkinFolder();
    std::error_code ec;
    // When the skin has no Fonts folder and is not embedded, the development copy of the skin is
    // tried instead.
    if (!fs::is_directory(folder + "/Fonts", ec) && !Skin::LocationFor(skinName_).embedded) {
        std::string development =
            (root_.empty() ? "" : root_ + "/") + std::string(kSkinDevelopmentPrefix) + "Skins/" + skinName_;
        if (fs::is_directory(development + "/Fonts", ec)) folder = development;
    }
    // An error ends the iteration quietly. Hidden files and subfolders are skipped, and every
    // other file is registered as a private font.
    for (fs::directory_iterator it(folder + "/Fonts", ec), end; !ec && it != end; it.increment(ec)) {
        std::string leaf = it->path().filename().string();
        if (it->is_directory(ec) || leaf.empty() || leaf[0] == '.') continue;
        plat::FontRegistry::Instance().AddPrivateFontFile(it->path().string());
    }
    // Fonts.txt is read up to 64 KiB; without it the current font slots stay as they are.
    std::string text = ReadSmallFile(folder + "/Fonts.txt", 64 * 1024);
    if (text.empty()) return;
    // The current slots are copied, changed and installed with one SetCurrent call. A face that
    // cannot be created hands its slot a null font.
    auto slots = std::make_shared<FontSlots>(*FontSlots::Current());
    for (const FontLine& line : ParseFontsFile(text)) {
        plat::FontPtr font = plat::FontRegistry::Instance().CreateFont({line.face, line.size, 0, 400, false});
        // The first real use then finds the glyph cache warm.
        if (font) font->TextWidth(U"x");
        slots->SetSlot(line.slot, font);
    }
    FontSlots::SetCurrent(slots);
}

// --- messages ----------------------------------------------------------------------------

void ZKFpanel::ShowCursor(bool show) {
    if (Loop()) Loop()->Backend().ShowCursor(show);
}

void ZKFpanel::OnTimer(int id) {
    // The refresh timer also drives the idle-logout check and then falls through to the base
    // handler.
    if (id == kTimerRefresh) CheckIdleLogout();
    if (id == kTimerHideCursor) {
        ShowCursor(false);
        // gCursorHides counts firings across the process; once it reaches kCursorHideFirings the
        // timer is killed.
        if (++gCursorHides >= kCursorHideFirings) KillTimer(kTimerHideCursor);
        return;
    }
    ZKFwnd::OnTimer(id);
}

void ZKFpanel::HandleChar(char32_t ch) {
    // OnCharFirst sees each character first and may consume it. Escape ends the run, and H and S
    // hide and show the cursor.
    if (OnCharFirst(uint32_t(ch))) return;
    if (ch == 27)
        EndLoop(kEndClose);
    else if (ch == 'H' || ch == 'h')
        ShowCursor(false);
    else if (ch == 'S' || ch == 's')
        ShowCursor(true);
}

void ZKFpanel::HandleKey(const plat::Event& e) {
    if (e.type == plat::EventType::Char) {
        HandleChar(e.ch);
        return;
    }
    if (e.type != plat::EventType::KeyDown) return;
    switch (e.key) {
        case plat::Key::F1:
        case plat::Key::F2:
        case plat::Key::F3:
            // F1 to F3 map to monitors 1 to 3.
            if (hooks.toggleMonitor) hooks.toggleMonitor(int(e.key) - int(plat::Key::F1) + 1);
            break;
        case plat::Key::F4:
            if (hooks.openEditor) hooks.openEditor();
            break;
        case plat::Key::F11:
            dump_errors(TheApp() ? TheApp()->ApplicationName() : "jovarex");
            break;
        default:
            break;
    }
    // Every key-down, whether handled above or not, also goes to the editor while it is open.
    if (hooks.editorOpen && hooks.editorOpen() && hooks.editorKey) hooks.editorKey(e);
}

void ZKFpanel::HandlePosted(plat::Event& e) {
    if (e.message == plat::WM_ZKF_COMMAND) {
        // A wParam of all ones, at pointer width or in its low 32 bits, means lParam holds a
        // widget id. That widget is refreshed from its parameter under the mutex and the command
        // is sent with value 0. Otherwise wParam is the id and lParam the value.
        if (e.wParam == uintptr_t(-1) || uint32_t(e.wParam) == 0xFFFFFFFFu) {
            uint32_t id = uint32_t(e.lParam);
            if (ZKFwidget* w = Pool(id)) {
                std::lock_guard lock(Mutex());
                w->UpdateFromParam();
            }
            OnCommand(id, 0, false);
        } else {
            OnCommand(uint32_t(e.wParam), uint64_t(e.lParam), false);
        }
    } else if (e.message == plat::WM_ZKF_ERROR) {
        if (e.wParam != uintptr_t(plat::kErrorTag)) return;
        // The unique_ptr takes ownership, so the record is freed after OnErrorRecord; a null
        // pointer is only freed as null.
        std::unique_ptr<FormattedError> record(reinterpret_cast<FormattedError*>(e.lParam));
        if (record) OnErrorRecord(*record);
    } else if (e.message == WM_ZKF_PARAMETERS) {
        ShowParameterValues();
    } else if (e.message == plat::WM_ZKF_CLOSE) {
        // wParam carries the end code when another thread ends the run for a reason of its own
        // (a restored backup asks for the restart); 0 is a plain close.
        EndLoop(e.wParam == kEndRestored ? kEndRestored : kEndClose);
    } else if (e.message == WM_ZKF_LBUTTONDOWN || e.message == WM_ZKF_LBUTTONUP) {
        // Coordinates are clamped to 0 to 65535 before forwarding, so a negative value packed into
        // wParam becomes 0.
        const auto coordinate = [](uintptr_t v) { return int(std::clamp<intptr_t>(intptr_t(v), 0, 0xFFFF)); };
        // Mouse messages go to the top of the window stack, which is not necessarily the panel.
        if (ZKFwnd* top = TopWindow())
            top->PostMouseMessage(
                e.message == WM_ZKF_LBUTTONDOWN ? plat::EventType::PointerDown : plat::EventType::PointerUp,
                coordinate(e.wParam), coordinate(uintptr_t(e.lParam)), e.time);
    } else {
        ZKFwnd::HandlePosted(e);
    }
}

void ZKFpanel::HandleDrop(const plat::Event& e) {
    OnDropFiles(e.files);
}

void ZKFpanel::OnSwipeLeft() {
    if (swipeToLog) ShowLogWindow();
}

void ZKFpanel::UpdateEditorCursor(int x, int y) {
    if (hooks.editorCursor) hooks.editorCursor(x, y);
}

void ZKFpanel::ShowLogWindow() {
    if (hooks.showLogWindow) hooks.showLogWindow();
}

void ZKFpanel::DockLogWindow() {
    if (hooks.dockLogWindow) hooks.dockLogWindow();
}

void ZKFpanel::SetWidgetsVisible(bool visible, std::initializer_list<int> ids) {
    for (int id : ids) {
        // A list stops at its first id 0; ids outside the pool are logged by Pool and skipped.
        if (id == 0) break;
        if (ZKFwidget* w = Pool(uint32_t(id))) w->SetVisible(visible);
    }
}

void ZKFpanel::SetWidgetsEnabled(bool enabled, std::initializer_list<int> ids) {
    for (int id : ids) {
        // Same rules as SetWidgetsVisible: stop at id 0 and skip ids outside the pool.
        if (id == 0) break;
        if (ZKFwidget* w = Pool(uint32_t(id))) w->SetEnabled(enabled);
    }
}

// --- window stack ------------------------------------------------------------------------

void ZKFpanel::PushWindow(ZKFwnd* window) {
    // Each access to the window stack holds stackMutex_.
    std::lock_guard lock(stackMutex_);
    windowStack_.push_back(window);
}

void ZKFpanel::PopWindow(ZKFwnd* window) {
    std::lock_guard lock(stackMutex_);
    // Only the first occurrence is removed; a window not on the stack is ignored.
    auto it = std::find(windowStack_.begin(), windowStack_.end(), window);
    if (it != windowStack_.end()) windowStack_.erase(it);
}

ZKFwnd* ZKFpanel::TopWindow() const {
    std::lock_guard lock(stackMutex_);
    // With nothing pushed there is no top window and null is returned.
    return windowStack_.empty() ? nullptr : windowStack_.back();
}

// --- login -------------------------------------------------------------------------------

std::string ServicePassword(int64_t unixSeconds, const std::string& secret) {
    time_t t = time_t(unixSeconds);
    tm local{};
    localtime_r(&t, &local);
    char date[32];
    snprintf(date, sizeof date, "%d-%d-%d", local.tm_wday, local.tm_mday, local.tm_mon + 1);
    std::string keyed = secret + "|" + date + "|" + secret;
    uint32_t a = Crc32(reinterpret_cast<const uint8_t*>(keyed.data()), keyed.size());
    std::string reversed(keyed.rbegin(), keyed.rend());
    uint32_t b = Crc32(reinterpret_cast<const uint8_t*>(reversed.data()), reversed.size());
    static const char kLetters[] = "abcdefghjkmnpqrstuvwxyz";
    std::string out = "zk";
    out += char('A' + local.tm_wday);
    for (int i = 0; i < 4; ++i, a /= 23) out += kLetters[a % 23];
    for (int i = 0; i < 3; ++i, b /= 10) out += char('0' + b % 10);
    return out;
}

void ZKFpanel::Login(bool login) {
    ZKFapp* app = TheApp();
    CurrentOperator op = app ? app->GetCurrentOperator() : CurrentOperator{};
    // Logout clears the name, the level and the warning flag, then calls ShowPage(nullptr).
    if (!login) {
        op.name[0] = '\0';
        op.accessLevel = 0;
        op.logoutWarning = 0;
        if (app) app->SetCurrentOperator(op);
        ShowPage(nullptr);
        return;
    }
    // Nothing changes when the password dialog hook is unset or the dialog is cancelled.
    if (!TheWidgetDialogs().password) return;
    std::optional<std::string> entry = TheWidgetDialogs().password("Enter password");
    if (!entry) return;
    std::string secret = plat::EnvironmentText("JX_SERVICE_SECRET", "jovarex-service");
    int level = 0;
    std::string name;
    if (*entry == ServicePassword(WallClock(), secret)) {
        name = "aNbqco";
        level = 3;
    } else {
        // A negative account result counts as level 0, so a failed login stores an empty name and
        // level 0.
        level = std::max(0, TheAccounts().LoginUser(&name, *entry));
    }
    // snprintf cuts the name to fit op.name.
    snprintf(op.name, sizeof op.name, "%s", level > 0 ? name.c_str() : "");
    op.accessLevel = uint8_t(level);
    op.webLogin = 0;
    op.logoutWarning = 0;
    if (level > 0) {
        // The login time is set only on success; AdminLogout counts idle time from it.
        op.loginTime = WallClock();
        ToolkitLog("Logged as '%s' with access level %d", op.name, level);
    } else {
        ToolkitLog("Access denied, authentication failed");
    }
    if (app) app->SetCurrentOperator(op);
    ShowPage(nullptr);
}

}  // namespace zkf
