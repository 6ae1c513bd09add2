/*
 * Serves the automation diagnostics as web pages, each with a JSON feed at the same name under
 * json/, and lists the PDO monitor windows for the log viewer. The automation and phase monitors
 * hand their rows and feeds to ZKFautoMonitor and ZKFphaseMonitor. The PDO monitor walks a drive's
 * monitor table with WalkPdoTable, once for the page and once for each feed request, so both give
 * a cell the same element id (cNrM), and the page's script copies each feed value into the element
 * with that id. Each request holds its drive and device until it ends.
 */
#include "framework/automation/web/MonitorWebResources.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/automation/cycle/ZKFauto.h"
#include "framework/automation/drives/ZKFdrv.h"
#include "framework/automation/fieldbus/ACC_DEV.h"
#include "framework/automation/monitors/ZKFautoMonitor.h"
#include "framework/automation/monitors/ZKFphaseMonitor.h"
#include "framework/http/page/HttpEscape.h"
#include "framework/http/request/HttpRequest.h"

namespace zkf {

namespace {

const char kMonitorHead[] =
    "<!DOCTYPE HTML>\r\n"
    "<html><head>\r\n"
    "<meta http-equiv='content-type' content='text/html;charset=UTF-8'>\r\n"
    "<meta http-equiv='cache-control' content='no-cache'>\r\n"
    "<meta http-equiv='pragma' content='no-cache'>\r\n"
    "<script src='js/jquery-3.3.1.min.js'></script>\r\n"
    // A switch goes out as the page script's request, which says so with X-Requested-With
    // (jQuery adds it), and the page is shown afresh; no token in a URL.
    "<script>\r\n"
    "function act(action, page) {\r\n"
    "  $.ajax({url: action}).always(function () { location.replace(page); });\r\n"
    "}\r\n"
    "</script>\r\n"
    "<link href='css/hud.css' rel='stylesheet'/>";

// Used as a Printf format, hence the doubled percent signs; the one %s is the page title.
const char kTitleBar[] =
    "<table width='100%%' style='background-color:#000000; padding:1px;'>\r\n"
    "<tr>\r\n"
    "<td style='color:white; text-align:center;'>%s</td>\r\n"
    "</tr>\r\n"
    "</table>\r\n";

// Polls the feed every 500 ms, also after a failed poll, and shows each value as text.
void WriteUpdateScript(ZKFhttpresource& page, const char* array, const std::string& feed) {
    // The array name goes into the script as given, while the feed URL is passed through
    // JsStringEscape because it sits inside a quoted script string. A reply without the array
    // updates nothing, and the next poll is still scheduled.
    page.Printf(
        "<script>\r\n"
        "function updatePage(url) {\r\n"
        "  $.ajax({url: url, dataType: 'json', cache: false}).done(function (data) {\r\n"
        "    $.each(data['%s'] || [], function (i, e) { $('#' + e.id).text(e.val); });\r\n"
        "  }).always(function () { setTimeout(function () { updatePage(url); }, 500); });\r\n"
        "}\r\n"
        "$(document).ready(updatePage('%s'));\r\n"
        "</script>\r\n",
        array, JsStringEscape(feed).c_str());
}

// Writes the head, the title bar, the monitor's own rows and then the update script, which reads
// the feed's "pair" array; the rows function sets the element ids the feed has to fill.
void WriteMonitorPage(ZKFhttpresource& page, const char* title, void (*rows)(ZKFhttpresource&), const char* feed) {
    page.SetHead(kMonitorHead);
    page.Printf(kTitleBar, title);
    rows(page);
    page.Printf("</body>\r\n");
    WriteUpdateScript(page, "pair", feed);
    page.EndHtml();
}

// ---- the PDO monitor table ----

// One written cell of a drive's PDO monitor table: a column caption, a PDO word or a field.
struct PdoCell {
    enum Kind { kCaption, kWord, kBit, kValue } kind = kCaption;
    // The column is 1-based and the row counts from the column's caption at 1; together they make
    // the id cNrM that page and feed share.
    int column = 0, row = 0;
    std::string label;  // caption or field label
    std::string text;   // word or field value as shown
    bool set = false;   // one-bit fields
    int bit = 0;        // one-bit fields: the bit position
};

// A receive PDO is read through its bound variable when it has one, otherwise from its stored
// value; a transmit PDO gives its last value. Callers pass an index of 0 to 7.
uint64_t PdoWord(const ACC_DEV& device, bool receive, int index) {
    if (receive) {
        const RxPdoEntry& rx = device.rx[index];
        if (!rx.variable) return rx.value.load(std::memory_order_relaxed);
        return std::atomic_ref<uint64_t>(*rx.variable).load(std::memory_order_relaxed);
    }
    return device.tx[index].lastValue.load(std::memory_order_relaxed);
}

// A field's bits from the word; only the bits the word has, so a field reaching past bit 63
// gives its lower part and one starting past it gives 0.
uint64_t FieldBits(uint64_t word, int position, int width) {
    if (position >= 64 || width <= 0) return 0;
    // Example: word 0xABCD, position 4, width 8 gives shifted 0xABC masked with 0xFF, so 0xBC.
    // Position 60, width 8 has only 4 bits available and gives bits 60 to 63.
    const int available = std::min(width, 64 - position);
    const uint64_t shifted = word >> position;
    return available >= 64 ? shifted : shifted & ((uint64_t{1} << available) - 1);
}

std::string FieldText(uint64_t bits, int32_t kind) {
    char text[32];
    // A negative kind is a signed field of width -kind and is sign-extended. Example: kind -8,
    // bits 0xF0: bit 7 is set, so the bits above 8 are filled with ones and the text is -16.
    if (kind < 0) {
        const int width = std::min<int>(-kind, 64);
        int64_t value = int64_t(bits);
        if (width < 64 && (bits >> (width - 1)) & 1) value = int64_t(bits | (~uint64_t{0} << width));
        std::snprintf(text, sizeof text, "%" PRId64, value);
    } else {
        std::snprintf(text, sizeof text, "%" PRIu64, bits);
    }
    return text;
}

// The table walked once for the page and the feed alike, so both number their cells the same.
// Entries before the first column have nowhere to go and are passed over.
std::vector<PdoCell> WalkPdoTable(const ACC_DEV& device) {
    std::vector<PdoCell> cells;
    const std::vector<PdoMonitorEntry>& table = device.monitorTable;
    // State carried from entry to entry: each field reads from the word of the last PDO entry
    // before it, starting at the bit where the previous field ended.
    int column = 0, row = 0, position = 0;
    uint64_t word = 0;
    for (const PdoMonitorEntry& e : table) {
        if (e.kind == PdoMonitorEntry::kEnd) break;
        // Each direction has 8 PDO kinds in a row; n below is the PDO number 0 to 7, shown
        // 1-based.
        const bool rx = e.kind >= PdoMonitorEntry::kFirstRxPdo && e.kind < PdoMonitorEntry::kFirstRxPdo + 8;
        const bool tx = e.kind >= PdoMonitorEntry::kFirstTxPdo && e.kind < PdoMonitorEntry::kFirstTxPdo + 8;
        if (e.kind == PdoMonitorEntry::kColumn) {
            ++column;
            row = 1;
            PdoCell cell;
            cell.kind = PdoCell::kCaption;
            cell.column = column;
            cell.row = row;
            cell.label = e.pointer ? static_cast<const char*>(e.pointer) : "";
            cells.push_back(std::move(cell));
        } else if (rx || tx) {
            const int n = e.kind - (rx ? PdoMonitorEntry::kFirstRxPdo : PdoMonitorEntry::kFirstTxPdo);
            word = PdoWord(device, rx, n);
            // A new word starts its fields again at bit 0.
            position = 0;
            char text[48];
            std::snprintf(text, sizeof text, "%s%d: 0x%016" PRIX64, rx ? "RX" : "TX", n + 1, word);
            if (column > 0) cells.push_back({PdoCell::kWord, column, row, "", text});
        } else {
            // Any other kind is a field: its magnitude is the width and its sign chooses signed
            // display; a kind of 1 is shown as a single bit.
            const int width = e.kind < 0 ? -e.kind : e.kind;
            // A field without a label still takes up its bits, so it acts as a gap in the word.
            if (e.pointer && column > 0) {
                const uint64_t bits = FieldBits(word, position, width);
                PdoCell cell;
                cell.column = column;
                cell.row = row;
                cell.label = static_cast<const char*>(e.pointer);
                if (e.kind == 1) {
                    cell.kind = PdoCell::kBit;
                    cell.set = bits != 0;
                    cell.bit = position;
                } else {
                    cell.kind = PdoCell::kValue;
                    cell.text = FieldText(bits, e.kind);
                }
                cells.push_back(std::move(cell));
            }
            // Capped at 64, so FieldBits gives 0 for all fields after the word is used up.
            position = std::min(position + width, 64);
        }
        // Every entry takes a row, written or not, so a skipped field leaves a gap in the row
        // numbers; both walks leave the same gaps.
        ++row;
    }
    return cells;
}

// The drive of a 1-based id, held for the whole request; empty without an automation object or
// for an id outside the drives.
DriveHold DriveOfId(int id) {
    AutoHold automation;
    if (!automation || id < 1) return {};
    return automation->HoldDrive(id - 1);
}

// The drive's device, held for the whole request: the fieldbus may release it meanwhile.
std::shared_ptr<ACC_DEV> HeldDevice(const DriveHold& drive) {
    return drive ? drive->HoldDevice() : nullptr;
}

// The rows the page shows in its longest column (the caption and every written cell).
int LongestColumn(const std::vector<PdoCell>& cells) {
    // Counts the cells of each column rather than taking its highest row, since rows can have
    // gaps; a column with its caption, one word and two fields counts 4.
    std::vector<int> rows;
    for (const PdoCell& cell : cells) {
        if (int(rows.size()) < cell.column) rows.resize(size_t(cell.column), 0);
        ++rows[size_t(cell.column - 1)];
    }
    return rows.empty() ? 0 : *std::max_element(rows.begin(), rows.end());
}

const char* kFilledCircle = "&#x2B24";
const char* kEmptyCircle = "&#x25EF";

}  // namespace

std::vector<DebugWindow> PdoMonitorWindows() {
    // Example: a table of 2 columns whose longest has 10 cells gives a window of 370 by 200.
    constexpr int kColumnWidth = 185, kRowHeight = 18, kBarHeight = 20;
    std::vector<DebugWindow> windows;
    AutoHold automation;
    if (!automation) return windows;
    // Ends at the first index for which HoldDrive gives nothing; skipped drives still use up their
    // index, so the page id stays index + 1.
    for (int index = 0;; ++index) {
        const DriveHold drive = automation->HoldDrive(index);
        if (!drive) break;
        const std::shared_ptr<const ACC_DEV> device = drive->HoldDevice();
        if (!device || device->monitorTable.empty()) continue;
        const std::vector<PdoCell> cells = WalkPdoTable(*device);
        // Columns only grow during the walk, so the last cell has the highest one.
        const int columns = cells.empty() ? 0 : cells.back().column;
        DebugWindow window;
        window.url = "pdo_monitor?id=" + std::to_string(index + 1);
        window.name = window.label = drive->Name();
        window.width = kColumnWidth * columns;
        window.height = kRowHeight * LongestColumn(cells) + kBarHeight;
        windows.push_back(std::move(window));
    }
    return windows;
}

// ---- automation monitor ----

ZKF_HTTP_AUTOmonitor::ZKF_HTTP_AUTOmonitor() {
    SetPath("/auto_monitor", 5, true);
}

HttpResult ZKF_HTTP_AUTOmonitor::HandleRequest(HttpRequest*) {
    WriteMonitorPage(*this, "ZKFauto monitor", &ZKFautoMonitor::WriteHtml, "json/auto_monitor");
    return HTTP_REPLY;
}

ZKF_HTTP_AUTOmonitorData::ZKF_HTTP_AUTOmonitorData() {
    SetPath("/json/auto_monitor", 0, true);
}

HttpResult ZKF_HTTP_AUTOmonitorData::HandleRequest(HttpRequest*) {
    ZKFautoMonitor::WriteJson(*this);
    return HTTP_REPLY;
}

// ---- phase monitor ----

ZKF_HTTP_PHASEmonitor::ZKF_HTTP_PHASEmonitor() {
    SetPath("/phase_monitor*", 5, true);
}

// A request counts as changing state only when it carries toggle_log.
bool ZKF_HTTP_PHASEmonitor::ChangesState(const HttpRequest& request) const {
    return request.HasParam("toggle_log");
}

HttpResult ZKF_HTTP_PHASEmonitor::HandleRequest(HttpRequest* request) {
    // GetParamInt gives -1 when the parameter is absent, and that -1 is passed on as well.
    ZKFphaseMonitor::ToggleLog(request->GetParamInt("toggle_log", -1));
    WriteMonitorPage(*this, "ZKFphase monitor", &ZKFphaseMonitor::WriteHtml, "json/phase_monitor");
    return HTTP_REPLY;
}

ZKF_HTTP_PHASEmonitorData::ZKF_HTTP_PHASEmonitorData() {
    SetPath("/json/phase_monitor", 0, true);
}

HttpResult ZKF_HTTP_PHASEmonitorData::HandleRequest(HttpRequest*) {
    ZKFphaseMonitor::WriteJson(*this);
    return HTTP_REPLY;
}

// ---- PDO monitor ----

ZKF_HTTP_PDOmonitor::ZKF_HTTP_PDOmonitor() {
    SetPath("/pdo_monitor?*", 5, true);
}

bool ZKF_HTTP_PDOmonitor::ChangesState(const HttpRequest& request) const {
    // The request changes state when it has a log_level or a toggle parameter.
    return request.HasParam("log_level") || request.HasParam("toggle");
}

HttpResult ZKF_HTTP_PDOmonitor::HandleRequest(HttpRequest* request) {
    // The id is 0 when absent, which DriveOfId turns into no drive; the page then has only its
    // frame and script, and the feed for id 0 sends an empty array.
    const int id = request->GetParamInt("id", 0);
    SetHead(kMonitorHead);
    const DriveHold drive = DriveOfId(id);
    const std::shared_ptr<ACC_DEV> device = HeldDevice(drive);
    if (device && !device->monitorTable.empty()) {
        const int level = request->GetParamInt("log_level", -1);
        // Only 0 to 255 is taken, since the level is stored as uint8_t.
        if (level >= 0 && level <= 255) drive->logLevel.store(uint8_t(level));
        // Only the first "toggle" pair counts; its value may start with a quote; "r…" flips
        // receive logging, "t…" transmit logging, and any other value changes nothing.
        for (int i = 0; i < request->PairCount(); ++i) {
            const HttpPair& pair = request->Pair(i);
            if (!pair.name || std::strcmp(pair.name, "toggle") != 0 || !pair.value) continue;
            const char* value = pair.value[0] == '"' ? pair.value + 1 : pair.value;
            if (value[0] == 'r') device->logRx.store(!device->logRx.load());
            if (value[0] == 't') device->logTx.store(!device->logTx.load());
            break;
        }
        // Escaped once and used both for the title and for the name cell.
        const std::string name = HtmlEscape(drive->Name());
        SetTitle(("PDOmonitor: " + name).c_str());
        Printf(
            "<table width='100%%' style='background-color:#000000; padding:1px;'>\r\n<tr>\r\n"
            "<td id='dev-name' style='color:white;'>%s</td>\r\n<td width=100%%></td>\r\n",
            name.c_str());
        const int logLevel = drive->logLevel.load();
        // Each switch cell sends its action through act and then replaces the page with the URL
        // holding only the id, so a reload does not repeat the switch.
        auto cell = [&](bool on, const char* action, const char* text) {
            Printf(
                "<td class='%s' onclick='act(\"pdo_monitor?id=%d&%s\", \"pdo_monitor?id=%d\")'>&nbsp;%s&nbsp;</td>\r\n",
                on ? "on" : "off", id, action, id, text);
        };
        // LOG is lit for any level above 0, and clicking it sets the level to 0.
        cell(logLevel != 0, "log_level=0", "LOG");
        for (int n = 1; n <= 5; ++n) {
            const std::string action = "log_level=" + std::to_string(n), text = std::to_string(n);
            cell(logLevel == n, action.c_str(), text.c_str());
        }
        cell(device->logTx.load(), "toggle=tx", "TX");
        cell(device->logRx.load(), "toggle=rx", "RX");
        Printf("</tr>\r\n</table>\r\n<table><tr>\r\n");

        // A caption opens a column as a nested table inside one cell; from column 2 on it first
        // closes the previous column and adds a 1-pixel separator.
        for (const PdoCell& c : WalkPdoTable(*device)) {
            const std::string label = HtmlEscape(c.label);
            switch (c.kind) {
                case PdoCell::kCaption:
                    if (c.column > 1)
                        Printf(
                            "</tbody></table></td>\r\n"
                            "<td style='width:1px; background-color:#FFFFFF;'></td>\r\n");
                    Printf("<td style='vertical-align:top;'><table width='180px'><tbody>\r\n");
                    Printf("<tr><td class='left' colspan=3>%s</td></tr>\r\n", label.c_str());
                    break;
                case PdoCell::kWord:
                    Printf("<tr><td id=c%dr%d class='left' colspan=3>%s</td></tr>\r\n", c.column, c.row,
                           c.text.c_str());
                    break;
                case PdoCell::kBit:
                    Printf(
                        "<tr><td class='item'>%s</td><td class='bit' id=c%dr%d width='15px'>%s</td>"
                        "<td width='65px'>bit %d</td></tr>\r\n",
                        label.c_str(), c.column, c.row, c.set ? kFilledCircle : kEmptyCircle, c.bit);
                    break;
                case PdoCell::kValue:
                    Printf("<tr><td class='item'>%s</td><td colspan=2 id=c%dr%d width='80px'>%s</td></tr>\r\n",
                           label.c_str(), c.column, c.row, c.text.c_str());
                    break;
            }
        }
    }
    // Closes the last column's table and the outer row.
    Printf("</tbody></table></td>\r\n</tr></table></body>\r\n");
    // The feed URL carries the same id, so each poll walks the same drive's table.
    WriteUpdateScript(*this, "bits", "json/pdo_monitor?id=" + std::to_string(id));
    EndHtml();
    return HTTP_REPLY;
}

ZKF_HTTP_PDOmonitorData::ZKF_HTTP_PDOmonitorData() {
    SetPath("/json/pdo_monitor?*", 0, true);
}

HttpResult ZKF_HTTP_PDOmonitorData::HandleRequest(HttpRequest* request) {
    JsonBegin();
    JsonArray("bits");
    const std::shared_ptr<ACC_DEV> device = HeldDevice(DriveOfId(request->GetParamInt("id", 0)));
    bool first = true;
    if (device) {
        // The same walk as the page, so the ids match; captions are sent too.
        for (const PdoCell& c : WalkPdoTable(*device)) {
            std::string value;
            switch (c.kind) {
                case PdoCell::kCaption:
                    value = JsonEscape(c.label);
                    break;
                case PdoCell::kWord:
                case PdoCell::kValue:
                    value = c.text;
                    break;
                case PdoCell::kBit:
                    // The JSON escapes of the same characters kFilledCircle and kEmptyCircle name,
                    // because the script's text() shows HTML entities literally.
                    value = c.set ? "\\u2B24" : "\\u25EF";
                    break;
            }
            // The separator goes before every element but the first.
            Printf("%s{ \"id\" : \"c%dr%d\", \"val\" : \"%s\" }", first ? "" : ",\r\n", c.column, c.row, value.c_str());
            first = false;
        }
    }
    JsonArray(nullptr);
    JsonEnd();
    return HTTP_REPLY;
}

// ---- the set ----

struct MonitorWebResources::Resources {
    ZKF_HTTP_AUTOmonitor automation;
    ZKF_HTTP_AUTOmonitorData automationData;
    ZKF_HTTP_PHASEmonitor phase;
    ZKF_HTTP_PHASEmonitorData phaseData;
    ZKF_HTTP_PDOmonitor pdo;
    ZKF_HTTP_PDOmonitorData pdoData;
};

MonitorWebResources::MonitorWebResources() : resources_(std::make_unique<Resources>()) {}

MonitorWebResources::~MonitorWebResources() = default;

void RegisterMonitorWebResources() {
    static std::once_flag once;
    // With call_once, concurrent first calls still make exactly one set.
    std::call_once(once, [] { new MonitorWebResources(); });  // lives to the end
}

}  // namespace zkf
