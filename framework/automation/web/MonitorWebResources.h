#pragma once
// The web pages of the automation diagnostics, opened from the log viewer's "Debug windows":
// the automation monitor, the phase monitor and the PDO monitor of one fieldbus drive, each a
// page whose values a JSON feed refreshes every 500 ms. Without an automation object the pages
// show their frames and the feeds carry no values.
#include <memory>
#include <vector>

#include "framework/http/framework_resources/FrameworkWebContext.h"
#include "framework/http/resources/ZKFhttpresource.h"

namespace zkf {

class ZKF_HTTP_AUTOmonitor : public ZKFhttpresource {
public:
    ZKF_HTTP_AUTOmonitor();
    HttpResult HandleRequest(HttpRequest* request) override;
};

class ZKF_HTTP_AUTOmonitorData : public ZKFhttpresource {
public:
    ZKF_HTTP_AUTOmonitorData();
    HttpResult HandleRequest(HttpRequest* request) override;
};

class ZKF_HTTP_PHASEmonitor : public ZKFhttpresource {
public:
    ZKF_HTTP_PHASEmonitor();
    HttpResult HandleRequest(HttpRequest* request) override;
    bool ChangesState(const HttpRequest& request) const override;
};

class ZKF_HTTP_PHASEmonitorData : public ZKFhttpresource {
public:
    ZKF_HTTP_PHASEmonitorData();
    HttpResult HandleRequest(HttpRequest* request) override;
};

class ZKF_HTTP_PDOmonitor : public ZKFhttpresource {
public:
    ZKF_HTTP_PDOmonitor();
    HttpResult HandleRequest(HttpRequest* request) override;
    bool ChangesState(const HttpRequest& request) const override;
};

class ZKF_HTTP_PDOmonitorData : public ZKFhttpresource {
public:
    ZKF_HTTP_PDOmonitorData();
    HttpResult HandleRequest(HttpRequest* request) override;
};

// The six in the order the resource table holds them.
class MonitorWebResources {
public:
    MonitorWebResources();
    ~MonitorWebResources();
    MonitorWebResources(const MonitorWebResources&) = delete;
    MonitorWebResources& operator=(const MonitorWebResources&) = delete;

private:
    struct Resources;
    std::unique_ptr<Resources> resources_;
};

// One entry of the log viewer's "Debug windows" per drive that has a PDO monitor table, in drive
// order: its page, the drive's name, and a window that fits the table's columns and rows.
std::vector<DebugWindow> PdoMonitorWindows();

// The program's set, made once (a second call does nothing) and kept to the end; registered
// after the framework's other resources.
void RegisterMonitorWebResources();

}  // namespace zkf
