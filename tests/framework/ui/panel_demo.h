/*
 * Declares the ids, style sets, parameters and the two pages. Each ZKFparm in Machine carries the
 * id of the widget that shows it, and those ids are the ones the pages build. The pages create
 * their rows in Build and then adjust styles by id. OnShow marks the current tab and fills pool
 * widgets. OnCommand hands navigation ids to Navigate, which asks the page's window to show the
 * other page by name.
 */
#pragma once
// Two operator pages of a small machine, built from the toolkit's widgets and bound to their
// parameters: the production page (job, machine buttons, queue with a scroll bar) and the
// settings page (dryers, ink, maintenance). The headless and the X11 tests show the same panel.
#include <array>
#include <cstdint>
#include <string>

#include "framework/core/parameters/ZKFparm.h"
#include "framework/core/parameters/ZKFparms.h"
#include "framework/ui/page/ZKFpage.h"
#include "framework/ui/panel/ZKFpanel.h"
#include "framework/ui/widget/WidgetStyle.h"
#include "framework/ui/widget/ZKFwidget.h"
#include "framework/ui/window/ZKFwnd.h"

namespace uitest {

using namespace zkf;

namespace demo {

// Ids are shared by widgets and parameters. Each group keeps to its own block of ten.
constexpr uint32_t kPrint = 1801, kPause = 1802, kStop = 1803, kReady = 1804, kWarm = 1805, kFault = 1806;
constexpr uint32_t kCopies = 1810, kPrinted = 1811, kSpeed = 1812, kMetres = 1813, kCoverage = 1814;
constexpr uint32_t kQueueRow = 1820, kQueueBar = 1830;
// The queue rows take ids 1820 to 1829, one per row, so the bar's id comes just after them.
constexpr int kQueueRows = 10;
constexpr uint32_t kNavProduction = 1840, kNavSettings = 1841, kNavService = 1842;
constexpr uint32_t kDryer1 = 1850, kDryer2 = 1851, kPreheat = 1852, kDryerSet = 1853, kDryerActual = 1854;
constexpr uint32_t kInk = 1860;
constexpr uint32_t kPurge = 1870, kWiper = 1871, kResetCounters = 1872;
constexpr uint32_t kPaperWidth = 1880, kTension = 1881, kWebGuide = 1882;

constexpr const char* kProductionPage = "DemoProduction";
constexpr const char* kSettingsPage = "DemoSettings";

constexpr uint32_t kButton = UI_BUTTON | UI_CENTER | UI_FONT_MEDIUM;
constexpr uint32_t kLabel = UI_PLAIN | UI_LEFT | UI_FONT_MEDIUM;
// Alignment 0 keeps the lamp's LED on the left.
constexpr uint32_t kLamp = UI_LED | UI_BOTTOMLEFT | UI_FONT_MEDIUM;
constexpr uint32_t kEntry = UI_TEXT_ENTRY | UI_LEFT | UI_FONT_SMALL;
constexpr uint32_t kGroup = UI_STATIC | UI_FONT_MEDIUM;

// A null-terminated label list for pSpeed, one label per value.
inline const char* const kSpeeds[] = {"50 m/min", "75 m/min", "100 m/min", nullptr};

// The machine's parameters, registered in a registry of their own while the object lives.
struct Machine {
    // Members are built in declaration order. The registry comes first, then the scope that makes
    // it current, and only then every ZKFparm, so each one is constructed while this registry is
    // current. Destruction runs in reverse: the parameters go first, then the scope, then the
    // registry.
    ZKFparms registry;
    ZKFparms::ScopedCurrent scope{registry};
    int32_t print = 0, pause = 0, stop = 0, ready = 1, warm = 1, fault = 0;
    int32_t copies = 0, printed = 0, coverage = 0;
    uint8_t speed = 0;
    double metres = 0, dryerSet = 0, dryerActual = 0;
    int32_t dryer1 = 0, dryer2 = 0, preheat = 0, wiper = 0, paperWidth = 0, webGuide = 0;
    double tension = 0;
    // Each parameter binds one member variable to a widget id. Some also take a printf format or a
    // label list for display.
    ZKFparm pPrint{"Machine.Print", 0, 0, 1, &print, kPrint};
    ZKFparm pPause{"Machine.Pause", 0, 0, 1, &pause, kPause};
    ZKFparm pStop{"Machine.Stop", 0, 0, 1, &stop, kStop};
    ZKFparm pReady{"Machine.Ready", 0, 1, 1, &ready, kReady};
    ZKFparm pWarm{"Machine.HeadsWarm", 0, 1, 1, &warm, kWarm};
    ZKFparm pFault{"Machine.Fault", 0, 0, 1, &fault, kFault};
    ZKFparm pCopies{"Job.Copies", 1, 500, 99999, &copies, kCopies, "%d"};
    ZKFparm pPrinted{"Job.Printed", 0, 0, 99999, &printed, kPrinted, "%d"};
    ZKFparm pSpeed{"Job.Speed", 0, 1, 2, &speed, kSpeed, kSpeeds};
    ZKFparm pMetres{"Job.Metres", 0, 0, 99999, &metres, kMetres, "%.1f m"};
    ZKFparm pCoverage{"Job.Coverage", 0, 38, 400, &coverage, kCoverage, "%d %%"};
    ZKFparm pDryer1{"Dryer.One", 0, 0, 1, &dryer1, kDryer1};
    ZKFparm pDryer2{"Dryer.Two", 0, 0, 1, &dryer2, kDryer2};
    ZKFparm pPreheat{"Dryer.Preheat", 0, 0, 1, &preheat, kPreheat};
    // The literal is split after the byte escape. Otherwise the C would be read as a further hex
    // digit of that escape.
    ZKFparm pDryerSet{"Dryer.SetPoint",
                      20,
                      85,
                      140,
                      &dryerSet,
                      kDryerSet,
                      "%.0f \xC2\xB0"
                      "C"};
    ZKFparm pDryerActual{"Dryer.Actual",
                         0,
                         24,
                         200,
                         &dryerActual,
                         kDryerActual,
                         "%.1f \xC2\xB0"
                         "C"};
    ZKFparm pWiper{"Heads.CleanWiper", 0, 0, 1, &wiper, kWiper};
    ZKFparm pPaperWidth{"Paper.Width", 100, 520, 1300, &paperWidth, kPaperWidth, "%d mm"};
    ZKFparm pTension{"Paper.Tension", 0, 42.5, 200, &tension, kTension, "%.1f N"};
    ZKFparm pWebGuide{"Paper.WebGuide", 0, 1, 1, &webGuide, kWebGuide};
};

// Three tabs in a row along y 16.3, 3.7 apart. Service requires access level 3.
inline void AddNavigation(ZKFpage& page) {
    page.AddWidgetRow(1, 0, 0, 0.4, 16.3, 3.4, 1.4, nullptr, kButton, kNavProduction, "NavProduction",
                      {"Production", nullptr});
    page.AddWidgetRow(1, 0, 0, 4.1, 16.3, 3.4, 1.4, nullptr, kButton, kNavSettings, "NavSettings",
                      {"Settings", nullptr});
    page.AddWidgetRow(1, 0, 0, 7.8, 16.3, 3.4, 1.4, nullptr, kButton | UiLevel(3), kNavService, "NavService",
                      {"Service", nullptr});
}

// The pool keeps a widget's checked state between pages, so the page marks only its own tab.
inline void MarkTab(uint32_t current) {
    for (uint32_t id : {kNavProduction, kNavSettings, kNavService})
        ZKFpanel::Instance()->Pool(id)->SetChecked(id == current ? 1 : 0);
}

// Returns true only for the two tabs it can show. Service, any other id, or a page without a
// window returns false, which leaves the command unhandled.
inline bool Navigate(ZKFpage& page, uint32_t id) {
    ZKFwnd* window = page.Window();
    if (!window) return false;
    if (id == kNavProduction) window->ShowPage(kProductionPage);
    if (id == kNavSettings) window->ShowPage(kSettingsPage);
    return id == kNavProduction || id == kNavSettings;
}

// 20 jobs in 10 visible rows let listFirst run from 0 to 10.
class ProductionPage : public ZKFpage {
public:
    static constexpr int kJobs = 20;

    ProductionPage() : ZKFpage(kProductionPage) {}

    void Build() override {
        ClearWidgets();
        SetPresetId(kNavProduction);
        AddWidgetRow(1, 0, 0, 0.4, 0.2, 8, 1.3, nullptr, UI_PLAIN | UI_LEFT | UI_FONT_HUGE, 1800, "Title",
                     {"Production", nullptr});
        AddWidgetRow(1, 0, 0, 0.6, 2.6, 10.6, 5.3, nullptr, kGroup, 0, "JobGroup", {"Current job", nullptr});
        AddWidgetRow(1, 0, 0, 0.6, 3.0, 10.6, 1, nullptr, UI_PLAIN | UI_LEFT | UI_FONT_BIG, 1807, "JobName",
                     {"Brochure A4, 4/4 colours", nullptr});
        // Copies, printed and speed take ids 1810 to 1812, 3.7 apart. The next row continues with
        // 1813 and 1814, so each entry's id matches its Machine parameter.
        AddWidgetRow(3, 3.7, 0, 0.6, 4.4, 3.2, 1.3, nullptr, kEntry, kCopies, "JobValue",
                     {"Copies", "Printed", "Speed", nullptr});
        AddWidgetRow(2, 3.7, 0, 0.6, 6.1, 3.2, 1.3, nullptr, kEntry, kMetres, "JobMore",
                     {"Printed length", "Ink coverage", nullptr});
        AddWidgetRow(1, 0, 0, 0.6, 9.5, 10.6, 5.7, nullptr, kGroup, 0, "MachineGroup", {"Machine", nullptr});
        // The buttons take ids 1801 to 1803 and the lamps 1804 to 1806, which matches pPrint to
        // pFault.
        AddWidgetRow(3, 3.7, 0, 0.6, 9.9, 3.2, 2.0, nullptr, kButton, kPrint, "Machine",
                     {"Print", "Pause", "Stop", nullptr});
        AddWidgetRow(3, 3.7, 0, 0.6, 12.9, 3.2, 0.8, nullptr, kLamp, kReady, "Lamp",
                     {"Printer ready", "Heads warm", "No fault", nullptr});
        AddWidgetRow(1, 0, 0, 12.6, 2.6, 10.8, 12.6, nullptr, kGroup, 0, "QueueGroup", {"Queue", nullptr});
        AddWidgetRow(kQueueRows, 0, 1.2, 12.6, 3.0, 9.8, 1.1, nullptr, kLabel, kQueueRow, "Queue", {"", nullptr});
        AddWidgetRow(1, 0, 0, 22.6, 3.0, 0.8, 11.9, nullptr, UI_SCROLLBAR, kQueueBar, "QueueBar", {"", nullptr});
        AddNavigation(*this);
        // The lamps' colours, one per row.
        for (WidgetEntry& row : Rows()) {
            if (row.id == kReady || row.id == kWarm) row.style |= UI_LED_GREEN;
            if (row.id == kFault) row.style |= UI_LED_RED;
            if (row.id == kPrint) row.style |= UI_LED_GREEN;
            if (row.id == kPause) row.style |= UI_LED_YELLOW;
            if (row.id == kStop) row.style |= UI_LED_RED | UI_MOMENTARY;
        }
    }

    void OnShow() override {
        MarkTab(kNavProduction);
        ZKFpanel* panel = ZKFpanel::Instance();
        ZKFwidget* bar = panel->Pool(kQueueBar);
        bar->listCount = kJobs;
        bar->listShown = kQueueRows;
        bar->listFirst = first;
        // Number, name, copies on the right, state in the rest.
        for (int i = 0; i < kQueueRows; ++i) {
            ZKFwidget* row = panel->Pool(kQueueRow + uint32_t(i));
            row->SetColumns({90u << 16, 400u << 16, (120u << 16) | 2u, 0x20u});
            row->SetTextPadding(12, 0);
        }
        ShowJobs();
    }

    // The bar's new first row is kept in first, so the next OnShow restores the same scroll
    // position.
    bool OnCommand(uint32_t id, bool async) override {
        if (id == kQueueBar) {
            first = ZKFpanel::Instance()->Pool(kQueueBar)->listFirst;
            ShowJobs();
            return true;
        }
        return Navigate(*this, id);
    }

    int first = 0;

private:
    // Fields are separated by '|'. Job 0 reads "4711|Brochure A4 1|250|  printing". Job 9 reads
    // "4720|Flyer A5 2|1250|  waiting": 9 % 8 picks the name, 9 / 8 + 1 gives 2, and 250 * (9 % 5
    // + 1) gives 1250.
    void ShowJobs() {
        static const char* const kNames[] = {"Brochure A4", "Flyer A5",   "Catalogue",  "Poster B2",
                                             "Mailing",     "Price list", "Menu cards", "Label run"};
        ZKFpanel* panel = ZKFpanel::Instance();
        for (int i = 0; i < kQueueRows; ++i) {
            int job = first + i;
            ZKFwidget* row = panel->Pool(kQueueRow + uint32_t(i));
            const char* state = job == 0 ? "printing" : job < 3 ? "ready" : "waiting";
            row->SetTextF("%d|%s %d|%d|  %s", 4711 + job, kNames[job % 8], job / 8 + 1, 250 * (job % 5 + 1), state);
            // White list rows, the running job in the accent colour.
            if (job == 0) {
                row->SetBackgroundFill(0x3D, 0x8B, 0xFD, 255);
                row->SetTextColor(255, 255, 255);
            } else {
                // Stripes follow the row index, not the job, so they stay put while the list
                // scrolls.
                row->SetBackgroundFill(i % 2 ? 0xF1 : 0xFF, i % 2 ? 0xF3 : 0xFF, i % 2 ? 0xF5 : 0xFF, 255);
                row->SetTextColor(0x21, 0x25, 0x29);
            }
        }
    }
};

// commands records every id it receives in order, including ones Navigate turns down.
class SettingsPage : public ZKFpage {
public:
    SettingsPage() : ZKFpage(kSettingsPage) {}

    void Build() override {
        ClearWidgets();
        SetPresetId(kNavSettings);
        AddWidgetRow(1, 0, 0, 0.4, 0.2, 8, 1.3, nullptr, UI_PLAIN | UI_LEFT | UI_FONT_HUGE, 1849, "Title",
                     {"Settings", nullptr});
        AddWidgetRow(1, 0, 0, 0.6, 2.6, 10.6, 4.6, nullptr, kGroup, 0, "DryerGroup", {"Dryers", nullptr});
        AddWidgetRow(3, 3.7, 0, 0.6, 3.0, 3.2, 1.5, nullptr, kButton | UI_LED_GREEN, kDryer1, "Dryer",
                     {"Dryer 1", "Dryer 2", "Pre-heat", nullptr});
        AddWidgetRow(2, 5.55, 0, 0.6, 5.1, 5.05, 1.3, nullptr, kEntry, kDryerSet, "DryerValue",
                     {"Set point", "Measured", nullptr});
        AddWidgetRow(1, 0, 0, 12.6, 2.6, 10.8, 4.6, nullptr, kGroup, 0, "InkGroup", {"Ink", nullptr});
        // The two ink rows take ids 1860 and 1861, then 1862 and 1863.
        AddWidgetRow(2, 5.4, 0, 12.8, 3.4, 5, 0.8, nullptr, kLamp | UI_LED_GREEN, kInk, "InkLamp",
                     {"Cyan  82 %", "Magenta  64 %", nullptr});
        AddWidgetRow(2, 5.4, 0, 12.8, 5.1, 5, 0.8, nullptr, kLamp | UI_LED_GREEN, kInk + 2, "InkLampLow",
                     {"Black  71 %", "Yellow  9 %, order ink", nullptr});
        AddWidgetRow(1, 0, 0, 0.6, 8.6, 22.8, 2.6, nullptr, kGroup, 0, "PaperGroup", {"Paper", nullptr});
        AddWidgetRow(2, 3.7, 0, 0.6, 9.2, 3.2, 1.3, nullptr, kEntry, kPaperWidth, "PaperValue",
                     {"Web width", "Web tension", nullptr});
        AddWidgetRow(1, 0, 0, 8.0, 9.0, 3.2, 1.5, nullptr, kButton | UI_LED_GREEN, kWebGuide, "WebGuide",
                     {"Web guide", nullptr});
        AddWidgetRow(1, 0, 0, 0.6, 12.6, 22.8, 2.6, nullptr, kGroup, 0, "ServiceGroup", {"Maintenance", nullptr});
        AddWidgetRow(1, 0, 0, 0.6, 13.0, 3.2, 1.6, nullptr, kButton | UiLevel(2), kPurge, "Purge",
                     {"Purge heads", nullptr});
        // A hold-on button, which the hint below explains as holding for three seconds.
        AddWidgetRow(1, 0, 0, 4.3, 13.0, 3.2, 1.6, nullptr, kButton | UI_LED_GREEN | UI_HOLD_ON, kWiper, "Wiper",
                     {"Clean wiper", nullptr});
        AddWidgetRow(1, 0, 0, 8.0, 13.0, 3.2, 1.6, nullptr, kButton | UiLevel(3), kResetCounters, "Reset",
                     {"Reset counters", nullptr});
        AddWidgetRow(1, 0, 0, 12.6, 13.0, 10.8, 0.8, nullptr, kLabel, 1873, "LockHint",
                     {"A lock asks for an operator's password.", nullptr});
        AddWidgetRow(1, 0, 0, 12.6, 13.8, 10.8, 0.8, nullptr, kLabel, 1874, "HoldHint",
                     {"A clock: hold the button for three seconds.", nullptr});
        AddNavigation(*this);
        for (WidgetEntry& row : Rows())
            if (row.id == kInk + 3) row.style = (row.style & ~UI_LED_MASK) | UI_LED_YELLOW;
    }

    void OnShow() override {
        MarkTab(kNavSettings);
        // Grey text for both hint labels, set on each activation.
        for (uint32_t id : {1873u, 1874u}) ZKFpanel::Instance()->Pool(id)->SetTextColor(0x49, 0x50, 0x57);
    }

    bool OnCommand(uint32_t id, bool async) override {
        commands.push_back(id);
        return Navigate(*this, id);
    }

    std::vector<uint32_t> commands;
};

}  // namespace demo

}  // namespace uitest
