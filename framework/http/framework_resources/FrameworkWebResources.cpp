/*
 * Builds the framework's web resources once and keeps them until the program ends. The constructor
 * copies the context into context_ before it builds Resources, so every resource holds a reference
 * to that owned copy. RegisterFrameworkWebResources creates the single instance and publishes it
 * through an atomic pointer. StopFrameworkWebResources reads that pointer and cancels the
 * restore's pending restart.
 */
#include "framework/http/framework_resources/FrameworkWebResources.h"

#include <atomic>
#include <mutex>

#include "framework/http/framework_resources/AccessControlResource.h"
#include "framework/http/framework_resources/LogResources.h"
#include "framework/http/framework_resources/ParameterResources.h"
#include "framework/http/remote/ZKF_HTTP_RemoteDisplay.h"

namespace zkf {

// Members are constructed in declaration order, which is the table's order.
struct FrameworkWebResources::Resources {
    // root, parameters and remote are default-constructed; every other member gets the shared
    // context.
    explicit Resources(const FrameworkWebContext& c)
        : machineInfo(c),
          activity(c),
          debug(c),
          logDownload(c),
          list(c),
          backupInfo(c),
          backup(c),
          set(c),
          restoreSelection(c),
          restore(c),
          access(c) {}

    ZKF_HTTP_Root root;
    ZKF_HTTP_MachineInfo machineInfo;
    ZKF_HTTP_Log_Activity activity;
    ZKF_HTTP_Log_Debug debug;
    ZKF_HTTP_Log_Download logDownload;
    ZKF_HTTP_Parameters parameters;
    ZKF_HTTP_Parameters_List list;
    ZKF_HTTP_Parameters_BackupInfo backupInfo;
    ZKF_HTTP_Parameters_Backup backup;
    ZKF_HTTP_Parameters_Set set;
    ZKF_HTTP_Parameters_RestoreSelection restoreSelection;
    ZKF_HTTP_Parameters_Restore restore;
    ZKF_HTTP_AccessControl access;
    ZKF_HTTP_RemoteDisplay remote;
};

// context_ is declared before resources_, so it is already moved in when Resources binds its
// references to it.
FrameworkWebResources::FrameworkWebResources(FrameworkWebContext context)
    : context_(std::move(context)), resources_(std::make_unique<Resources>(context_)) {}

FrameworkWebResources::~FrameworkWebResources() = default;

void FrameworkWebResources::Stop() {
    resources_->restore.StopRestart();
}

namespace {
std::atomic<FrameworkWebResources*> gRegistered{nullptr};
}

void RegisterFrameworkWebResources(FrameworkWebContext context) {
    static std::once_flag once;
    // Lives to the end: the resource table keeps pointers to its members.
    std::call_once(once, [&] { gRegistered = new FrameworkWebResources(std::move(context)); });
}

void StopFrameworkWebResources() {
    // Before registration the pointer is null and nothing happens.
    if (FrameworkWebResources* resources = gRegistered.load()) resources->Stop();
}

}  // namespace zkf
