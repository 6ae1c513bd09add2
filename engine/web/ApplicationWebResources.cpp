/*
 * Serves the print server's status page, a table page per queue database, and downloads of queue
 * records and job files from the array members. The kQueues table ties each URL word and database
 * file name to a member pointer into QueueTables, and all three resources find their table through
 * FindWebQueue. The table page copies the rows under the table's lock and then renders them. For
 * each row it also writes a script array of download URLs, which downloadAll clicks one by one.
 * Those URLs reach the download resource, which sends either a copy of the record or a job file
 * from a member.
 */
#include "engine/web/ApplicationWebResources.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine/queues/QueueTables.h"
#include "engine/store/DiskArray.h"
#include "framework/core/languages/Languages.h"
#include "framework/core/util/TimeText.h"
#include "framework/http/page/HttpEscape.h"
#include "framework/http/request/HttpRequest.h"

namespace jx {

using zkf::HtmlEscape;
using zkf::HttpResult;

namespace {

// Order matters: the status page takes indices 0..2 as the source tables and 3..6 as the job
// tables, and FindWebQueue returns the first match, so a word or file name that contained another
// would shadow it.
const WebQueue kQueues[] = {
    {"src-recent", "Source.db", "Source queue: recent items", true, &QueueTables::source},
    {"src-archive", "Source_Archive.db", "Source queue: archived items", true, &QueueTables::sourceArchive},
    {"src-trash", "Source_Trash.db", "Source queue: trash items", true, &QueueTables::sourceTrash},
    {"out-queued", "Out.db", "Output queue: queued items", false, &QueueTables::out},
    {"out-printed", "Out_Printed.db", "Output queue: printed items", false, &QueueTables::outPrinted},
    {"out-archive", "Out_Archive.db", "Output queue: archived items", false, &QueueTables::outArchive},
    {"out-trash", "Out_Trash.db", "Output queue: trash items", false, &QueueTables::outTrash},
};

// Bootstrap has no "panel-error": a failed array would look as plain as a ready one, so it is red.
const char* const kPanelClass[] = {"danger", "default", "warning", "warning", "info"};
// Three columns from a tablet's width up; on a phone a third of the width cannot hold a label and
// its value, so the panels stack.
const char kColumn[] = "<div class=\"col-xs-12 col-sm-4\">\r\n";
// Indexed like kPanelClass by array state 0..4.
const char* const kStateText[] = {"Failure", "Ready", "Degraded data", "Degraded parity", "Rebuilding ..."};

// One hidden link carries the download attribute and is clicked once per URL, so the browser saves
// every file of a row in turn instead of navigating away.
const char kDownloadAllScript[] =
    "<script>\r\nfunction downloadAll(urls)\r\n{\r\n"
    "    var link = document.createElement('a');\r\n"
    "    link.setAttribute('download', '');\r\n"
    "    link.style.display = 'none';\r\n"
    "    document.body.appendChild(link);\r\n"
    "    for (var i = 0; i < urls.length; i++) {\r\n"
    "        link.setAttribute('href', urls[i]);\r\n"
    "        link.click();\r\n"
    "    }\r\n"
    "    document.body.removeChild(link);\r\n}\r\n</script>\r\n";

// What the table page shows of a record, copied under the table's lock.
struct RowCopy {
    std::string name;
    uint32_t time = 0;
    std::string jobName;
    std::string profile;
    std::string printMode;
    // Shown with one decimal on source rows only.
    float sizeMB = 0;
    bool invalid = false;
};

// A fixed-size char field may fill its whole buffer with no terminator; strnlen stops at size, so
// a full field yields size characters and an all-NUL one yields "".
std::string Text(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

// The records move when the table grows, so the rows are copied under its lock.
std::vector<RowCopy> CopyRows(QueueDatabase& table, bool source) {
    std::vector<RowCopy> rows;
    // The guard holds the lock until return, so Count and At see the same table; null records are
    // skipped, so there may be fewer rows than Count.
    QueueDatabase::Guard guard({&table});
    for (int32_t i = 0, n = table.Count(); i < n; ++i) {
        const QueueRecord* record = table.At(i);
        if (!record) continue;
        RowCopy row;
        row.name = std::string(record->Name());
        row.time = record->timeAdded;
        // Source records give a title and a text (shown as job name and profile); job records give
        // a title and a print mode, so the other string stays empty.
        if (source) {
            row.jobName = Text(record->Source().title, sizeof record->Source().title);
            row.profile = Text(record->Source().text, sizeof record->Source().text);
        } else {
            row.jobName = Text(record->Job().title, sizeof record->Job().title);
            row.printMode = std::string(record->printMode.Name());
        }
        row.sizeMB = record->sizeMB;
        row.invalid = record->invalid != 0;
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace

// Matches a substring, not the whole path: "/jovarex/dbase-src-recent" contains "src-recent", and
// "download_job_Source.db_42" contains "Source.db".
const WebQueue* FindWebQueue(std::string_view path, bool byWord) {
    for (const WebQueue& queue : kQueues)
        if (path.find(byWord ? queue.word : queue.file) != std::string_view::npos) return &queue;
    return nullptr;
}

// ---- status page ----

ZKF_HTTP_Jovarex_Info::ZKF_HTTP_Jovarex_Info(const DiskArray& array, QueueTables& queues, const char* version,
                                             VolumeSpaceQuery space)
    : array_(array), queues_(queues), version_(version), space_(std::move(space)) {
    SetPath("/info*", 0, false);
}

HttpResult ZKF_HTTP_Jovarex_Info::HandleRequest(zkf::HttpRequest*) {
    const int state = array_.State();
    // Any state outside 0..4 is shown as 0, so both lookup tables stay in bounds and an unknown
    // state reads as "Failure" in red.
    const int shown = state >= 0 && state <= 4 ? state : 0;
    SetTitle("Jovarex info");
    HtmlBody("root", "fluid");
    const std::string title = std::string("Jovarex info (") + version_ + ")";
    HtmlNavbar(title.c_str(), "info-sign");
    Printf("<div class=\"form-group\"></div>\r\n");
    HtmlNavbar(nullptr);
    Printf("<div class=\"row\">\r\n%s", kColumn);
    Printf("<div class=\"panel panel-%s\">\r\n", kPanelClass[shown]);
    // The label reads RAID4 with three or more configured disks, else RAID0 (2 disks → "RAID0").
    Printf(
        "<div class=\"panel-heading\"><span class=\"glyphicon glyphicon-hdd\"></span>&nbsp;Disk array "
        "(RAID%d)</div>\r\n<table class=\"table\">\r\n",
        array_.ConfiguredDisks() >= 3 ? 4 : 0);
    HtmlTableRow("Status:", "%s", kStateText[shown]);
    if (array_.Rebuilding()) {
        // Between the passes no phase is set, yet the rebuild goes on.
        const int phase = array_.RebuildPhase();
        const WorkProgress& progress = array_.Progress();
        if (phase == DiskArray::kNoRebuild) {
            HtmlTableRow("Rebuild:", "%s", "running ...");
        } else {
            // The rebuild text has its brackets stripped and is HTML-escaped before it goes into
            // the page.
            const std::string text = zkf::Languages::StripBrackets(array_.RebuildText());
            HtmlTableRow("Rebuild:", "%s", HtmlEscape(text).c_str());
            // Percent truncates: 37 of 150 steps shows "24% (37 of 150)".
            HtmlTableRow("Progress:", "%d%% (%d of %d)", int(progress.Percent()), int(progress.Done()),
                         int(progress.Total()));
        }
    }
    // Counts the members in use, which may differ from the configured count that picks the RAID
    // label.
    HtmlTableRow("Number of disks:", "%d", array_.MembersInUse());
    const DiskFigures space = ArrayDiskSpace(array_, space_, nullptr);  // a member it cannot ask adds nothing
    // MiB divided by 1024 gives GB: 1536 MiB shows "1.5 GB".
    HtmlTableRow("Total space:", "%.1f GB", double(space.totalMiB) / 1024.0);
    HtmlTableRow("Free space:", "%.1f GB", double(space.freeMiB) / 1024.0);
    Printf("</table>\r\n</div>\r\n</div>\r\n%s", kColumn);

    HtmlTablePanel("Source database", "picture");
    const char* const sourceLabels[] = {"Recent items:", "Archived items:", "Trash items:"};
    for (int i = 0; i < 3; ++i) {
        // The member pointer picks the QueueTables field for kQueues[i]; each label links to that
        // table's page by its word.
        const QueueDatabase& table = queues_.*kQueues[i].table;
        const std::string label = std::string("<a href=\"/jovarex/dbase-") + kQueues[i].word +
                                  "\" style=\"text-decoration:none\">" + sourceLabels[i] + "</a>";
        HtmlTableRow(label.c_str(), "%d (%.1f GB)", table.Count(), double(table.TotalMB()) / 1024.0);
    }
    HtmlTablePanel(nullptr);
    Printf("</div>\r\n%s", kColumn);

    HtmlTablePanel("Print jobs", "print");
    const char* const jobLabels[] = {"Queued items:", "Printed items:", "Archived items:", "Trash items:"};
    for (int i = 0; i < 4; ++i) {
        // Job tables start at index 3 of kQueues; this panel shows counts only, no sizes.
        const WebQueue& queue = kQueues[3 + i];
        const std::string label = std::string("<a href=\"/jovarex/dbase-") + queue.word +
                                  "\" style=\"text-decoration:none\">" + jobLabels[i] + "</a>";
        HtmlTableRow(label.c_str(), "%d", (queues_.*queue.table).Count());
    }
    HtmlTablePanel(nullptr);
    Printf("</div>\r\n</div>\r\n");
    HtmlBody(nullptr);
    EndHtml();
    return zkf::HTTP_REPLY;
}

// ---- table page ----

ZKF_HTTP_Dbase_Info::ZKF_HTTP_Dbase_Info(const DiskArray& array, QueueTables& queues) : array_(array), queues_(queues) {
    SetPath("/dbase*", 0, false);
}

HttpResult ZKF_HTTP_Dbase_Info::HandleRequest(zkf::HttpRequest* request) {
    // A URL that holds no table word is left unhandled.
    const WebQueue* queue = FindWebQueue(request->Url(), true);
    if (!queue) return zkf::HTTP_NOT_HANDLED;
    // Rows are copied before any output, so the table's lock is not held while the page is
    // written.
    const std::vector<RowCopy> rows = CopyRows(queues_.*queue->table, queue->source);

    SetStyle("tr td { padding: 5px !important; }");
    SetTitle(queue->title);
    Printf("%s", kDownloadAllScript);
    HtmlBody("root", "fluid");
    HtmlNavbar(queue->title, queue->source ? "picture" : "print");
    Printf(
        "<a class=\"btn btn-default\" href=\"info\"><span class=\"glyphicon "
        "glyphicon-arrow-left\"></span>&nbsp;Back</a>");
    HtmlNavbar(nullptr);
    Printf("<div class=\"row\"><div class=\"col-xs-12\"><div class=\"table-responsive\">\r\n");
    Printf("<table class=\"table table-striped table-bordered\" style=\"white-space: nowrap\" id=\"queue\">\r\n");
    // Defaults to 1; level 0 or below drops the Cmd column and every row's download script.
    const int level = request->GetParamInt("level", 1);
    const char* command = level >= 1 ? "<th style=\"width:80px\">Cmd</th>" : "";
    if (queue->source)
        Printf(
            "<thead><tr><th style=\"width:100px\">Date</th><th>Job name</th><th style=\"width:60px\">Profile</th>"
            "<th style=\"width:80px\">Size (MB)</th>%s</tr></thead>\r\n",
            command);
    else
        Printf("<thead><tr><th style=\"width:100px\">Date</th><th>Job name</th><th>Print mode</th>%s</tr></thead>\r\n",
               command);
    Printf("<tbody>\r\n");
    // Capped at kMaxDisks for the file links below.
    const int disks = std::min(array_.ConfiguredDisks(), DiskArray::kMaxDisks);
    for (size_t r = 0; r < rows.size(); ++r) {
        const RowCopy& row = rows[r];
        // An invalid record gets Bootstrap's danger row class.
        Printf("<tr %s>", row.invalid ? "class='danger'" : "");
        Printf("<td>%s</td>\r\n", zkf::FormatTime(zkf::kTimeDate | zkf::kTimeShortClock, row.time, 0, false));
        Printf("<td>%s</td>\r\n", HtmlEscape(row.jobName).c_str());
        if (queue->source) {
            Printf("<td>%s</td>\r\n", HtmlEscape(row.profile).c_str());
            Printf("<td class='text-right'>%.1f</td>\r\n", double(row.sizeMB));
        } else {
            Printf("<td>%s</td>\r\n", HtmlEscape(row.printMode).c_str());
        }
        if (level >= 1) {
            // Record names are the store's own (digits and '-'), yet they are escaped like the rest.
            const std::string name = zkf::JsStringEscape(row.name);
            // Each row gets its own global array links<r>, named by row index, which is what its
            // button's onclick passes to downloadAll.
            Printf("<script>\r\n   var links%zu = [\r\n", r);
            Printf("      'download_job_%s_%s'", queue->file, name.c_str());
            if (queue->source) {
                // At least disks 0 and 1 are listed: with 1 configured disk there are still links
                // for disks 0 and 1; with 3 disks a source row has 1 + 6 + 1 = 8 URLs.
                for (int disk = 0; disk < std::max(disks, 2); ++disk) {
                    Printf(",\r\n      'download_job/%d_data_%s.index',\r\n      'download_job/%d_data_%s.data'", disk,
                           name.c_str(), disk, name.c_str());
                    if (disk == 0) Printf(",\r\n      'download_job/0_source_%s.image'", name.c_str());
                }
            } else {
                Printf(",\r\n      'download_job/0_layout_%s.layout'", name.c_str());
            }
            Printf("\r\n   ];\r\n</script>\r\n");
            Printf(
                "<td><button class=\"btn btn-default btn-xs\" onclick=\"downloadAll(window.links%zu)\">Save data "
                "...</button></td>\r\n",
                r);
        }
        Printf("</tr>\r\n");
    }
    Printf("</tbody></table>\r\n</div></div></div>\r\n");
    HtmlBody(nullptr);
    EndHtml();
    return zkf::HTTP_REPLY;
}

// ---- downloads ----

ZKF_HTTP_JobData_Download::ZKF_HTTP_JobData_Download(const DiskArray& array, QueueTables& queues)
    : array_(array), queues_(queues) {
    SetPath("/download_job*", 0, false);
}

bool ZKF_HTTP_JobData_Download::IsJobFolder(std::string_view folder) {
    // Only these four folder names are served.
    return folder == "data" || folder == "source" || folder == "layout" || folder == "receiving";
}

bool ZKF_HTTP_JobData_Download::IsJobFileName(std::string_view file) {
    // Refuses empty names, names over 128 characters, a leading dot or any "..", and any character
    // but letters, digits, '.', '_', '+' and '-', so a name holds no path separator.
    if (file.empty() || file.size() > 128 || file.front() == '.' || file.find("..") != std::string_view::npos)
        return false;
    for (char c : file)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '+' && c != '-') return false;
    return true;
}

HttpResult ZKF_HTTP_JobData_Download::HandleRequest(zkf::HttpRequest* request) {
    std::string_view path = request->Url();
    // The query string is cut off first, so "?x=1" cannot become part of the key or the file name.
    path = path.substr(0, path.find('?'));
    if (const WebQueue* queue = FindWebQueue(path, false)) {
        // The key is what follows the last '_': "download_job_Out.db_20-5" gives "20-5".
        const std::string key(path.substr(path.rfind('_') + 1));
        std::unique_ptr<QueueRecord> copy = (queues_.*queue->table).FindCopy(key.c_str());
        if (!copy) return zkf::HTTP_NOT_HANDLED;  // ends as a 404, never as an empty success
        // The run-time bytes hold a live pointer; they mean nothing outside this process.
        copy->ClearLiveBytes();
        SetContentType("application/octet-stream", "attachment");
        // The body is the record's raw bytes, sizeof(QueueRecord) of them, sent as an attachment.
        SetBody(copy.get(), sizeof(QueueRecord));
        return zkf::HTTP_REPLY;
    }

    // A job file path such as "/download_job/2_data_f.index" leaves "2_data_f.index": disk 2,
    // folder "data", file "f.index".
    const std::string_view last = path.substr(path.rfind('/') + 1);
    // disk digit, '_', folder, '_', file
    if (last.size() < 4 || last[0] < '0' || last[0] > '9' || last[1] != '_') return zkf::HTTP_NOT_HANDLED;
    const int disk = last[0] - '0';
    const size_t folderEnd = last.find('_', 2);
    // A folder name of more than 31 characters is refused; an empty one fails IsJobFolder below.
    if (folderEnd == std::string_view::npos || folderEnd - 2 > 31) return zkf::HTTP_NOT_HANDLED;
    const std::string folder(last.substr(2, folderEnd - 2));
    const std::string file(last.substr(folderEnd + 1));
    // The disk must be below kMaxDisks and its Letter must not be 0.
    if (disk >= DiskArray::kMaxDisks || array_.Letter(disk) == 0) return zkf::HTTP_NOT_HANDLED;
    if (!IsJobFolder(folder) || !IsJobFileName(file)) return zkf::HTTP_NOT_HANDLED;
    const std::string full = array_.MemberPath(disk, folder.c_str(), file);
    // An empty path from MemberPath means the file is not served.
    if (full.empty()) return zkf::HTTP_NOT_HANDLED;
    // The saved name puts disk and folder after the file name, e.g. "f.index+2_data", so files of
    // the same name from different members get distinct names.
    const std::string downloadName = file + "+" + std::to_string(disk) + "_" + folder;
    SetFileReply(full.c_str(), downloadName.c_str());
    return zkf::HTTP_REPLY;
}

// ---- registration ----

ApplicationWebResources::ApplicationWebResources(const DiskArray& array, QueueTables& queues, const char* version,
                                                 VolumeSpaceQuery space)
    : info_(array, queues, version, std::move(space)), dbase_(array, queues), download_(array, queues) {}

ApplicationWebResources::~ApplicationWebResources() = default;

void RegisterApplicationWebResources(const DiskArray& array, QueueTables& queues, const char* version) {
    static std::once_flag once;
    // call_once runs the constructor only on the first call, even when threads race; every later
    // call does nothing, whatever its arguments.
    std::call_once(once, [&] { new ApplicationWebResources(array, queues, version); });  // lives to the end
}

}  // namespace jx
