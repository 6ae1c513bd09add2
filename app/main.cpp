// Entry point: builds the global objects in their order and runs the start-up sequence.
#include "app/PanelRunner.h"
#include "engine/JXapp.h"
#include "engine/rip/RipChannels.h"
#include "engine/web/ApplicationWebResources.h"
#include "framework/automation/cycle/ZKFauto.h"
#include "framework/automation/web/MonitorWebResources.h"
#include "framework/core/accounts/OperatorAccounts.h"
#include "framework/core/application/CrashHandler.h"
#include "framework/core/application/StartupHooks.h"
#include "framework/core/application/SystemHelpers.h"
#include "framework/core/application/WriteFilter.h"
#include "framework/core/log/ZKFlog.h"
#include "framework/core/parameters/ZKFparms.h"
#include "framework/http/framework_resources/FrameworkWebResources.h"
#include "framework/ui/crash/ZKFsod.h"
#include "framework/ui/panel/ZKFpanel.h"
#include "operator/lists/QueueLoaders.h"
#include "operator/model/SourceListBusy.h"
#include "platform/gfx/GfxLog.h"
#include "platform/os/PostQueue.h"
#include "platform/os/TerminationSignals.h"

int main(int argc, char** argv) {
    // A copy started by the crash handler only shows the crash screen.
    if (zkf::IsCrashScreenMode(argc, argv)) return zkf::RunCrashScreen(argc, argv, jx::PanelDisplayOptions());
    // Before any thread starts, so every thread inherits the blocked mask and the signals
    // reach the watcher only.
    plat::BlockTerminationSignals();
    zkf::InstallCrashHandler(true);
    auto* app = new jx::JXapp();  // never destroyed: the process ends inside InitInstance
    zkf::TheLog();
    plat::SetGfxLogSink([](const std::string& text) { zkf::TheLog().Write(0, "%s", text.c_str()); });
    zkf::InitSystemHelpers();
    zkf::WriteFilter::Load();

    // SIGTERM and SIGINT close the program as the panel's close button does.
    static plat::TerminationWatcher watcher;
    watcher.Start([app](int signal) {
        // After a crash nobody reads the panel's queue: the crash screen is what must end, and
        // before anything else, as the crashed thread may hold a lock that logging needs (the
        // log window's drawing waits for the display the crashed panel thread held).
        if (zkf::EndCrashScreen()) return;
        zkf::TheLog().Write(0, "Signal %d: closing", signal);
        // Noted first: a panel whose queue is not open yet finds the request when it opens it.
        app->RequestClose();
        plat::MainPostQueue().Post({plat::WM_ZKF_CLOSE, 0, 0});
    });
    app->StopAtEnd([] { watcher.Stop(); });
    jx::RipChannelHooks hooks;
    hooks.environment = &app->Jobs();
    hooks.receiving = &app->Queues().receiving;
    hooks.source = &app->Queues().source;
    hooks.sourceListBusy = [] { return jx::TheSourceListBusy().ShouldWait(); };
    app->SetChannels(jx::MakeRipChannels(*app, std::move(hooks)));
    zkf::SetDriveErrorsHook(&zkf::ZKFauto::RegisterDriveErrors);
    // The web resources, the application's first, before the service thread starts the server.
    jx::RegisterApplicationWebResources(app->Array(), app->Queues(), jx::JXapp::kVersion);
    zkf::FrameworkWebContext web;
    web.app = app;
    web.log = &zkf::TheLog();
    web.parms = &zkf::TheParms();
    web.accounts = &zkf::TheAccounts();
    // A change made on the web shows on the panel at once.
    web.parameterChanged = [] { plat::MainPostQueue().Post({zkf::WM_ZKF_PARAMETERS, 0, 0}); };
    // The "restored" end (exit code 3, restart), for the panel's loop and for a run without one.
    web.restart = [app] {
        plat::MainPostQueue().Post({plat::WM_ZKF_CLOSE, zkf::kEndRestored, 0});
        app->RequestClose(zkf::kEndRestored);
    };
    web.debugWindows = zkf::PdoMonitorWindows;
    zkf::RegisterFrameworkWebResources(std::move(web));
    zkf::RegisterMonitorWebResources();
    jx::JXapp::Seams seams;
    seams.runPanel = jx::RunOperatorPanel;
    seams.startWebServer = jx::AnnounceWebServer;
    seams.webServerFailed = jx::AnnounceWebServerFailure;
    seams.loadQueues = [app] {
        jx::SourceQ_Load(*app);
        jx::OutQ_Load(*app);
    };
    app->SetSeams(std::move(seams));
    app->InitInstance(zkf::CommandLine::From(argc, argv));
}
