/*
 * Runs the application object's life from start-up to process end. RunStartup records the command
 * line, takes the instance lock, enters the program folder and runs the framework's load steps in
 * a fixed order before calling the Main hook. InitInstance passes Main's result to EndProcess,
 * which runs the StopAtEnd callbacks, saves parameters, stops the log and then restarts, waits or
 * exits. The same object also holds state for other threads: information lines and the current
 * operator, each behind its own mutex, and a once-only start of the service thread.
 */
#include "framework/core/application/ZKFapp.h"

#include <string.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "framework/core/log/ZKFlog.h"
#include "framework/core/parameters/ZKFparms.h"
#include "platform/os/FileList.h"
#include "platform/os/FileOps.h"
#include "platform/os/PostQueue.h"
#include "platform/os/Process.h"
#include "platform/os/ProgramPath.h"
#include "platform/os/SystemSettings.h"

namespace zkf {

namespace {

// Set by the constructor and cleared by the destructor of that same object; TheApp reads it from
// any thread.
std::atomic<ZKFapp*> gApp{nullptr};

// Copies at most size-1 bytes, never ending inside a UTF-8 sequence.
void CopyCut(char* dst, size_t size, const std::string& src) {
    size_t n = src.size();
    if (n >= size) {
        // When cut, n steps back over UTF-8 continuation bytes. For size 64 with a two-byte
        // character at bytes 62 and 63, src[63] is a continuation byte, so n falls to 62 and the
        // partial character is dropped.
        n = size - 1;
        while (n > 0 && (static_cast<unsigned char>(src[n]) & 0xC0) == 0x80) --n;
    }
    memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

}  // namespace

ZKFapp* TheApp() {
    return gApp.load();
}

CommandLine CommandLine::From(int argc, const char* const* argv) {
    CommandLine cl;
    for (int i = 0; i < argc; ++i) {
        // A null argument becomes an empty string, so argv and text keep one item per argument.
        cl.argv.emplace_back(argv[i] ? argv[i] : "");
        if (i) cl.text += ' ';
        cl.text += cl.argv.back();
    }
    return cl;
}

bool CommandLine::Has(const char* option) const {
    return text.find(option) != std::string::npos;
}

ZKFapp::ZKFapp() {
    gApp = this;
}

ZKFapp::~ZKFapp() {
    ZKFapp* self = this;
    // Clears the global only if it still points to this object, leaving a newer application's
    // pointer untouched.
    gApp.compare_exchange_strong(self, nullptr);
    serviceThread_.Join();
}

int ZKFapp::Main() {
    return 0;
}

void ZKFapp::InitInstance(const CommandLine& commandLine) {
    const int result = RunStartup(commandLine);
    // A second copy leaves at once through _exit(0), without saving parameters or stopping the
    // log.
    if (result == kEndAtOnce) _exit(0);
    EndProcess(result);
}

int ZKFapp::RunStartup(const CommandLine& commandLine) {
    commandLine_ = commandLine;
    // This first information line also sets the log's version, since the line table is still
    // empty.
    SetInfoLine("VA Zudeduzov", "1.64");
    // The screen saver stays off: the display back end never enables it.
    const std::string path = plat::ProgramPath();
    // The lock is taken before the "-run_once" test, because that test depends on another copy
    // owning it.
    const bool owner = instanceLock_.Acquire(plat::InstanceLock::NameForPath(path));
    if (!owner && commandLine.Has("-run_once")) return kEndAtOnce;
    noAuto = commandLine.Has("-no_auto");
    debugAuto = commandLine.Has("-debug_auto");
    // The later steps open relative files such as "admins.dat" and "Languages.csv", so the program
    // folder must be current first.
    if (!plat::ChangeDirectory(plat::ProgramFolder()))
        TheLog().Write(0, "Cannot enter the program folder %s", plat::ProgramFolder().c_str());
    if (plat::EmbeddedEdition()) InstallFonts();
    // Linux needs no network start-up.
    checkLocalization = commandLine.Has("-check_localization");
    LoadAccountsStep();
    LoadLanguagesStep();
    RegisterFrameworkMessagesStep();
    RegisterDriveErrorsStep();
    return Main();
}

void ZKFapp::EndProcess(int result) {
    for (auto& stop : stopAtEnd_) stop();
    // Saved first, so the save's own lines reach the file before the log stops.
    SaveParametersStep();
    TheLog().Stop();
    if (result == kExitRestart) {
        // The lock goes before the new copy looks for it, or a "-run_once" copy would end.
        instanceLock_.Release();
        plat::ReplaceProcess(plat::ProgramPath(), commandLine_.argv);
        // ReplaceProcess returns only on failure; -1 passed to _exit leaves the exit status 255.
        _exit(kExitRestart);  // the exec failed
    }
    if (result == kExitDelayed) std::this_thread::sleep_for(std::chrono::seconds(5));
    _exit(result);
}

void ZKFapp::InstallFonts() {
    const std::string folder = plat::SystemFontFolder();
    int copied = 0;
    for (const auto& font : plat::ListMatchingFiles("Fonts/*")) {
        // MakeFolders is tried before each font until one is copied, and it stops the installation
        // on failure.
        if (copied == 0 && !plat::MakeFolders(folder)) {
            TheLog().Write(0, "Cannot create the font folder %s", folder.c_str());
            return;
        }
        const std::string target = folder + "/" + font.name;
        // A font that cannot be copied is skipped without a log line.
        if (!plat::CopyFileExclusive("Fonts/" + font.name, target)) continue;
        CommitInstalledFont(target);
        TheLog().Write(0, "Font installed: %s", font.name.c_str());
        ++copied;
    }
    // Fonts are read from their files, so no restart is needed.
    if (copied) TheLog().Write(0, "%d fonts installed in %s", copied, folder.c_str());
}

void ZKFapp::StartServices() {
    // The exchange makes a second call return at once.
    if (servicesStarted_.exchange(true)) return;
    // Framework parameters are declared before the application's RegisterParameters hook and
    // before the service thread starts.
    DeclareFrameworkParametersStep();
    RegisterParameters();
    serviceThread_ = plat::Thread("jx-service", [this] { ServiceThread(); });
}

bool ZKFapp::PostToMainWindow(intptr_t wParam, intptr_t lParam) {
    return plat::MainPostQueue().Post({plat::WM_ZKF_COMMAND, wParam, lParam});
}

void ZKFapp::SetInfoLine(const char* key, const char* value) {
    key = key ? key : "";
    value = value ? value : "";
    bool full = false;
    {
        std::lock_guard lock(infoMutex_);
        if (infoLines_[0][0] == '\0') TheLog().SetVersion(value);
        const size_t keyLength = strlen(key);
        int i = 0;
        while (i < kInfoLineCount && infoLines_[i][0] && strncmp(infoLines_[i], key, keyLength) != 0) ++i;
        if (i == kInfoLineCount)
            full = true;
        else
            CopyCut(infoLines_[i], kInfoLineSize, std::string(key) + ": " + value);
    }
    // Logged after the lock is released.
    if (full) TheLog().Write(0, "Information lines full, \"%s\" ignored", key);
}

std::vector<std::string> ZKFapp::InfoLines() const {
    std::lock_guard lock(infoMutex_);
    std::vector<std::string> lines;
    // Lines are read up to the first empty slot, since slots fill in order.
    for (int i = 0; i < kInfoLineCount && infoLines_[i][0]; ++i) lines.emplace_back(infoLines_[i]);
    return lines;
}

int ZKFapp::AdminsLogoutMinutes() const {
    // Read through the parameter, whose value is atomic: the web thread writes the bound field.
    const int minutes = int(ZKFparms::Current().Find("ZKF.AdminsLogoutTimer").Value());
    // A value below 1 falls back to 10 minutes.
    return minutes >= 1 ? minutes : 10;
}

CurrentOperator ZKFapp::GetCurrentOperator() const {
    std::lock_guard lock(operatorMutex_);
    return operator_;
}

void ZKFapp::SetCurrentOperator(const CurrentOperator& op) {
    std::lock_guard lock(operatorMutex_);
    operator_ = op;
    // Forces termination even if the copied name filled every byte.
    operator_.name[sizeof operator_.name - 1] = '\0';
}

}  // namespace zkf
