#pragma once
// The print server's own web resources: the status page of the disk array and the queues, a
// table page per queue database, and the download of queue records and job files. They come
// first in the resource table, so "/info*" answers "/info.html".
#include <memory>

#include "engine/queues/QueueTables.h"
#include "engine/store/ArraySpace.h"
#include "framework/http/resources/ZKFhttpresource.h"

namespace jx {

class DiskArray;
class QueueDatabase;
class QueueTables;

// One of the seven tables the pages know.
struct WebQueue {
    const char* word;   // in the table page's URL
    const char* file;   // the database file, in record downloads
    const char* title;  // of the table page
    bool source;        // source table, else job table
    QueueDatabase QueueTables::*table;
};
// The first whose word (byWord) or file name occurs in the path; null when none does.
const WebQueue* FindWebQueue(std::string_view path, bool byWord);

class ZKF_HTTP_Jovarex_Info : public zkf::ZKFhttpresource {
public:
    // The space figures are asked of the members' file systems on every request.
    ZKF_HTTP_Jovarex_Info(const DiskArray& array, QueueTables& queues, const char* version, VolumeSpaceQuery space);
    zkf::HttpResult HandleRequest(zkf::HttpRequest* request) override;

private:
    const DiskArray& array_;
    QueueTables& queues_;
    const char* version_;
    const VolumeSpaceQuery space_;
};

class ZKF_HTTP_Dbase_Info : public zkf::ZKFhttpresource {
public:
    ZKF_HTTP_Dbase_Info(const DiskArray& array, QueueTables& queues);
    zkf::HttpResult HandleRequest(zkf::HttpRequest* request) override;

private:
    const DiskArray& array_;
    QueueTables& queues_;
};

class ZKF_HTTP_JobData_Download : public zkf::ZKFhttpresource {
public:
    ZKF_HTTP_JobData_Download(const DiskArray& array, QueueTables& queues);
    zkf::HttpResult HandleRequest(zkf::HttpRequest* request) override;

    // Job files live in these folders of a member; nothing else is served.
    static bool IsJobFolder(std::string_view folder);
    static bool IsJobFileName(std::string_view file);

private:
    const DiskArray& array_;
    QueueTables& queues_;
};

// The three in their order, owned together.
class ApplicationWebResources {
public:
    ApplicationWebResources(const DiskArray& array, QueueTables& queues, const char* version,
                            VolumeSpaceQuery space = StatvfsQuery());
    ~ApplicationWebResources();

private:
    ZKF_HTTP_Jovarex_Info info_;
    ZKF_HTTP_Dbase_Info dbase_;
    ZKF_HTTP_JobData_Download download_;
};

// The program's three, made once before the framework's and kept to the end.
void RegisterApplicationWebResources(const DiskArray& array, QueueTables& queues, const char* version);

}  // namespace jx
