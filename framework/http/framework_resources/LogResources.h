#pragma once
// The frame page, the machine-information page, the activity-log viewer, the live log feed and
// the download of the log folder as a zip archive.
#include "framework/http/framework_resources/FrameworkWebContext.h"
#include "framework/http/resources/ZKFhttpresource.h"

namespace zkf {

class ZKF_HTTP_Root : public ZKFhttpresource {
public:
    ZKF_HTTP_Root();
    HttpResult HandleRequest(HttpRequest* request) override;
};

class ZKF_HTTP_MachineInfo : public ZKFhttpresource {
public:
    explicit ZKF_HTTP_MachineInfo(const FrameworkWebContext& context);
    HttpResult HandleRequest(HttpRequest* request) override;

private:
    const FrameworkWebContext& context_;
};

class ZKF_HTTP_Log_Activity : public ZKFhttpresource {
public:
    explicit ZKF_HTTP_Log_Activity(const FrameworkWebContext& context);
    HttpResult HandleRequest(HttpRequest* request) override;

    // A log file name the viewer may open: a plain name in the log folder, nothing that could
    // leave it.
    static bool IsPlainFileName(std::string_view name);

private:
    void DebugWindowsMenu();
    void ErrorRows();
    void HistoryRows();
    void StoredRows(const std::string& file, int highlight);

    const FrameworkWebContext& context_;
};

class ZKF_HTTP_Log_Debug : public ZKFhttpresource {
public:
    static constexpr int kMaxEntries = 2000;

    explicit ZKF_HTTP_Log_Debug(const FrameworkWebContext& context);
    HttpResult HandleRequest(HttpRequest* request) override;

private:
    const FrameworkWebContext& context_;
};

class ZKF_HTTP_Log_Download : public ZKFhttpresource {
public:
    explicit ZKF_HTTP_Log_Download(const FrameworkWebContext& context);
    HttpResult HandleRequest(HttpRequest* request) override;

private:
    const FrameworkWebContext& context_;
};

}  // namespace zkf
