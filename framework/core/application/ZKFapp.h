#pragma once
// The framework's application object: one per program, reached through TheApp(). It runs
// the start-up sequence, hands control to the application's Main hook and ends the process
// with the hook's result after stopping the log and saving the parameters.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/InstanceLock.h"
#include "platform/os/Thread.h"

namespace zkf {

struct FormattedError;

// The process's command line: argv for the restart, and the arguments joined by single
// blanks (program path first) for the framework's substring options.
struct CommandLine {
    std::vector<std::string> argv;
    std::string text;

    static CommandLine From(int argc, const char* const* argv);
    // A plain substring search of the whole text: "-run_once" inside a longer argument counts.
    bool Has(const char* option) const;
};

// Who is logged in on the panel or the web; copied in and out whole under a lock.
struct CurrentOperator {
    char name[31] = {};
    uint8_t accessLevel = 0;    // 0 = nobody
    uint8_t webLogin = 0;       // 0 panel, 1 web
    int64_t loginTime = 0;      // seconds since 1970
    uint8_t logoutWarning = 0;  // the login is about to end for lack of touches on the panel
};

class ZKFapp {
public:
    static constexpr int kInfoLineCount = 64;
    static constexpr size_t kInfoLineSize = 64;
    static constexpr int kExitRestart = -1;
    static constexpr int kExitDelayed = 1;

    ZKFapp();
    virtual ~ZKFapp();
    ZKFapp(const ZKFapp&) = delete;
    ZKFapp& operator=(const ZKFapp&) = delete;

    // ---- Hooks, in slot order ----
    virtual int Main();  // the process exit code
    virtual void ServiceThread() {}
    virtual void RegisterParameters() {}
    virtual bool FilterError(FormattedError*) { return true; }
    // Backup hooks (ZKFappBackup.cpp): the image to download (empty = none), its file name,
    // and a restore from an uploaded file (selection flags per entry, may be null).
    virtual std::vector<uint8_t> CreateBackupImage();
    virtual void GetBackupFileName(std::string& name, std::string& extension);
    virtual bool RestoreBackup(const std::string& file, const uint8_t* selection, size_t selectionLength,
                               std::string& message);

    // The start-up sequence; the process ends inside it.
    [[noreturn]] void InitInstance(const CommandLine& commandLine);

    // Stops a thread started beside the application (the signal watcher) at the end, before
    // the parameters' last save; called in the order given.
    void StopAtEnd(std::function<void()> stop) { stopAtEnd_.push_back(std::move(stop)); }

    // Called once by the panel's run after its window exists and before its loop.
    void StartServices();

    // Posts WM_ZKF_COMMAND to the panel's window; any thread. False when nobody owns the
    // window's queue.
    bool PostToMainWindow(intptr_t wParam, intptr_t lParam);

    // Machine-information lines "key: value"; cut to 63 characters, a 65th key is ignored.
    void SetInfoLine(const char* key, const char* value);
    std::vector<std::string> InfoLines() const;

    CurrentOperator GetCurrentOperator() const;
    void SetCurrentOperator(const CurrentOperator& op);

    const CommandLine& GetCommandLine() const { return commandLine_; }
    const char* ApplicationName() const { return applicationName_; }

    // Framework flags from the command line.
    uint8_t noAuto = 0;             // "-no_auto"
    uint8_t debugAuto = 0;          // "-debug_auto"
    uint8_t checkLocalization = 0;  // "-check_localization"

    // Mirrored values of the framework parameters (StartServices declares them).
    int16_t adminsLogoutTimer = 10;
    // "ZKF.AdminsLogoutTimer" as it stands now (a change on the web counts at once); any thread.
    int AdminsLogoutMinutes() const;
    uint8_t disableHTTPAuthentication = 0;
    uint8_t disableXMLauthentication = 1;

protected:
    // Steps 1 to 13 of the start-up: Main's result, or kEndAtOnce for a second copy given
    // "-run_once".
    static constexpr int kEndAtOnce = 0x7fffffff;
    int RunStartup(const CommandLine& commandLine);
    // Steps 14 and 15: save the parameters, stop the log, then restart, wait or end.
    [[noreturn]] void EndProcess(int result);
    // Waits for the ServiceThread hook to return; the application asks it to stop first.
    void JoinServiceThread() { serviceThread_.Join(); }

private:
    void InstallFonts();
    void CommitInstalledFont(const std::string& path);

    // ---- Start-up steps that their own parts fill (ZKFappSteps.cpp), one call each ----
    void LoadAccountsStep();
    void LoadLanguagesStep();
    void RegisterFrameworkMessagesStep();
    void RegisterDriveErrorsStep();
    void DeclareFrameworkParametersStep();
    void SaveParametersStep();

    CommandLine commandLine_;
    plat::InstanceLock instanceLock_;
    mutable std::mutex infoMutex_;
    char infoLines_[kInfoLineCount][kInfoLineSize] = {};
    char applicationName_[32] = {};
    mutable std::mutex operatorMutex_;
    CurrentOperator operator_;
    std::atomic<bool> servicesStarted_{false};
    plat::Thread serviceThread_;
    std::vector<std::function<void()>> stopAtEnd_;
};

// The application object, set by its constructor; null until one exists.
ZKFapp* TheApp();

}  // namespace zkf
