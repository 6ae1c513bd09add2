/*
 * Builds and runs the main page. Build adds the queue filter buttons, toolbars, print captions,
 * bottom icons and disk bar. Prepare lays out and frames the panel's areas from the grid, and
 * OnShow resets the filters, toolbars and list-type icons. On every pass, Refresh writes the
 * version, clock and queue counts, sends the panel back to the start-up page while the printer
 * state is 0, and otherwise draws the disk box and debug strip. The geometry from Prepare is kept
 * for DrawDebugStrip, and blink_ and debugShown_ carry state between refreshes.
 */
#include "operator/pages/MainPage.h"

#include <ctime>

#include "engine/JXapp.h"
#include "framework/core/parameters/ZKFparms.h"
#include "framework/core/util/TimeText.h"
#include "framework/ui/skin/ActiveSkin.h"
#include "framework/ui/widget/ZKFwidget.h"
#include "framework/ui/window/ZKFwnd.h"
#include "operator/JXpanel.h"
#include "operator/layoutview/PanelLayoutView.h"
#include "operator/model/DiskSpace.h"

namespace jx {

namespace {

// Indexed by a job filter button's id minus 4, so buttons 4 to 7 show these four tables in order.
constexpr const char* kJobTables[] = {"Out.db", "Out_Printed.db", "Out_Archive.db", "Out_Trash.db"};
// Indexed by a source filter button's id minus 21, for buttons 21 to 23.
constexpr const char* kSourceTables[] = {"Source.db", "Source_Archive.db", "Source_Trash.db"};
// For rebuild phase p from 1 to 3, the bar's ground takes entry p-1 and its progress entry p;
// phase 2, for example, draws the third colour over the second. The maintenance bar uses entry 1
// as its ground.
constexpr uint8_t kPhaseColours[4][3] = {{128, 128, 128}, {200, 200, 200}, {255, 212, 42}, {100, 200, 100}};
// The first three mark recent, archive and trash usage in the disk bar and its legend; the fourth
// is the bar's ground and the free-space swatch.
constexpr uint8_t kLegendColours[4][3] = {{169, 131, 252}, {39, 186, 247}, {255, 77, 124}, {200, 200, 200}};
// Size in pixels of the disk box that DrawDiskBox restores, draws and flushes.
constexpr int kBoxW = 400, kBoxH = 50;

// Draws nothing for a zero or negative width or height, so an empty progress bar is skipped. Fills
// are opaque.
void Fill(zkf::ZKFdc& dc, int x, int y, int w, int h, const uint8_t (&c)[3]) {
    if (w > 0 && h > 0) dc.FillTranslucent(x, y, w, h, c[0], c[1], c[2], 255);
}

// A missing parameter reads as 0, and the value is cut to an int.
int ParameterInt(int id) {
    zkf::ZKFparm* p = zkf::ZKFparms::Current().Lookup(uint32_t(id));
    return p ? int(p->Value()) : 0;
}

}  // namespace

void UI_PAGE_MainPage::Build() {
    ClearWidgets();
    // Toolbar buttons are 5.7/7 wide and placed on a 5.8/7 or 5.9/7 pitch, which leaves a small
    // gap between neighbours.
    const double t = 5.7 / 7;
    // x of job toolbar slot k, from 0.04 in steps of 5.8/7, so slot 1 is at about 0.869. s does
    // the same for the source toolbar from 18.14 in steps of 5.9/7.
    auto j = [](int k) { return 0.04 + k * 5.8 / 7; };
    auto s = [](int k) { return 18.14 + k * 5.9 / 7; };
    struct Row {
        uint32_t id;
        const char* name;
        double x, y, w, h;
        const char* image;
        uint32_t style;
        const char* caption;
    };
    // Trash and delete share one slot, and so do archive and archive out, in each toolbar.
    const Row rows[] = {
        {4, "ID_JOBS_FILTER_OUT", 0.04, 4.36, 1.2375, 0.85, "OutQ_Q_Icon", 0x80618, ""},
        {5, "ID_JOBS_FILTER_PRINT", 1.29, 4.36, 1.2375, 0.85, "OutQ_P_Icon", 0x80618, ""},
        {6, "ID_JOBS_FILTER_ARCHIVE", 2.54, 4.36, 1.2375, 0.85, "OutQ_A_Icon", 0x80618, ""},
        {7, "ID_JOBS_FILTER_TRASH", 3.79, 4.36, 1.2375, 0.85, "OutQ_T_Icon", 0x80618, ""},
        {3, "ID_JOBS_VIEW_BUTTON", 5.15, 4.36, 0.7, 0.85, "ListTypeIcon1", 0x500, ""},
        {8, "ID_OUTQ_SELECT_ALL", j(0), 4.36, t, 0.9, "Toolbar_select_all", 0x80500, ""},
        {9, "ID_OUTQ_UNSELECT_ALL", j(1), 4.36, t, 0.9, "Toolbar_unselect_all", 0x80500, ""},
        {10, "ID_OUTQ_TRASH_JOB", j(2), 4.36, t, 0.9, "Toolbar_trashcan", 0x80500, ""},
        {11, "ID_OUTQ_DELETE_JOB", j(2), 4.36, t, 0.9, "Toolbar_delete", 0x80500, ""},
        {12, "ID_OUTQ_ARCHIVE_JOB", j(3), 4.36, t, 0.9, "Toolbar_archive", 0x80500, ""},
        {13, "ID_OUTQ_ARCHIVE_OUT_JOB", j(3), 4.36, t, 0.9, "Toolbar_archive_out", 0x80500, ""},
        {14, "ID_OUTQ_PLAY_JOB", j(4), 4.36, t, 0.9, "Toolbar_play", 0x80500, ""},
        {15, "ID_OUTQ_PAUSE_JOB", j(5), 4.36, t, 0.9, "Toolbar_pause", 0x80500, ""},
        {16, "ID_OUTQ_SKIP_JOB", j(6), 4.36, t, 0.9, "Toolbar_skip", 0x80500, ""},
        {17, "ID_LAYOUT_NAME", 6, 0, 5.5, 1, nullptr, 0x88d8, "<Layout>"},
        {31, "ID_PRINT_MODE", 11.5, 0, 4, 1, nullptr, 0x88d8, "<Selected print mode>"},
        {32, "ID_PRINT_DIR", 15.5, 0, 1.5, 1, nullptr, 0x88d8, "<Direction>"},
        {33, "ID_COPIES", 17, 0, 1, 1, nullptr, 0x88d8, "<Copies>"},
        {21, "ID_SOURCEQ_FILTER_RECENT", 18.14, 0.04, 1.65, 0.85, "SourceQ_R_icon", 0x80618, ""},
        {22, "ID_SOURCEQ_FILTER_ARCHIVE", 18.14 + 5.0 / 3, 0.04, 1.65, 0.85, "SourceQ_A_icon", 0x80618, ""},
        {23, "ID_SOURCEQ_FILTER_TRASH", 18.14 + 10.0 / 3, 0.04, 1.65, 0.85, "SourceQ_T_icon", 0x80618, ""},
        {20, "ID_SOURCE_VIEW_BUTTON", 23.25, 0.04, 0.7, 0.85, "ListTypeIcon1", 0x520, ""},
        {24, "ID_SOURCEQ_SELECT_ALL", s(0), 0.04, t, 0.9, "Toolbar_select_all", 0x80500, ""},
        {25, "ID_SOURCEQ_UNSELECT_ALL", s(1), 0.04, t, 0.9, "Toolbar_unselect_all", 0x80500, ""},
        {26, "ID_SOURCEQ_TRASH_JOB", s(2), 0.04, t, 0.9, "Toolbar_trashcan", 0x80500, ""},
        {27, "ID_SOURCEQ_DELETE_JOB", s(2), 0.04, t, 0.9, "Toolbar_delete", 0x80500, ""},
        {28, "ID_SOURCEQ_ARCHIVE_JOB", s(3), 0.04, t, 0.9, "Toolbar_archive", 0x80500, ""},
        {29, "ID_SOURCEQ_ARCHIVE_OUT_JOB", s(3), 0.04, t, 0.9, "Toolbar_archive_out", 0x80500, ""},
        {35, "ID_PRINT", 6, 17, 1, 1, "Icon_Print_play", 0x400, ""},
        {36, "ID_PRINT_SUSPENDED", 7, 17, 1, 1, "Icon_Print_pause", 0x400, ""},
        {37, "ID_SAVE", 8, 17, 1, 1, "Icon_Archive", 0x400, ""},
        {43, "ID_SETTINGS", 12, 17, 1, 1, "Icon_Settings2", 0x400, ""},
        {42, "ID_GRID", 13, 17, 1, 1, "Icon_Grid", 0x400, ""},
        {41, "ID_PUZZLE", 14, 17, 1, 1, "Icon_Puzzle", 0x400, ""},
        {40, "ID_CLEAR", 15, 17, 1, 1, "Icon_Wipe", 0x400, ""},
        {38, "ID_UNDO", 16, 17, 1, 1, "Icon_Undo", 0x400, ""},
        {39, "ID_REDO", 17, 17, 1, 1, "Icon_Redo", 0x400, ""},
        {kDiskInfo, "ID_DISKINFO", 18.1, 17, 5.9, 1, nullptr, 0, ""},
    };
    // Every row becomes a widget whose id, name, image, style and caption come from the table; the
    // page's commands and pool lookups use these ids.
    for (const Row& r : rows) AddWidgetRow(1, 0, 0, r.x, r.y, r.w, r.h, r.image, r.style, r.id, r.name, {r.caption});
    // The RAID icon sits in pixels at the disk bar's left end.
    JXpanel* panel = JXpanel::Instance();
    // Grid values used when no panel exists.
    int cw = 79, ch = 59, ox = 12, oy = 9;
    if (panel) {
        const auto& g = panel->Grid();
        cw = int(g.cellWidth), ch = int(g.cellHeight), ox = int(g.marginX), oy = int(g.marginY);
    }
    // The icon sits five pixels inside the disk bar cell's corner. With the fallback grid, px =
    // 4096 + int(18.1 × 79) + 12 + 5 = 5542 and py = 4096 + 17 × 59 + 9 + 5 = 5113. DrawDiskBox
    // starts its box 50 pixels further right.
    const double px = 4096 + int(18.1 * cw) + ox + 5;
    const double py = 4096 + 17 * ch + oy + 5;
    AddWidgetRow(1, 0, 0, px, py, 0, 0, "Icon_Hdd", 0, kRaidIcon, "ID_RAID_STATUS_ICON", {""});
    AddWidgetRow(1, 0, 0, 3.8, 17, 2, 0.5, nullptr, 0x98, kVersion, "ID_INFO_BAR1", {"Version"});
    AddWidgetRow(1, 0, 0, 3.8, 17.5, 2, 0.5, nullptr, 0x98, kTime, "ID_INFO_BAR2", {"Time"});
    AddWidgetRow(1, 0, 0, 0, 17, 0, 0, "logo", 0, kLogo, "ID_LOGO", {""});
}

void UI_PAGE_MainPage::Prepare(zkf::ZKFwnd& window) {
    JXpanel* panel = JXpanel::Instance();
    if (!panel) return;
    // The filter, list-type and toolbar buttons all take the same background state images.
    for (int id : {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 15, 16, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29})
        if (zkf::ZKFwidget* w = panel->Pool(uint32_t(id))) w->LoadStateImages("Button_Background");
    window.SetBackground(nullptr);
    const auto& grid = panel->Grid();
    // The geometry is kept in geometry_, since DrawDebugStrip reads the strip's rectangle from it
    // on later refreshes.
    geometry_ = ComputeMainPageGeometry(int32_t(grid.cellWidth), int32_t(grid.cellHeight), int32_t(grid.marginX),
                                        int32_t(grid.marginY), panel->FrameMargin());
    const MainPageGeometry& m = geometry_;
    // set gives a panel area the rectangle's corner and size; frame draws a bevel around a
    // rectangle on the window's background under the window's mutex.
    auto set = [panel](int area, const PanelRect& r) { panel->SetArea(area, r.left, r.top, r.Width(), r.Height()); };
    auto frame = [&window](const PanelRect& r) {
        std::lock_guard lock(window.Mutex());
        window.BackgroundDc().DrawBevel(r.left, r.top, r.Width(), r.Height(), 1, 1);
    };
    set(kAreaDebugStrip, m.debugStrip);
    frame(m.layoutFrame);
    set(kAreaLayoutView, m.layoutView);
    set(kAreaActiveJob, m.activeJob);
    set(kAreaJobList, m.jobList);
    frame(m.jobFrame);
    frame(m.sourceFrame);
    set(kAreaSourceList, m.sourceList);
    frame(m.diskBar);
    set(kAreaLogo, m.diskBar);
    window.RestoreBackground(0, 0, 0, 0);
    const PanelRect& v = m.layoutView;
    // The composer takes the layout view's four edges, left, top, right and bottom, rather than a
    // width and height.
    panel->Editor().Composer().SetupLayoutView(v.left, v.top, v.right, v.bottom);
    // The view is drawn only while this page shows it; other pages keep their own ground.
    panel->drawLayoutView = [panel, this] {
        // The page is checked on each call, so the closure can stay in place while other pages
        // show.
        if (panel->GetCurrentPage() == this) panel->LayoutView().Draw();
    };
    panel->SourceList().Layout(m.sourceFrame, m.sourceList);
    panel->JobList().Layout(m.jobFrame, m.jobList);
    // -1 matches neither 0 nor 1, so the next DrawDebugStrip draws the strip whatever the dump
    // flag.
    debugShown_ = -1;
}

void UI_PAGE_MainPage::OnShow() {
    JXpanel* panel = JXpanel::Instance();
    if (!panel) return;
    // All widget changes below are made under the panel's mutex.
    std::lock_guard lock(panel->Mutex());
    for (int id : {4, 5, 6, 7, 21, 22, 23}) {
        zkf::ZKFwidget* w = panel->Pool(uint32_t(id));
        if (!w) continue;
        w->SetTextPadding(5, 0);
        w->SetTextColor(128, 128, 128);
    }
    // Each showing starts on the first job table and the first source table, Out.db and Source.db.
    ShowJobTable(*panel, 4);
    ShowSourceTable(*panel, 21);
    // The toolbars' buttons show their "on" face whenever the selection brings them up.
    for (int id : {8, 9, 10, 11, 12, 14, 15, 16, 24, 25, 26, 27, 28, 29})
        if (zkf::ZKFwidget* w = panel->Pool(uint32_t(id))) w->SetChecked(1);
    // The job toolbar shares the filters' row; it replaces them only while rows are multi-selected.
    panel->SetWidgetsVisible(false, {int(kDiskInfo), 24, 25, 26, 27, 28, 29, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    panel->SetWidgetsVisible(true, {3, 4, 5, 6, 7});
    for (int id : {kVersion, kTime})
        if (zkf::ZKFwidget* w = panel->Pool(uint32_t(id))) w->SetTextColor(60, 60, 68);
    char icon[32];
    // The list-type icons follow parameters 2 and 19; a stored mode of 0 shows ListTypeIcon1.
    snprintf(icon, sizeof icon, "ListTypeIcon%d", ParameterInt(2) + 1);
    panel->Pool(3)->SetIcon(icon);
    snprintf(icon, sizeof icon, "ListTypeIcon%d", ParameterInt(19) + 1);
    panel->Pool(20)->SetIcon(icon);
}

void UI_PAGE_MainPage::ShowJobTable(JXpanel& panel, int button) {
    // button must be 4 to 7, since it indexes kJobTables. Only the pressed button is checked.
    panel.JobList().SetShownTable(kJobTables[button - 4]);
    for (int id = 4; id <= 7; ++id) panel.Pool(uint32_t(id))->SetChecked(id == button ? 1 : 0);
}

void UI_PAGE_MainPage::ShowSourceTable(JXpanel& panel, int button) {
    // button must be 21 to 23, since it indexes kSourceTables.
    panel.SourceList().SetShownTable(kSourceTables[button - 21]);
    for (int id = 21; id <= 23; ++id) panel.Pool(uint32_t(id))->SetChecked(id == button ? 1 : 0);
}

void UI_PAGE_MainPage::Refresh(bool tick) {
    JXpanel* panel = JXpanel::Instance();
    if (!panel) return;
    JXapp& app = panel->App();
    QueueTables& q = app.Queues();
    // The version, clock and queue counts are written on every refresh, before the printer check.
    panel->Pool(kVersion)->SetTextF("Version %s", JXapp::kVersion);
    // SetText only changes text entries; a static text takes its caption through SetTextF.
    panel->Pool(kTime)->SetTextF("%s", zkf::FormatTime(65, int64_t(std::time(nullptr)), 0, false));
    const QueueDatabase* jobs[] = {&q.out, &q.outPrinted, &q.outArchive, &q.outTrash};
    // Filter buttons 4 to 7 show the counts of the tables in kJobTables order, and buttons 21 to
    // 23 those in kSourceTables order.
    for (int i = 0; i < 4; ++i) panel->Pool(uint32_t(4 + i))->SetTextF("%d", int(jobs[i]->Count()));
    const QueueDatabase* sources[] = {&q.source, &q.sourceArchive, &q.sourceTrash};
    for (int i = 0; i < 3; ++i) panel->Pool(uint32_t(21 + i))->SetTextF("%d", int(sources[i]->Count()));
    // Printer state 0 sends the panel back to the start-up page. The disk box, debug strip and
    // interaction tick are then skipped.
    if (app.Printer().State() == 0) {
        panel->PostShowPage("StartupPage");
        return;
    }
    DrawDiskBox(*panel, tick);
    DrawDebugStrip(*panel);
    // The layout view's interaction advances only on ticking refreshes.
    if (tick) panel->LayoutView().Interaction().Tick();
}

void UI_PAGE_MainPage::DrawDiskBox(JXpanel& panel, bool tick) {
    JXapp& app = panel.App();
    DiskArray& array = app.Array();
    const auto& grid = panel.Grid();
    // L is the box's left edge, 55 pixels into the disk bar cell. Y is its top, 5 pixels into the
    // bottom row.
    const int L = int(18.1 * grid.cellWidth) + int(grid.marginX) + 55;
    const int Y = 17 * int(grid.cellHeight) + int(grid.marginY) + 5;
    // blink_ counts ticks. Its bit of value 2 shows the failure icon for counts 2, 3, 6, 7 and not
    // for 0, 1, 4, 5, so the icon alternates every two ticks.
    if (tick) ++blink_;
    const int state = array.State();
    zkf::ZKFwidget* icon = panel.Pool(kRaidIcon);
    zkf::ZKFdc& dc = panel.DrawingDc();
    if (state == DiskArray::kDataDiskMissing || state == DiskArray::kParityDiskMissing) {
        // A disk in the missing one's slot is being rebuilt: no call to replace it, also between
        // the rebuild's passes, when no phase is set.
        const bool rebuilding = array.Rebuilding();
        const int phase = array.RebuildPhase();
        icon->SetIcon((blink_ & 2) && !rebuilding ? "Icon_HddFailure" : "Icon_Hdd");
        panel.RestoreBackground(L, Y, kBoxW, kBoxH);
        {
            std::lock_guard lock(panel.Mutex());
            dc.SelectFont(24);
            dc.SetTextColor(plat::Rgb(33, 37, 41));
            // A phase from 1 to 3 draws the percentage text and a bar coloured by the phase. A
            // rebuild with any other phase shows only the plain rebuilding line on the first
            // colour.
            if (rebuilding && phase >= 1 && phase <= 3) {
                const WorkProgress& p = array.Progress();
                dc.DrawTextF(L, Y, kBoxW, 25, "<Rebuilding RAID>: %s %d%%", array.RebuildText(), int(p.Percent()));
                Fill(dc, L, Y + 25, kBoxW, 25, kPhaseColours[phase - 1]);
                // ProgressWidth turns done out of total into a width within kBoxW, drawn over the
                // full-width ground.
                Fill(dc, L, Y + 25, ProgressWidth(p.Done(), p.Total(), kBoxW), 25, kPhaseColours[phase]);
            } else if (rebuilding) {
                dc.DrawTextF(L, Y, kBoxW, 25, "<Rebuilding RAID>...");
                Fill(dc, L, Y + 25, kBoxW, 25, kPhaseColours[0]);
            } else {
                // The missing disk is counted from 1, so MissingIndex 0 reads as disk 1.
                dc.DrawTextF(L, Y, kBoxW, 25, "<RAID Disk> %d <failure>", array.MissingIndex() + 1);
                dc.DrawTextF(L, Y + 25, kBoxW, 25, "<Replace disk as soon as possible!>");
            }
        }
        // Each branch restores the background, draws under the panel's mutex and flushes the same
        // box, so nothing from an earlier state is left.
        panel.Flush(L, Y, kBoxW, kBoxH);
    } else if (state == DiskArray::kMaintenanceRunning) {
        panel.RestoreBackground(L, Y, kBoxW, kBoxH);
        {
            std::lock_guard lock(panel.Mutex());
            dc.SelectFont(16);
            dc.SetTextColor(plat::Rgb(33, 37, 41));
            Fill(dc, L, Y + 25, kBoxW, 25, kPhaseColours[1]);
            dc.DrawTextF(L, Y, kBoxW, 20, "%s", app.Maintenance().ProgressText());
            const WorkProgress& p = array.Progress();
            static constexpr uint8_t kGreen[3] = {128, 240, 0};
            Fill(dc, L, Y + 25, ProgressWidth(p.Done(), p.Total(), kBoxW), 25, kGreen);
        }
        panel.Flush(L, Y, kBoxW, kBoxH);
        icon->SetIcon("Icon_Hdd");
    } else if (!tick && state == DiskArray::kWhole) {
        const DiskFigures figures = panel.DiskSpace();
        QueueTables& q = app.Queues();
        const QueueDatabase* tables[] = {&q.source, &q.sourceArchive, &q.sourceTrash};
        char legend[4][48];
        snprintf(legend[0], sizeof legend[0], "<Recent> (%d)", int(q.source.Count()));
        snprintf(legend[1], sizeof legend[1], "<Archive> (%d)", int(q.sourceArchive.Count()));
        snprintf(legend[2], sizeof legend[2], "<Trashcan> (%d)", int(q.sourceTrash.Count()));
        // Free and total are shown in whole GB, from MiB divided by 1024, so 512000 MiB free shows
        // as 500 GB.
        snprintf(legend[3], sizeof legend[3], "%.0f GB free of %.0f", figures.freeMiB / 1024.0,
                 figures.totalMiB / 1024.0);
        // The three source tables' sizes become bar widths measured against the disk's total.
        const auto bars =
            UsageBarWidths(figures.totalMiB, {tables[0]->TotalMB(), tables[1]->TotalMB(), tables[2]->TotalMB()});
        panel.RestoreBackground(L, Y, kBoxW, kBoxH);
        {
            std::lock_guard lock(panel.Mutex());
            dc.SelectFont(8);
            dc.SetTextColor(plat::Rgb(33, 37, 41));
            Fill(dc, L, Y + 25, kBoxW, 25, kLegendColours[3]);
            for (int i = 0; i < 4; ++i) {
                // Legend entries are 87 pixels apart, each a 12-pixel swatch with its text 15
                // pixels to the right. The free-space text gets 120 pixels instead of 100.
                Fill(dc, L + 87 * i, Y + 4, 12, 12, kLegendColours[i]);
                dc.DrawTextF(L + 87 * i + 15, Y, i == 3 ? 120 : 100, 20, "%s", legend[i]);
            }
            // The usage bars follow each other from the left edge over the ground colour, which is
            // also the free-space swatch's colour.
            int x = L;
            for (int i = 0; i < 3; ++i) {
                Fill(dc, x, Y + 25, bars[size_t(i)], 25, kLegendColours[i]);
                x += bars[size_t(i)];
            }
        }
        panel.Flush(L, Y, kBoxW, kBoxH);
        icon->SetIcon("Icon_Hdd");
    }
}

void UI_PAGE_MainPage::DrawDebugStrip(JXpanel& panel) {
    // The strip is redrawn only when the dump flag differs from what debugShown_ recorded. When
    // the flag is on, the strip gets a translucent red fill over the restored background.
    const int on = panel.DumpFlag() ? 1 : 0;
    if (on == debugShown_) return;
    const PanelRect& r = geometry_.debugStrip;
    panel.RestoreBackground(r.left, r.top, r.Width(), r.Height());
    if (on) {
        std::lock_guard lock(panel.Mutex());
        panel.DrawingDc().FillTranslucent(r.left, r.top, r.Width(), r.Height(), 188, 40, 20, 128);
    }
    panel.Flush(r.left, r.top, r.Width(), r.Height());
    debugShown_ = on;
}

bool UI_PAGE_MainPage::OnCommand(uint32_t id, bool async) {
    JXpanel* panel = JXpanel::Instance();
    if (!panel) return OnCommandDefault(id, async);
    char icon[32];
    if (id == 3 || id == 20) {
        const int parameter = id == 3 ? 2 : 19;
        // The list type cycles 0, 1, 2, 0 through parameter 2 for the job list (button 3) and
        // parameter 19 for the source list (button 20). For example, 2 becomes 0 and shows
        // ListTypeIcon1.
        const int mode = (ParameterInt(parameter) + 1) % 3;
        if (zkf::ZKFparm* p = zkf::ZKFparms::Current().Lookup(uint32_t(parameter))) p->SetInt(mode);
        snprintf(icon, sizeof icon, "ListTypeIcon%d", mode + 1);
        panel->Pool(id)->SetIcon(icon);
        panel->App().PostEvent(id == 3 ? kEventJobListLayout : kEventSourceListLayout);
        return true;
    }
    if (id >= 4 && id <= 7) {
        // The selection is cleared before the table changes, so none is carried to the other
        // table. The list's layout is then redone through a posted event.
        panel->JobList().SelectNone();
        ShowJobTable(*panel, int(id));
        panel->App().PostEvent(kEventJobListLayout);
        return true;
    }
    if (id >= 21 && id <= 23) {
        panel->SourceList().SelectNone();
        ShowSourceTable(*panel, int(id));
        panel->App().PostEvent(kEventSourceListLayout);
        return true;
    }
    // Any other id goes to the default handling.
    return OnCommandDefault(id, async);
}

}  // namespace jx
