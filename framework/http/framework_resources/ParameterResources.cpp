/*
 * Serves the parameters page, the JSON list of every parameter, the backup name and backup
 * download, and setting one parameter over the web. It also runs the two-step restore. The first
 * request parses an uploaded backup, stores it under a numeric ".bkfile" name and prints a form of
 * checkboxes built from its entries. The form posts back that name and the chosen entry indexes,
 * and the second request restores them and deletes the file. On success a delayed restart runs on
 * its own thread, which StopRestart cancels and joins. A null log or parms in the context falls
 * back to the globals.
 */
#include "framework/http/framework_resources/ParameterResources.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/application/ZKFapp.h"
#include "framework/core/backup/ParameterBackup.h"
#include "framework/core/log/ZKFlog.h"
#include "framework/core/parameters/ZKFparms.h"
#include "framework/core/util/TimeText.h"
#include "framework/http/page/HttpEscape.h"
#include "framework/http/page/PageToken.h"
#include "framework/http/replies/HttpReplies.h"
#include "framework/http/request/HttpRequest.h"
#include "platform/os/FileOps.h"

namespace zkf {

namespace {

// A section of one file gives the form one checkbox, not a list of them.
const char kCheckAllScript[] =
    "function checkAll(toggle, field)\r\n{\r\n    if (!field) return;\r\n"
    "    if (field.length === undefined) field = [field];\r\n"
    "    for (var i = 0; i < field.length; i++)\r\n\t     field[i].checked = toggle.checked;\r\n}\r\n";

// The restored entries' labels, one a line, as an HTML list.
std::string RestoredList(const std::string& lines) {
    // Splits at each '\n' and HTML-escapes each label after removing brackets. "a\nb" becomes
    // <ul><li>a</li><li>b</li></ul>. The loop runs while start <= size, so a trailing newline, or
    // an empty input, gives one empty item.
    std::string html = "<ul>";
    size_t start = 0;
    while (start <= lines.size()) {
        // When no '\n' is left, find returns npos and min turns it into the end of the text.
        const size_t end = std::min(lines.find('\n', start), lines.size());
        html += "<li>" + HtmlEscape(WithoutBrackets(lines.substr(start, end - start))) + "</li>";
        start = end + 1;
    }
    return html + "</ul>";
}

ZKFparms& ParmsOf(const FrameworkWebContext& context) {
    return context.parms ? *context.parms : TheParms();
}

ZKFlog& LogOf(const FrameworkWebContext& context) {
    return context.log ? *context.log : TheLog();
}

std::string InFolder(const std::string& folder, const std::string& name) {
    // With an empty folder the name stays relative to the working directory; folder "up" and
    // "1.bkfile" give "up/1.bkfile".
    return folder.empty() ? name : folder + "/" + name;
}

void BackupName(const FrameworkWebContext& context, std::string& name, std::string& extension) {
    if (context.app)
        context.app->GetBackupFileName(name, extension);
    else
        ParameterBackup::GetBackupFileName(name, extension);
}

}  // namespace

// ---- page and list ----

ZKF_HTTP_Parameters::ZKF_HTTP_Parameters() {
    SetPath("/parameters", 0, true);
}

HttpResult ZKF_HTTP_Parameters::HandleRequest(HttpRequest* request) {
    const std::optional<std::string> stored = LoadHttpFile("parms.html");
    // The stored page goes through WithPageTokenMeta with the requesting user; a missing
    // parms.html gives an empty body.
    const std::string page = stored ? WithPageTokenMeta(*stored, request->User()) : "";
    SetContentType("text/html");
    SetBody(page.data(), page.size());
    return HTTP_REPLY;
}

ZKF_HTTP_Parameters_List::ZKF_HTTP_Parameters_List(const FrameworkWebContext& context) : context_(context) {
    SetPath("/json/parms", 0, true);
}

HttpResult ZKF_HTTP_Parameters_List::HandleRequest(HttpRequest*) {
    ZKFparms& parms = ParmsOf(context_);
    JsonBegin();
    // The "unsaved" flag is written only while a save is pending, before the array.
    if (parms.SavePending()) JsonInt("unsaved", 1);
    JsonArray("parms");
    std::string text;
    bool separator = false;
    // Walks indexes from 0 until ByIndex returns null, and joins each parameter's Describe text
    // with commas.
    for (size_t i = 0;; ++i) {
        ZKFparm* parm = parms.ByIndex(i);
        if (!parm) break;
        // Cleared each round, so the reused buffer holds only the current parameter's text.
        text.clear();
        parm->Describe(text);
        if (separator) Append(",\r\n");
        Append(text);
        separator = true;
    }
    JsonArray(nullptr);
    JsonEnd();
    return HTTP_REPLY;
}

// ---- backup ----

ZKF_HTTP_Parameters_BackupInfo::ZKF_HTTP_Parameters_BackupInfo(const FrameworkWebContext& context) : context_(context) {
    SetPath("/json/backupname", 0, true);
}

HttpResult ZKF_HTTP_Parameters_BackupInfo::HandleRequest(HttpRequest*) {
    std::string name, extension;
    BackupName(context_, name, extension);
    std::string full = name + extension;
    // Cuts name plus extension at its last comma, so "Line3.bk,2" is sent as "Line3.bk". The
    // extension is sent as it is, without encoding.
    const size_t comma = full.rfind(',');
    if (comma != std::string::npos) full.resize(comma);
    JsonBegin();
    JsonString("name", "%s", PercentEncode(full).c_str());
    JsonString("extension", "%s", extension.c_str());
    JsonEnd();
    return HTTP_REPLY;
}

ZKF_HTTP_Parameters_Backup::ZKF_HTTP_Parameters_Backup(const FrameworkWebContext& context) : context_(context) {
    SetPath("/Backup-*", 0, true);
}

HttpResult ZKF_HTTP_Parameters_Backup::HandleRequest(HttpRequest*) {
    // Without an app the download has an empty body.
    const std::vector<uint8_t> image = context_.app ? context_.app->CreateBackupImage() : std::vector<uint8_t>{};
    SetContentType("application/octet-stream");
    SetBody(image.data(), image.size());
    return HTTP_REPLY;
}

// ---- set one parameter ----

ZKF_HTTP_Parameters_Set::ZKF_HTTP_Parameters_Set(const FrameworkWebContext& context) : context_(context) {
    SetPath("/set_parm?*", 4, true);
}

HttpResult ZKF_HTTP_Parameters_Set::HandleRequest(HttpRequest* request) {
    // Only the first name/value pair counts; a request without pairs is not handled here.
    if (request->PairCount() == 0) return HTTP_NOT_HANDLED;
    const HttpPair& pair = request->Pair(0);
    const char* name = pair.name ? pair.name : "";
    const char* value = pair.value ? pair.value : "";
    ZKFparms& parms = ParmsOf(context_);
    ZKFparm& parm = parms.Find(name);
    // The texts before and after the change feed the log line, so a refused value logs the value
    // that was kept.
    const std::string before = parm.FormatText(true);
    const bool accepted = parm.SetText(value, true);
    const std::string after = parm.FormatText(true);
    // A refused value is logged as refused, never as a change that did not happen.
    if (accepted)
        LogOf(context_).Write(0, "%s changed from %s to %s", name, before.c_str(), after.c_str());
    else
        LogOf(context_).Write(0, "%s: value '%s' refused, kept %s", name, value, after.c_str());
    if (accepted && context_.parameterChanged) context_.parameterChanged();
    // Saved now, so the reply can tell a change that is not on disk yet (the saver keeps trying).
    if (accepted) parms.SaveModified(false);
    std::string description;
    parm.Describe(description);
    // Adds the flag just before the closing brace. A description ending in "1}" becomes
    // "1,\r\n\"unsaved\": true\r\n}".
    if (parms.SavePending() && description.ends_with("}"))
        description.insert(description.size() - 1, ",\r\n\"unsaved\": true\r\n");
    SetContentType("application/json");
    SetBody(description.data(), description.size());
    return HTTP_REPLY;
}

// ---- restore: upload and section form ----

ZKF_HTTP_Parameters_RestoreSelection::ZKF_HTTP_Parameters_RestoreSelection(const FrameworkWebContext& context)
    : context_(context) {
    SetPath("/restore_selection", 4, true);
}

void ZKF_HTTP_Parameters_RestoreSelection::RemoveStaleUploads() {
    // Runs on every request for the selection page. It deletes only names that pass IsUploadName
    // and whose modification time is older than kStaleUploadSeconds. A file that stat cannot read
    // stays.
    const std::string folder = context_.uploadFolder.empty() ? "." : context_.uploadFolder;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    const time_t now = std::time(nullptr);
    while (dirent* entry = readdir(dir)) {
        if (!ZKF_HTTP_Parameters_Restore::IsUploadName(entry->d_name)) continue;
        const std::string path = folder + "/" + entry->d_name;
        struct stat info {};
        if (stat(path.c_str(), &info) == 0 && now - info.st_mtime > kStaleUploadSeconds) unlink(path.c_str());
    }
    closedir(dir);
}

HttpResult ZKF_HTTP_Parameters_RestoreSelection::HandleRequest(HttpRequest* request) {
    SetScript(kCheckAllScript);
    SetTitle("Restore from backup");
    RemoveStaleUploads();

    // ReadBackupMemory can overwrite this message with its own error, so the message shown matches
    // the reason the upload failed.
    std::string message = request->MultipartIncomplete()
                              ? "The upload arrived incomplete or malformed; nothing was stored. Upload it again."
                              : "No backup file was uploaded.";
    std::unique_ptr<BackupListing> listing;
    // Only a non-empty part is parsed; otherwise listing stays null and the error page follows.
    if (request->MultipartPart() && request->MultipartPartLength() > 0)
        listing = ParameterBackup::ReadBackupMemory(request->MultipartPart(), size_t(request->MultipartPartLength()),
                                                    message);
    // Only a readable backup is stored; a name is never reused, so two uploads in one second
    // keep their own files.
    std::string stored;
    bool storeFailed = false;
    if (listing) {
        storeFailed = true;
        // Starts at the current second and tries up to 1000 names. An existing N.bkfile moves on
        // to N+1.bkfile. The first free name is written once, and a failed write ends the loop
        // with storeFailed still true.
        for (long n = long(std::time(nullptr)), tries = 0; tries < 1000; ++n, ++tries) {
            const std::string name = std::to_string(n) + ".bkfile";
            const std::string path = InFolder(context_.uploadFolder, name);
            if (access(path.c_str(), F_OK) == 0) continue;
            if (plat::WriteFileDurably(path, request->MultipartPart(), uint64_t(request->MultipartPartLength()))) {
                stored = name;
                storeFailed = false;
            }
            break;
        }
    }

    HtmlBody("root", "fluid");
    if (!listing || storeFailed) {
        HtmlNavbar("Restore from backup", "open");
        HtmlNavbar(nullptr);
        if (storeFailed)
            HtmlAlert("danger", "Restore error!", "Cannot create storage file.");
        else
            HtmlAlert("danger", "Restore error!", HtmlEscape(WithoutBrackets(message)).c_str());
        HtmlBody(nullptr);
        EndHtml();
        return HTTP_REPLY;
    }

    const std::string title =
        HtmlEscape(listing->Title()) + " " + FormatTime(kTimeDate | kTimeClock, listing->Header().created, 0, false);
    const std::string navbar = "Restore from backup: " + title;
    HtmlNavbar(navbar.c_str(), "open");
    Printf(
        "<input type=\"button\" class=\"form-control btn-default\" name=\"Restore\" value=\"Restore\" "
        "onClick=\"document.restore.submit()\">");
    HtmlNavbar(nullptr);
    Printf(
        "<form name=\"restore\" action=\"restore\" method=\"POST\">\r\n<div class=\"row\"><div "
        "class=\"col-xs-4\">\r\n");
    int section = 0;
    bool panelOpen = false;
    // An entry starting with '[' that contains TITLE opens a panel. Its header checkbox toggles
    // every section_N box below it. COLUMN closes any panel and starts a new column. Other '['
    // entries print nothing. Entries before the first TITLE get section_0 and no panel.
    for (size_t i = 0; i < listing->Count(); ++i) {
        const std::string path = listing->Path(i);
        const std::string label = HtmlEscape(WithoutBrackets(listing->Label(i)));
        if (path.empty()) continue;
        if (path[0] == '[' && path.find("TITLE") != std::string::npos) {
            if (panelOpen) Printf("</div>\r\n");
            if (panelOpen) HtmlPanel(nullptr);
            ++section;
            Printf(
                "<div class=\"panel panel-default\">\r\n<div class=\"panel-heading\"><input type=\"checkbox\" "
                "name=\"toggle_%d\" onClick=\"checkAll(this, document.restore.elements['section_%d'])\">&nbsp;%s</div>"
                "\r\n<div class=\"panel-body\">\r\n",
                section, section, label.c_str());
            panelOpen = true;
        } else if (path[0] == '[' && path.find("COLUMN") != std::string::npos) {
            if (panelOpen) Printf("</div>\r\n");
            if (panelOpen) HtmlPanel(nullptr);
            panelOpen = false;
            Printf("</div><div class=\"col-xs-4\">\r\n");
        } else if (path[0] != '[' && !ParameterBackup::IsProtectedPath(ParameterBackup::SafeRelativePath(path)) &&
                   path.find("admins.dat") == std::string::npos) {
            // The checkbox value is the entry's index in the listing, which the restore turns into
            // selection[index]. The section number only groups the boxes for checkAll.
            Printf(
                "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;<input type=\"checkbox\" name=\"section_%d\" "
                "value=\"%zu\">&nbsp;%s<br>\r\n",
                section, i, label.c_str());
        }
    }
    if (panelOpen) {
        Printf("</div>\r\n");
        HtmlPanel(nullptr);
    }
    // The hidden field carries the stored file name to the restore request, and the page token
    // input goes with it.
    Printf("</div></div>\r\n<input type=\"hidden\" name=\"restore_path\" value=\"%s\">\r\n%s\r\n</form>\r\n",
           HtmlEscape(stored).c_str(), PageTokenInput(request->User()).c_str());
    HtmlBody(nullptr);
    EndHtml();
    return HTTP_REPLY;
}

// ---- restore ----

ZKF_HTTP_Parameters_Restore::ZKF_HTTP_Parameters_Restore(const FrameworkWebContext& context) : context_(context) {
    SetPath("/restore", 4, true);
}

ZKF_HTTP_Parameters_Restore::~ZKF_HTTP_Parameters_Restore() {
    // Joins any waiting restart thread, so the thread never outlives the resource.
    StopRestart();
}

void ZKF_HTTP_Parameters_Restore::StopRestart() {
    plat::Thread thread;
    {
        std::lock_guard lock(restartMutex_);
        // cancelled_ stays true, so any later ScheduleRestart does nothing.
        cancelled_ = true;
        // The thread is moved out and joined after the lock is released. The waiting thread needs
        // restartMutex_ to wake, so joining while holding it would never return.
        thread = std::move(restartThread_);
    }
    restartCv_.notify_all();
    thread.Join();
}

bool ZKF_HTTP_Parameters_Restore::IsUploadName(std::string_view name) {
    constexpr std::string_view kSuffix = ".bkfile";
    // Requires at least one character before ".bkfile" and at most 32 bytes in all; every
    // character before the suffix must be a digit. "1234.bkfile" passes, while ".bkfile" and
    // "../1.bkfile" fail.
    if (name.size() <= kSuffix.size() || name.size() > 32 || !name.ends_with(kSuffix)) return false;
    for (char c : name.substr(0, name.size() - kSuffix.size()))
        if (c < '0' || c > '9') return false;
    return true;
}

void ZKF_HTTP_Parameters_Restore::ScheduleRestart() {
    std::lock_guard lock(restartMutex_);
    // Without a restart callback, after cancellation, or while a thread exists, nothing is
    // scheduled, so at most one restart thread runs.
    if (!context_.restart || cancelled_ || restartThread_.Joinable()) return;
    restartThread_ = plat::Thread("WebRestart", [this] {
        std::unique_lock lock(restartMutex_);
        // wait_for returns true when cancelled_ became true within kRestartDelayMs; the thread
        // then ends without restarting.
        if (restartCv_.wait_for(lock, std::chrono::milliseconds(kRestartDelayMs), [this] { return cancelled_; }))
            return;
        // The callback runs without restartMutex_ held, the mutex that StopRestart and
        // ScheduleRestart take.
        lock.unlock();
        context_.restart();
    });
}

HttpResult ZKF_HTTP_Parameters_Restore::HandleRequest(HttpRequest* request) {
    std::string file;
    std::vector<uint8_t> selection(kSelectionFlags, 0);
    for (int i = 0; i < request->PairCount(); ++i) {
        const HttpPair& pair = request->Pair(i);
        if (!pair.name || !pair.value) continue;
        // Any name containing "restore_path" matches, and the last such pair wins.
        if (std::strstr(pair.name, "restore_path")) file = pair.value;
        // The index is taken from the value, not from the name. "12" sets selection[12]. Values
        // such as "12x", "-1" or anything from kSelectionFlags up are ignored.
        if (std::strstr(pair.name, "section_")) {
            char* end = nullptr;
            const long index = std::strtol(pair.value, &end, 10);
            if (end != pair.value && *end == '\0' && index >= 0 && index < long(kSelectionFlags))
                selection[size_t(index)] = 1;
        }
    }

    bool restored = false;
    std::string message;
    // Only an upload this server stored may be read and then deleted.
    const std::string path = InFolder(context_.uploadFolder, file);
    // Only a bare numeric ".bkfile" name that can still be read is accepted, so a name with a
    // folder in it never reaches the restore.
    if (!IsUploadName(file) || access(path.c_str(), R_OK) != 0) {
        message = "The uploaded backup is no longer available; upload it again.";
    } else {
        restored = context_.app ? context_.app->RestoreBackup(path, selection.data(), selection.size(), message)
                                : ParameterBackup::RestoreBackup(path, selection.data(), selection.size(), message);
        // The upload is deleted after any restore attempt, whether or not it succeeded.
        unlink(path.c_str());
    }
    LogOf(context_).Write(0, "Web restore from %s by %s: %s", file.c_str(), request->User(),
                          restored ? "done" : message.c_str());

    SetTitle("Restore from backup");
    HtmlBody("root", "fluid");
    if (restored) {
        // On success, message holds the restored labels one per line, and RestoredList turns them
        // into a list.
        HtmlAlert("success", "Restore completed succesfully.",
                  ("Restored:" + RestoredList(message) + "Restarting...").c_str());
        // Scheduled after the reply is built; the thread's delay gives the reply time to go out.
        ScheduleRestart();
    } else {
        HtmlAlert("danger", "Restore failed!", HtmlEscape(WithoutBrackets(message)).c_str());
    }
    HtmlBody(nullptr);
    EndHtml();
    return HTTP_REPLY;
}

}  // namespace zkf
