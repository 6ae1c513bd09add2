#pragma once
// The operator's touch panel: the one full-screen window of the print server. It owns what the
// operator's pages share (touch areas, the gesture in progress, fonts, the application's skin
// images, the layout being composed with its undo history, the print-mode choices), turns
// widget commands and the application's events into actions on the queues and the composer,
// and asks every question and gives every notice of the application.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/ui/panel/ZKFpanel.h"
#include "framework/ui/skin/SkinBitmap.h"
#include "operator/model/ComposerPanel.h"
#include "operator/model/ComposerView.h"
#include "operator/model/DiskSpace.h"
#include "operator/model/DroppedFiles.h"
#include "operator/model/GestureRouter.h"
#include "operator/model/LayoutEditor.h"
#include "operator/model/MaintenanceMenu.h"
#include "operator/model/PanelGeometry.h"
#include "operator/model/PrintModeChoices.h"
#include "operator/model/QueueListSeam.h"
#include "platform/gfx/Font.h"

namespace jx {

class JXapp;
class PanelLayoutView;

// Events worker threads post to the panel; they share the id space of widgets and parameters.
enum AppEventCode : uint32_t {
    kEventJobListLayout = 2,
    kEventSourceListLayout = 19,
    kEventPrinterInfo = 45,
    kEventStartActiveJob = 52,
    kEventSourceQueue = 54,
    kEventPrintEnded = 55,
    kEventArrayChanged = 56,
};

class JXpanel : public zkf::ZKFpanel, public ComposerPanel, public ComposerView, public GestureTargets {
public:
    static constexpr int kWidth = 1920, kHeight = 1080, kColumns = 24, kRows = 18;
    static constexpr int kFontCount = 8;
    static constexpr const char* kExitQuestion = "Do you really want to exit from the application?";
    static constexpr const char* kStartDropped =
        "<The job could not be started now.> |<Start it again from the active job box.>";
    // Posted to itself: a page switch asked for during a refresh, carried out after it.
    static constexpr uint32_t WM_JX_SHOW_PAGE = 0x8110;

    // The modal windows the panel opens; tests replace them with scripted answers.
    struct Dialogs {
        std::function<bool(JXpanel&, const std::string& text)> confirm;
        std::function<void(JXpanel&, const std::string& text)> notice;
        // The chosen item's index + 1, 0 when cancelled.
        std::function<int(JXpanel&, zkf::ZKFwidget* anchor, const std::string& title,
                          const std::vector<std::string>& items)>
            popupList;
        std::function<void(JXpanel&, const char* page)> floatingPage;
        // The copies keypad of the active job; false when cancelled or unchanged.
        std::function<bool(JXpanel&, int32_t minimum, int32_t maximum, int32_t& value)> editCopies;
    };

    explicit JXpanel(JXapp& app);
    ~JXpanel() override;

    static JXpanel* Instance();
    JXapp& App() { return app_; }

    // Window hooks.
    void OnPress(bool background, int x, int y) override { router_.OnPress(background, x, y); }
    void OnLongPress(bool background, int x, int y) override { router_.OnLongPress(background, x, y); }
    void OnMove(bool background, int x, int y) override { router_.OnMove(background, x, y); }
    void OnRelease(bool background, int x, int y) override { router_.OnRelease(background, x, y); }
    void OnDoubleClick(bool background, int x, int y) override { router_.OnDoubleClick(background, x, y); }
    // A press that holds something (a row, a scroll bar's handle, the active job, the layout
    // view's image or ruler, the debug strip) keeps the finger until it lifts, also while it
    // carries an image out of its list: no swipe then. The empty ground of a list holds nothing.
    bool PressOwned() const override;
    void OnRefresh(bool tick) override;
    void OnCommand(uint32_t id, uint64_t arg, bool async) override;
    void OnStart() override;
    bool OnCharFirst(uint32_t key) override { return false; }
    void OnDropFiles(const std::vector<std::string>& files) override;

    bool Confirm(const std::string& text) override;
    void SetArea(int index, int32_t x, int32_t y, int32_t width, int32_t height) {
        areas_.SetArea(index, x, y, width, height);
    }
    const PanelAreas& Areas() const { return areas_; }
    int32_t FrameMargin() const { return frameMargin_; }
    // The array's figures as the disks' file systems give them now.
    DiskFigures DiskSpace();
    void RefreshPrintModeChoices(const StoredJob* job, const Layout* layout) override;
    void RefreshDirectionChoices(std::optional<uint8_t> direction);
    LayoutPrintSettings CurrentPrintSettings() const override;
    void RestorePrintSettings(const LayoutPrintSettings& settings) override;
    // Shows the page after the current dispatch (a refresh may not switch pages under itself).
    void PostShowPage(const char* name);
    void ConfirmExit();
    void RunMaintenanceAction(MaintenanceAction action);

    const zkf::SkinBitmap& Image(const std::string& name) const;
    plat::FontPtr Font(int number) const;  // 1..8
    LayoutEditor& Editor() { return *editor_; }
    // The layout view's drawing and touch handling, made for the current editor.
    PanelLayoutView& LayoutView();
    GestureRouter& Router() { return router_; }
    QueueListSeam& JobList() { return *jobList_; }
    QueueListSeam& SourceList() { return *sourceList_; }
    void SetJobList(std::unique_ptr<QueueListSeam> list) { jobList_ = std::move(list); }
    void SetSourceList(std::unique_ptr<QueueListSeam> list) { sourceList_ = std::move(list); }
    const PrintModeChoices& ModeChoices() const { return modeChoices_; }
    bool HasImages() const;
    // Free-space query for the disk figures (tests inject one).
    void SetVolumeQuery(VolumeSpaceQuery query) { volumeQuery_ = std::move(query); }
    // Tells the operator of refused drops and dropped starts; tests read the count.
    int NoticesShown() const { return notices_.load(); }

    Dialogs dialogs;
    // Told once the panel has started (its log file is open by then).
    std::function<void()> started;

    // ComposerPanel.
    int32_t MediaWidth() const override;
    int32_t NestingSpacingX() const override;
    int32_t NestingSpacingY() const override;
    std::string LayoutNameParameter() const override;
    void SetLayoutNameParameter(std::string_view text) override;
    void SetLayoutNameCaption(std::string_view caption) override;
    int32_t Copies() const override;
    void SetCopies(int32_t copies) override;
    uint8_t Direction() const override;
    std::optional<PrintModeRecord> ChosenPrintMode() const override;
    void SetPrintModeIdentity(uint8_t id, uint8_t second) override;
    void RedrawWidget(int id) override;
    void RefreshPages() override { ZKFwnd::RefreshPages(false); }
    void ShowNotice(std::string_view text) override;
    void Log(std::string_view line) override;

    // ComposerView: the layout view is drawn by the main page.
    void DrawLayoutView() override;
    void RedrawSourceList() override { sourceList_->Redraw(); }
    void RedrawJobList() override { jobList_->Redraw(); }
    std::function<void()> drawLayoutView;

    // GestureTargets.
    bool PressesAllowed() const override;
    bool DumpFlag() const override;
    void SetDumpFlag(bool on) override;
    void OpenMaintenanceMenu() override;
    void Log(const std::string& line) override { Log(std::string_view(line)); }
    bool SourceSelectionOpen() const override { return sourceList_->SelectionOpen(); }
    void ClearSourceSelection() override { sourceList_->SelectNone(); }
    bool JobSelectionOpen() const override { return jobList_->SelectionOpen(); }
    void ClearJobSelection() override { jobList_->SelectNone(); }
    bool SourcePress(uint32_t area, int32_t x, int32_t y, bool d) override { return sourceList_->Press(area, x, y, d); }
    bool JobPress(uint32_t area, int32_t x, int32_t y, bool d) override { return jobList_->Press(area, x, y, d); }
    void JobMultiSelect() override { jobList_->LongPress(); }
    void SourceMultiSelect() override { sourceList_->LongPress(); }
    void JobMove(int32_t x, int32_t y) override { jobList_->Move(x, y); }
    void SourceMove(int32_t x, int32_t y) override { sourceList_->Move(x, y); }
    void ClearJobScrollDrag() override { jobList_->ClearScrollDrag(); }
    void ClearSourceScrollDrag() override { sourceList_->ClearScrollDrag(); }
    void SourceRelease(int32_t x, int32_t y) override { sourceList_->Release(x, y); }
    void JobRelease(int32_t x, int32_t y) override { jobList_->Release(x, y); }
    bool LayoutPress(uint32_t area, int32_t x, int32_t y, bool doublePress) override;
    void LayoutMove(int32_t x, int32_t y) override;
    void LayoutRelease(int32_t x, int32_t y) override;

protected:
    void HandlePosted(plat::Event& e) override;

private:
    void LoadImages();
    void CreateFonts();
    void SetOptions(int id, const std::vector<std::string>& options, int32_t value);
    int32_t ParameterInt(int id) const;
    void SetParameterInt(int id, int32_t value);
    void StartActiveJob(bool async);
    void ApplySkinFromPrinter();

    JXapp& app_;
    // Print-mode choice state.
    uint8_t modeId_ = 0;
    uint8_t modeSecond_ = 0;
    PrintModeChoices modeChoices_;
    std::vector<PrintModeRecord> modesShown_;  // the snapshot the choices were made from
    int32_t frameMargin_ = 3;
    std::map<std::string, zkf::SkinBitmap> images_;
    std::array<plat::FontPtr, kFontCount> fonts_{};
    std::unique_ptr<LayoutEditor> editor_;
    std::shared_ptr<PanelLayoutView> layoutView_;  // shared: its type stays incomplete here
    PanelAreas areas_;
    GestureRouter router_{areas_, *this};
    std::unique_ptr<QueueListSeam> jobList_;
    std::unique_ptr<QueueListSeam> sourceList_;
    VolumeSpaceQuery volumeQuery_;
    std::atomic<int> notices_{0};
    std::string pendingPage_;
    // The printer's state at the last refresh, and whether its rise still owes the page a whole
    // drawing (put off while a finger holds something on it).
    uint8_t printerStateSeen_ = 0;
    bool wholePageDue_ = false;
    mutable std::mutex shadingMutex_;
    plat::BitmapPtr shading_;
};

// The 38 images the panel loads from the skin at start.
const std::vector<std::string>& PanelImageNames();

}  // namespace jx
