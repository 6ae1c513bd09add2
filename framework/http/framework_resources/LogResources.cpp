/*
 * Serves the frame page, the machine-information page, the log viewer, the live JSON log feed and
 * the zipped log download, plus the shared PercentEncode and WithoutBrackets helpers. The viewer
 * reads errors.index, history.index or one stored log from the log folder through ReadLines. It
 * cuts each line into fields with SplitAt and escapes every field before printing it. Error and
 * history rows link back to log.html in stored mode, and the file name is checked by
 * IsPlainFileName. The live feed returns a count that the page sends back as index to continue
 * from there. A null log in the context falls back to TheLog().
 */
#include "framework/http/framework_resources/LogResources.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "framework/core/application/ZKFapp.h"
#include "framework/core/backup/ParameterBackup.h"
#include "framework/core/log/ZKFlog.h"
#include "framework/core/util/TimeText.h"
#include "framework/http/page/HttpEscape.h"
#include "framework/http/replies/HttpReplies.h"
#include "framework/http/request/HttpRequest.h"

namespace zkf {

namespace {

// Characters past this on one line are dropped, not carried into a new line.
constexpr size_t kMaxLineChars = 200;
// Where a huge log file stops being shown; the download has all of it.
constexpr int kMaxStoredRows = 20000;

const char kViewerStyle[] =
    "tr td { margin:0px; padding-right:15px; padding-top:0px; padding-bottom:0px; }\r\na { color:black; }\r\n";

// The lines of a text file, each cut to 200 characters as the index readers always did.
std::vector<std::string> ReadLines(const std::string& path, int limit) {
    // Reads one byte at a time and drops '\r', so CRLF files give the same lines. An unreadable
    // file gives an empty vector. For example, limit 2 and the text "a\r\nb\nc" give "a" and "b",
    // and reading stops at the break.
    std::vector<std::string> lines;
    // The "e" in the mode sets close-on-exec on glibc.
    FILE* file = std::fopen(path.c_str(), "re");
    if (!file) return lines;
    std::string line;
    for (int c; (c = std::fgetc(file)) != EOF;) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
            if (int(lines.size()) >= limit) break;
        } else if (c != '\r' && line.size() < kMaxLineChars) {
            line.push_back(char(c));
        }
    }
    // A last line without a newline still counts if there is room under the limit.
    if (!line.empty() && int(lines.size()) < limit) lines.push_back(line);
    std::fclose(file);
    return lines;
}

// Splits at the first separator; false when there is none.
bool SplitAt(std::string_view text, char separator, std::string_view& head, std::string_view& rest) {
    // "a;b;c" split at ';' gives head "a" and rest "b;c". Both views point into text, so text must
    // outlive them; on failure head and rest are left untouched.
    const size_t at = text.find(separator);
    if (at == std::string_view::npos) return false;
    head = text.substr(0, at);
    rest = text.substr(at + 1);
    return true;
}

bool IsRegularFile(const std::string& path) {
    struct stat info {};
    // stat follows symbolic links; a missing file or a directory gives false.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string Html(std::string_view text) {
    return HtmlEscape(text);
}

const char* ModeOf(HttpRequest& request) {
    // Returns the matching literal, not the request's own text, so every later strcmp and the
    // printed mode work on one of four fixed strings.
    const char* mode = request.GetParamString("mode", "live", true);
    for (const char* known : {"live", "errors", "history", "stored"})
        if (std::strcmp(mode, known) == 0) return known;
    return "live";  // anything else is shown live, and never reaches the page's script
}

ZKFlog& LogOf(const FrameworkWebContext& context) {
    // A context without a log uses the global TheLog().
    return context.log ? *context.log : TheLog();
}

}  // namespace

// ---- frame page ----

ZKF_HTTP_Root::ZKF_HTTP_Root() {
    SetPath("/", 0, true);
}

HttpResult ZKF_HTTP_Root::HandleRequest(HttpRequest*) {
    // A missing frame.html still gives an HTML reply, with an empty body.
    const std::optional<std::string> page = LoadHttpFile("frame.html");
    SetContentType("text/html");
    SetBody(page ? page->data() : "", page ? page->size() : 0);
    return HTTP_REPLY;
}

// ---- machine information ----

ZKF_HTTP_MachineInfo::ZKF_HTTP_MachineInfo(const FrameworkWebContext& context) : context_(context) {
    SetPath("/info.html", 0, true);
}

HttpResult ZKF_HTTP_MachineInfo::HandleRequest(HttpRequest*) {
    HtmlBody("root", "fluid");
    HtmlNavbar("Machine info");
    Printf("<div class=\"form-group\"></div>\r\n");
    HtmlNavbar(nullptr);
    Printf("<div class=\"row\"><div class=\"col-xs-6\">\r\n");
    HtmlTablePanel("Firmware / Devices", "hdd");
    // Without an app the panel stays empty.
    if (context_.app)
        for (const std::string& line : context_.app->InfoLines()) {
            // The first empty line ends the list, so any lines after it are not shown.
            if (line.empty()) break;
            HtmlTableRow("", "%s", Html(line).c_str());
        }
    HtmlTablePanel(nullptr);
    Printf("</div></div>\r\n");
    HtmlBody(nullptr);
    EndHtml();
    return HTTP_REPLY;
}

// ---- log viewer ----

ZKF_HTTP_Log_Activity::ZKF_HTTP_Log_Activity(const FrameworkWebContext& context) : context_(context) {
    SetPath("/log.html*", 0, true);
}

bool ZKF_HTTP_Log_Activity::IsPlainFileName(std::string_view name) {
    // A leading dot rules out ".", ".." and hidden names, and separators are refused, so "../x"
    // and "a/b" both fail. Bytes from 0x80 up pass.
    if (name.empty() || name.size() > 128 || name.front() == '.') return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == '/' || c == '\\' || c == 0x7f) return false;
    return true;
}

// Live mode prints an empty table body and only hands its mode to initPage. The other three modes
// fill the rows here.
HttpResult ZKF_HTTP_Log_Activity::HandleRequest(HttpRequest* request) {
    std::string name, extension;
    if (context_.app)
        context_.app->GetBackupFileName(name, extension);
    else
        ParameterBackup::GetBackupFileName(name, extension);
    // Any "Logs-..." path reaches ZKF_HTTP_Log_Download, which ignores the request, so the encoded
    // name and the date only label the file that gets saved.
    const std::string encoded = PercentEncode(name);
    const char* mode = ModeOf(*request);

    const std::optional<std::string> script = LoadHttpFile("js/logs.js");
    if (script) SetScript(script->c_str());
    SetStyle(kViewerStyle);
    SetTitle("Activity logs");

    HtmlBody("root", "fluid");
    HtmlNavbar("Activity logs", "list-alt", "name='view_mode' action='log.html' method='GET'");
    Printf("<div class='dropdown form-group'>");
    Printf("<label class='control-label'>View:</label>\r\n");
    Printf("<select name='mode' class='form-control' onchange='this.form.submit()'>\r\n");
    Printf("<option %s value='live'>Debug log</option>\r\n", std::strcmp(mode, "live") == 0 ? "selected" : "");
    Printf("<option %s value='errors'>Error log</option>\r\n", std::strcmp(mode, "errors") == 0 ? "selected" : "");
    Printf("<option %s value='history'>Log history</option>\r\n", std::strcmp(mode, "history") == 0 ? "selected" : "");
    std::string file;
    if (std::strcmp(mode, "stored") == 0) {
        // The file comes from the request, or "Stored.log" when it is missing, and it is escaped
        // wherever it is printed.
        file = request->GetParamString("file", "Stored.log", true);
        Printf("<option selected value='stored'>%s</option>\r\n", Html(file).c_str());
    }
    Printf("</select></div>\r\n");
    // Keeps the stored file selected when the select's onchange submits the form again.
    if (std::strcmp(mode, "stored") == 0)
        Printf("<input type='hidden' name='file' value='%s'>\r\n", Html(file).c_str());
    Printf(
        "<div class='form-group'><button type='button' class='btn btn-default' "
        "onclick=\"location.href='Logs-%s-%s.zip'\"><span class='glyphicon glyphicon-download-alt'></span>"
        "&nbsp;Download Machine Logs</button></div>\r\n",
        encoded.c_str(), FormatTime(kTimeCompactDate, std::time(nullptr), 0, false));
    // The debug menu appears only for requests whose Level() is at least 4.
    if (request->Level() >= 4) DebugWindowsMenu();
    HtmlNavbar(nullptr);

    Printf(
        "<table id='log_table' style='width: 100%%;'><tbody id='log_tbody' style='display: block; height: 250px; "
        "overflow-y: scroll'>\r\n");
    if (std::strcmp(mode, "errors") == 0)
        ErrorRows();
    else if (std::strcmp(mode, "history") == 0)
        HistoryRows();
    else if (std::strcmp(mode, "stored") == 0)
        StoredRows(file, request->GetParamInt("line", -1));
    Printf("</tbody></table>\r\n");
    HtmlBody(nullptr);
    Printf("<script>$(document).ready(initPage('%s'));</script>\r\n", mode);
    EndHtml();
    return HTTP_REPLY;
}

void ZKF_HTTP_Log_Activity::DebugWindowsMenu() {
    Printf(
        "<div class='dropdown form-group' style='display:inline-block'>"
        "<button type='button' class='btn btn-default dropdown-toggle' data-toggle='dropdown'>"
        "Debug windows <span class='caret'></span></button>\r\n<ul class='dropdown-menu dropdown-menu-right'>\r\n");
    // The two monitors always come first, and the context's windows are added after them.
    std::vector<DebugWindow> windows = {{"auto_monitor", "auto_monitor", "ZKFauto monitor", 260, 800},
                                        {"phase_monitor", "phase_monitor", "ZKFphase monitor", 320, 800}};
    const size_t monitors = windows.size();
    if (context_.debugWindows)
        for (DebugWindow& window : context_.debugWindows()) windows.push_back(std::move(window));
    for (size_t i = 0; i < windows.size(); ++i) {
        const DebugWindow& w = windows[i];
        // url and name sit in single-quoted JavaScript strings inside a double-quoted attribute,
        // so they are escaped for JavaScript first and then for HTML. The label is plain text and
        // needs only HTML escaping.
        Printf("<li><a href='#' onclick=\"window.open('%s','%s','width=%d,height=%d');return false;\">%s</a></li>\r\n",
               Html(JsStringEscape(w.url)).c_str(), Html(JsStringEscape(w.name)).c_str(), w.width, w.height,
               Html(w.label).c_str());
        // The divider parts the monitors from the drives; with no drive it would close an empty group.
        if (i + 1 == monitors && windows.size() > monitors) Printf("<li role='separator' class='divider'></li>\r\n");
    }
    Printf("</ul></div>\r\n");
}

void ZKF_HTTP_Log_Activity::ErrorRows() {
    const ZKFlog& log = LogOf(context_);
    // Each index line has the form "file;number;date time source:mark:message", with brackets
    // removed first. For example, "a.log;12;d t S:M: hi" gives a row dated "d t" with message
    // "hi". It links to the stored view of a.log with row 12 highlighted and anchor #l12.
    for (const std::string& raw : ReadLines(log.Folder() + "/errors.index", kMaxStoredRows)) {
        const std::string line = WithoutBrackets(raw);
        std::string_view file, number, rest, date, time;
        if (!SplitAt(line, ';', file, rest) || !SplitAt(rest, ';', number, rest)) continue;
        if (!SplitAt(rest, ' ', date, rest) || !SplitAt(rest, ' ', time, rest)) continue;
        // Source and mark are not shown: the message follows their two colons.
        std::string_view message = rest, skipped;
        // A failed split leaves message as it was, so a line with one colon shows everything after
        // it, and a line with none shows all of rest.
        for (int i = 0; i < 2 && SplitAt(message, ':', skipped, message);) ++i;
        while (!message.empty() && message.front() == ' ') message.remove_prefix(1);
        // The check comes after the splits, so lines with an empty file or number are dropped
        // whatever else they hold.
        if (file.empty() || number.empty()) continue;
        // The file goes into a query string and is percent-encoded; the number serves as both the
        // line parameter and the anchor.
        const std::string href = PercentEncode(file), at = Html(number);
        Printf("<tr>\r\n");
        Printf(
            "<td><a href='log.html?mode=stored&amp;file=%s&amp;line=%s#l%s'>%s %s &nbsp;<span class='glyphicon "
            "glyphicon-circle-arrow-right'></span></a></td>",
            href.c_str(), at.c_str(), at.c_str(), Html(date).c_str(), Html(time).c_str());
        Printf("<td>%s</td>", Html(message).c_str());
        Printf("</tr>\r\n");
    }
}

void ZKF_HTTP_Log_Activity::HistoryRows() {
    const ZKFlog& log = LogOf(context_);
    // Each index line has the form "file;size;errors;text"; a line with fewer than three ';' is
    // skipped.
    for (const std::string& line : ReadLines(log.Folder() + "/history.index", kMaxStoredRows)) {
        std::string_view file, size, errors, text;
        if (!SplitAt(line, ';', file, text) || !SplitAt(text, ';', size, text) || !SplitAt(text, ';', errors, text))
            continue;
        // The index keeps the files the 100 MiB budget has since deleted: their links would open nothing.
        if (!IsPlainFileName(file) || !IsRegularFile(log.Folder() + "/" + std::string(file))) continue;
        // A size that does not parse becomes 0, and that row is shown as an empty log.
        const long bytes = std::strtol(std::string(size).c_str(), nullptr, 10);
        const int errorCount = std::atoi(std::string(errors).c_str());
        Printf("<tr>\r\n");
        if (bytes != 0) {
            Printf("<td><a href='log.html?mode=stored&amp;file=%s'>%s</a></td>\r\n", PercentEncode(file).c_str(),
                   Html(file).c_str());
            // Integer division: 5000 bytes shows as 4 KB.
            Printf("<td class='text-right'>%ld KB</td>\r\n", bytes / 1024);
            if (errorCount > 0)
                Printf("<td style='color:red;'>%d error%s</td>\r\n", errorCount, errorCount > 1 ? "s" : "");
            else
                Printf("<td>No errors</td>\r\n");
            Printf("<td>%s</td>\r\n", Html(text).c_str());
        } else {
            Printf("<td style='color:lightgray;' colspan=4>%s Empty log</td>", Html(file).c_str());
        }
        Printf("</tr>\r\n");
    }
}

// Unsafe names, and files that cannot be read, give no rows at all.
void ZKF_HTTP_Log_Activity::StoredRows(const std::string& file, int highlight) {
    if (!IsPlainFileName(file)) return;
    const ZKFlog& log = LogOf(context_);
    int index = 0;
    for (const std::string& raw : ReadLines(log.Folder() + "/" + file, kMaxStoredRows)) {
        const std::string line = WithoutBrackets(raw);
        std::string_view date, time, source, message;
        std::string_view rest = line;
        // A line with fewer than two spaces goes whole into the date column, and time and message
        // stay empty.
        if (!SplitAt(rest, ' ', date, rest) || !SplitAt(rest, ' ', time, rest)) {
            date = line;
            time = rest = {};
        }
        // With no colon, source stays empty and the message is the rest of the line.
        if (!SplitAt(rest, ':', source, message)) {
            source = {};
            message = rest;
        }
        while (!message.empty() && message.front() == ' ') message.remove_prefix(1);
        // index counts every line read from 0, the same numbering that errors.index links use.
        const bool marked = index == highlight;
        const char* rowStyle = marked ? "style='background-color:yellow;'" : "";
        const char* messageStyle = rowStyle;
        // A highlighted row keeps yellow on its message cell instead of red.
        if (!marked && message.find("SetError:") != std::string_view::npos) messageStyle = "style='color:red;'";
        // This check comes last, so it overrides both. On a highlighted A.Loop row, the date and
        // source cells are yellow and the message cell is brown.
        if (source == "A.Loop") messageStyle = "style='color:brown;'";
        Printf("<tr><td %s>%s %s</td>", rowStyle, Html(date).c_str(), Html(time).c_str());
        Printf("<td %s>%s</td>", rowStyle, Html(source).c_str());
        // The id l<index> is the target of the "#l<number>" anchor in error links.
        Printf("<td %s id=l%d>%s</td></tr>\r\n", messageStyle, index, Html(message).c_str());
        ++index;
    }
}

// ---- live log feed ----

ZKF_HTTP_Log_Debug::ZKF_HTTP_Log_Debug(const FrameworkWebContext& context) : context_(context) {
    SetPath("/json/logs/debug*", 0, true);
}

HttpResult ZKF_HTTP_Log_Debug::HandleRequest(HttpRequest* request) {
    const ZKFlog& log = LogOf(context_);
    // Entry numbers count every line ever written, so a client passing back the last count
    // keeps following after the ring has wrapped.
    const uint64_t count = log.TotalCount();
    int64_t index = request->GetParamInt("index", 0);
    // An index above the current count is reset to 0.
    if (index < 0 || uint64_t(index) > count) index = 0;  // a page left open across a restart
    // Skips anything older than the last kMaxEntries lines. With count 5000, index 100 gives from
    // 3000, and index 4900 gives from 4900.
    uint64_t from = std::max<uint64_t>(uint64_t(index), count > kMaxEntries ? count - kMaxEntries : 0);
    uint64_t first = from;
    // first, preset to from, is then taken as the number of the first entry returned.
    std::vector<LogEntry> entries = log.Snapshot(from, &first);
    // Never sends more than kMaxEntries entries in one reply.
    if (entries.size() > size_t(kMaxEntries)) entries.resize(kMaxEntries);
    // Lines written since count was read are sent now, so the next request starts after them.
    const uint64_t next = entries.empty() ? count : first + entries.size();

    JsonBegin();
    JsonString("count", "%llu", static_cast<unsigned long long>(next));
    JsonArray("log");
    bool separator = false;
    for (const LogEntry& entry : entries) {
        // The text array need not be NUL-terminated, so strnlen stops at its size.
        const std::string text(entry.text, strnlen(entry.text, sizeof entry.text));
        // Time, source name and message are each JSON-escaped, and brackets are removed from the
        // message first.
        Printf("%s{ \"time\" : \"%s\", \"mod\" : \"%s\", \"msg\" : \"%s\" }", separator ? ",\r\n" : "",
               JsonEscape(FormatTime(kTimeDate | kTimeClock | kTimeMilliseconds, entry.time, entry.milliseconds, false))
                   .c_str(),
               JsonEscape(log.SourceName(entry.source)).c_str(), JsonEscape(WithoutBrackets(text)).c_str());
        separator = true;
    }
    JsonArray(nullptr);
    JsonEnd();
    return HTTP_REPLY;
}

// ---- log download ----

ZKF_HTTP_Log_Download::ZKF_HTTP_Log_Download(const FrameworkWebContext& context) : context_(context) {
    SetPath("/Logs-*", 0, true);
}

HttpResult ZKF_HTTP_Log_Download::HandleRequest(HttpRequest*) {
    // The whole archive is built in memory before the body is set.
    const std::vector<uint8_t> archive = LogOf(context_).ZipLogs();
    SetContentType("application/octet-stream");
    SetBody(archive.data(), archive.size());
    return HTTP_REPLY;
}

// ---- shared helpers ----

std::string PercentEncode(std::string_view text) {
    static const char kKeep[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~";
    std::string out;
    for (unsigned char c : text) {
        // The c != 0 test is needed because strchr finds the array's terminating NUL. Without it a
        // NUL byte would be kept instead of becoming "%00". For example, "a b" becomes "a%20b".
        if (c != 0 && std::strchr(kKeep, c)) {
            out.push_back(char(c));
        } else {
            // Four bytes fit "%XX" and its terminating NUL.
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

std::string WithoutBrackets(std::string_view text) {
    // For example, "<key> x" becomes "key x".
    std::string out;
    for (char c : text)
        if (c != '<' && c != '>') out.push_back(c);
    return out;
}

}  // namespace zkf
