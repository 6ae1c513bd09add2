/*
 * Implements the operator panel on top of the toolkit window. The constructor wires the dialog
 * hooks, registers the pages, sizes the panel, creates the job and source list views, and claims
 * the process-wide instance slot. OnStart does the rest: it loads skin images and fonts, resets
 * the option parameters and the print control, builds the layout editor, and shows the startup
 * page. OnRefresh and OnCommand do nothing until the editor exists. Print-mode and direction
 * choices are recomputed from the printer's mode list and pushed as option lists into parameters
 * 31 and 32 and their widgets. Commands, dropped files and maintenance choices report through log
 * lines and notices.
 */
#include "operator/JXpanel.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "engine/JXapp.h"
#include "framework/core/log/ZKFlog.h"
#include "framework/core/parameters/ZKFparms.h"
#include "framework/ui/modal/ZKFfloatpage.h"
#include "framework/ui/modal/ZKFmsgbox.h"
#include "framework/ui/modal/ZKFpopup.h"
#include "framework/ui/page/ZKFpage.h"
#include "framework/ui/skin/SkinImage.h"
#include "framework/ui/widget/ZKFwidget.h"
#include "operator/lists/JobListView.h"
#include "operator/lists/SourceListView.h"
#include "operator/model/ComposerStore.h"
#include "operator/pages/OperatorPages.h"
#include "platform/gfx/FontRegistry.h"

namespace jx {

namespace {

// Holds the panel Instance() returns. It is set by compare-exchange, so only a panel constructed
// while the slot is empty claims it.
std::atomic<JXpanel*> gJXpanel{nullptr};

// Pool widget used as the anchor of the maintenance popup list.
constexpr int kDiskInfoWidget = 47;

// Copied field by field into a font request by CreateFonts; heights are passed as they stand,
// signs included.
struct FontSpec {
    int height, width, weight;
    const char* face;
};
// "Calibri" and "Arial Narrow" by their metric-compatible faces, so texts cut by width fit.
constexpr FontSpec kFonts[JXpanel::kFontCount] = {
    {12, 0, 400, "Carlito"},  {18, 0, 700, "Liberation Sans Narrow"},
    {-19, 0, 400, "Carlito"}, {-19, 0, 700, "Carlito"},
    {-19, 8, 400, "Carlito"}, {-26, 0, 400, "Carlito"},
    {-48, 0, 400, "Carlito"}, {-10, 5, 400, "Carlito"},
};

// Builds the default dialog hooks from the toolkit's modal windows. The panel calls them only
// through its dialogs member, and each caller checks the hook is set first.
JXpanel::Dialogs ModalDialogs() {
    JXpanel::Dialogs d;
    d.confirm = [](JXpanel& panel, const std::string& text) {
        // True only when the first button (index 0, "<Yes>") is chosen.
        return zkf::AskYesNo(panel, text, {"<Yes>", "<No>"}, {"ZKF/Icon_OK[40,40]", "ZKF/Icon_Cancel[40,40]"}) == 0;
    };
    d.notice = [](JXpanel& panel, const std::string& text) { zkf::ShowInfoBox(panel, text, {"<Ok>"}); };
    d.popupList = [](JXpanel& panel, zkf::ZKFwidget* anchor, const std::string& title,
                     const std::vector<std::string>& items) {
        // Without an anchor widget no popup is shown and 0 is returned; OpenMaintenanceMenu
        // subtracts one, so this reaches MaintenanceMenu::Choose as -1.
        return anchor ? zkf::ShowPopupList(*anchor, title, items, nullptr, 35) : 0;
    };
    d.floatingPage = [](JXpanel& panel, const char* page) { zkf::ShowFloatingPage(panel, page); };
    return d;
}

}  // namespace

// Names LoadImages loads into images_; Image returns an empty bitmap for any name not in this
// list. The list is a function-local static, built on first call.
const std::vector<std::string>& PanelImageNames() {
    static const std::vector<std::string> names = {
        "BootGround",          "BackGround",
        "Menu_delete",         "Menu_delete[40,50]",
        "Menu_trashcan",       "Menu_trashcan[40,50]",
        "Menu_archive",        "Menu_archive[40,50]",
        "Menu_archive_out",    "Menu_archive_out[40,50]",
        "OverObject",          "OverObjectCurrent",
        "Menu_abort",          "Menu_stop",
        "Menu_play",           "Menu_play[40,50]",
        "Menu_pause",          "Menu_pause[40,50]",
        "Menu_skip",           "Menu_skip[40,50]",
        "Icon_play",           "Icon_pause",
        "Icon_skip",           "Icon_RulerUp",
        "Icon_RulerDown",      "Icon_RulerNextUp",
        "Icon_RulerNextDown",  "ScrollBar_Background",
        "ScrollBar_Color",     "Sfondo_Active",
        "Sfondo_Active_Empty", "Ruler_Background",
        "Ruler_h_bkg",         "Ruler_v_bkg",
        "separatore",          "Scrollbar_handle2",
        "ObjMemoryLeak",       "Icon_RemoveImage",
    };
    return names;
}

// The shading callback handed to the layouts copies shading_ under shadingMutex_, so it can run
// while LoadImages replaces the image. The destructor clears the callback before the panel goes.
JXpanel::JXpanel(JXapp& app) : app_(app), volumeQuery_(StatvfsQuery()) {
    dialogs = ModalDialogs();
    RegisterOperatorPages();
    SetSize(kWidth, kHeight, kColumns, kRows);
    jobList_ = std::make_unique<JobListView>(*this);
    sourceList_ = std::make_unique<SourceListView>(*this);
    JXpanel* expected = nullptr;
    // Succeeds only when no panel is registered; a second panel leaves the first as Instance.
    gJXpanel.compare_exchange_strong(expected, this);
    app_.Layouts().shadingIcon = [this]() -> plat::BitmapPtr {
        std::lock_guard lock(shadingMutex_);
        return shading_;
    };
}

JXpanel::~JXpanel() {
    // No command may run into a half-destroyed panel.
    StopCommandThread();
    // Cleared so the layouts never call into a destroyed panel's mutex or bitmap.
    app_.Layouts().shadingIcon = nullptr;
    JXpanel* self = this;
    // Clears the slot only if it still holds this panel, so destroying a panel that never claimed
    // it leaves the other in place.
    gJXpanel.compare_exchange_strong(self, nullptr);
}

JXpanel* JXpanel::Instance() {
    return gJXpanel.load();
}

// ---- start ------------------------------------------------------------------------------

void JXpanel::OnStart() {
    frameMargin_ = 3;
    LoadImages();
    CreateFonts();
    // Parameters 31, 32 and 44 start with one entry (a blank for the empty lists) and value 0;
    // RefreshPrintModeChoices later fills 31 and 32.
    SetOptions(31, {}, 0);
    SetOptions(32, {}, 0);
    SetOptions(44, {"<Any profile>"}, 0);
    modeId_ = modeSecond_ = 0;
    modeChoices_ = {};
    router_.Reset();
    // The print control is reset field by field to idle, with no request and no progress or
    // copies.
    PrintControl& print = app_.Print();
    print.status = PrintControl::kIdle;
    print.request = PrintControl::kNoRequest;
    print.pause = 0;
    print.copiesDone = 0;
    print.copiesWanted = 0;
    print.percentDone = 0;
    print.metresPrinted = 0.0f;
    print.SetText("", 0);
    ComposerStore store;
    // The store's callback captures this and app_, so it relies on the editor, a member, not
    // outliving the panel.
    store.openJob = [this](const std::string& name) { return OpenStoredJob(app_.Jobs(), name); };
    store.layouts = &app_.Layouts();
    store.jobQueue = &app_.Queues().out;
    store.archive = &app_.Queues().outArchive;
    // The editor is created here, not in the constructor. Until OnStart runs, OnRefresh and
    // OnCommand return at once and HasImages is false.
    editor_ = std::make_unique<LayoutEditor>(*this, *this, std::move(store));
    ShowPage("StartupPage");
    // The started hook runs only after the startup page is shown.
    if (started) started();
}

void JXpanel::LoadImages() {
    // Rebuilt from scratch on each call; ApplySkinFromPrinter calls it after a skin change so the
    // images follow the new skin.
    images_.clear();
    for (const std::string& name : PanelImageNames()) images_[name] = zkf::LoadSkinImage(name, false, false);
    zkf::SkinBitmap shading = zkf::LoadSkinImage("IconLayoutShading2", false, true);
    std::lock_guard lock(shadingMutex_);
    // The shading image is copied into a new shared bitmap under the lock; a caller still holding
    // the previous pointer keeps that copy alive.
    shading_ = shading ? std::make_shared<plat::Bitmap>(*shading) : nullptr;
}

void JXpanel::CreateFonts() {
    for (int i = 0; i < kFontCount; ++i) {
        plat::FontRequest request;
        request.face = kFonts[i].face;
        request.height = kFonts[i].height;
        request.width = kFonts[i].width;
        request.weight = kFonts[i].weight;
        // fonts_[i] holds kFonts[i]; Font numbers from 1, so Font(1) returns fonts_[0].
        fonts_[size_t(i)] = plat::FontRegistry::Instance().CreateFont(request);
    }
}

const zkf::SkinBitmap& JXpanel::Image(const std::string& name) const {
    // A static empty bitmap is returned for unknown names, so the returned reference always stays
    // valid.
    static const zkf::SkinBitmap none;
    auto it = images_.find(name);
    return it == images_.end() ? none : it->second;
}

plat::FontPtr JXpanel::Font(int number) const {
    // Numbers outside 1..kFontCount yield null; for example, Font(0) is null.
    return number >= 1 && number <= kFontCount ? fonts_[size_t(number - 1)] : nullptr;
}

// ---- parameters -------------------------------------------------------------------------

int32_t JXpanel::ParameterInt(int id) const {
    zkf::ZKFparm* p = zkf::ZKFparms::Current().Lookup(uint32_t(id));
    // A parameter id that is not defined reads as 0.
    return p ? int32_t(p->Value()) : 0;
}

void JXpanel::SetParameterInt(int id, int32_t value) {
    // Writing an undefined id does nothing.
    if (zkf::ZKFparm* p = zkf::ZKFparms::Current().Lookup(uint32_t(id))) p->SetInt(value);
}

void JXpanel::SetOptions(int id, const std::vector<std::string>& options, int32_t value) {
    zkf::ZKFparm* p = zkf::ZKFparms::Current().Lookup(uint32_t(id));
    if (!p) return;
    // An empty option would end the list; a space shows the same empty field.
    std::vector<std::string> shown;
    for (const std::string& o : options) shown.push_back(o.empty() ? " " : o);
    // An empty list still defines one blank entry, so the parameter keeps the range 0..0.
    if (shown.empty()) shown.emplace_back(" ");
    const int32_t last = int32_t(shown.size()) - 1;
    // Clamped into the list; with three options, 5 becomes 2 and -1 becomes 0.
    value = std::clamp(value, 0, last);
    // Redefines the parameter as U8 over 0..last, with the options shown; the value is then set
    // explicitly.
    p->Define(zkf::ParmType::U8, value, 0, 0, last, std::to_string(value).c_str(), "0", "", "", shown);
    p->SetInt(value);
}

int32_t JXpanel::MediaWidth() const {
    return ParameterInt(JXapp::kMediaWidthParameter);
}
int32_t JXpanel::NestingSpacingX() const {
    return ParameterInt(75);
}
int32_t JXpanel::NestingSpacingY() const {
    return ParameterInt(76);
}
std::string JXpanel::LayoutNameParameter() const {
    zkf::ZKFparm* p = zkf::ZKFparms::Current().Lookup(17);
    return p ? p->Text() : "";
}
void JXpanel::SetLayoutNameParameter(std::string_view text) {
    if (zkf::ZKFparm* p = zkf::ZKFparms::Current().Lookup(17)) p->SetText(std::string(text).c_str());
}
void JXpanel::SetLayoutNameCaption(std::string_view caption) {
    // Only a widget already created gets the caption.
    if (zkf::ZKFwidget* w = Pool(17); w && w->created) w->SetText(std::string(caption).c_str(), true);
}
int32_t JXpanel::Copies() const {
    return ParameterInt(33);
}
void JXpanel::SetCopies(int32_t copies) {
    SetParameterInt(33, copies);
}
uint8_t JXpanel::Direction() const {
    return uint8_t(ParameterInt(32));
}
std::optional<PrintModeRecord> JXpanel::ChosenPrintMode() const {
    // Parameter 31 holds an index into the choices; it is mapped back to a record of the modes
    // last shown, and the result may be empty.
    return modeChoices_.Mode(modesShown_, ParameterInt(31));
}
void JXpanel::SetPrintModeIdentity(uint8_t id, uint8_t second) {
    modeId_ = id;
    modeSecond_ = second;
}
void JXpanel::RedrawWidget(int id) {
    zkf::ZKFwidget* w = Pool(uint32_t(id));
    if (!w || !w->created) return;
    // The update runs under the window's recursive mutex, the same lock drawing and flushes use.
    std::lock_guard lock(Mutex());
    w->UpdateFromParam();
}
void JXpanel::Log(std::string_view line) {
    // The length is passed explicitly because a string_view need not be terminated.
    zkf::TheLog().Write(app_.JovarexLog(), "%.*s", int(line.size()), line.data());
}
void JXpanel::DrawLayoutView() {
    if (drawLayoutView) drawLayoutView();
}

bool JXpanel::HasImages() const {
    // False before OnStart (no editor) and whenever the composer holds no images. It gates the
    // mode list, the enabled widgets and commands 35 to 37.
    return editor_ && !editor_->Composer().State().images.empty();
}

// ---- choices ----------------------------------------------------------------------------

void JXpanel::RefreshPrintModeChoices(const StoredJob* job, const Layout* layout) {
    PrintModeList modes = app_.Printer().Modes();
    // The printer's mode list is copied; a null list gives no modes.
    modesShown_ = modes ? *modes : std::vector<PrintModeRecord>{};
    std::optional<std::string> jobName, layoutName;
    if (job) jobName = std::string(job->PrintMode().Name());
    if (layout) layoutName = std::string(layout->printMode.Name());
    modeChoices_ = ComputePrintModeChoices(modesShown_, modeId_, HasImages(), jobName, layoutName);
    if (modeChoices_.dropped)
        Log(std::string_view("Print modes past the 40th dropped: " + std::to_string(modeChoices_.dropped)));
    // Without images the mode parameter shows only a blank entry.
    SetOptions(31, HasImages() ? modeChoices_.names : std::vector<std::string>{}, modeChoices_.chosen);
    RedrawWidget(31);
    // A job brings its own direction, a stored layout the one it was queued with.
    std::optional<uint8_t> direction;
    if (job)
        direction = job->Header().direction;
    else if (layout)
        direction = layout->printMode.direction;
    // The direction comes from the job first, then the layout, and is empty when there is neither.
    RefreshDirectionChoices(direction);
}

void JXpanel::RefreshDirectionChoices(std::optional<uint8_t> direction) {
    const DirectionChoices d =
        ComputeDirectionChoices(modesShown_, modeChoices_, HasImages(), ParameterInt(31), ParameterInt(32), direction);
    SetOptions(32, d.names, d.value);
    RedrawWidget(32);
}

LayoutPrintSettings JXpanel::CurrentPrintSettings() const {
    // A snapshot of mode choice, direction and copies, which RestorePrintSettings writes back.
    return {ParameterInt(31), Direction(), Copies()};
}

void JXpanel::RestorePrintSettings(const LayoutPrintSettings& settings) {
    // The order matters: the mode list first, then the direction computed against the restored
    // mode, then the copies.
    SetOptions(31, HasImages() ? modeChoices_.names : std::vector<std::string>{}, settings.modeChoice);
    RedrawWidget(31);
    RefreshDirectionChoices(settings.direction);
    SetCopies(settings.copies);
    RedrawWidget(kCopiesWidget);
}

// ---- refresh and commands ---------------------------------------------------------------

void JXpanel::OnRefresh(bool tick) {
    const uint8_t state = app_.Printer().State();
    // While the printer was below ready, a skin change (its name) or a page shown again drew
    // the page without its lists and view, and no event brings them back: its rise does.
    if (state > printerStateSeen_ && state >= 2) wholePageDue_ = true;
    // Kept for the next rise check. States 1 then 2 set wholePageDue_; 2 then 2 do not.
    printerStateSeen_ = state;
    if (state < 2 || !editor_) return;
    if (wholePageDue_) {
        const zkf::ZKFpage* page = GetCurrentPage();
        // Another page draws the main page whole when it hands over to it.
        if (!page || page->Name() != "MainPage") wholePageDue_ = false;
    }
    // When due and no area owns the press, this call becomes a full redraw by clearing tick. While
    // an area owns it, the flag waits for a later refresh.
    if (wholePageDue_ && router_.Owner() == kAreaNone) {
        wholePageDue_ = false;
        tick = false;
    }
    if (!tick) {
        const bool images = HasImages();
        // Enabled states are updated only on full refreshes, not on timer ticks.
        SetWidgetsEnabled(images, {31, 32, 33, 35, 36, 37, 41, 40});
        SetWidgetsEnabled(editor_->History().CanUndo(), {38});
        SetWidgetsEnabled(editor_->History().CanRedo(), {39});
    }
    // While an area owns the press, the lists and view are left alone so they do not disturb the
    // drag.
    if (router_.Owner() != kAreaNone) return;
    if (tick) {
        jobList_->Tick(true);
        // On ticks the source list is redrawn only while the receiving queue has entries.
        if (app_.Queues().receiving.Count() > 0) sourceList_->Redraw();
    } else {
        sourceList_->Redraw();
        DrawLayoutView();
        jobList_->Redraw();
    }
}

void JXpanel::OnCommand(uint32_t id, uint64_t arg, bool async) {
    // Ids outside 2..56, and any command arriving before OnStart, are ignored.
    if (id < 2 || id > 56 || !editor_) return;
    LayoutComposer& composer = editor_->Composer();
    switch (id) {
        case kEventJobListLayout:
            jobList_->Relayout();
            break;
        case 8:
            jobList_->SelectAll();
            break;
        case 9:
            jobList_->SelectNone();
            break;
        case 10:
        case 11:
        case 12:
        case 13:
        case 14:
        case 15:
        case 16:
            // Toolbar ids 10 to 16 map to an action on the table the list shows.
            jobList_->Action(ToolbarAction(id, jobList_->ShownTable()));
            break;
        case 17:
            composer.LayoutNameEdited();
            break;
        case kEventSourceListLayout:
            sourceList_->Relayout();
            break;
        case 24:
            sourceList_->SelectAll();
            break;
        case 25:
            sourceList_->SelectNone();
            break;
        case 26:
        case 27:
        case 28:
        case 29:
            sourceList_->Action(ToolbarAction(id, jobList_->ShownTable()));
            break;
        case 31:
            // A new mode choice recomputes the direction list with no direction carried over.
            RefreshDirectionChoices(std::nullopt);
            break;
        case 35:
        case 36:
            // The list counts its rows anew: the queued layout shows at once, also when it waits paused.
            if (HasImages() && composer.AddLayoutToJobQueue(id == 35 ? 1 : 2)) jobList_->Rescroll();
            break;
        case 37:
            if (HasImages() && composer.ArchiveCurrentLayout()) {
                jobList_->Rescroll();
                jobList_->Redraw();
            }
            break;
        case 38:
            editor_->Undo();
            break;
        case 39:
            editor_->Redo();
            break;
        case 40:
            composer.ClearLayout();
            ZKFwnd::RefreshPages(false);
            break;
        case 41:
            composer.AutoArrangeLayout();
            break;
        case 42:
            // Toggles the grid between 0 and 1 and mirrors it into parameter 18 so its widget
            // shows the new value.
            app_.layoutGrid = app_.layoutGrid ? 0 : 1;
            if (zkf::ZKFparm* grid = zkf::ZKFparms::Current().Lookup(18)) grid->SetInt(app_.layoutGrid);
            DrawLayoutView();
            break;
        case 43: {
            // The media width is read before and after the settings page; the composer is told,
            // and the view redrawn, only when it changed.
            const int32_t before = MediaWidth();
            if (dialogs.floatingPage) dialogs.floatingPage(*this, "Settings");
            if (MediaWidth() != before) {
                composer.MediaWidthChanged();
                DrawLayoutView();
            }
            break;
        }
        case kEventPrinterInfo: {
            // Sets the skin named by the printer's information and reloads the images.
            ApplySkinFromPrinter();
            // The page is now drawn as at this state, whatever a refresh saw before.
            const uint8_t state = app_.Printer().State();
            // Lowering the seen state lets a later rise set wholePageDue_ again. With seen 3 and
            // state 1, seen becomes 1, and a refresh at 2 then redraws the whole page.
            printerStateSeen_ = std::min(printerStateSeen_, state);
            // The lists and view are redrawn here only from state 3.
            if (state >= 3) {
                sourceList_->Redraw();
                DrawLayoutView();
                jobList_->Redraw();
            }
            break;
        }
        case kEventStartActiveJob:
            // The same id runs twice. On the user-interface thread async is false and the id goes
            // to the command thread; there it returns with async true and prints the active
            // record.
            StartActiveJob(async);
            break;
        case kEventSourceQueue:
            sourceList_->Relayout();
            ZKFwnd::RefreshPages(false);
            break;
        case kEventPrintEnded:
            jobList_->Rescroll();
            jobList_->Redraw();
            break;
        case kEventArrayChanged:
            sourceList_->Relayout();
            jobList_->Rescroll();
            ZKFwnd::RefreshPages(false);
            break;
        default:
            break;
    }
}

void JXpanel::StartActiveJob(bool async) {
    if (async) {
        app_.PrintActiveRecord();
        return;
    }
    // A nonzero result means another command still runs and this start was dropped.
    if (ExecuteAsync(kEventStartActiveJob, false) != 0) {
        // The record stays in the active table; nothing would start it again by itself.
        Log(std::string_view("Start of the active job dropped: the command thread is busy"));
        ShowNotice(std::string_view(kStartDropped));
    }
}

void JXpanel::ApplySkinFromPrinter() {
    // The toolkit refuses names that could leave the skins folder and falls back to the default.
    const std::string name = app_.Printer().Information();
    // Empty information selects "Default".
    SetSkin(name.empty() ? "Default" : name.c_str());
    LoadImages();
}

void JXpanel::PostShowPage(const char* name) {
    // The posted message carries no name, only pendingPage_ does. Two posts before handling show
    // the second name once; the second message then finds nothing pending. Without a loop the page
    // is shown at once.
    pendingPage_ = name;
    if (Loop())
        Loop()->PostMessage(WM_JX_SHOW_PAGE, 0, 0);
    else
        ShowPage(name);
}

void JXpanel::HandlePosted(plat::Event& e) {
    if (e.message == WM_JX_SHOW_PAGE) {
        if (!pendingPage_.empty()) {
            // Moved out and cleared before ShowPage, so a PostShowPage made during it queues a new
            // page instead of being wiped.
            const std::string page = std::move(pendingPage_);
            pendingPage_.clear();
            ShowPage(page.c_str());
        }
        return;
    }
    // Any other posted message goes to the panel base.
    ZKFpanel::HandlePosted(e);
}

// ---- dialogs ----------------------------------------------------------------------------

bool JXpanel::PressOwned() const {
    // The base's owner is asked first. A list area owns the press only while its view holds it;
    // any other area always owns it.
    if (ZKFpanel::PressOwned()) return true;
    switch (router_.Owner()) {
        case kAreaNone:
            return false;
        case kAreaJobList:
            return jobList_ && jobList_->PressHolds();
        case kAreaSourceList:
            return sourceList_ && sourceList_->PressHolds();
        default:
            return true;
    }
}

bool JXpanel::Confirm(const std::string& text) {
    // False when no confirm hook is set.
    return dialogs.confirm && dialogs.confirm(*this, text);
}

void JXpanel::ShowNotice(std::string_view text) {
    // Notices are counted even when no hook shows them.
    ++notices_;
    if (dialogs.notice) dialogs.notice(*this, std::string(text));
}

void JXpanel::ConfirmExit() {
    // The loop ends only on yes.
    if (Confirm(kExitQuestion)) EndLoop(zkf::kEndClose);
}

// ---- gestures and maintenance -----------------------------------------------------------

bool JXpanel::PressesAllowed() const {
    // Presses are allowed from printer state 2 upward, and not while array maintenance runs.
    return app_.Printer().State() >= 2 && app_.Array().State() != DiskArray::kMaintenanceRunning;
}

bool JXpanel::DumpFlag() const {
    return app_.DumpSource();
}

void JXpanel::SetDumpFlag(bool on) {
    app_.SetDumpSource(on);
}

void JXpanel::OpenMaintenanceMenu() {
    if (!dialogs.popupList) return;
    const int chosen =
        dialogs.popupList(*this, Pool(kDiskInfoWidget), MaintenanceMenu::kTitle, MaintenanceMenu::Items()) - 1;
    const MaintenanceAction action = MaintenanceMenu::Choose(chosen, app_.Maintenance().Running(),
                                                             [this](const std::string& q) { return Confirm(q); });
    RunMaintenanceAction(action);
}

void JXpanel::RunMaintenanceAction(MaintenanceAction action) {
    // A refused start shows a notice; the pages are refreshed either way.
    auto start = [this](CatalogueMaintenance::Action a) {
        // Refused while another action or an array rebuild runs, or when the array has failed.
        if (!app_.Maintenance().Start(a)) ShowNotice(std::string_view(MaintenanceMenu::kRefusedNotice));
        ZKFwnd::RefreshPages(false);
    };
    switch (action) {
        case MaintenanceAction::kEmptySourceTrash:
            sourceList_->EmptyTrash();
            // After emptying a trash, the array-changed command relays out both lists and
            // refreshes the pages.
            OnCommand(kEventArrayChanged, 0, false);
            break;
        case MaintenanceAction::kEmptyJobTrash:
            jobList_->EmptyTrash();
            OnCommand(kEventArrayChanged, 0, false);
            break;
        case MaintenanceAction::kRebuildSourceDatabase:
            start(CatalogueMaintenance::Action::kRebuildSourceDatabase);
            break;
        case MaintenanceAction::kRebuildJobDatabase:
            start(CatalogueMaintenance::Action::kRebuildJobDatabase);
            break;
        case MaintenanceAction::kPurgeSourceImages:
            start(CatalogueMaintenance::Action::kPurgeSourceImages);
            break;
        case MaintenanceAction::kPurgeJobs:
            start(CatalogueMaintenance::Action::kPurgeJobs);
            break;
        case MaintenanceAction::kExitToShell:
            ConfirmExit();
            break;
        case MaintenanceAction::kBusy:
            ShowNotice(std::string_view(MaintenanceMenu::kBusyNotice));
            break;
        case MaintenanceAction::kNone:
            break;
    }
}

// ---- disks and dropped files ------------------------------------------------------------

DiskFigures JXpanel::DiskSpace() {
    // Lines the disk query reports go to the panel's log.
    return ArrayDiskSpace(app_.Array(), volumeQuery_, [this](const std::string& line) { Log(std::string_view(line)); });
}

void JXpanel::OnDropFiles(const std::vector<std::string>& files) {
    DroppedFileExecutor executor(app_.Array(), app_.Queues(), app_.Maintenance());
    std::string refused;
    for (const std::string& path : files) {
        const DroppedFilePlan plan =
            PlanDroppedFile(path, [this](int member) { return app_.Array().Letter(member) != 0; });
        const DropResult result = executor.Execute(plan);
        // A refused file is logged with its full path and collected by file name, giving for
        // example " |a.tif: reason |b.tif: reason". The loop goes on with the next file.
        if (!result.appended) {
            Log(std::string_view("Dropped file \"" + path + "\" refused: " + result.refusal));
            refused += " |" + std::filesystem::path(path).filename().string() + ": " + result.refusal;
            continue;
        }
        Log(std::string_view("Dropped file \"" + path + "\" added to " + executor.Table(plan.table).Name()));
        // Only the list whose table received the file is laid out again.
        if (result.sourceTable) {
            sourceList_->Relayout();
        } else {
            jobList_->Relayout();
        }
    }
    // One notice covers all refusals, shown after the loop.
    if (!refused.empty()) ShowNotice(std::string_view("<Dropped files refused:>" + refused));
}

}  // namespace jx
