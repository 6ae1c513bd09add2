#pragma once
// The parameter page and list, setting one parameter, the backup download, and the restore of
// chosen sections of an uploaded backup followed by a restart.
#include <condition_variable>
#include <mutex>

#include "framework/http/framework_resources/FrameworkWebContext.h"
#include "framework/http/resources/ZKFhttpresource.h"
#include "platform/os/Thread.h"

namespace zkf {

class ZKF_HTTP_Parameters : public ZKFhttpresource {
public:
    ZKF_HTTP_Parameters();
    HttpResult HandleRequest(HttpRequest* request) override;
};

class ZKF_HTTP_Parameters_List : public ZKFhttpresource {
public:
    explicit ZKF_HTTP_Parameters_List(const FrameworkWebContext& context);
    HttpResult HandleRequest(HttpRequest* request) override;

private:
    const FrameworkWebContext& context_;
};

class ZKF_HTTP_Parameters_BackupInfo : public ZKFhttpresource {
public:
    explicit ZKF_HTTP_Parameters_BackupInfo(const FrameworkWebContext& context);
    HttpResult HandleRequest(HttpRequest* request) override;

private:
    const FrameworkWebContext& context_;
};

class ZKF_HTTP_Parameters_Backup : public ZKFhttpresource {
public:
    explicit ZKF_HTTP_Parameters_Backup(const FrameworkWebContext& context);
    HttpResult HandleRequest(HttpRequest* request) override;

private:
    const FrameworkWebContext& context_;
};

class ZKF_HTTP_Parameters_Set : public ZKFhttpresource {
public:
    explicit ZKF_HTTP_Parameters_Set(const FrameworkWebContext& context);
    HttpResult HandleRequest(HttpRequest* request) override;
    bool ChangesState(const HttpRequest&) const override { return true; }

private:
    const FrameworkWebContext& context_;
};

class ZKF_HTTP_Parameters_RestoreSelection : public ZKFhttpresource {
public:
    // Uploads left behind by a form never submitted are removed after this long.
    static constexpr int kStaleUploadSeconds = 3600;

    explicit ZKF_HTTP_Parameters_RestoreSelection(const FrameworkWebContext& context);
    HttpResult HandleRequest(HttpRequest* request) override;
    bool ChangesState(const HttpRequest&) const override { return true; }
    bool TakesBody() const override { return true; }  // the uploaded backup

private:
    void RemoveStaleUploads();
    const FrameworkWebContext& context_;
};

class ZKF_HTTP_Parameters_Restore : public ZKFhttpresource {
public:
    // Between a successful restore and the restart, so the reply reaches the browser.
    static constexpr int kRestartDelayMs = 2500;
    static constexpr size_t kSelectionFlags = 1024;

    explicit ZKF_HTTP_Parameters_Restore(const FrameworkWebContext& context);
    ~ZKF_HTTP_Parameters_Restore() override;
    HttpResult HandleRequest(HttpRequest* request) override;
    bool TakesBody() const override { return true; }  // the sections chosen, as a form
    bool ChangesState(const HttpRequest&) const override { return true; }
    // Cancels a restart still waiting for its delay and joins its thread; no restart is
    // scheduled after it.
    void StopRestart();

    // The names the selection page stores: digits and ".bkfile".
    static bool IsUploadName(std::string_view name);

private:
    void ScheduleRestart();

    const FrameworkWebContext& context_;
    std::mutex restartMutex_;
    std::condition_variable restartCv_;
    bool cancelled_ = false;      // under restartMutex_
    plat::Thread restartThread_;  // under restartMutex_
};

}  // namespace zkf
